/*
 * Turns passwords into cipher text and back, converting between UTF-16 and the byte code page that
 * the cipher library works on. Enciphering narrows the text to ANSI bytes and hands them over
 * together with their terminating zero. Deciphering lets the library allocate a block, reads it as
 * zero-terminated text and widens it. The two public decipher functions share that path and differ
 * only in the code page they pass.
 */
#include "win/handles/handles.h"

#include "cipher_library.h"

#include "ZNCipher.h"

#include <memory>

namespace znclient {
namespace {

std::string to_code_page(const std::wstring& text, UINT code_page) {
  if (text.empty()) return {};
  // The first call only measures and the second fills. The explicit length keeps a terminator out
  // of the count, so "abc" gives n = 3.
  const int n = ::WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()),
                                      nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n : 0, '\0');
  if (n > 0)
    ::WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), out.data(),
                          n, nullptr, nullptr);
  return out;
}

std::wstring from_code_page(const char* text, UINT code_page) {
  // Length -1 makes the count include the terminating zero: "abc" gives n = 4, and the resize
  // below cuts the string back to 3. A count of 1 is an empty text and 0 a failed conversion; both
  // return empty.
  const int n = ::MultiByteToWideChar(code_page, 0, text, -1, nullptr, 0);
  if (n <= 1) return {};
  std::wstring out(n, L'\0');
  ::MultiByteToWideChar(code_page, 0, text, -1, out.data(), n);
  out.resize(n - 1);
  return out;
}

std::wstring decipher(const std::string& cipher, const std::string& key, UINT code_page) {
  unsigned char* block = nullptr;
  int len = 0;
  ::GeneralSymmetryDecrypt(key.c_str(), cipher, &block, &len);
  // The block is the library's: give it back with its own function.
  std::unique_ptr<unsigned char, decltype(&::FreeDllMemory)> owned(block, &::FreeDllMemory);
  if (!block) return {};
  return from_code_page(reinterpret_cast<const char*>(block), code_page);
}

}  // namespace

std::string encipher_password(const std::wstring& password, const std::string& key) {
  const std::string ansi = to_code_page(password, CP_ACP);
  std::string out;
  // c_str() gives length + 1 readable bytes, the last one zero
  ::GeneralSymmetryEncrypt(key.c_str(), reinterpret_cast<const unsigned char*>(ansi.c_str()),
                           static_cast<int>(ansi.size()) + 1, out);
  return out;
}

std::wstring decipher_web_password(const std::string& cipher_ansi, const std::string& key) {
  return decipher(cipher_ansi, key, CP_UTF8);
}

std::wstring decipher_session_password(const std::string& cipher_ansi, const std::string& key) {
  return decipher(cipher_ansi, key, CP_ACP);
}

}  // namespace znclient
