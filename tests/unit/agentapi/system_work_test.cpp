// The host, setting, single sign-on, printer and service work, in-process through ZAgent and on
// the agent side through each task's DoTask (the same code), under Wine. Registry values the
// tests write are put back as they were.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <cstdio>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "SystemWork.h"
#include "ZAgent.h"
#include "ZTask.h"
#include "wire.h"

using namespace agenttest;

namespace {

constexpr char kTs[] = "SYSTEM\\CurrentControlSet\\Control\\Terminal Server";
constexpr char kWs[] = "SYSTEM\\CurrentControlSet\\Control\\Terminal Server\\WinStations\\ZNP";

// Keeps the trailing backslash, so a file name can be appended directly: "C:\t\a.exe" gives
// "C:\t\". A path without a backslash gives an empty string, since npos + 1 wraps to 0.
std::string ProgramDir() {
  char path[MAX_PATH];
  DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string dir(path, n);
  return dir.substr(0, dir.find_last_of('\\') + 1);
}

// One 32-bit value under HKEY_LOCAL_MACHINE, restored (or removed) afterwards.
class SavedDword {
 public:
  // Records what is there before creating the key, because afterwards a missing key could no
  // longer be told from an existing one. Creating it lets Set, and the code under test, open the
  // key even on a system that lacks it.
  SavedDword(const char* key, const char* name) : key_(key), name_(name) {
    HKEY k = nullptr;
    keyExisted_ = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) == ERROR_SUCCESS;
    if (keyExisted_) {
      DWORD v = 0, size = sizeof v;
      if (::RegQueryValueExA(k, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size) == ERROR_SUCCESS)
        old_ = v;
      ::RegCloseKey(k);
    }
    ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    ::RegCloseKey(k);
  }
  // Undoes one of three starting states: a key that was missing is deleted whole, a value that
  // existed is written back, and a value missing from an existing key is deleted.
  ~SavedDword() {
    if (!keyExisted_) {
      ::RegDeleteKeyA(HKEY_LOCAL_MACHINE, key_);
      return;
    }
    HKEY k = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_, 0, KEY_ALL_ACCESS, &k) != ERROR_SUCCESS) return;
    if (old_)
      ::RegSetValueExA(k, name_, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&*old_), sizeof(DWORD));
    else
      ::RegDeleteValueA(k, name_);
    ::RegCloseKey(k);
  }
  // ASSERT_EQ needs a function returning void, and on failure it leaves only Set; the calling test
  // carries on.
  void Set(DWORD v) const {
    HKEY k = nullptr;
    ASSERT_EQ(::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_, 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
    ::RegSetValueExA(k, name_, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    ::RegCloseKey(k);
  }
  // A missing key or value comes back as nullopt, so a comparison with an expected number fails
  // instead of passing on a made-up 0.
  std::optional<DWORD> Get() const {
    HKEY k = nullptr;
    if (::RegOpenKeyExA(HKEY_LOCAL_MACHINE, key_, 0, KEY_READ, &k) != ERROR_SUCCESS) return std::nullopt;
    DWORD v = 0, size = sizeof v;
    const LONG r = ::RegQueryValueExA(k, name_, nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &size);
    ::RegCloseKey(k);
    return r == ERROR_SUCCESS ? std::optional<DWORD>(v) : std::nullopt;
  }

 private:
  // Only the pointers are kept, so the strings must outlive the object, which the constants and
  // literals used here do.
  const char* key_;
  const char* name_;
  bool keyExisted_ = false;
  // Empty when the value could not be read at construction, which tells the destructor to delete
  // it rather than write it back.
  std::optional<DWORD> old_;
};

// For NT, 5.2 and everything later share code 9, even an unlisted minor such as 5.7. An unknown
// pair below that, such as NT 3.10 or Windows 4.5, gives 0, and so does an unknown platform,
// whatever its version.
TEST(SystemWork, HostVersionCodes) {
  const struct {
    DWORD platform, major, minor;
    int code;
  } cases[] = {
      {VER_PLATFORM_WIN32s, 3, 10, 1},   {VER_PLATFORM_WIN32_WINDOWS, 4, 0, 2},
      {VER_PLATFORM_WIN32_WINDOWS, 4, 10, 3}, {VER_PLATFORM_WIN32_WINDOWS, 4, 90, 4},
      {VER_PLATFORM_WIN32_WINDOWS, 4, 5, 0},  {VER_PLATFORM_WIN32_NT, 3, 51, 5},
      {VER_PLATFORM_WIN32_NT, 4, 0, 6},       {VER_PLATFORM_WIN32_NT, 5, 0, 7},
      {VER_PLATFORM_WIN32_NT, 5, 1, 8},       {VER_PLATFORM_WIN32_NT, 5, 2, 9},
      {VER_PLATFORM_WIN32_NT, 5, 7, 9},       {VER_PLATFORM_WIN32_NT, 6, 1, 9},
      {VER_PLATFORM_WIN32_NT, 10, 0, 9},      {VER_PLATFORM_WIN32_NT, 3, 10, 0},
      {7, 6, 1, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(znagent::HostVersionCode(c.platform, c.major, c.minor), c.code)
        << c.platform << " " << c.major << "." << c.minor;
}

// The number counts only when it follows the session word, in any case and with an optional space:
// "Plain 42" gives 0. The literal with byte escapes is split before "5 HP" because a hex escape
// would otherwise take the 5 as another of its digits.
TEST(SystemWork, PrinterSessionIds) {
  const struct {
    std::string name;
    int id;
  } cases[] = {
      {"session12 printer", 12}, {"Session 3 (redirected)", 3}, {"SESSION7", 7},
      {"session printer", 0},    {"Plain 42", 0},               {"\xBB\xE1\xBB\xB0" "5 HP", 5},
      {"sessio9", 0},            {"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(znagent::PrinterSessionId(c.name), c.id) << c.name;
}

TEST(SystemWork, HostFactsInProcessAndOnTheAgent) {
  char expected[256];
  DWORD size = sizeof expected;
  ASSERT_TRUE(::GetComputerNameExA(ComputerNameDnsHostname, expected, &size));
  ZAgent agent;
  std::string name;
  EXPECT_EQ(agent.GetHostName(name), 1);
  EXPECT_EQ(name, expected);
  int code = -1;
  EXPECT_EQ(agent.GetHostVersion(code), 1);
  EXPECT_EQ(code, 9);  // every version since 5.2

  // The agent side sends both facts as one-item string lists, so the version arrives as the text
  // "9", not as a number.
  std::vector<std::string> answer;
  EXPECT_EQ(AgentSide(34, {}, answer), 1);
  EXPECT_EQ(answer, (std::vector<std::string>{expected}));
  EXPECT_EQ(AgentSide(35, {}, answer), 1);
  EXPECT_EQ(answer, (std::vector<std::string>{"9"}));
}

TEST(SystemWork, RegistrySettingsReadAndWriteInBothWays) {
  // Built before the first write, so the old values return even if an assertion ends the test
  // early. Destruction runs in reverse: if kWs was missing, port created it and deletes it only
  // after the later objects have removed their values from it.
  SavedDword single(kTs, "fSingleSessionPerUser"), port(kWs, "PortNumber"),
      level(kWs, "MinEncryptionLevel"), connection(kWs, "MaxConnectionTime"),
      disconnection(kWs, "MaxDisconnectionTime"), idle(kWs, "MaxIdleTime"),
      deny(kTs, "fDenyTSConnections");
  // The index is the setting type. deny is left out because type 7 stores the opposite of what it
  // is given and is checked separately below.
  const SavedDword* byType[] = {&single, &port, &level, &connection, &disconnection, &idle};
  ZAgent agent;
  for (long type = 0; type <= 5; ++type) {
    SCOPED_TRACE(type);
    // A different number for each type, such as 1003 for type 3, shows up a write that lands in
    // another type's value.
    const long value = 1000 + type;
    EXPECT_EQ(agent.SetSysSetting(type, value), 1);
    EXPECT_EQ(byType[type]->Get(), static_cast<DWORD>(value));
    long read = 0;
    EXPECT_EQ(agent.GetSysSetting(type, &read), 1);
    EXPECT_EQ(read, value);
    // the agent side: one item asks, two items write; answers as strings
    std::vector<std::string> answer;
    // Writing 7 over the in-process value proves that the read below returns what the agent side
    // stored. The read answers with its status first, then the value.
    EXPECT_EQ(AgentSide(33, {std::to_string(type), "7"}, answer), 1);
    EXPECT_EQ(answer, (std::vector<std::string>{"1"}));
    EXPECT_EQ(AgentSide(32, {std::to_string(type)}, answer), 1);
    EXPECT_EQ(answer, (std::vector<std::string>{"1", "7"}));
  }
  // "remote connections allowed" is the stored "deny" flag negated, both ways
  deny.Set(0);
  // The stored 0 must read as 1, and writing 0 must store 1. Starting at -1 shows that the call
  // filled the output.
  long allowed = -1;
  EXPECT_EQ(agent.GetSysSetting(7, &allowed), 1);
  EXPECT_EQ(allowed, 1);
  EXPECT_EQ(agent.SetSysSetting(7, 0), 1);
  EXPECT_EQ(deny.Get(), 1u);

  // unknown types read and write nothing
  for (long type : {9L, -1L, 100L}) {
    // 55 is an arbitrary marker: it must survive the failed read.
    long v = 55;
    EXPECT_EQ(agent.GetSysSetting(type, &v), 0);
    EXPECT_EQ(v, 55);
    EXPECT_EQ(agent.SetSysSetting(type, 1), 0);
  }
  std::vector<std::string> answer;
  // An unknown type still gets an answer, with status 0 and value 0, unlike a request with the
  // wrong number of items.
  EXPECT_EQ(AgentSide(32, {"9"}, answer), 1);
  EXPECT_EQ(answer, (std::vector<std::string>{"0", "0"}));
  // a request without exactly one (two) items gets no answer
  EXPECT_EQ(AgentSide(32, {"1", "2"}, answer), 0);
  EXPECT_EQ(AgentSide(33, {"1"}, answer), 0);
}

TEST(SystemWork, ProfileSettingsLiveInConfigIniBesideTheLibrary) {
  // the library is linked into this program, so its folder is the program's
  const std::string ini = ProgramDir() + "Config.ini";
  ::DeleteFileA(ini.c_str());
  ZAgent agent;
  long v = -1;
  EXPECT_EQ(agent.GetSysSetting(6, &v), 1);
  EXPECT_EQ(v, 0) << "reconnection off when absent";
  EXPECT_EQ(agent.GetSysSetting(8, &v), 1);
  EXPECT_EQ(v, 1) << "virtual printing on when absent";
  EXPECT_EQ(agent.SetSysSetting(6, 1), 1);
  EXPECT_EQ(agent.SetSysSetting(8, 0), 1);
  // The default of -1 tells a missing entry from a stored 0 or 1.
  EXPECT_EQ(::GetPrivateProfileIntA("Base", "ReconnEnabled", -1, ini.c_str()), 1);
  EXPECT_EQ(::GetPrivateProfileIntA("PrintManage", "VpEnabled", -1, ini.c_str()), 0);

  // single sign-on flags: in-process and on the agent (an Ack with the write's result)
  EXPECT_EQ(agent.EnableSSO(1), 1);
  EXPECT_EQ(agent.EnableZ3SSO(0), 1);
  char text[8];
  ::GetPrivateProfileStringA("Base", "SSOEnabled", "", text, sizeof text, ini.c_str());
  EXPECT_STREQ(text, "1");
  ::GetPrivateProfileStringA("Base", "Z3SSOEnabled", "", text, sizeof text, ini.c_str());
  EXPECT_STREQ(text, "0");
  int ack = -1;
  // Sends 0 because the in-process call left 1, so the entry changes only if the agent side really
  // writes it.
  EXPECT_EQ(AgentSide(40, {"0"}, ack), 1);
  EXPECT_EQ(ack, 1);
  ::GetPrivateProfileStringA("Base", "SSOEnabled", "", text, sizeof text, ini.c_str());
  EXPECT_STREQ(text, "0");
  // not exactly one item: nothing written, Ack 1
  EXPECT_EQ(AgentSide(41, {"1", "2"}, ack), 1);
  EXPECT_EQ(ack, 1);
  ::GetPrivateProfileStringA("Base", "Z3SSOEnabled", "", text, sizeof text, ini.c_str());
  EXPECT_STREQ(text, "0");
  ::DeleteFileA(ini.c_str());
}

TEST(SystemWork, PrintersInProcessAndOnTheAgentAgree) {
  ZAgent agent;
  // what the caller's list held before is replaced, as the agent's answer replaces it
  std::vector<ZNPrinterA> here{ZNPrinterA{7, "stale printer"}}, there;
  EXPECT_EQ(agent.GetPrinterInfo(here), 1);
  EXPECT_EQ(agent.GetErrorCode(), 0u);
  DWORD code = 0;
  // The status is checked only for a non-empty list, since an empty one has no bytes to send back.
  // The code must be 0 either way.
  const int r = AgentSide(27, {}, there, &code);
  EXPECT_EQ(code, 0u);
  if (!here.empty()) {
    EXPECT_EQ(r, 1);
  }
  EXPECT_EQ(here, there);
  // The session id is not separate data: it must match what the printer's name yields.
  for (const auto& p : here) EXPECT_EQ(p.sessionId, znagent::PrinterSessionId(p.printerName));
}

TEST(SystemWork, ServiceAccountOfAMissingServiceFailsWithTheSystemCode) {
  ZAgent agent;
  // The marker text in account shows that a failed lookup leaves the caller's string alone.
  std::string service = "zn-no-such-service", account = "unchanged";
  EXPECT_EQ(agent.GetServiceUserName(service, account), 0);
  EXPECT_EQ(agent.GetErrorCode(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  EXPECT_EQ(account, "unchanged");
  std::string user = ".\\u", password = "p";
  EXPECT_EQ(agent.ChangeServiceUserPasswd(service, user, password), 0);
  EXPECT_EQ(agent.GetErrorCode(), static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));

  std::vector<std::string> answer;
  DWORD code = 0;
  EXPECT_EQ(AgentSide(46, {service}, answer, &code), 0) << "nothing when it cannot be read";
  EXPECT_EQ(code, static_cast<DWORD>(ERROR_SERVICE_DOES_NOT_EXIST));
  int ack = -1;
  // Here a wrong item count gives Ack 0, whereas the single sign-on task above gives Ack 1. The
  // task itself still succeeds in both.
  EXPECT_EQ(AgentSide(47, {service, user}, ack), 1);
  EXPECT_EQ(ack, 0) << "fewer than three items";
}

TEST(SystemWork, ServiceAccountOfARunningService) {
  // Wine's own services run as LocalSystem
  ZAgent agent;
  std::string service = "RpcSs", account;
  // Fatal on failure, because the agent's answer below is compared with this account rather than
  // with a fixed name.
  ASSERT_EQ(agent.GetServiceUserName(service, account), 1) << agent.GetErrorCode();
  EXPECT_FALSE(account.empty());
  std::vector<std::string> answer;
  EXPECT_EQ(AgentSide(46, {service}, answer), 1);
  EXPECT_EQ(answer, (std::vector<std::string>{account}));
}

}  // namespace
