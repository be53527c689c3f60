// The user, session and adapter logic over a scripted system, then what the real system calls
// give on this machine. Wine has no directory, no terminal sessions and accepts any logon, so
// the real checks there assert what Wine answers and are printed as test properties.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <cwctype>
#include <deque>

#include "system/system_api.h"

namespace {

using znpublic::SystemApi;

// Stands in for the operating system behind SystemApi. A test fills the fields that hold answers,
// passes the object to the function under test, then reads the fields that recorded its calls.
// pages and adapter_answers lose one entry per call, so a test must queue one for each call it
// expects; front() on an empty queue is undefined.
class FakeSystem : public SystemApi {
 public:
  std::wstring computer = L"PC1";
  bool win2000 = false;
  bool logon_accepts = true;
  std::vector<std::wstring> logons;  // user names tried

  NET_API_STATUS join_result = NERR_Success;
  std::wstring joined;
  NETSETUP_JOIN_STATUS join_status = NetSetupWorkgroupName;

  // One answer of EnumLocalUsers. ERROR_MORE_DATA as the status tells the caller that another page
  // follows.
  struct Page {
    NET_API_STATUS status;
    std::vector<std::wstring> names;
  };
  std::deque<Page> pages;
  std::vector<DWORD> resumes;  // resume handle seen by each call

  // Plain pointers, because a display name can be null as well as empty and the two are tested
  // separately.
  struct Row {
    const wchar_t* display;
    const wchar_t* account;
  };
  std::vector<Row> rows;
  HRESULT search_result = S_OK;
  // Starting as text and not as null lets a test tell a null argument from a search that was not
  // made.
  const wchar_t* bound_user = L"unset";
  const wchar_t* bound_password = L"unset";

  bool sessions_ok = true;
  std::vector<std::wstring> stations;

  std::deque<DWORD> adapter_answers;
  std::vector<ULONG> adapter_sizes;  // buffer size offered by each call
  // Size in bytes that AdaptersInfo reports back with an overflow answer.
  ULONG needed = 2 * sizeof(IP_ADAPTER_INFO);

  std::wstring ComputerName() override { return computer; }
  bool IsWindows2000() override { return win2000; }
  bool NetworkLogon(const std::wstring& user, const std::wstring&) override {
    logons.push_back(user);
    return logon_accepts;
  }
  NET_API_STATUS JoinInformation(std::wstring& name, NETSETUP_JOIN_STATUS& status) override {
    // Name and status are filled even when the result is an error, so a caller must look at the
    // result first.
    name = joined;
    status = join_status;
    return join_result;
  }
  NET_API_STATUS EnumLocalUsers(DWORD& resume, std::vector<std::wstring>& names) override {
    // Recorded before the handle moves on, so resumes holds what the caller passed in.
    resumes.push_back(resume);
    Page page = pages.front();
    pages.pop_front();
    names = page.names;
    // Each page advances the handle by 10. Three calls that carry it along are seen as 0, 10 and
    // 20; a caller that resets it would show 0 again.
    resume += 10;
    return page.status;
  }
  HRESULT SearchGlobalCatalog(const wchar_t* user, const wchar_t* password,
                              const RowSink& row) override {
    bound_user = user;
    bound_password = password;
    // Rows are delivered before the result is returned, so even a failing search can have handed
    // some over.
    for (const Row& r : rows) row(r.display, r.account);
    return search_result;
  }
  bool EnumSessions(std::vector<std::wstring>& names) override {
    names = stations;
    return sessions_ok;
  }
  // Two adapters when the buffer holds them.
  DWORD AdaptersInfo(IP_ADAPTER_INFO* buffer, ULONG* size) override {
    // Recorded first, because an overflow answer overwrites the size below.
    adapter_sizes.push_back(*size);
    const DWORD answer = adapter_answers.front();
    adapter_answers.pop_front();
    if (answer == ERROR_BUFFER_OVERFLOW) *size = needed;
    if (answer == ERROR_SUCCESS && *size >= needed) {
      const BYTE first[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
      const BYTE second[] = {0xFF, 0xEE, 0x0D, 0xC0, 0x00, 0x01};
      std::memcpy(buffer[0].Address, first, 6);
      std::memcpy(buffer[1].Address, second, 6);
      buffer[0].AddressLength = buffer[1].AddressLength = 6;
      buffer[0].Next = &buffer[1];
    }
    return answer;
  }
};

TEST(UserLogicTest, ValidUserChoosesTheLogon) {
  // A domain other than the computer's own name leads to a logon as user@domain, even with check
  // off. An empty domain or the computer's name, in any case, means a local user: the logon uses
  // the bare name and happens only with check on. On Windows 2000 that local check is skipped and
  // the user accepted, although the logon here would refuse.
  const struct {
    const char* name;
    const wchar_t* domain;
    bool check, win2000, accepts;
    BOOL result;
    bool domain_flag;
    std::vector<std::wstring> logons;
  } cases[] = {
      {"domain", L"CORP", false, false, true, TRUE, true, {L"bob@CORP"}},
      {"domain refused", L"CORP", true, false, false, FALSE, true, {L"bob@CORP"}},
      {"own computer, any case", L"pc1", true, false, false, FALSE, false, {L"bob"}},
      {"own computer, no check", L"PC1", false, false, false, TRUE, false, {}},
      {"no domain, check", L"", true, false, true, TRUE, false, {L"bob"}},
      {"windows 2000 checks nothing", L"", true, true, false, TRUE, false, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.win2000 = c.win2000;
    system.logon_accepts = c.accepts;
    // Starts as the opposite of the expected value, so the flag matches only if ValidUser writes
    // it.
    bool flag = !c.domain_flag;
    EXPECT_EQ(znpublic::ValidUser(system, c.domain, L"bob", L"pw", flag, c.check), c.result);
    EXPECT_EQ(flag, c.domain_flag);
    // Comparing the whole list also shows that a refused logon is not tried again under another
    // name.
    EXPECT_EQ(system.logons, c.logons);
  }
}

TEST(UserLogicTest, GetDomainsOffersTheDomainAndTheComputer) {
  // The computer name is offered in every successful case and comes after the domain. A workgroup
  // name is dropped, since the join status decides and not whether a name was given.
  const struct {
    const char* name;
    NET_API_STATUS result;
    const wchar_t* joined;
    NETSETUP_JOIN_STATUS status;
    BOOL ok;
    std::vector<std::wstring> domains;
  } cases[] = {
      {"domain", NERR_Success, L"CORP", NetSetupDomainName, TRUE, {L"CORP", L"PC1"}},
      {"workgroup", NERR_Success, L"WORKGROUP", NetSetupWorkgroupName, TRUE, {L"PC1"}},
      {"unjoined", NERR_Success, L"", NetSetupUnjoined, TRUE, {L"PC1"}},
      {"failure", ERROR_ACCESS_DENIED, L"", NetSetupUnknownStatus, FALSE, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.join_result = c.result;
    system.joined = c.joined;
    system.join_status = c.status;
    // The old entry must be gone even in the failure case, so the list is emptied whatever the
    // outcome.
    std::vector<std::wstring> domains{L"stale"};
    EXPECT_EQ(znpublic::GetDomains(system, domains), c.ok);
    EXPECT_EQ(domains, c.domains);
  }
}

TEST(UserLogicTest, GetDomainUsersFallsBackToTheAccountName) {
  FakeSystem system;
  // A null and an empty display name are both replaced by the account name.
  system.rows = {{L"Bob Smith", L"bob"}, {nullptr, L"svc"}, {L"", L"eve"}};
  std::vector<ZNUserInfo> users;
  // Empty credentials reach the search as null pointers, not as empty texts.
  EXPECT_EQ(znpublic::GetDomainUsers(system, L"", L"", users), S_OK);
  EXPECT_EQ(system.bound_user, nullptr) << "the caller's own credentials";
  EXPECT_EQ(system.bound_password, nullptr);
  ASSERT_EQ(users.size(), 3u);
  EXPECT_EQ(users[0].displayName, L"Bob Smith");
  EXPECT_EQ(users[0].accountName, L"bob");
  EXPECT_EQ(users[1].displayName, L"svc");
  EXPECT_EQ(users[2].displayName, L"eve");

  // a failing search still leaves the rows it gave
  system.rows = {{L"Ann", L"ann"}};
  system.search_result = HRESULT_FROM_WIN32(ERROR_DS_SERVER_DOWN);
  // Emptied so that the count below comes from the failing search alone.
  users.clear();
  EXPECT_EQ(znpublic::GetDomainUsers(system, L"admin", L"pw", users), HRESULT_FROM_WIN32(ERROR_DS_SERVER_DOWN));
  EXPECT_STREQ(system.bound_user, L"admin");
  EXPECT_STREQ(system.bound_password, L"pw");
  EXPECT_EQ(users.size(), 1u);
}

TEST(UserLogicTest, GetLocalUsersFollowsEveryPage) {
  FakeSystem system;
  // Two pages announce more and the third ends the list, giving 2 + 1 + 1 = 4 users. Local users
  // carry the same text as display and account name.
  system.pages = {{ERROR_MORE_DATA, {L"a", L"b"}}, {ERROR_MORE_DATA, {L"c"}}, {NERR_Success, {L"d"}}};
  std::vector<ZNUserInfo> users;
  EXPECT_TRUE(znpublic::GetLocalUsers(system, users));
  ASSERT_EQ(users.size(), 4u);
  EXPECT_EQ(users[3].displayName, L"d");
  EXPECT_EQ(users[3].accountName, L"d");
  EXPECT_EQ(system.resumes, (std::vector<DWORD>{0, 10, 20})) << "resumes where it stopped";

  // The second page fails after the first gave a user. The result is FALSE, yet "a" stays, so
  // callers must not take a filled list for success.
  system.pages = {{ERROR_MORE_DATA, {L"a"}}, {ERROR_ACCESS_DENIED, {}}};
  users.clear();
  EXPECT_FALSE(znpublic::GetLocalUsers(system, users));
  EXPECT_EQ(users.size(), 1u) << "partial result stays";
}

TEST(SessionLogicTest, CountsOnlyThePlatformsSessions) {
  FakeSystem system;
  // Only ZNP#1 and znp#2 count: the match ignores case and needs the '#', so plain ZNP is left
  // out.
  system.stations = {L"Console", L"RDP-Tcp#0", L"ZNP#1", L"znp#2", L"ZNP", L"", L"Services"};
  EXPECT_EQ(znpublic::SessionCount(system), 2);
  system.stations = {L"Console", L"RDP-Tcp#3"};
  EXPECT_EQ(znpublic::SessionCount(system), 0);
  // The names from the step before are still set, so -1 comes from the failed call. It keeps
  // failure apart from 0, which means no matching session.
  system.sessions_ok = false;
  EXPECT_EQ(znpublic::SessionCount(system), -1);
}

TEST(AdapterLogicTest, ErrorCodesFollowTheSystemsAnswers) {
  // An overflow answer leads to a second call, and the final answer decides the code: success 0,
  // no data 2, not supported 3, anything else here 4. The code is the same whether the answer
  // comes on the first or the second call.
  const struct {
    const char* name;
    std::vector<DWORD> answers;
    DWORD error;
  } cases[] = {
      {"fits at once", {ERROR_SUCCESS}, 0},
      {"no adapter", {ERROR_NO_DATA}, 2},
      {"not supported", {ERROR_NOT_SUPPORTED}, 3},
      {"grown", {ERROR_BUFFER_OVERFLOW, ERROR_SUCCESS}, 0},
      {"grown, no adapter", {ERROR_BUFFER_OVERFLOW, ERROR_NO_DATA}, 2},
      {"grown, not supported", {ERROR_BUFFER_OVERFLOW, ERROR_NOT_SUPPORTED}, 3},
      {"grown, other", {ERROR_BUFFER_OVERFLOW, ERROR_INVALID_DATA}, 4},
      {"other at once", {ERROR_INVALID_PARAMETER}, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeSystem system;
    system.needed = c.answers.size() == 1 ? sizeof(IP_ADAPTER_INFO) : 2 * sizeof(IP_ADAPTER_INFO);
    system.adapter_answers.assign(c.answers.begin(), c.answers.end());
    znwin::unique_hlocal list;
    EXPECT_EQ(znpublic::ReadAdapters(system, list), c.error);
    EXPECT_EQ(static_cast<bool>(list), c.error == 0) << "a list only on success";
    // The first try offers room for one adapter.
    EXPECT_EQ(system.adapter_sizes.front(), sizeof(IP_ADAPTER_INFO));
    if (c.answers.size() == 2) {
      // The retry must offer exactly the size the system asked for.
      EXPECT_EQ(system.adapter_sizes.back(), system.needed);
    }
  }
}

TEST(AdapterLogicTest, MacKeysAreTwelveLowerCaseDigits) {
  FakeSystem system;
  system.adapter_answers = {ERROR_BUFFER_OVERFLOW, ERROR_SUCCESS};
  znwin::unique_hlocal list;
  ASSERT_EQ(znpublic::ReadAdapters(system, list), 0u);
  const auto macs = znpublic::MacAddresses(static_cast<const IP_ADAPTER_INFO*>(list.get()));
  // Each byte becomes two digits with its leading zero kept, so 00 1A 2B starts "001a2b". The
  // address is the key and the value is "1" for both adapters.
  const std::map<std::wstring, std::wstring> expected = {{L"001a2b3c4d5e", L"1"},
                                                         {L"ffee0dc00001", L"1"}};
  EXPECT_EQ(macs, expected);
  // A null list, as left by a failed read, gives an empty map.
  EXPECT_TRUE(znpublic::MacAddresses(nullptr).empty());
}

// ---- the real system ------------------------------------------------------------------------

bool under_wine() {
  // Wine's ntdll exports this function and the one in Windows does not. The library is loaded in
  // every process, so asking for its handle is enough.
  return ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
}

TEST(RealSystemTest, NetworkCardsGiveWellFormedKeys) {
  CZNNetCardInfo cards;
  const DWORD error = cards.GetLastError();
  const auto macs = cards.GetNetCardMACAddress();
  testing::Test::RecordProperty("adapters_error", static_cast<int>(error));
  testing::Test::RecordProperty("adapters", static_cast<int>(macs.size()));
  // A machine without adapters is a valid place to run, so code 2 passes too, but then the map
  // must be empty.
  EXPECT_TRUE(error == 0 || error == 2) << error;
  if (error != 0) {
    EXPECT_TRUE(macs.empty());
  }
  for (const auto& [key, value] : macs) {
    EXPECT_EQ(key.size(), 12u);
    for (wchar_t c : key) EXPECT_TRUE(std::iswdigit(c) || (c >= L'a' && c <= L'f')) << key;
    EXPECT_EQ(value, L"1");
  }
}

TEST(RealSystemTest, WhatTheAccountAndSessionServicesAnswer) {
  // The directory search goes through COM, which has to be started on this thread first. All calls
  // are made and their results stored before COM is closed, and the checks come last, so a failed
  // check cannot skip the clean-up or the printed line.
  ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
  const int sessions = CZNPublic::GetSessionCount();
  std::vector<ZNUserInfo> local, directory;
  const BOOL locals = CZNUser::GetLocalUsers(local);
  const HRESULT search = CZNUser::GetDomainUsers(L"", directory);
  std::vector<std::wstring> domains;
  const BOOL joined = CZNUser::GetDomains(domains);
  // Starts as true, so the later check for false shows that the empty domain was treated as local.
  bool domain_flag = true;
  const BOOL logon = CZNUser::ValidUser(L"", L"nobody-here", L"wrong password", domain_flag, true);
  ::CoUninitialize();

  RecordProperty("session_count", sessions);
  RecordProperty("local_users", static_cast<int>(local.size()));
  RecordProperty("directory_search_hresult", std::to_string(static_cast<unsigned long>(search)));
  RecordProperty("domains", static_cast<int>(domains.size()));
  RecordProperty("logon_of_unknown_user", logon);
  std::printf("sessions %d, local users %d (ok %d), directory search 0x%08lx (%u users), "
              "domains %u (ok %d), logon of an unknown user %d\n",
              sessions, static_cast<int>(local.size()), locals, static_cast<unsigned long>(search),
              static_cast<unsigned>(directory.size()), static_cast<unsigned>(domains.size()), joined,
              logon);

  // -1 is allowed, as a machine may refuse to list its sessions.
  EXPECT_GE(sessions, -1);
  EXPECT_TRUE(joined);
  EXPECT_FALSE(domains.empty()) << "at least the computer name";
  EXPECT_FALSE(domain_flag);
  // The session count and the directory search depend on the machine and its network, so their
  // exact results are checked only under Wine.
  if (under_wine()) {
    // Wine lists no terminal session, has no global catalogue and accepts any logon
    EXPECT_EQ(sessions, 0);
    EXPECT_TRUE(FAILED(search));
    EXPECT_TRUE(directory.empty());
    EXPECT_TRUE(logon);
  } else {
    EXPECT_FALSE(logon) << "an unknown user with a wrong password";
  }
}

}  // namespace
