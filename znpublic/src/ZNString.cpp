// CZNString: UTF-16 / ANSI conversions and the small string tools of the platform.
// Conversions never throw; a conversion that fails gives an empty string.
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cwchar>

#include "ZNPublic.h"

CZNString::CZNString() = default;
CZNString::~CZNString() = default;
CZNString::CZNString(const CZNString&) = default;
CZNString& CZNString::operator=(const CZNString&) = default;

std::string CZNString::WideToMultiByte(const std::wstring& text) {
  // The size limit keeps the buffer size computed below, 2 * length + 2, within an int.
  if (text.empty() || text.size() > (INT_MAX - 2) / 2) return {};
  const int length = static_cast<int>(text.size());
  // Two bytes per character covers every double-byte code page.
  std::string buffer(2 * length + 2, '\0');
  int written = ::WideCharToMultiByte(CP_ACP, 0, text.data(), length, buffer.data(),
                                      static_cast<int>(buffer.size()), nullptr, nullptr);
  buffer.resize(written > 0 ? written : 0);
  // Building from c_str() ends the result at the first null character, so text holding "ab", a
  // null and "cd" gives "ab".
  return std::string(buffer.c_str());
}

std::wstring CZNString::MultiByteToWide(const std::string& text) {
  if (text.empty() || text.size() > INT_MAX - 1) return {};
  const int length = static_cast<int>(text.size());
  // Each byte yields at most one UTF-16 unit, so one per byte is enough room.
  std::wstring buffer(length + 1, L'\0');
  int written = ::MultiByteToWideChar(CP_ACP, 0, text.data(), length, buffer.data(),
                                      static_cast<int>(buffer.size()));
  buffer.resize(written > 0 ? written : 0);
  return std::wstring(buffer.c_str());
}

// Converts by the C runtime's locale, not by CP_ACP as the functions above do. `size` counts bytes
// including the terminator: with size 4, "abc" converts 3 and succeeds, while "abcd" fills all 4
// and returns false. After false, the target may lack a terminator and must not be read as a
// string.
bool CZNString::ustrncpy(char* target, const wchar_t* source, std::size_t size) {
  if (!target || !source) return false;
  std::size_t converted = std::wcstombs(target, source, size);
  return converted != static_cast<std::size_t>(-1) && converted < size;
}

// Here `size` counts wide characters; the result follows the same rule as in the overload above.
bool CZNString::ustrncpy(wchar_t* target, const char* source, std::size_t size) {
  if (!target || !source) return false;
  std::size_t converted = std::mbstowcs(target, source, size);
  return converted != static_cast<std::size_t>(-1) && converted < size;
}

std::wstring CZNString::strformat(const wchar_t* format, ...) {
  if (!format) return {};
  constexpr std::size_t kChars = 1024;
  wchar_t buffer[kChars] = {};
  va_list args;
  va_start(args, format);
  ::_vsnwprintf(buffer, kChars, format, args);
  va_end(args);
  // Output of 1024 characters or more is left unterminated by the runtime: keep the first
  // 1023 rather than reporting nothing.
  buffer[kChars - 1] = L'\0';
  return buffer;
}

// Changes the caller's string and also returns a copy of it. Only spaces are removed, so tabs and
// line breaks stay.
std::wstring CZNString::trim(std::wstring& text) {
  std::size_t end = text.find_last_not_of(L' ');
  if (end == std::wstring::npos) {
    text.clear();
    return text;
  }
  text.erase(end + 1);
  text.erase(0, text.find_first_not_of(L' '));
  return text;
}

// Empty pieces become the placeholder, also at either end: "a,,b," split at "," with "-" gives
// "a", "-", "b", "-". Empty text gives no pieces at all, not a single placeholder.
std::vector<std::wstring> CZNString::split(const std::wstring& text, std::wstring separator,
                                           std::wstring placeholder) {
  std::vector<std::wstring> pieces;
  // An empty separator would match at the same position each time, and the loop below would never
  // end.
  if (text.empty() || separator.empty()) return pieces;
  std::size_t start = 0;
  for (std::size_t at = text.find(separator); at != std::wstring::npos;
       at = text.find(separator, start)) {
    pieces.push_back(at == start ? placeholder : text.substr(start, at - start));
    start = at + separator.size();
  }
  pieces.push_back(start == text.size() ? placeholder : text.substr(start));
  return pieces;
}

const wchar_t* CZNString::SafeBSTR(const wchar_t* text) {
  // Static storage keeps the returned pointer valid after the call.
  static const wchar_t kEmpty[] = L"";
  return text ? text : kEmpty;
}

std::wstring CZNString::BstrToTString(const wchar_t* text) {
  return text ? std::wstring(text) : std::wstring();
}

// Hands out a pointer into `text` without copying: it is valid only while that string lives
// unchanged, and must not be freed by the caller. A null `out` is skipped and still gives true.
bool CZNString::TStringToBstr(const std::wstring& text, const wchar_t** out) {
  if (out) *out = text.c_str();
  return true;
}
