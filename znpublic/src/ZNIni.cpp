// CZNIni: profile (INI) file access through the system profile functions. A missing file,
// section or key gives the caller's default, as the system reports it; writes report nothing.
#include <string>

#include "ZNPublic.h"

CZNIni::CZNIni() = default;
CZNIni::~CZNIni() = default;
CZNIni::CZNIni(const CZNIni&) = default;
CZNIni& CZNIni::operator=(const CZNIni&) = default;

std::wstring CZNIni::GetString(const std::wstring& section, const std::wstring& key,
                               const std::wstring& defaultValue, const std::wstring& file) {
  constexpr DWORD kChars = 1024;
  wchar_t buffer[kChars] = {};
  ::GetPrivateProfileStringW(section.c_str(), key.c_str(), defaultValue.c_str(), buffer, kChars,
                             file.c_str());
  return buffer;
}

int CZNIni::GetInt(const std::wstring& section, const std::wstring& key, int defaultValue,
                   const std::wstring& file) {
  return static_cast<int>(
      ::GetPrivateProfileIntW(section.c_str(), key.c_str(), defaultValue, file.c_str()));
}

void CZNIni::WriteString(const std::wstring& section, const std::wstring& key,
                         const std::wstring& value, const std::wstring& file) {
  ::WritePrivateProfileStringW(section.c_str(), key.c_str(), value.c_str(), file.c_str());
}

void CZNIni::WriteInt(const std::wstring& section, const std::wstring& key, int value,
                      const std::wstring& file) {
  WriteString(section, key, std::to_wstring(value), file);
}
