// CZNDEncrypt: the Windows face of the ZNr and ZNl ciphers. The byte-level work lives in
// the portable core (cipher/); this file converts between UTF-16 text, ANSI code-page bytes
// and hexadecimal text, and hands results out in local-heap blocks that the caller frees
// with LocalFree. Nothing is handed out on failure, and no count of 0 or less allocates.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <cwchar>
#include <span>
#include <string>
#include <vector>

#include "ZNPublic.h"
#include "cipher/hex.h"
#include "cipher/znl.h"
#include "cipher/znr.h"
#include "win/handles/handles.h"

namespace {

// A local-heap block of `count` elements of T that goes to the caller only on success.
template <typename T>
class LocalBlock {
 public:
  explicit LocalBlock(std::size_t count)
      : block_(::LocalAlloc(LMEM_FIXED, count * sizeof(T))) {}
  explicit operator bool() const { return static_cast<bool>(block_); }
  T* data() const { return static_cast<T*>(block_.get()); }
  void hand_out(T** out) { *out = static_cast<T*>(block_.release()); }

 private:
  znwin::unique_hlocal block_;
};

template <typename T>
int hand_out_copy(const T* data, std::size_t count, T** out) {
  if (count == 0 || count > INT_MAX) return 0;
  LocalBlock<T> block(count);
  if (!block) return 0;
  std::memcpy(block.data(), data, count * sizeof(T));
  block.hand_out(out);
  return static_cast<int>(count);
}

// Text handed out by ByteToStr / ByteToHexStr; `count` includes the terminator.
std::wstring text_of(const wchar_t* text, int count) {
  return count > 0 ? std::wstring(text, count - 1) : std::wstring();
}

}  // namespace

CZNDEncrypt::CZNDEncrypt() = default;
CZNDEncrypt::~CZNDEncrypt() = default;
CZNDEncrypt::CZNDEncrypt(const CZNDEncrypt&) = default;
CZNDEncrypt& CZNDEncrypt::operator=(const CZNDEncrypt&) = default;

int CZNDEncrypt::GetKey(BYTE** out, int count) {
  if (!out || count <= 0) return 0;
  LocalBlock<BYTE> key(count);
  if (!key) return 0;
  // Reseeded on every call from the clock, as every program of the platform does: two
  // keys drawn within one second are equal.
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  for (int i = 0; i < count; ++i)
    key.data()[i] = static_cast<BYTE>(std::rand() % zncore::kZnrKeyRange);
  key.hand_out(out);
  return count;
}

int CZNDEncrypt::StrToByte(const wchar_t* text, BYTE** out) {
  if (!text || !out) return 0;
  const std::size_t length = std::wcslen(text);
  if (length == 0 || length >= INT_MAX) return 0;
  // Room for one byte per character plus the terminator: a character that needs two
  // bytes makes the conversion fail, so the byte count always equals the character count.
  std::vector<char> scratch(length + 1);
  int written = ::WideCharToMultiByte(CP_ACP, 0, text, -1, scratch.data(),
                                      static_cast<int>(scratch.size()), nullptr, nullptr);
  if (written != static_cast<int>(length + 1)) return 0;
  return hand_out_copy(reinterpret_cast<const BYTE*>(scratch.data()), length, out);
}

int CZNDEncrypt::ByteToStr(const BYTE* bytes, wchar_t** out, int count) {
  if (!bytes || !out || count <= 0 || count == INT_MAX) return 0;
  std::vector<char> scratch(bytes, bytes + count);
  scratch.push_back('\0');
  LocalBlock<wchar_t> text(static_cast<std::size_t>(count) + 1);
  if (!text) return 0;
  // Converts up to the first zero byte; `written` counts the terminator.
  int written = ::MultiByteToWideChar(CP_ACP, 0, scratch.data(), -1, text.data(), count + 1);
  if (written <= 0) return 0;
  text.data()[written - 1] = L'\0';
  text.hand_out(out);
  return written;
}

int CZNDEncrypt::ByteToHexStr(const BYTE* bytes, wchar_t** out, int count) {
  if (!bytes || !out || count <= 0 || count > (INT_MAX - 1) / 2) return 0;
  const std::string digits = zncore::hex_encode(std::span<const BYTE>(bytes, count));
  std::wstring text(digits.begin(), digits.end());
  return hand_out_copy(text.c_str(), text.size() + 1, out);
}

int CZNDEncrypt::HexStrToByte(const wchar_t* hex, BYTE** out) {
  if (!hex || !out) return 0;
  // Only ASCII can be a digit; checking the UTF-16 text directly keeps best-fit code-page
  // mappings (full-width digits) from passing as digits.
  std::string digits;
  for (const wchar_t* p = hex; *p; ++p) {
    if (*p > 0x7f) return 0;
    digits.push_back(static_cast<char>(*p));
  }
  std::vector<std::uint8_t> bytes;
  if (!zncore::hex_decode(digits, bytes)) return 0;
  return hand_out_copy(bytes.data(), bytes.size(), out);
}

int CZNDEncrypt::ZNr_Encrypt(const BYTE* plain, BYTE** out, const BYTE* key, int plainLen,
                             int keyLen) {
  if (!plain || !out || !key || plainLen <= 0 || keyLen <= 0) return 0;
  std::vector<std::uint8_t> cipher;
  if (!zncore::znr_encrypt(std::span<const BYTE>(plain, plainLen),
                           std::span<const BYTE>(key, keyLen), cipher))
    return 0;
  return hand_out_copy(cipher.data(), cipher.size(), out);
}

int CZNDEncrypt::ZNr_Decrypt(const BYTE* cipher, BYTE** out, int cipherLen) {
  if (!cipher || !out || cipherLen <= 0) return 0;
  std::vector<std::uint8_t> plain;
  if (!zncore::znr_decrypt(std::span<const BYTE>(cipher, cipherLen), plain)) return 0;
  return hand_out_copy(plain.data(), plain.size(), out);
}

// The _str chains take ownership of every block a step hands out, so each is freed
// whichever step fails.

std::wstring CZNDEncrypt::ZNr_Encrypt_str(const std::wstring& text, int keyLen) {
  if (keyLen <= 0) return {};
  BYTE* key = nullptr;
  const int got = GetKey(&key, keyLen);
  const znwin::unique_hlocal keyOwner(key);
  if (got == 0) return {};
  BYTE* plain = nullptr;
  const int plainLen = StrToByte(text.c_str(), &plain);
  const znwin::unique_hlocal plainOwner(plain);
  if (plainLen == 0) return {};
  BYTE* cipher = nullptr;
  const int cipherLen = ZNr_Encrypt(plain, &cipher, key, plainLen, keyLen);
  const znwin::unique_hlocal cipherOwner(cipher);
  if (cipherLen == 0) return {};
  wchar_t* hex = nullptr;
  const int hexLen = ByteToHexStr(cipher, &hex, cipherLen);
  const znwin::unique_hlocal hexOwner(hex);
  return text_of(hex, hexLen);
}

std::wstring CZNDEncrypt::ZNr_Decrypt_str(const std::wstring& hex) {
  BYTE* cipher = nullptr;
  const int cipherLen = HexStrToByte(hex.c_str(), &cipher);
  const znwin::unique_hlocal cipherOwner(cipher);
  if (cipherLen == 0) return {};
  BYTE* plain = nullptr;
  const int plainLen = ZNr_Decrypt(cipher, &plain, cipherLen);
  const znwin::unique_hlocal plainOwner(plain);
  if (plainLen == 0) return {};
  wchar_t* text = nullptr;
  const int textLen = ByteToStr(plain, &text, plainLen);
  const znwin::unique_hlocal textOwner(text);
  return text_of(text, textLen);
}

int CZNDEncrypt::ZNl_Encrypt(const BYTE* plain, BYTE** out, int count) {
  if (!plain || !out || count <= 0) return 0;
  LocalBlock<BYTE> cipher(count);
  if (!cipher) return 0;
  zncore::znl_encrypt(std::span<const BYTE>(plain, count), std::span<BYTE>(cipher.data(), count));
  cipher.hand_out(out);
  return count;
}

int CZNDEncrypt::ZNl_Decrypt(const BYTE* cipher, BYTE** out, int count) {
  if (!cipher || !out || count <= 0) return 0;
  LocalBlock<BYTE> plain(count);
  if (!plain) return 0;
  zncore::znl_decrypt(std::span<const BYTE>(cipher, count), std::span<BYTE>(plain.data(), count));
  plain.hand_out(out);
  return count;
}

std::wstring CZNDEncrypt::ZNl_Encrypt_str(const std::wstring& text) {
  BYTE* plain = nullptr;
  const int plainLen = StrToByte(text.c_str(), &plain);
  const znwin::unique_hlocal plainOwner(plain);
  if (plainLen == 0) return {};
  BYTE* cipher = nullptr;
  const int cipherLen = ZNl_Encrypt(plain, &cipher, plainLen);
  const znwin::unique_hlocal cipherOwner(cipher);
  if (cipherLen == 0) return {};
  wchar_t* hex = nullptr;
  const int hexLen = ByteToHexStr(cipher, &hex, cipherLen);
  const znwin::unique_hlocal hexOwner(hex);
  return text_of(hex, hexLen);
}

std::wstring CZNDEncrypt::ZNl_Decrypt_str(const std::wstring& hex) {
  BYTE* cipher = nullptr;
  const int cipherLen = HexStrToByte(hex.c_str(), &cipher);
  const znwin::unique_hlocal cipherOwner(cipher);
  if (cipherLen == 0) return {};
  BYTE* plain = nullptr;
  const int plainLen = ZNl_Decrypt(cipher, &plain, cipherLen);
  const znwin::unique_hlocal plainOwner(plain);
  if (plainLen == 0) return {};
  wchar_t* text = nullptr;
  const int textLen = ByteToStr(plain, &text, plainLen);
  const znwin::unique_hlocal textOwner(text);
  return text_of(text, textLen);
}
