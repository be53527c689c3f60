// ZAgent: settings, error texts, the request each operation sends to an in-process peer that
// plays the agent (task id, header, items) and what it makes of the answer, the in-process
// failures, and the operations that do nothing.
#include "ZAgent.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "AgentLinkApi.h"
#include "LibraryState.h"
#include "ZTask.h"
#include "wire.h"

using namespace agenttest;

namespace {

using Strings = std::vector<std::string>;

// Gives the Windows text for a code, or an empty string when Windows has none, so a caller must
// check for empty before comparing. A trailing line break is kept, because the expected text has
// to match byte for byte.
std::string SystemText(DWORD code) {
  char* buffer = nullptr;
  // With the allocate flag the buffer argument is really the address of a pointer, hence the cast.
  // Ignoring inserts is needed because no arguments are passed for placeholders in the message.
  DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  std::string text = n && buffer ? std::string(buffer, n) : std::string();
  // FormatMessage took this memory from the local heap, so LocalFree has to release it, after the
  // text has been copied out.
  if (buffer) ::LocalFree(buffer);
  return text;
}

// Overlong values are cut silently and the setter still returns 1. With 24 characters of host and
// 6 of port, the last one of each is lost; 23 and 5 fit exactly and stay whole.
TEST(ZAgentSettings, HostAndPortAreCutTo23And5Characters) {
  struct Case {
    std::string host, port, keptHost, keptPort;
  };
  const std::string h23(23, 'h');
  const Case cases[] = {
      {"10.0.0.1", "1234", "10.0.0.1", "1234"},
      {h23, "12345", h23, "12345"},
      {h23 + "x", "123456", h23, "12345"},
      {h23 + "xyz", "1234567", h23, "12345"},
      {"", "", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + ":" + c.port);
    // Form 0 goes through the setter, form 1 through the constructor and an assignment, so both
    // ways in must cut at the same lengths.
    for (int form = 0; form < 2; ++form) {
      ZAgent agent;
      if (form == 0) {
        EXPECT_EQ(agent.SetAgentSite(c.host, c.port), 1);
      } else {
        agent = ZAgent(3, c.host, c.port);
        EXPECT_EQ(agent.GetWorkEnv(), 3);
      }
      // The marks differ from every expected value, so the case with empty strings proves that the
      // getter overwrites its outputs.
      std::string host = "?", port = "?";
      agent.GetAgentSite(host, port);
      EXPECT_EQ(host, c.keptHost);
      EXPECT_EQ(port, c.keptPort);
    }
  }
}

TEST(ZAgentSettings, WorkEnvErrorCodeAndRoot) {
  ZAgent agent;
  EXPECT_EQ(agent.GetWorkEnv(), 0);
  // A null pointer is allowed here and means that the caller does not want the previous value.
  EXPECT_EQ(agent.SetWorkEnv(4, nullptr), 1);
  EXPECT_EQ(agent.GetWorkEnv(), 4);
  int old = -1;
  // Going back to 0 must hand out the 4 set just before; old starts at -1 so that an unwritten
  // output shows.
  EXPECT_EQ(agent.SetWorkEnv(0, &old), 1);
  EXPECT_EQ(old, 4);
  EXPECT_EQ(agent.GetWorkEnv(), 0);

  EXPECT_EQ(agent.GetErrorCode(), 0u);
  // The return value is the code that was replaced, not a success flag: setting 5 gives the
  // initial 0, and setting 7 then gives 5.
  EXPECT_EQ(agent.SetErrorCode(5), 0u);
  EXPECT_EQ(agent.SetErrorCode(7), 5u);
  EXPECT_EQ(agent.GetErrorCode(), 7u);

  // The member sets the library's root too, which the agent side reads.
  std::string root = "OU=Members,DC=example";
  EXPECT_EQ(agent.SetLDAPRootSite(root), 1);
  std::string got;
  agent.GetLDAPRootSite(got);
  EXPECT_EQ(got, root);
  EXPECT_EQ(znagent::GetLDAPRoot(), root);
  std::string reset = "CN=Users";
  // The root is library state that outlives this agent, so it is set to CN=Users before other
  // tests run.
  SetLDAPRootSite(reset);
}

// Each field gets a value of its own, so one that is not copied, or is swapped with another, shows
// up in the comparison. A field added to ZAgent needs a line in the setup and one in the lambda
// below.
TEST(ZAgentSettings, CopyAndAssignmentCopyEveryField) {
  ZAgent source(2, "192.168.10.20", "4321");
  std::string root = "OU=Copy", copyHost = "10.1.1.1";
  source.SetLDAPRootSite(root);
  source.SetFilesCopySite(copyHost, 5555);
  source.SetErrorCode(42);

  // Reads the object through its getters only, so the same checks serve the copy constructor and
  // the assignment.
  auto same = [&](ZAgent& a) {
    std::string host, port, r, ch;
    int cp = 0;
    a.GetAgentSite(host, port);
    a.GetLDAPRootSite(r);
    a.GetFilesCopySite(ch, cp);
    EXPECT_EQ(host, "192.168.10.20");
    EXPECT_EQ(port, "4321");
    EXPECT_EQ(a.GetWorkEnv(), 2);
    EXPECT_EQ(r, "OU=Copy");
    EXPECT_EQ(a.GetErrorCode(), 42u);
    EXPECT_EQ(ch, "10.1.1.1");
    EXPECT_EQ(cp, 5555);
  };
  ZAgent copied(source);
  same(copied);
  // The target starts with other values, so a field that assignment skips would keep, for example,
  // work environment 0 instead of 2.
  ZAgent assigned(0, "1.2.3.4", "1");
  assigned = source;
  same(assigned);
  std::string reset = "CN=Users";
  SetLDAPRootSite(reset);
}

// The expected texts come from three sources: Windows for codes it knows, fixed texts for some of
// the library's own codes, and one common fallback for the rest. Comparison is exact, so a change
// of wording in the library breaks this test.
TEST(ZAgentSettings, ErrorMessages) {
  struct Case {
    DWORD code;
    std::string text;
  };
  const Case cases[] = {
      {ERROR_FILE_NOT_FOUND, SystemText(ERROR_FILE_NOT_FOUND)},
      {WSAECONNREFUSED, SystemText(WSAECONNREFUSED)},
      {ERR_TASK_NOT_AVAILABLE, SystemText(ERR_TASK_NOT_AVAILABLE)},
      {ERR_INVALID_PARAMETER, "Invalid Parameter."},
      {ERR_INVALID_SETTING, "Invalid Setting."},
      {ERR_NET_RECEIVE_DATA, "Net Receive Data Error."},
      {ERR_NET_RECEIVE_DATA_LEN, "Net Receive Data Len Error."},
      {0xE6000005, "Unknow Error."},
      {0xE6000000, "Unknow Error."},
      {0x20000000, "Unknow Error."},
      {0xFFFFFFFF, "Unknow Error."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // An empty expectation means that Windows had no text for the code; stopping here keeps an
    // empty result from passing as a match.
    ASSERT_FALSE(c.text.empty());
    ZAgent agent;
    agent.SetErrorCode(c.code);
    std::string text = "old";
    EXPECT_EQ(agent.GetErrorMessage(text), 1);
    EXPECT_EQ(text, c.text);
    // The wide class must give the same message as the narrow one, so the expectation is the
    // narrow text put through the class's own conversion.
    ZAgentW wide;
    wide.SetErrorCode(c.code);
    std::wstring wtext;
    EXPECT_EQ(wide.GetErrorMessage(wtext), 1);
    std::wstring expected;
    ZAgentW::string2wstring(c.text, expected);
    EXPECT_EQ(wtext, expected);
  }
}

TEST(ZAgentSettings, CreateZTaskPicksTheHandlerClass) {
  // The factory returns a raw pointer that the caller owns, hence the unique_ptr.
  std::unique_ptr<ZTask> task(ZAgent::CreateZTask(26));
  ASSERT_NE(task, nullptr);
  EXPECT_NE(dynamic_cast<SessionTask*>(task.get()), nullptr);
  EXPECT_EQ(task->GetTaskId(), 26u);
  // An id without a handler gives null rather than a default task, so callers have to check before
  // using the result.
  EXPECT_EQ(ZAgent::CreateZTask(48), nullptr);
  std::unique_ptr<ZTask> wide(ZAgentW::CreateZTask(1));
  EXPECT_NE(dynamic_cast<AccountTask*>(wide.get()), nullptr);
}

// ---- over the agent ----

struct WireCase {
  // Shown in the failure trace, as all cases of a table run inside one test.
  const char* name;
  // Makes the call and checks its output arguments itself; only the return value goes back to the
  // runner.
  std::function<int(ZAgent&)> call;
  std::uint32_t id;
  std::optional<Strings> items;  // nullopt: no block
  // Raw bytes sent to the client: the status word first, then the block if there is one.
  Bytes answer;
  int expected;
  // The environment expected on the wire, not the one given to the agent. The IsLDAPObjectExist
  // cases put 1 here although the agent is built with 0, because that call sends 1 by itself.
  std::uint32_t workEnv = 0;
};

// Flattens name and description pairs into single items. The pairs u1, d1 and u2 with an empty
// text give four items of 6, 6, 6 and 4 bytes, so the count is 22; the empty text still takes its
// 4-byte length.
Bytes Users(std::initializer_list<std::pair<std::string, std::string>> users) {
  Items items;
  for (const auto& [n, d] : users) items.S(n).S(d);
  return Ok(items.Block());
}

// The agent runs with work environment 0 and root "OU=Wire" unless a case says otherwise.
void RunWireCases(const std::vector<WireCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Filled in by the peer's handler, so it must be declared before the peer and may be read only
    // after Join.
    WireRequest got;
    Peer peer([&](SOCKET s) {
      got = ReadRequest(s);
      SendBytes(s, c.answer);
      ::shutdown(s, SD_SEND);
      // Keeps the socket open until the client closes its side or sends more, so the answer is not
      // lost through an early close.
      ReadBytes(s, 1);
    });
    ZAgent agent(0, "127.0.0.1", peer.portText());
    std::string root = "OU=Wire";
    // Must come before the call, since the root travels in the request header and is checked
    // below.
    agent.SetLDAPRootSite(root);
    EXPECT_EQ(c.call(agent), c.expected);
    peer.Join();
    // A request cut short would leave fields at their defaults, and comparing those would only
    // hide the real cause.
    ASSERT_TRUE(got.complete);
    EXPECT_EQ(got.id, c.id);
    EXPECT_EQ(got.workEnv, c.workEnv);
    EXPECT_EQ(got.root, "OU=Wire");
    if (c.items) {
      // Order counts as well as content, since the agent tells the items apart by position only.
      EXPECT_EQ(ItemTexts(got.block), *c.items);
    } else {
      // No block and an empty list are different things: ItemTexts reports a missing block as bad,
      // so such cases need nullopt and not an empty Strings.
      EXPECT_TRUE(got.block.empty());
    }
  }
  std::string reset = "CN=Users";
  SetLDAPRootSite(reset);
}

TEST(ZAgentWire, AccountAndGroupOperations) {
  const std::vector<WireCase> cases = {
      {"GetUser",
       [](ZAgent& a) {
         // The stale entry proves that the call replaces the contents of the vector and does not
         // append to them.
         std::string c = "CN=X";
         std::vector<ZNUserInfoA> out{{"stale", ""}};
         int r = a.GetUser(c, out, 1);
         EXPECT_EQ(out, (std::vector<ZNUserInfoA>{{"u1", "d1"}, {"u2", ""}}));
         return r;
       },
       1, Strings{"CN=X", "1"}, Users({{"u1", "d1"}, {"u2", ""}}), 1},
      {"AddUser",
       [](ZAgent& a) {
         // Two parallel lists go out interleaved, each name followed by its password: a, pa, b,
         // pb.
         Strings n{"a", "b"}, p{"pa", "pb"};
         return a.AddUser(n, p);
       },
       2, Strings{"a", "pa", "b", "pb"}, AckAnswer(1), 1},
      {"AddUser refused by the agent",
       [](ZAgent& a) {
         Strings n{"a"}, p{"pa"};
         int r = a.AddUser(n, p);
         // A refusal comes as Ack value 0 behind status 0, so the call returns 0 without an error
         // code. Callers cannot rely on the code alone to notice it.
         EXPECT_EQ(a.GetErrorCode(), 0u);
         return r;
       },
       2, Strings{"a", "pa"}, AckAnswer(0), 0},
      {"DeleteUser",
       [](ZAgent& a) {
         Strings n{"a", "b"};
         return a.DeleteUser(n);
       },
       3, Strings{"a", "b"}, AckAnswer(1), 1},
      {"ChangePasswd",
       [](ZAgent& a) {
         // Three lists are woven into triples of name, old password and new password, so the
         // second user's items start at the fourth position.
         Strings n{"a", "b"}, o{"o1", "o2"}, w{"n1", "n2"};
         return a.ChangePasswd(n, o, w);
       },
       5, Strings{"a", "o1", "n1", "b", "o2", "n2"}, AckAnswer(1), 1},
      {"GetUserGroup",
       [](ZAgent& a) {
         std::vector<ZNUserGroupA> out;
         int r = a.GetUserGroup("bob", out);
         EXPECT_EQ(out, (std::vector<ZNUserGroupA>{{"g1"}, {"g2"}}));
         return r;
       },
       6, Strings{"bob"}, StringsAnswer({"g1", "g2"}), 1},
      {"GetUserGroup without a user",
       [](ZAgent& a) {
         // An empty user name is not sent as an empty item; the request then carries no block at
         // all.
         std::vector<ZNUserGroupA> out;
         return a.GetUserGroup("", out);
       },
       6, std::nullopt, StringsAnswer({"g1"}), 1},
      {"AddUserToGroups",
       [](ZAgent& a) {
         // The user comes first and the groups follow in list order, which lets the list have any
         // length without a count.
         Strings g{"g1", "g2"};
         return a.AddUserToGroups("bob", g);
       },
       7, Strings{"bob", "g1", "g2"}, AckAnswer(1), 1},
      {"AddUserToBuiltinGroups",
       [](ZAgent& a) {
         Strings g{"Users"};
         return a.AddUserToBuiltinGroups("bob", g);
       },
       8, Strings{"bob", "Users"}, AckAnswer(1), 1},
      {"RemoveUserFromBuiltinGroups",
       [](ZAgent& a) {
         Strings g{"Users"};
         return a.RemoveUserFromBuiltinGroups("bob", g);
       },
       9, Strings{"bob", "Users"}, AckAnswer(1), 1},
      {"RemoveUserFromGroups with an empty list",
       [](ZAgent& a) {
         // Even with no groups the request is sent, with the user as its single item, and the
         // agent's Ack decides the result.
         Strings g;
         return a.RemoveUserFromGroups("bob", g);
       },
       10, Strings{"bob"}, AckAnswer(1), 1},
      {"GetGroup pairs, odd last dropped",
       [](ZAgent& a) {
         // Three strings make one whole pair, g and d; the h left over has no partner and is
         // dropped without failing the call.
         std::string c = "OU=G";
         std::vector<ZNUserInfoA> out;
         int r = a.GetGroup(c, out, 0);
         EXPECT_EQ(out, (std::vector<ZNUserInfoA>{{"g", "d"}}));
         return r;
       },
       14, Strings{"OU=G", "0"}, StringsAnswer({"g", "d", "h"}), 1},
      {"AddGroup",
       [](ZAgent& a) {
         Strings g{"g1"};
         return a.AddGroup(g);
       },
       15, Strings{"g1"}, AckAnswer(1), 1},
      {"RemoveGroup",
       [](ZAgent& a) {
         Strings g{"g1", "g2"};
         return a.RemoveGroup(g);
       },
       16, Strings{"g1", "g2"}, AckAnswer(1), 1},
      {"AddGroupUsers",
       [](ZAgent& a) {
         // Here the group leads and the users follow, the reverse of AddUserToGroups.
         Strings u{"u1", "u2"};
         return a.AddGroupUsers("grp", u);
       },
       18, Strings{"grp", "u1", "u2"}, AckAnswer(1), 1},
      {"RemoveGroupUsers",
       [](ZAgent& a) {
         Strings u{"u1"};
         return a.RemoveGroupUsers("grp", u);
       },
       19, Strings{"grp", "u1"}, AckAnswer(1), 1},
      {"ShowGroupUsers",
       [](ZAgent& a) {
         Strings out{"stale"};
         int r = a.ShowGroupUsers("grp", out);
         EXPECT_EQ(out, (Strings{"m1", "m2"}));
         return r;
       },
       20, Strings{"grp"}, StringsAnswer({"m1", "m2"}), 1},
      {"GetGroupUsersInfo",
       [](ZAgent& a) {
         std::vector<ZNUserInfoA> out;
         int r = a.GetGroupUsersInfo("grp", out);
         EXPECT_EQ(out, (std::vector<ZNUserInfoA>{{"m", "member"}}));
         return r;
       },
       42, Strings{"grp"}, Users({{"m", "member"}}), 1},
      {"IsLDAPObjectExist always in the domain",
       [](ZAgent& a) { return a.IsLDAPObjectExist("CN=obj", 1); }, 39, Strings{"CN=obj", "1"},
       AckAnswer(1), 1, 1},
      {"IsLDAPObjectExist, not there", [](ZAgent& a) { return a.IsLDAPObjectExist("CN=obj", 0); },
       39, Strings{"CN=obj", "0"}, AckAnswer(0), 0, 1},
  };
  RunWireCases(cases);
}

// Any other number of strings makes the call return 0 and leaves both outputs as they were, even
// when the status word reports success.
TEST(ZAgentWire, UserLoginNameNeedsExactlyTwoStrings) {
  struct Case {
    Strings answer;
    int expected;
  };
  for (const auto& c :
       {Case{{"DOMAIN\\bob", "bob@example"}, 1}, Case{{"only"}, 0}, Case{{"a", "b", "c"}, 0}}) {
    const std::vector<WireCase> cases = {
        {"GetUserLoginName",
         [&](ZAgent& a) {
           std::string first = "f", second = "s";
           int r = a.GetUserLoginName("bob", first, second);
           // The answer is indexed only after a success, because the one-string case has no second
           // element.
           EXPECT_EQ(first, r ? c.answer[0] : "f");
           EXPECT_EQ(second, r ? c.answer[1] : "s");
           return r;
         },
         37, Strings{"bob"}, StringsAnswer(c.answer), c.expected},
    };
    RunWireCases(cases);
  }
}

TEST(ZAgentWire, SessionSettingAndHostOperations) {
  Items sessions;
  // Numbers travel as 4 raw bytes and texts as they are, so this one session consists of five
  // items: the number and four strings.
  sessions.N(3).S("first").S("00-11-22-33-44-55").S("third").S("10.0.0.9");
  Items printers;
  // Two items per printer; the second has number 0 and a plain name, which shows that 0 is a valid
  // value and not an end mark.
  printers.N(12).S("session12 printer").N(0).S("Plain");
  const std::vector<WireCase> cases = {
      {"EnableSSO", [](ZAgent& a) { return a.EnableSSO(1); }, 40, Strings{"1"}, AckAnswer(1), 1},
      // status decides, not the Ack value
      {"EnableZ3SSO", [](ZAgent& a) { return a.EnableZ3SSO(0); }, 41, Strings{"0"}, AckAnswer(0),
       1},
      {"GetSessionCounts", [](ZAgent& a) { return a.GetSessionCounts(); }, 24, std::nullopt,
       Ok(Cat({BE(4), BE(3)})), 3},
      {"GetSessionCountsAll", [](ZAgent& a) { return a.GetSessionCountsAll(); }, 25, std::nullopt,
       Ok(Cat({BE(4), BE(0)})), 0},
      {"GetSessionCounts, agent error",
       [](ZAgent& a) {
         // An error status gives -1, which keeps it apart from a real count of 0 as in the case
         // above. The answer here is the status word alone, with no block behind it.
         int r = a.GetSessionCounts();
         EXPECT_EQ(a.GetErrorCode(), ERROR_ACCESS_DENIED);
         return r;
       },
       24, std::nullopt, Status(ERROR_ACCESS_DENIED), -1},
      {"GetSessionInfo",
       [](ZAgent& a) {
         std::vector<ZNSessionA> out;
         int r = a.GetSessionInfo(out);
         EXPECT_EQ(
             out,
             (std::vector<ZNSessionA>{{3, "first", "00-11-22-33-44-55", "third", "10.0.0.9"}}));
         return r;
       },
       26, std::nullopt, Ok(sessions.Block()), 1},
      {"SessionLogoff", [](ZAgent& a) { return a.SessionLogoff(7, 1); }, 36, Strings{"7", "1"},
       AckAnswer(1), 1},
      {"SessionLogoff, disconnect", [](ZAgent& a) { return a.SessionLogoff(-2, 0); }, 36,
       Strings{"-2", "0"}, AckAnswer(1), 1},
      {"BroadcastMessage",
       [](ZAgent& a) {
         std::string t = "Title", m = "Message text";
         return a.BroadcastMessage(t, m);
       },
       43, Strings{"Title", "Message text"}, AckAnswer(1), 1},
      {"GetPrinterInfo",
       [](ZAgent& a) {
         std::vector<ZNPrinterA> out;
         int r = a.GetPrinterInfo(out);
         EXPECT_EQ(out, (std::vector<ZNPrinterA>{{12, "session12 printer"}, {0, "Plain"}}));
         return r;
       },
       27, std::nullopt, Ok(printers.Block()), 1},
      {"GetHostName",
       [](ZAgent& a) {
         std::string name;
         int r = a.GetHostName(name);
         EXPECT_EQ(name, "HOST7");
         return r;
       },
       34, std::nullopt, StringsAnswer({"HOST7"}), 1},
      {"GetHostVersion",
       [](ZAgent& a) {
         // The version arrives as the text "9" and not as a raw number, so the call has to convert
         // it.
         int code = -1;
         int r = a.GetHostVersion(code);
         EXPECT_EQ(code, 9);
         return r;
       },
       35, std::nullopt, StringsAnswer({"9"}), 1},
      {"IsProcess32",
       [](ZAgent& a) {
         std::string name = "app.exe";
         // Starts at -1 so that the converted text "1" cannot be mistaken for a value left
         // untouched.
         int result = -1;
         int r = a.IsProcess32(name, result);
         EXPECT_EQ(result, 1);
         return r;
       },
       38, Strings{"app.exe"}, StringsAnswer({"1"}), 1},
      {"GetServiceUserName",
       [](ZAgent& a) {
         std::string service = "svc", account;
         int r = a.GetServiceUserName(service, account);
         EXPECT_EQ(account, ".\\runner");
         return r;
       },
       46, Strings{"svc"}, StringsAnswer({".\\runner"}), 1},
      {"ChangeServiceUserPasswd",
       [](ZAgent& a) {
         std::string s = "svc", u = ".\\runner", p = "pw";
         return a.ChangeServiceUserPasswd(s, u, p);
       },
       47, Strings{"svc", ".\\runner", "pw"}, AckAnswer(1), 1},
      {"a status error is kept",
       [](ZAgent& a) {
         std::string name;
         int r = a.GetHostName(name);
         // The status is sent low byte first, 04 00 00 E6, and must come back as the same code;
         // reading it in network order would give 0x040000E6.
         EXPECT_EQ(a.GetErrorCode(), 0xE6000004u);
         return r;
       },
       34, std::nullopt, Status(0xE6000004), 0},
  };
  RunWireCases(cases);
}

// The first string is the success flag and, for a get, the second is the value. A reported failure
// still writes the value, 0 in this table, while a get answered by one string returns 1 and writes
// nothing.
TEST(ZAgentWire, SystemSettingResults) {
  struct Case {
    const char* name;
    bool get;
    Strings answer;
    int expected;
    long value;  // *value after GetSysSetting
  };
  const Case cases[] = {
      {"get: flag and value", true, {"1", "42"}, 1, 42},
      {"get: failed on the agent", true, {"0", "0"}, 0, 0},
      {"get: not two strings keeps the value", true, {"1"}, 1, -7},
      {"set: flag", false, {"1"}, 1, 0},
      {"set: failed on the agent", false, {"0"}, 0, 0},
      {"set: no flag", false, {"1", "2"}, 1, 0},
  };
  for (const auto& c : cases) {
    const std::vector<WireCase> wire = {
        {c.name,
         [&](ZAgent& a) {
           if (!c.get) return a.SetSysSetting(3, 100);
           // Differs from 42 and 0, so an output that was not written can be told from one that
           // was.
           long value = -7;
           int r = a.GetSysSetting(7, &value);
           EXPECT_EQ(value, c.value);
           return r;
         },
         c.get ? 32u : 33u, c.get ? Strings{"7"} : Strings{"3", "100"}, StringsAnswer(c.answer),
         c.expected},
    };
    RunWireCases(wire);
  }
}

TEST(ZAgentWire, AgentNotReachedLeavesTheSystemError) {
  // The probe listener is already gone when its port number comes back, so a connection there is
  // refused at once instead of waiting.
  const std::string port = ClosedPort();
  ZAgent agent(0, "127.0.0.1", port);
  // An agent that cannot be reached gives 0, not the -1 of an error status, so only the error code
  // tells this from a host without sessions.
  EXPECT_EQ(agent.GetSessionCounts(), 0);
  EXPECT_EQ(agent.GetErrorCode(), static_cast<DWORD>(WSAECONNREFUSED));
  std::string name;
  // Cleared so that the code checked next must come from GetHostName and not from the call before.
  agent.SetErrorCode(0);
  EXPECT_EQ(agent.GetHostName(name), 0);
  EXPECT_EQ(agent.GetErrorCode(), static_cast<DWORD>(WSAECONNREFUSED));
  // Host names are not resolved.
  ZAgent named(0, "localhost", port);
  // The port is closed either way, so the check asks only for failure with some error code and
  // does not fix which one.
  EXPECT_EQ(named.GetSessionCountsAll(), 0);
  EXPECT_NE(named.GetErrorCode(), 0u);
}

TEST(ZAgentWire, AnAgentThatNeverAnswersTimesOut) {
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  // Set through a free function and not on the agent, so it must be put back before the test ends.
  SetTaskReceiveTimeout(300);
  {
    // Holding the connection matters: a listener that closed it would end the wait early, and the
    // time-out would never be reached. The inner scope ends the listener before the cleanup below.
    QuietListener silent(true);
    ZAgent agent(0, "127.0.0.1", silent.port());
    const ULONGLONG start = ::GetTickCount64();
    // Accepts 0 as well as -1, since the point is that no positive count is made up.
    EXPECT_LE(agent.GetSessionCounts(), 0) << "no count from an agent that said nothing";
    EXPECT_EQ(agent.GetErrorCode(), static_cast<DWORD>(WSAETIMEDOUT));
    // Ticks are milliseconds. The wide limit only proves that the wait ends and leaves room for a
    // slow machine.
    EXPECT_LT(::GetTickCount64() - start, 20000u);
  }
  SetTaskReceiveTimeout(0);  // ignored: the time-out stays bounded
  // Replaces the short 300, which would otherwise stay in force for tests run later in the same
  // process.
  SetTaskReceiveTimeout(600000);
  ::WSACleanup();
}

// ---- in-process, and the operations that do nothing ----

TEST(ZAgentInProcess, GetDnCtrlNeverGoesToTheAgent) {
  // Its port is given to the agent as a real site, so any attempt to go over the network would be
  // counted.
  QuietListener agentSite;
  ZAgent agent(0, "127.0.0.1", agentSite.port());
  std::string dn = "unchanged";
  EXPECT_EQ(agent.GetDnCtrl(dn), 0);
  EXPECT_EQ(dn, "unchanged");
  // The listener counts a connection before closing it, so a call that had waited for an answer
  // could not have returned ahead of the count.
  EXPECT_FALSE(agentSite.Contacted());
}

// Without an agent site the call returns 0 and leaves both the output and the earlier error code
// alone. That 0 therefore says nothing about the process, and the code 77 is not from this call.
TEST(ZAgentInProcess, IsProcess32ChangesNothing) {
  ZAgent agent;
  agent.SetErrorCode(77);
  std::string name = "x.exe";
  int result = 5;
  EXPECT_EQ(agent.IsProcess32(name, result), 0);
  EXPECT_EQ(result, 5);
  EXPECT_EQ(agent.GetErrorCode(), 77u);
}

TEST(ZAgentNotImplemented, PrivilegeAndRenameReturn0AndTouchNothing) {
  QuietListener agentSite;
  // Both passes matter, because setting a site must not turn these operations into requests.
  for (bool remote : {false, true}) {
    SCOPED_TRACE(remote ? "agent site set" : "in-process");
    // An empty host is what selects the in-process way; the port is filled in both times and does
    // not matter then.
    ZAgent agent(0, remote ? "127.0.0.1" : "", agentSite.port());
    agent.SetErrorCode(1234);
    // Lives on the stack and is only pointed to by the list, so the operations must neither free
    // nor replace it.
    ZPrivilege privilege{{"SeBackupPrivilege"}};
    std::vector<ZPrivilege*> list{&privilege};
    Strings oldNames{"a"}, newNames{"b"};
    using Op = std::function<int()>;
    const Op ops[] = {
        [&] { return agent.AddUserPrivilege("u", list); },
        [&] { return agent.RemoveUserPrivilege("u", list); },
        [&] { return agent.ShowUserPrivilege("u", list); },
        [&] { return agent.AddGroupPrivlege("g", list); },
        [&] { return agent.RemoveGroupPrivlege("g", list); },
        [&] { return agent.ShowGroupPrivilege("g", list); },
        [&] { return agent.RenameUser(oldNames, newNames); },
        [&] { return agent.RenameGroup(oldNames, newNames); },
    };
    for (const auto& op : ops) EXPECT_EQ(op(), 0);
    // Checked once after all the operations, so one that cleared or set the code would show here,
    // though not which one it was.
    EXPECT_EQ(agent.GetErrorCode(), 1234u);
    // Stops the test before the first element is read if an operation has emptied the list.
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0], &privilege);
    EXPECT_EQ(privilege.privileges, Strings{"SeBackupPrivilege"});
    EXPECT_EQ(oldNames, Strings{"a"});
    EXPECT_EQ(newNames, Strings{"b"});
  }
  // The listener outlives both passes, so this single check covers the calls made with a site and
  // those made without.
  EXPECT_FALSE(agentSite.Contacted());
}

}  // namespace
