// ZAgentW: its settings, the temporary ZAgent it runs each operation through (same site, work
// environment and root on the wire; outputs converted back; error code taken over), the list
// checks that stop a call before any traffic, and the conversions in the default code page.
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "AgentLinkApi.h"
#include "ZAgent.h"
#include "ZLog.h"
#include "wire.h"

using namespace agenttest;

namespace {

using WStrings = std::vector<std::wstring>;

// The site is stored in bounded fields: a host of 30 characters comes back as its first 23, and
// the port "1234567" as "12345". Longer input is cut without an error.
TEST(ZAgentWSettings, SiteIsCutAndKeptInAnsi) {
  ZAgentW agent(1, std::wstring(30, L'h'), L"1234567");
  std::wstring host, port;
  agent.GetAgentSite(host, port);
  EXPECT_EQ(host, std::wstring(23, L'h'));
  EXPECT_EQ(port, L"12345");
  EXPECT_EQ(agent.GetWorkEnv(), 1);
  agent.SetAgentSite(L"10.0.0.1", L"99");
  agent.GetAgentSite(host, port);
  EXPECT_EQ(host, L"10.0.0.1");
  EXPECT_EQ(port, L"99");
  // SetWorkEnv returns the previous value, here the 1 given to the constructor, and accepts a null
  // out pointer. The next call stores the replaced 6 through its pointer.
  EXPECT_EQ(agent.SetWorkEnv(6, nullptr), 1);
  int old = 0;
  agent.SetWorkEnv(2, &old);
  EXPECT_EQ(old, 6);
}

TEST(ZAgentWSettings, CopyAndAssignmentCopyEveryField) {
  ZAgentW source(2, L"192.168.10.20", L"4321");
  std::wstring root = L"OU=Copy", copyHost = L"10.1.1.1";
  source.SetLDAPRootSite(root);
  source.SetFilesCopySite(copyHost, 5555);
  source.SetErrorCode(42);
  // Source values differ from what a default agent would plausibly hold, so a field that the copy
  // constructor or the assignment skipped shows up here.
  auto same = [](ZAgentW& a) {
    std::wstring host, port, r, ch;
    int cp = 0;
    a.GetAgentSite(host, port);
    a.GetLDAPRootSite(r);
    a.GetFilesCopySite(ch, cp);
    EXPECT_EQ(host, L"192.168.10.20");
    EXPECT_EQ(port, L"4321");
    EXPECT_EQ(a.GetWorkEnv(), 2);
    EXPECT_EQ(r, L"OU=Copy");
    EXPECT_EQ(a.GetErrorCode(), 42u);
    EXPECT_EQ(ch, L"10.1.1.1");
    EXPECT_EQ(cp, 5555);
  };
  ZAgentW copied(source);
  same(copied);
  ZAgentW assigned;
  assigned = source;
  same(assigned);
  // The free function puts CN=Users back, so the OU=Copy root set above does not carry over into
  // later tests.
  std::string reset = "CN=Users";
  SetLDAPRootSite(reset);
}

TEST(ZAgentWConversions, DefaultCodePage) {
  // The expected bytes below hold for code page 1252, where \xe9 is U+00E9. On a system with
  // another default code page the test stops here instead of failing on the conversions.
  ASSERT_EQ(::GetACP(), 1252u);
  struct Case {
    std::string ansi;
    std::wstring wide;
  };
  const Case cases[] = {{"", L""}, {"abc", L"abc"}, {"caf\xe9", L"caf\u00e9"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.ansi);
    std::wstring w = L"old";
    // The result counts the terminator: "abc" gives 4 and the empty string gives 1. The old
    // content must go even when the input is empty.
    EXPECT_EQ(ZAgentW::string2wstring(c.ansi, w), static_cast<int>(c.wide.size() + 1));
    EXPECT_EQ(w, c.wide);
    std::string a = "old";
    EXPECT_EQ(ZAgentW::wstring2string(c.wide, a), static_cast<int>(c.ansi.size() + 1));
    EXPECT_EQ(a, c.ansi);
  }
  // No default character and no flags: a character the code page lacks still converts.
  std::string a;
  // The result 2 is the substituted question mark plus the terminator.
  EXPECT_EQ(ZAgentW::wstring2string(L"\u4e2d", a), 2);
  EXPECT_EQ(a, "?");
}

// ---- over the agent ----

struct WideCase {
  const char* name;
  std::function<int(ZAgentW&)> call;
  std::uint32_t id;
  // Texts expected in the request block, in wire order and in the default code page. An empty list
  // means that the block itself must be empty.
  std::vector<std::string> items;
  Bytes answer;
  int expected;
  // Matches the environment RunWideCases gives its agent. A case sets it where the operation sends
  // a different one.
  std::uint32_t workEnv = 3;
};

// Runs each case against its own peer, which records one request and sends the canned answer. The
// result of the call is checked first, then what went over the wire.
void RunWideCases(const std::vector<WideCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WireRequest got;
    Peer peer([&](SOCKET s) {
      got = ReadRequest(s);
      SendBytes(s, c.answer);
      ::shutdown(s, SD_SEND);
      // Holds the connection until the caller closes it or sends another byte, so the handler does
      // not return while the answer may still be unread.
      ReadBytes(s, 1);
    });
    ZAgentW agent(3, L"127.0.0.1", std::wstring(peer.portText().begin(), peer.portText().end()));
    std::wstring root = L"OU=Wide";
    agent.SetLDAPRootSite(root);
    EXPECT_EQ(c.call(agent), c.expected);
    // The peer's thread fills `got`, so it must have ended before the checks read it.
    peer.Join();
    ASSERT_TRUE(got.complete);
    EXPECT_EQ(got.id, c.id);
    EXPECT_EQ(got.workEnv, c.workEnv);
    EXPECT_EQ(got.root, "OU=Wide");
    if (c.items.empty()) {
      EXPECT_TRUE(got.block.empty());
    } else {
      EXPECT_EQ(ItemTexts(got.block), c.items);
    }
  }
  std::string reset = "CN=Users";
  SetLDAPRootSite(reset);
}

TEST(ZAgentWWire, OperationsRunThroughANarrowAgentWithTheSameSettings) {
  // One session record in field order: the number, then four strings. The case below expects the
  // same five values back as wide strings.
  Items sessions;
  sessions.N(4).S("f").S("AA-BB").S("t").S("10.1.2.3");
  const std::vector<WideCase> cases = {
      {"GetUserLoginName",
       [](ZAgentW& a) {
         std::wstring first, second;
         int r = a.GetUserLoginName(L"bob", first, second);
         EXPECT_EQ(first, L"D\\bob");
         EXPECT_EQ(second, L"bob@d");
         return r;
       },
       37,
       {"bob"},
       StringsAnswer({"D\\bob", "bob@d"}),
       1},
      {"AddUser",
       [](ZAgentW& a) {
         // The two lists travel interleaved as name, password, name, password. The accented name
         // also shows the conversion, as U+00E9 leaves as the single byte \xe9.
         WStrings n{L"a", L"caf\u00e9"}, p{L"1", L"2"};
         return a.AddUser(n, p);
       },
       2,
       {"a", "1", "caf\xe9", "2"},
       AckAnswer(1),
       1},
      {"ChangePasswd",
       [](ZAgentW& a) {
         // Three parallel lists are sent per user: name, old password, new password.
         WStrings n{L"a"}, o{L"o"}, w{L"n"};
         return a.ChangePasswd(n, o, w);
       },
       5,
       {"a", "o", "n"},
       AckAnswer(1),
       1},
      {"GetSessionInfo converts records",
       [](ZAgentW& a) {
         std::vector<ZNSessionW> out;
         int r = a.GetSessionInfo(out);
         EXPECT_EQ(out, (std::vector<ZNSessionW>{{4, L"f", L"AA-BB", L"t", L"10.1.2.3"}}));
         return r;
       },
       26,
       {},
       Ok(sessions.Block()),
       1},
      {"ShowGroupUsers",
       [](ZAgentW& a) {
         WStrings out;
         int r = a.ShowGroupUsers(L"grp", out);
         EXPECT_EQ(out, (WStrings{L"m1", L"m2"}));
         return r;
       },
       20,
       {"grp"},
       StringsAnswer({"m1", "m2"}),
       1},
      {"GetSysSetting",
       [](ZAgentW& a) {
         // The setting's number goes out as text. The answer repeats it and then carries the
         // value, so the second string, "3389", is what must be parsed into `value`.
         long value = 0;
         int r = a.GetSysSetting(1, &value);
         EXPECT_EQ(value, 3389);
         return r;
       },
       32,
       {"1"},
       StringsAnswer({"1", "3389"}),
       1},
      {"IsLDAPObjectExist carries work environment 1",
       [](ZAgentW& a) { return a.IsLDAPObjectExist(L"CN=x", 0); },
       39,
       {"CN=x", "0"},
       AckAnswer(1),
       1,
       1},
      {"GetSessionCounts, agent error: -1 and the agent's code",
       [](ZAgentW& a) {
         // Here failure is -1, not 0 as in the GetHostName case below, since a count of 0 would be
         // a valid result. The code reaches the wide agent from the temporary one.
         int r = a.GetSessionCounts();
         EXPECT_EQ(a.GetErrorCode(), 0xE6000002u);
         return r;
       },
       24,
       {},
       Status(0xE6000002),
       -1},
      {"failure keeps the caller's output",
       [](ZAgentW& a) {
         // The output is converted back on success only, so the caller's text must survive the
         // refusal.
         std::wstring name = L"before";
         int r = a.GetHostName(name);
         EXPECT_EQ(name, L"before");
         EXPECT_EQ(a.GetErrorCode(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
         return r;
       },
       34,
       {},
       Status(ERROR_ACCESS_DENIED),
       0},
  };
  RunWideCases(cases);
}

// The library log of one test: a ZLog file in the program's folder, read back at the end.
class CapturedLog {
 public:
  // The process id in the name keeps test processes running at the same time apart. A leftover
  // file is deleted first, as the process id may have been used before.
  CapturedLog() {
    char path[MAX_PATH];
    DWORD n = ::GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string dir(path, n);
    name_ = "agentapi-" + std::to_string(::GetCurrentProcessId()) + "-";
    file_ = dir.substr(0, dir.find_last_of('\\') + 1) + name_ + "0.log";
    ::DeleteFileA(file_.c_str());
    log_.SetLogInfo(&name_, nullptr, nullptr);
    log_.SetLogLevel(9);
    SetDllLog(&log_);
  }
  ~CapturedLog() {
    // The library must drop its pointer before log_ is destroyed, and the file must be closed
    // before it can be deleted.
    SetDllLog(nullptr);
    log_.CloseLog();
    ::DeleteFileA(file_.c_str());
  }
  // Detaches and closes the log so that the whole text is on disk before it is read. Later library
  // calls are no longer captured, so call this after the last operation of interest. The
  // destructor repeats both steps.
  std::string Text() {
    SetDllLog(nullptr);
    log_.CloseLog();
    std::ifstream in(file_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

 private:
  ZLog log_;
  std::string name_, file_;
};

TEST(ZAgentWLists, DifferentLengthsFailWithoutTraffic) {
  CapturedLog log;
  QuietListener agentSite;
  ZAgentW agent(0, L"127.0.0.1", std::wstring(agentSite.port().begin(), agentSite.port().end()));
  // A value no call here would set, to show that a failed list check leaves the error code alone.
  agent.SetErrorCode(9);
  WStrings names{L"a", L"b"}, one{L"x"}, two{L"x", L"y"};
  EXPECT_EQ(agent.AddUser(names, one), 0);
  // Each of the two comparisons gets a call: first the old passwords are too few (2, 1, 2), then
  // the new ones (2, 2, 1).
  EXPECT_EQ(agent.ChangePasswd(names, one, two), 0);
  EXPECT_EQ(agent.ChangePasswd(names, two, one), 0);
  EXPECT_EQ(agent.GetErrorCode(), 9u);
  EXPECT_FALSE(agentSite.Contacted());
  const std::string text = log.Text();
  // The searched text runs from the separator to the line break, so the message must match to its
  // end.
  EXPECT_NE(text.find("| AddUser : userNames.size != userPasswds.size\n"), std::string::npos)
      << text;
  EXPECT_NE(text.find("| ChangePasswd : userNames.size != oldPasswds.size || oldPasswds.size "
                      "!= newPasswds.size\n"),
            std::string::npos)
      << text;
}

// The account work in-process is tested with the network and directory doubles
// (account_work_test.cpp); here the operations that do nothing keep the error code.
TEST(ZAgentWInProcess, OperationsThatDoNothingKeepTheErrorCode) {
  // No site is set, so the operations run in this process and no peer is needed.
  ZAgentW agent;
  agent.SetErrorCode(31);
  std::wstring name = L"p.exe";
  int result = 4;
  EXPECT_EQ(agent.IsProcess32(name, result), 0);
  EXPECT_EQ(result, 4);
  EXPECT_EQ(agent.GetErrorCode(), 31u);

  ZPrivilege privilege{{"SeDebugPrivilege"}};
  std::vector<ZPrivilege*> list{&privilege};
  WStrings o{L"a"}, n{L"b"};
  EXPECT_EQ(agent.AddUserPrivilege(L"u", list), 0);
  EXPECT_EQ(agent.ShowGroupPrivilege(L"g", list), 0);
  EXPECT_EQ(agent.RenameUser(o, n), 0);
  EXPECT_EQ(agent.RenameGroup(o, n), 0);
  EXPECT_EQ(agent.GetErrorCode(), 31u);
  // The privilege list and the name list are passed by reference and must come back as they were.
  EXPECT_EQ(list.size(), 1u);
  EXPECT_EQ(o, WStrings{L"a"});
}

}  // namespace
