// CZNReg: one-call registry value access. Every call opens the subkey, does one query or
// set, and closes the key before returning; writers open existing keys only.
#include <cstring>
#include <string>

#include "ZNPublic.h"
#include "win/handles/handles.h"

namespace {
constexpr DWORD kTextBytes = 260;

znwin::unique_hkey open_key(HKEY root, const std::wstring& subkey, REGSAM access) {
  znwin::unique_hkey key;
  if (::RegOpenKeyExW(root, subkey.c_str(), 0, access, key.put()) != ERROR_SUCCESS)
    key.release();  // a failed open leaves no key to close
  return key;
}
}  // namespace

CZNReg::CZNReg() = default;
CZNReg::~CZNReg() = default;
CZNReg::CZNReg(const CZNReg&) = default;
CZNReg& CZNReg::operator=(const CZNReg&) = default;

int CZNReg::ReadRegEx(HKEY root, const std::wstring& subkey, const std::wstring& name,
                      char* buffer) {
  if (!buffer) return 0;
  znwin::unique_hkey key = open_key(root, subkey, KEY_READ);
  if (!key) return 0;
  // Query into a scratch buffer so that a failed query leaves the caller's buffer alone.
  BYTE data[kTextBytes];
  DWORD size = sizeof(data);
  if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr, data, &size) !=
      ERROR_SUCCESS)
    return 0;
  std::memcpy(buffer, data, size);
  return 1;
}

int CZNReg::ReadRegEx(HKEY root, const std::wstring& subkey, const std::wstring& name,
                      DWORD* value) {
  if (!value) return 0;
  znwin::unique_hkey key = open_key(root, subkey, KEY_READ);
  if (!key) return 0;
  DWORD data = 0;
  DWORD size = sizeof(data);
  if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, nullptr,
                         reinterpret_cast<BYTE*>(&data), &size) != ERROR_SUCCESS)
    return 0;
  *value = data;
  return 1;
}

int CZNReg::WriteRegEx(HKEY root, const std::wstring& subkey, const std::wstring& name,
                       const char* text) {
  if (!text) return 0;
  znwin::unique_hkey key = open_key(root, subkey, KEY_READ | KEY_WRITE);
  if (!key) return 0;
  // The narrow text goes in through the ANSI call, so the registry keeps it as ordinary
  // (UTF-16) text that the wide reader returns unchanged. The value name therefore passes
  // through the code page as well.
  const std::string narrowName = CZNString::WideToMultiByte(name);
  const DWORD bytes = static_cast<DWORD>(std::strlen(text) + 1);
  return ::RegSetValueExA(key.get(), narrowName.c_str(), 0, REG_SZ,
                          reinterpret_cast<const BYTE*>(text), bytes) == ERROR_SUCCESS
             ? 1
             : 0;
}

int CZNReg::WriteRegEx(HKEY root, const std::wstring& subkey, const std::wstring& name,
                       DWORD value) {
  znwin::unique_hkey key = open_key(root, subkey, KEY_READ | KEY_WRITE);
  if (!key) return 0;
  return ::RegSetValueExW(key.get(), name.c_str(), 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&value), sizeof(value)) == ERROR_SUCCESS
             ? 1
             : 0;
}
