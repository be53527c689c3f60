// What both test files need: a Config.ini of each test's own in a temporary folder, the
// registry values the feature reads and writes put back as they were after each test, and
// the client log going to a file the test can read.
#pragma once
#include <gtest/gtest.h>

#include "win/handles/handles.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "features/proxy/proxy_config.h"
#include "log/znlog.h"

namespace proxytest {

namespace fs = std::filesystem;

// One registry value as it was before the test: restored, or deleted when it was missing.
class saved_value {
 public:
  // Reads the value in two calls, the first for its size and the second for its bytes. Each early
  // return leaves data_ without a value, and the destructor takes that as "was missing" and
  // deletes whatever the test wrote.
  saved_value(const wchar_t* subkey, const wchar_t* name) : subkey_(subkey), name_(name) {
    znwin::unique_hkey key;
    if (::RegOpenKeyExW(HKEY_CURRENT_USER, subkey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return;
    DWORD type = 0, bytes = 0;
    if (::RegQueryValueExW(key.get(), name, nullptr, &type, nullptr, &bytes) != ERROR_SUCCESS) return;
    std::vector<BYTE> data(bytes);
    if (::RegQueryValueExW(key.get(), name, nullptr, &type, data.data(), &bytes) != ERROR_SUCCESS) return;
    // The second call sets bytes to what it really delivered, so the copy is cut to that length
    // before it is kept.
    data.resize(bytes);
    type_ = type;
    data_ = std::move(data);
  }
  // Creating the key instead of opening it lets the value go back even when the test removed the
  // whole key.
  ~saved_value() {
    znwin::unique_hkey key;
    if (::RegCreateKeyExW(HKEY_CURRENT_USER, subkey_, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr) !=
        ERROR_SUCCESS)
      return;
    // Tests whether data_ holds a vector, not whether that vector has bytes: a value that existed
    // with zero bytes is written back, not deleted.
    if (data_)
      ::RegSetValueExW(key.get(), name_, 0, type_, data_->data(), static_cast<DWORD>(data_->size()));
    else
      ::RegDeleteValueW(key.get(), name_);
  }
  saved_value(const saved_value&) = delete;
  saved_value& operator=(const saved_value&) = delete;

 private:
  // Both pointers are kept without copying the text, so the strings must outlive this object.
  // Literals and namespace constants do.
  const wchar_t* subkey_;
  const wchar_t* name_;
  DWORD type_ = 0;
  std::optional<std::vector<BYTE>> data_;
};

// A failed ASSERT_EQ returns from this helper only; the calling test runs on. The size passed
// counts the terminator, so L"ab" is stored as 3 * 2 = 6 bytes.
inline void set_reg_string(const wchar_t* subkey, const wchar_t* name, const std::wstring& v) {
  znwin::unique_hkey key;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, subkey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  ::RegSetValueExW(key.get(), name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                   static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
}
inline void set_reg_dword(const wchar_t* subkey, const wchar_t* name, DWORD v) {
  znwin::unique_hkey key;
  ASSERT_EQ(::RegCreateKeyExW(HKEY_CURRENT_USER, subkey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, key.put(), nullptr),
            ERROR_SUCCESS);
  ::RegSetValueExW(key.get(), name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}
inline void delete_reg_value(const wchar_t* subkey, const wchar_t* name) {
  znwin::unique_hkey key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, subkey, 0, KEY_SET_VALUE, key.put()) == ERROR_SUCCESS)
    ::RegDeleteValueW(key.get(), name);
}
// Raw registry text, as stored.
inline std::optional<std::wstring> reg_string(const wchar_t* subkey, const wchar_t* name) {
  znwin::unique_hkey key;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, subkey, 0, KEY_QUERY_VALUE, key.put()) != ERROR_SUCCESS) return {};
  wchar_t buf[1024] = {};
  // One character less than the buffer is offered, so the zero-filled end terminates text stored
  // without its own terminator. A value over 2046 bytes fails the query and reads as missing.
  DWORD bytes = sizeof buf - sizeof(wchar_t), type = 0;
  if (::RegQueryValueExW(key.get(), name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &bytes) != ERROR_SUCCESS ||
      type != REG_SZ)
    return {};
  return std::wstring(buf);
}

class proxy_env : public ::testing::Test {
 protected:
  void SetUp() override {
    static int serial = 0;
    // The process id separates test programs running at the same time, the serial separates tests
    // within one. Leftovers under a reused process id are removed first.
    dir_ = fs::temp_directory_path() /
           ("proxyfeature_" + std::to_string(::GetCurrentProcessId()) + "_" + std::to_string(++serial));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    ini_ = (dir_ / "Config.ini").wstring();
    log_ = dir_ / "znclient.log";
    znlog::set_path(log_.wstring());
    znlog::set_echo(false);
    znlog::set_debug(1);
  }
  void TearDown() override {
    znlog::set_debug(0);
    // With an error code, a folder that cannot be deleted is ignored instead of throwing out of
    // TearDown.
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::wstring ini_value(const wchar_t* key, const wchar_t* def = L"<missing>") const {
    // The default text lets a test tell a missing key from one that is present but empty.
    wchar_t buf[512];
    ::GetPrivateProfileStringW(znclient::proxy::kProxySection, key, def, buf, 512, ini_.c_str());
    return buf;
  }
  void set_ini(const wchar_t* key, const std::wstring& v) const {
    ::WritePrivateProfileStringW(znclient::proxy::kProxySection, key, v.c_str(), ini_.c_str());
  }
  std::string log_text() const {
    // Binary mode keeps the line ends as written. If there is no log yet, the result is an empty
    // string.
    std::ifstream in(log_, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

  // As members these are read before SetUp runs and written back after TearDown, and also when a
  // test fails, because the framework builds a new fixture for each test.
  saved_value user_{znclient::proxy::kUserKey, L"ProxyUser"};
  saved_value pwd_{znclient::proxy::kUserKey, L"ProxyPwd"};
  saved_value server_{znclient::proxy::kInternetSettingsKey, L"ProxyServer"};
  saved_value enable_{znclient::proxy::kInternetSettingsKey, L"ProxyEnable"};
  fs::path dir_;
  fs::path log_;
  std::wstring ini_;
};

}  // namespace proxytest
