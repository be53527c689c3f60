// The account and group work, in-process through ZAgent and on the agent through DoTask: the
// machine's own accounts through a double of the network management functions (Wine's are
// stubs that change nothing), the domain through a double of the directory, and the paths of
// domain objects.
#include <gtest/gtest.h>

#include <adserr.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "AccountSystem.h"
#include "AccountWork.h"
#include "AgentLinkApi.h"
#include "DomainPaths.h"
#include "ZAgent.h"
#include "ZTask.h"

namespace {

namespace acc = znagent::accounts;
using Strings = std::vector<std::string>;

// Copies character by character with no code page, so it suits the ASCII names and paths these
// tests use. WideOf is the same step the other way.
std::string Narrow(const std::wstring& w) { return std::string(w.begin(), w.end()); }
std::wstring WideOf(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// ---- the machine's accounts: a model behind the network management functions ----

struct User {
  std::wstring password, comment;
  DWORD priv = 0, flags = 0;
};
// Members are kept as the exact text the caller passed, so "ann" and "corp.example\ann" are two
// different members here.
struct Group {
  std::wstring comment;
  std::vector<std::wstring> members;
};

// What the network management doubles work on. Those are plain function pointers with no context
// argument, so they reach the current test's model through g_machine.
struct Machine {
  // Sorted by name, which fixes the order of enumerations. Map nodes also stay in place, so
  // buffers can point straight at keys and comments while the entry exists.
  std::map<std::wstring, User> users;
  std::map<std::wstring, Group> groups;
  std::vector<std::pair<std::wstring, DWORD>> servers;  // the domain's server list
  std::vector<std::string> calls;
  // The name part is empty for calls that concern no single account, which leaves a trailing space
  // in the key: "enum users " and "servers ".
  std::map<std::string, NET_API_STATUS> failures;  // "call name" -> status
  std::wstring lastAddServer;
  // Kept small so that ordinary test data needs several pages: five users take three calls.
  DWORD page = 2;  // entries per enumeration page
  // Raised wherever a double allocates a buffer and lowered by BufferFree. TearDown expects zero,
  // so a result the code under test forgets to free fails the test.
  int buffers = 0; // handed out and not yet freed
};
// Valid only between SetUp and TearDown. The doubles dereference it without a check.
Machine* g_machine = nullptr;

// Records the call, then looks up a status planted by the test. NERR_Success is zero, so callers
// write "if (s = Fails(...)) return s" and go on only when nothing was planted. They do this
// before changing the model, so a planted failure leaves the accounts as they were.
NET_API_STATUS Fails(const std::string& call, const std::wstring& name) {
  g_machine->calls.push_back(call + " " + Narrow(name));
  auto it = g_machine->failures.find(call + " " + Narrow(name));
  return it == g_machine->failures.end() ? NERR_Success : it->second;
}

// An enumeration page: entries [resume, resume + page) of `all`, made by `make`.
template <class Entry, class Make>
NET_API_STATUS Page(std::size_t count, DWORD& resume, BYTE** out, DWORD* read, Make make) {
  // With five entries and a page of two, resume goes 0, 2, 4, 5 and the statuses are
  // ERROR_MORE_DATA, ERROR_MORE_DATA, NERR_Success. With no entries, one zeroed entry is still
  // allocated, so the caller gets a buffer to free and a read count of zero.
  const std::size_t end = std::min<std::size_t>(count, resume + g_machine->page);
  // One block of entries, freed by BufferFree as bytes.
  auto* entries = reinterpret_cast<Entry*>(new BYTE[sizeof(Entry) * (end > resume ? end - resume : 1)]());
  // `make` gets the index in the whole list, while the slot is counted from the start of this
  // page.
  for (std::size_t i = resume; i < end; ++i) entries[i - resume] = make(i);
  *out = reinterpret_cast<BYTE*>(entries);
  *read = static_cast<DWORD>(end - resume);
  ++g_machine->buffers;
  // The resume handle is the index of the next entry. The caller must hand it back unchanged to
  // get the next page.
  resume = static_cast<DWORD>(end);
  return end < count ? ERROR_MORE_DATA : NERR_Success;
}

// Names live in the model, so entries may point at them while the buffer lives.
template <class Map>
const std::wstring& KeyAt(const Map& map, std::size_t i) {
  // Walks from the start on each call, which is fine for a handful of entries; i must be below the
  // map's size. The reference is to the key inside the node, so its c_str() stays good until that
  // entry is erased.
  auto it = map.begin();
  std::advance(it, i);
  return it->first;
}

// Takes level 1 only. Privilege and flags are stored as given, so a test can check what the agent
// asked for.
NET_API_STATUS WINAPI UserAdd(LPCWSTR, DWORD level, LPBYTE buf, LPDWORD) {
  auto* info = reinterpret_cast<USER_INFO_1*>(buf);
  if (level != 1) return ERROR_INVALID_LEVEL;
  if (NET_API_STATUS s = Fails("add", info->usri1_name)) return s;
  // An existing user is left untouched here. When the AddUser test finds the new password on
  // "old", it must have come through UserSetInfo.
  if (g_machine->users.count(info->usri1_name)) return NERR_UserExists;
  g_machine->users[info->usri1_name] = {info->usri1_password, L"", info->usri1_priv,
                                        info->usri1_flags};
  return NERR_Success;
}
// Level 1003 carries a password and nothing else. No old password reaches this call, so none can
// be compared.
NET_API_STATUS WINAPI UserSetInfo(LPCWSTR, LPCWSTR name, DWORD level, LPBYTE buf, LPDWORD) {
  if (level != 1003) return ERROR_INVALID_LEVEL;
  if (NET_API_STATUS s = Fails("password", name)) return s;
  auto it = g_machine->users.find(name);
  if (it == g_machine->users.end()) return NERR_UserNotFound;
  it->second.password = reinterpret_cast<USER_INFO_1003*>(buf)->usri1003_password;
  return NERR_Success;
}
NET_API_STATUS WINAPI UserDel(LPCWSTR, LPCWSTR name) {
  if (NET_API_STATUS s = Fails("delete", name)) return s;
  return g_machine->users.erase(name) ? NERR_Success : NERR_UserNotFound;
}
// Level 0 returns names alone; comments have to be fetched per user through UserGetInfo. Page
// advances *resume directly because the handle is a DWORD here, unlike in the group enumerations.
NET_API_STATUS WINAPI UserEnum(LPCWSTR, DWORD level, DWORD filter, LPBYTE* out, DWORD, LPDWORD read,
                               LPDWORD total, LPDWORD resume) {
  if (level != 0 || filter != FILTER_NORMAL_ACCOUNT) return ERROR_INVALID_LEVEL;
  // Returns before *out is written or a buffer counted, so the caller has nothing to free after a
  // planted failure.
  if (NET_API_STATUS s = Fails("enum users", L"")) return s;
  *total = static_cast<DWORD>(g_machine->users.size());
  return Page<USER_INFO_0>(g_machine->users.size(), *resume, out, read, [](std::size_t i) {
    return USER_INFO_0{const_cast<LPWSTR>(KeyAt(g_machine->users, i).c_str())};
  });
}
// Serves level 10 for the comment. It does not go through Fails, so this lookup is neither
// recorded nor open to a planted failure.
NET_API_STATUS WINAPI UserGetInfo(LPCWSTR, LPCWSTR name, DWORD level, LPBYTE* out) {
  auto it = g_machine->users.find(name);
  if (level != 10 || it == g_machine->users.end()) return NERR_UserNotFound;
  auto* info = reinterpret_cast<USER_INFO_10*>(new BYTE[sizeof(USER_INFO_10)]());
  // Points into the model instead of copying, so freeing the buffer releases the record only, and
  // the text remains the model's.
  info->usri10_comment = const_cast<LPWSTR>(it->second.comment.c_str());
  *out = reinterpret_cast<BYTE*>(info);
  ++g_machine->buffers;
  return NERR_Success;
}
NET_API_STATUS WINAPI UserGetGroups(LPCWSTR, LPCWSTR name, DWORD level, LPBYTE* out, DWORD,
                                    LPDWORD read, LPDWORD total) {
  if (level != 0 || !g_machine->users.count(name)) return NERR_UserNotFound;
  // Holds pointers to the group names in the map. The buffer entries are made from those pointers,
  // so they stay valid after this local list is gone.
  std::vector<const std::wstring*> of;
  // Finds groups by scanning every member list for the exact name. A member stored as
  // "corp.example\ann" is not found for "ann".
  for (const auto& [group, g] : g_machine->groups)
    for (const auto& m : g.members)
      if (m == name) of.push_back(&group);
  // One call returns every group.
  DWORD resume = 0;
  // This function has no resume handle, so a second page could never be asked for. The page size
  // is raised for the one call and put back afterwards, or later enumerations in the same test
  // would stop being split.
  const DWORD page = g_machine->page;
  g_machine->page = 1000;
  *total = static_cast<DWORD>(of.size());
  NET_API_STATUS s = Page<GROUP_USERS_INFO_0>(of.size(), resume, out, read, [&](std::size_t i) {
    return GROUP_USERS_INFO_0{const_cast<LPWSTR>(of[i]->c_str())};
  });
  g_machine->page = page;
  return s;
}
// Notes the server argument before any failure is considered, writing "(null)" for a null pointer
// so that a test can tell it from an empty string.
NET_API_STATUS WINAPI GroupAdd(LPCWSTR server, DWORD level, LPBYTE buf, LPDWORD) {
  auto* info = reinterpret_cast<LOCALGROUP_INFO_0*>(buf);
  if (level != 0) return ERROR_INVALID_LEVEL;
  g_machine->lastAddServer = server ? server : L"(null)";
  if (NET_API_STATUS s = Fails("add group", info->lgrpi0_name)) return s;
  if (g_machine->groups.count(info->lgrpi0_name)) return ERROR_ALIAS_EXISTS;
  // Indexing alone creates the entry, with no comment and no members.
  g_machine->groups[info->lgrpi0_name];
  return NERR_Success;
}
NET_API_STATUS WINAPI GroupDel(LPCWSTR, LPCWSTR name) {
  if (NET_API_STATUS s = Fails("delete group", name)) return s;
  // The group's member list goes with it; the users themselves are not touched.
  return g_machine->groups.erase(name) ? NERR_Success : NERR_GroupNotFound;
}
NET_API_STATUS WINAPI GroupEnum(LPCWSTR, DWORD level, LPBYTE* out, DWORD, LPDWORD read,
                                LPDWORD total, PDWORD_PTR resume) {
  if (level != 0) return ERROR_INVALID_LEVEL;
  *total = static_cast<DWORD>(g_machine->groups.size());
  // The handle is pointer-sized in this function but Page works on a DWORD, so it goes through a
  // local and is written back after the call.
  DWORD r = static_cast<DWORD>(*resume);
  NET_API_STATUS s = Page<LOCALGROUP_INFO_0>(g_machine->groups.size(), r, out, read,
                                             [](std::size_t i) {
    return LOCALGROUP_INFO_0{const_cast<LPWSTR>(KeyAt(g_machine->groups, i).c_str())};
  });
  *resume = r;
  return s;
}
// The counterpart of UserGetInfo for groups: GroupEnum gives names only, and the comment comes
// from here at level 1.
NET_API_STATUS WINAPI GroupGetInfo(LPCWSTR, LPCWSTR name, DWORD level, LPBYTE* out) {
  auto it = g_machine->groups.find(name);
  if (level != 1 || it == g_machine->groups.end()) return NERR_GroupNotFound;
  auto* info = reinterpret_cast<LOCALGROUP_INFO_1*>(new BYTE[sizeof(LOCALGROUP_INFO_1)]());
  info->lgrpi1_name = const_cast<LPWSTR>(it->first.c_str());
  info->lgrpi1_comment = const_cast<LPWSTR>(it->second.comment.c_str());
  *out = reinterpret_cast<BYTE*>(info);
  ++g_machine->buffers;
  return NERR_Success;
}
// Shared by joining and leaving. It accepts exactly one member per call, at the level that names
// the member by text instead of by SID.
NET_API_STATUS Members(bool add, LPCWSTR group, DWORD level, LPBYTE buf, DWORD count) {
  if (level != 3 || count != 1) return ERROR_INVALID_LEVEL;
  std::wstring member = reinterpret_cast<LOCALGROUP_MEMBERS_INFO_3*>(buf)->lgrmi3_domainandname;
  // The key joins both names, for example "join ops<-ann", so a test can refuse one member in one
  // group and let the others through.
  if (NET_API_STATUS s = Fails(add ? "join" : "leave", std::wstring(group) + L"<-" + member))
    return s;
  auto it = g_machine->groups.find(group);
  if (it == g_machine->groups.end()) return NERR_GroupNotFound;
  auto& m = it->second.members;
  if (add) {
    m.push_back(member);
  } else {
    // Exact comparison: a member that joined under a qualified name must leave under the same
    // qualified name, otherwise ERROR_MEMBER_NOT_IN_ALIAS comes back.
    auto at = std::find(m.begin(), m.end(), member);
    if (at == m.end()) return ERROR_MEMBER_NOT_IN_ALIAS;
    m.erase(at);
  }
  return NERR_Success;
}
NET_API_STATUS WINAPI GroupAddMembers(LPCWSTR, LPCWSTR group, DWORD level, LPBYTE buf, DWORD n) {
  return Members(true, group, level, buf, n);
}
NET_API_STATUS WINAPI GroupDelMembers(LPCWSTR, LPCWSTR group, DWORD level, LPBYTE buf, DWORD n) {
  return Members(false, group, level, buf, n);
}
NET_API_STATUS WINAPI GroupGetMembers(LPCWSTR, LPCWSTR group, DWORD level, LPBYTE* out, DWORD,
                                      LPDWORD read, LPDWORD total, PDWORD_PTR resume) {
  auto it = g_machine->groups.find(group);
  if (level != 1 || it == g_machine->groups.end()) return NERR_GroupNotFound;
  // A reference into the model, since the entries point at these strings. A copy would die on
  // return and leave the caller's buffer dangling.
  const auto& m = it->second.members;
  *total = static_cast<DWORD>(m.size());
  DWORD r = static_cast<DWORD>(*resume);
  NET_API_STATUS s = Page<LOCALGROUP_MEMBERS_INFO_1>(m.size(), r, out, read, [&](std::size_t i) {
    // Only the name is filled; the other fields stay zero.
    LOCALGROUP_MEMBERS_INFO_1 e{};
    e.lgrmi1_name = const_cast<LPWSTR>(m[i].c_str());
    return e;
  });
  *resume = r;
  return s;
}
// The server type filter is ignored, so every listed server comes back whatever kind was asked
// for. The list is a vector, not a map, because its order matters to GetDnCtrl.
NET_API_STATUS WINAPI ServerEnum(LMCSTR, DWORD level, LPBYTE* out, DWORD, LPDWORD read,
                                 LPDWORD total, DWORD, LMCSTR, LPDWORD resume) {
  if (level != 101) return ERROR_INVALID_LEVEL;
  if (NET_API_STATUS s = Fails("servers", L"")) return s;
  const auto& list = g_machine->servers;
  *total = static_cast<DWORD>(list.size());
  return Page<SERVER_INFO_101>(list.size(), *resume, out, read, [&](std::size_t i) {
    SERVER_INFO_101 e{};
    e.sv101_name = const_cast<LPWSTR>(list[i].first.c_str());
    e.sv101_type = list[i].second;
    return e;
  });
}
NET_API_STATUS WINAPI BufferFree(LPVOID p) {
  // Every buffer of the double is an array of trivially destructible entries.
  delete[] static_cast<BYTE*>(p);
  // A buffer that is never released leaves the count above zero, and a surplus call takes it
  // below; TearDown rejects both.
  --g_machine->buffers;
  return NERR_Success;
}

// ---- the domain: a directory that records what is done to it ----

struct Directory {
  // One line per bind and per operation, in order. Tests compare it as a whole to pin down the
  // sequence of directory calls.
  std::vector<std::string> log;
  // Matched as exact text, including the space after each comma that the path functions write.
  std::set<std::string> unbindable;          // paths that cannot be bound
  // The key is the log line, a space and the path of the object it was called on.
  std::map<std::string, HRESULT> failures;   // "operation path" -> result
  // Add appends here, while Remove only writes to the log and leaves the list alone.
  std::map<std::string, std::vector<std::wstring>> members;  // group path -> member paths
  std::map<std::string, std::map<std::wstring, std::wstring>> attributes;
  // Handed back by every successful search whatever the filter says, so filters are checked
  // through the log.
  std::vector<acc::SearchRow> rows;
  DWORD extendedOnAdd = 0;
};

// One bound object. It holds no state beyond its path; everything lives in the Directory, so
// several binds to one path see the same data. It must not outlive the Directory it refers to.
class FakeObject final : public acc::DirObject {
 public:
  FakeObject(Directory& d, std::string path) : d_(d), path_(std::move(path)) {}
  HRESULT Create(const std::wstring& cls, const std::wstring& rdn,
                 std::unique_ptr<acc::DirObject>& child) override {
    HRESULT hr = Do("create " + Narrow(cls) + " " + Narrow(rdn));
    // The child's path is just the relative name. A failure for saving a new user is therefore
    // planted as "setinfo CN=bob", not under the full path.
    if (SUCCEEDED(hr)) child = std::make_unique<FakeObject>(d_, Narrow(rdn));
    return hr;
  }
  HRESULT Delete(const std::wstring& cls, const std::wstring& rdn) override {
    return Do("delete " + Narrow(cls) + " " + Narrow(rdn));
  }
  // Logged only. The value does not show up in `attributes`, so Get never returns what Put was
  // given.
  HRESULT Put(const std::wstring& a, const std::wstring& v) override {
    return Do("put " + Narrow(a) + "=" + Narrow(v));
  }
  HRESULT SetInfo() override { return Do("setinfo"); }
  // Leaves no trace in the log. A missing attribute is reported as E_ADS_PROPERTY_NOT_FOUND and
  // `v` stays unchanged.
  HRESULT Get(const std::wstring& a, std::wstring& v) override {
    auto& attrs = d_.attributes[path_];
    auto it = attrs.find(a);
    if (it == attrs.end()) return E_ADS_PROPERTY_NOT_FOUND;
    v = it->second;
    return S_OK;
  }
  HRESULT SetPassword(const std::wstring& p) override { return Do("password " + Narrow(p)); }
  HRESULT PutAccountDisabled(bool disabled) override {
    return Do(disabled ? "disable" : "enable");
  }
  // Membership is stored on the group side only, so a user's groups are found by looking for its
  // path in every member list. Results are appended to `paths`.
  HRESULT Groups(std::vector<std::wstring>& paths) override {
    for (const auto& [group, m] : d_.members)
      if (std::find(m.begin(), m.end(), WideOf(path_)) != m.end()) paths.push_back(WideOf(group));
    return S_OK;
  }
  HRESULT Add(const std::wstring& path, DWORD& extended) override {
    HRESULT hr = Do("add " + Narrow(path));
    // The extended code accompanies a refusal only and reads zero after a success. The caller
    // needs it to tell one refusal from another with the same HRESULT.
    extended = FAILED(hr) ? d_.extendedOnAdd : 0;
    if (SUCCEEDED(hr)) d_.members[path_].push_back(path);
    return hr;
  }
  HRESULT Remove(const std::wstring& path) override { return Do("remove " + Narrow(path)); }
  // A group nobody has joined yields an empty list and success.
  HRESULT Members(std::vector<std::wstring>& paths) override {
    paths = d_.members[path_];
    return S_OK;
  }
  HRESULT Search(const std::wstring& filter, const std::vector<std::wstring>& attrs, bool subtree,
                 int pageSize, std::vector<acc::SearchRow>& rows) override {
    // Each attribute is followed by a comma, the last one too, so a log line reads "search FILTER
    // ADsPath,Description, subtree 50000".
    std::string names;
    for (const auto& a : attrs) names += Narrow(a) + ",";
    HRESULT hr = Do("search " + Narrow(filter) + " " + names + (subtree ? " subtree " : " onelevel ") +
                    std::to_string(pageSize));
    if (SUCCEEDED(hr)) rows = d_.rows;
    return hr;
  }

 private:
  // The failure point of the directory double. It logs first, so a refused operation still appears
  // in the log.
  HRESULT Do(const std::string& what) {
    d_.log.push_back(what);
    auto it = d_.failures.find(what + " " + path_);
    return it == d_.failures.end() ? S_OK : it->second;
  }
  Directory& d_;
  std::string path_;
};

// The word used in the "bind ..." log lines, which lets tests check what kind of object was asked
// for as well as its path.
const char* Kind(acc::BindAs as) {
  switch (as) {
    case acc::BindAs::Container: return "container";
    case acc::BindAs::Object: return "object";
    case acc::BindAs::User: return "user";
    case acc::BindAs::Group: return "group";
    case acc::BindAs::Search: return "search";
  }
  return "?";
}

// Installs both doubles for each test. GoogleTest builds a new fixture object per test, so the
// models start empty every time.
class AccountWorkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_machine = &machine_;
    acc::NetCalls net;
    net.userAdd = &UserAdd;
    net.userSetInfo = &UserSetInfo;
    net.userDel = &UserDel;
    net.userEnum = &UserEnum;
    net.userGetInfo = &UserGetInfo;
    net.userGetGroups = &UserGetGroups;
    net.groupAdd = &GroupAdd;
    net.groupDel = &GroupDel;
    net.groupEnum = &GroupEnum;
    net.groupGetInfo = &GroupGetInfo;
    net.groupAddMembers = &GroupAddMembers;
    net.groupDelMembers = &GroupDelMembers;
    net.groupGetMembers = &GroupGetMembers;
    net.serverEnum = &ServerEnum;
    net.bufferFree = &BufferFree;
    acc::NameCalls names;
    // Reads dnsDomain_ at the moment of the call, so a test can change or clear the domain after
    // SetUp. It reports success even when the name is empty.
    names.dnsDomain = [this](std::string& d) {
      d = dnsDomain_;
      return true;
    };
    // Upper case here, while the server lists spell this computer "host1": finding it has to
    // ignore case.
    names.computerName = [](std::string& n) {
      n = "HOST1";
      return true;
    };
    acc::SetAccountSeamsForTest(&net, names,
                                [this](const std::wstring& path, acc::BindAs as,
                                       std::unique_ptr<acc::DirObject>& out) {
                                  const std::string p = Narrow(path);
                                  // Logged before the check for unbindable paths, so a refused
                                  // bind is visible in the log too. Any other path binds, whether
                                  // or not the test has described an object there.
                                  dir_.log.push_back(std::string("bind ") + Kind(as) + " " + p);
                                  if (dir_.unbindable.count(p)) return E_ADS_BAD_PATHNAME;
                                  out = std::make_unique<FakeObject>(dir_, p);
                                  return S_OK;
                                });
    // This root is set without an agent and so outlasts any of them. It is set here and again in
    // TearDown because a test may change it, and the expected paths contain CN=Users.
    std::string root = "CN=Users";
    SetLDAPRootSite(root);
  }
  void TearDown() override {
    EXPECT_EQ(machine_.buffers, 0) << "every buffer of the system goes back";
    std::string root = "CN=Users";
    SetLDAPRootSite(root);
    // The doubles come out before g_machine is cleared. The system test at the end of the file
    // relies on none being left in place.
    acc::SetAccountSeamsForTest(nullptr, {}, {});
    g_machine = nullptr;
  }

  Machine machine_;
  Directory dir_;
  // Appears in directory paths as "DC=corp, DC=example" and in qualified member names as
  // "corp.example\bob".
  std::string dnsDomain_ = "corp.example";
};

// ---- paths ----

TEST(DomainPaths, FormsOfTheDomainsObjects) {
  // One DC part per label, joined by a comma and a space. The space matters because other tests
  // compare whole paths as text.
  EXPECT_EQ(acc::DomainDn("a.b"), "DC=a, DC=b");
  EXPECT_EQ(acc::DomainDn("a.b.c"), "DC=a, DC=b, DC=c");
  EXPECT_EQ(acc::DomainDn("single"), "DC=single");
  const std::string dn = "DC=a, DC=b";
  struct Case {
    std::string got, expected;
  };
  // An empty root or container drops out without leaving a comma behind. Something that is already
  // an LDAP path, in any letter case, passes unchanged. The membership prefix keeps its trailing
  // comma, which is what separates "CN=Staff," from "CN=Staffing,"; blanks before the name are
  // dropped and its case is kept.
  const Case cases[] = {
      {acc::ContainerPath("CN=Users", dn), "LDAP://CN=Users, DC=a, DC=b"},
      {acc::ContainerPath("", dn), "LDAP://DC=a, DC=b"},
      {acc::ObjectPath("bob", "CN=Users", dn), "LDAP://CN=bob, CN=Users, DC=a, DC=b"},
      {acc::ObjectPath("bob", "", dn), "LDAP://CN=bob, DC=a, DC=b"},
      {acc::ObjectPath("ldap://CN=x,DC=q", "CN=Users", dn), "ldap://CN=x,DC=q"},
      {acc::SearchBase("OU=Sales", dn), "LDAP://OU=Sales, DC=a, DC=b"},
      {acc::SearchBase("", dn), "LDAP://DC=a, DC=b"},
      {acc::MemberOfPrefix("LDAP://CN=Staff, CN=Users, DC=a"), "CN=Staff,"},
      {acc::MemberOfPrefix("Staff"), "CN=Staff,"},
      {acc::MemberOfPrefix("LDAP://  cn=Staff,DC=a"), "cn=Staff,"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.expected);

  std::string parent, relative;
  // The cut is at the first comma: the left part is the object and the rest is its parent, with
  // the space after the comma kept. A plain name takes the container given as second argument as
  // its parent.
  ASSERT_TRUE(acc::SplitForDelete("LDAP://CN=bob, CN=Users, DC=a", "LDAP://C", parent, relative));
  EXPECT_EQ(relative, "CN=bob");
  EXPECT_EQ(parent, "LDAP:// CN=Users, DC=a");
  ASSERT_TRUE(acc::SplitForDelete("bob", "LDAP://C", parent, relative));
  EXPECT_EQ(parent, "LDAP://C");
  EXPECT_EQ(relative, "CN=bob");
  // Without a comma there is no parent to delete from, so the split is refused.
  EXPECT_FALSE(acc::SplitForDelete("LDAP://CN=alone", "LDAP://C", parent, relative));
}

// ---- the machine's accounts ----

TEST_F(AccountWorkTest, AddingUsersSetsThePasswordOfOneThatExists) {
  machine_.users[L"old"] = {L"before", L"", USER_PRIV_USER, 0};
  ZAgent agent;
  Strings names{"new", "old"}, passwords{"pw1", "pw2"};
  ASSERT_EQ(agent.AddUser(names, passwords), 1);
  EXPECT_EQ(agent.GetErrorCode(), 0u);
  EXPECT_EQ(machine_.users[L"new"].password, L"pw1");
  EXPECT_EQ(machine_.users[L"new"].priv, static_cast<DWORD>(USER_PRIV_USER));
  EXPECT_EQ(machine_.users[L"new"].flags, 0x10001u);
  EXPECT_EQ(machine_.users[L"old"].password, L"pw2");

  // Lists of different lengths change nothing; a failure stops the list where it happened.
  Strings three{"a", "b", "c"}, one{"p"};
  // Three names against one password: refused before the first add, which is why "a" does not
  // exist afterwards.
  EXPECT_EQ(agent.AddUser(three, one), 0);
  EXPECT_EQ(machine_.users.count(L"a"), 0u);
  // "a" is created, "b" is refused and "c" is never reached.
  machine_.failures["add b"] = ERROR_ACCESS_DENIED;
  Strings pw{"1", "2", "3"};
  EXPECT_EQ(agent.AddUser(three, pw), 0);
  EXPECT_EQ(agent.GetErrorCode(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(machine_.users.count(L"a"), 1u) << "the elements before stay done";
  EXPECT_EQ(machine_.users.count(L"c"), 0u);
}

TEST_F(AccountWorkTest, ChangingPasswordsIgnoresTheOldOneAndStopsAtTheFirstFailure) {
  machine_.users[L"u1"] = {L"a", L""};
  machine_.users[L"u2"] = {L"b", L""};
  ZAgent agent;
  // The middle user does not exist. u1 already has its new password by then, and u2 keeps "b"
  // because the list ends at the failure.
  Strings names{"u1", "nobody", "u2"}, olds{"wrong", "x", "y"}, news{"n1", "n2", "n3"};
  EXPECT_EQ(agent.ChangePasswd(names, olds, news), 0);
  EXPECT_EQ(agent.GetErrorCode(), static_cast<DWORD>(NERR_UserNotFound));
  EXPECT_EQ(machine_.users[L"u1"].password, L"n1") << "a wrong old password still sets";
  EXPECT_EQ(machine_.users[L"u2"].password, L"b");
  Strings two{"a", "b"};
  // The old passwords are ignored as values, yet their number must still match: two against three
  // names is an invalid parameter.
  EXPECT_EQ(agent.ChangePasswd(names, two, news), 0);
  EXPECT_EQ(agent.GetErrorCode(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(AccountWorkTest, EnumerationsReadEveryPageWithComments) {
  // Five users at two per page make pages of 2, 2 and 1. A reader that stopped at the first
  // ERROR_MORE_DATA would return only two.
  for (const wchar_t* n : {L"ann", L"bob", L"cy", L"dee", L"eve"})
    machine_.users[n] = {L"", std::wstring(L"about ") + n};
  machine_.groups[L"g1"] = {L"first", {L"ann"}};
  machine_.groups[L"g2"] = {L"", {}};
  machine_.groups[L"g3"] = {L"third", {L"ann", L"bob", L"cy"}};
  ZAgent agent;
  // The container has no effect on the machine's own accounts; it only matters for the directory.
  std::string container = "ignored";
  std::vector<ZNUserInfoA> users, groups, members;
  ASSERT_EQ(agent.GetUser(container, users, 1), 1);
  ASSERT_EQ(users.size(), 5u) << "three pages of two";
  EXPECT_EQ(users[4], (ZNUserInfoA{"eve", "about eve"}));
  ASSERT_EQ(agent.GetGroup(container, groups, 0), 1);
  EXPECT_EQ(groups, (std::vector<ZNUserInfoA>{{"g1", "first"}, {"g2", ""}, {"g3", "third"}}));
  Strings names;
  ASSERT_EQ(agent.ShowGroupUsers("g3", names), 1);
  EXPECT_EQ(names, (Strings{"ann", "bob", "cy"}));
  // Returns the number of members, 3 here, where the neighbouring calls return 1 for success. An
  // empty group therefore gives the same 0 as an error.
  EXPECT_EQ(agent.GetGroupUsersInfo("g3", members), 3);
  EXPECT_EQ(members[1], (ZNUserInfoA{"bob", "about bob"}));
  EXPECT_EQ(agent.GetGroupUsersInfo("g2", members), 0) << "no member counts as failure";
  std::vector<ZNUserGroupA> of;
  ASSERT_EQ(agent.GetUserGroup("ann", of), 1);
  EXPECT_EQ(of, (std::vector<ZNUserGroupA>{{"g1"}, {"g3"}}));

  machine_.failures["enum users "] = ERROR_ACCESS_DENIED;
  // A marker entry: it would vanish if the list were cleared before the enumeration had succeeded.
  users = {{"kept", ""}};
  EXPECT_EQ(agent.GetUser(container, users, 1), 0);
  EXPECT_EQ(agent.GetErrorCode(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
  EXPECT_EQ(users.size(), 1u) << "a failed enumeration leaves the output";
}

TEST_F(AccountWorkTest, GroupsAndMembershipOfTheMachine) {
  ZAgent agent;
  Strings groups{"staff", "ops"};
  ASSERT_EQ(agent.AddGroup(groups), 1);
  // The literal is \\. once unescaped: the group is added on an explicitly named server, not
  // through a null pointer.
  EXPECT_EQ(machine_.lastAddServer, L"\\\\.");
  // Here the user name is passed on as it is, while AddGroupUsers below puts the domain in front.
  ASSERT_EQ(agent.AddUserToGroups("ann", groups), 1);
  EXPECT_EQ(machine_.groups[L"ops"].members, std::vector<std::wstring>{L"ann"});
  ASSERT_EQ(agent.RemoveUserFromGroups("ann", groups), 1);
  EXPECT_TRUE(machine_.groups[L"ops"].members.empty());

  // Members added to a group by name are qualified with the DNS domain.
  Strings users{"bob", "cy"};
  ASSERT_EQ(agent.AddGroupUsers("staff", users), 1);
  EXPECT_EQ(machine_.groups[L"staff"].members,
            (std::vector<std::wstring>{L"corp.example\\bob", L"corp.example\\cy"}));
  ASSERT_EQ(agent.RemoveGroupUsers("staff", users), 1);
  EXPECT_TRUE(machine_.groups[L"staff"].members.empty());

  // "staff" comes first and succeeds, then "ops" is refused. The earlier membership is kept, not
  // rolled back.
  machine_.failures["join ops<-ann"] = NERR_GroupNotFound;
  EXPECT_EQ(agent.AddUserToGroups("ann", groups), 0);
  EXPECT_EQ(agent.GetErrorCode(), static_cast<DWORD>(NERR_GroupNotFound));
  EXPECT_EQ(machine_.groups[L"staff"].members, std::vector<std::wstring>{L"ann"});
  ASSERT_EQ(agent.RemoveGroup(groups), 1);
  EXPECT_TRUE(machine_.groups.empty());
}

// The form of the member name depends on this computer's role: "corp.example\ann" on a member
// server, plain "ann" on a primary or backup controller. The role is read from this computer's
// entry in the server list.
TEST_F(AccountWorkTest, BuiltinMembersAreQualifiedExceptOnADomainController) {
  machine_.groups[L"Administrators"];
  Strings groups{"Administrators"};
  struct Case {
    DWORD type;
    const wchar_t* member;
    int isController, isComputer;
  };
  const Case cases[] = {
      {SV_TYPE_SERVER, L"corp.example\\ann", 0, 1},        // member server
      {SV_TYPE_DOMAIN_CTRL, L"ann", 1, 0},                 // primary controller
      {SV_TYPE_DOMAIN_BAKCTRL, L"ann", 1, 0},              // backup controller
  };
  for (const auto& c : cases) {
    // OTHER stands before this computer, so GetDnCtrl returns it even in the cases where host1 is
    // a controller itself.
    machine_.servers = {{L"OTHER", SV_TYPE_DOMAIN_CTRL}, {L"dc2", 0}, {L"host1", c.type}};
    ZAgent agent(1, "", "");  // the domain environment: built-in groups stay local
    ASSERT_EQ(agent.AddUserToBuiltinGroups("ann", groups), 1);
    EXPECT_EQ(machine_.groups[L"Administrators"].members, std::vector<std::wstring>{c.member});
    // Removal has to build the same name form as the add, or the double does not find the member.
    // It also empties the group for the next case.
    ASSERT_EQ(agent.RemoveUserFromBuiltinGroups("ann", groups), 1);
    // The return value says whether the question could be answered, and the answer itself goes
    // into `result`. Starting from -1 shows that it was really written.
    int result = -1;
    ASSERT_EQ(ZAgent::IsDnCtrl(result), 1);
    EXPECT_EQ(result, c.isController);
    ASSERT_EQ(ZAgent::IsComputer(result), 1);
    EXPECT_EQ(result, c.isComputer);
    std::string controller;
    ASSERT_EQ(agent.GetDnCtrl(controller), 1);
    EXPECT_EQ(controller, "OTHER") << "the first controller of the list";
  }
  // This computer is missing and no entry has a controller type, so both the role question and the
  // search for a controller fail.
  machine_.servers = {{L"dc2", 0}};
  int result = -1;
  EXPECT_EQ(ZAgent::IsDnCtrl(result), 0) << "this computer is not listed";
  ZAgent agent;
  std::string controller = "kept";
  EXPECT_EQ(agent.GetDnCtrl(controller), 0);
  EXPECT_EQ(controller, "kept");
  machine_.failures["servers "] = ERROR_NO_BROWSER_SERVERS_FOUND;
  EXPECT_EQ(agent.GetDnCtrl(controller), 0);
  EXPECT_EQ(agent.GetErrorCode(), static_cast<DWORD>(ERROR_NO_BROWSER_SERVERS_FOUND));
}

// ---- the domain ----

TEST_F(AccountWorkTest, DomainUsersAreCreatedNamedGivenAPasswordAndEnabled) {
  dnsDomain_ = "a.b";
  ZAgent agent(1, "", "");
  Strings names{"bob"}, passwords{"s3cret"};
  ASSERT_EQ(agent.AddUser(names, passwords), 1);
  // The order is part of the contract. The first setinfo creates the account in the directory,
  // since ADSI can set a password only on an object that already exists. The user is then bound by
  // its own path, given the password and enabled, and the second setinfo stores the enabling.
  EXPECT_EQ(dir_.log, (Strings{"bind container LDAP://CN=Users, DC=a, DC=b",
                               "create User CN=bob",
                               "put userPrincipalName=bob",
                               "put sAMAccountname=bob",
                               "setinfo",
                               "bind user LDAP://CN=bob, CN=Users, DC=a, DC=b",
                               "password s3cret",
                               "enable",
                               "setinfo"}));
  dir_.log.clear();
  Strings groups{"g"};
  ASSERT_EQ(agent.AddGroup(groups), 1);
  EXPECT_EQ(dir_.log, (Strings{"bind container LDAP://CN=Users, DC=a, DC=b", "create Group CN=g",
                               "put sAMAccountname=g", "setinfo"}));

  // An empty root puts objects straight under the domain; a failed bind is the failure.
  std::string none;
  agent.SetLDAPRootSite(none);
  dir_.log.clear();
  dir_.unbindable.insert("LDAP://DC=a, DC=b");
  EXPECT_EQ(agent.AddGroup(groups), 0);
  // Nothing follows the refused bind: no create is attempted.
  EXPECT_EQ(dir_.log, Strings{"bind container LDAP://DC=a, DC=b"});
  EXPECT_NE(agent.GetErrorCode(), 0u) << "a failure never reads as success";
}

TEST_F(AccountWorkTest, DomainDeletionsByNameAndByPath) {
  ZAgent agent(1, "", "");
  // A plain name is looked for under the root, a path is split at its first comma into parent and
  // object, and the last one cannot be split. The first two are deleted before the third fails,
  // and the third causes no bind.
  Strings names{"bob", "LDAP://CN=cy,OU=Sales, DC=corp, DC=example", "LDAP://CN=nocomma"};
  EXPECT_EQ(agent.DeleteUser(names), 0) << "a path without a comma fails";
  EXPECT_EQ(dir_.log, (Strings{"bind container LDAP://CN=Users, DC=corp, DC=example",
                               "delete User CN=bob",
                               "bind container LDAP://OU=Sales, DC=corp, DC=example",
                               "delete User CN=cy"}));
}

TEST_F(AccountWorkTest, DomainMembershipTreatsAnExistingMemberAsDone) {
  ZAgent agent(1, "", "");
  const std::string group = "LDAP://CN=staff, CN=Users, DC=corp, DC=example";
  // The key is the Add log line for bob followed by the group's path, so only bob's joining this
  // group is refused.
  dir_.failures["add LDAP://CN=bob, CN=Users, DC=corp, DC=example " + group] =
      HRESULT_FROM_WIN32(ERROR_OBJECT_ALREADY_EXISTS);
  // With this extended code the refusal counts as done: bob is passed over and the list goes on to
  // cy.
  dir_.extendedOnAdd = 1378;
  Strings users{"bob", "cy"};
  ASSERT_EQ(agent.AddGroupUsers("staff", users), 1);
  // Only cy is stored, because the double records a member only when Add succeeds.
  EXPECT_EQ(dir_.members[group],
            std::vector<std::wstring>{L"LDAP://CN=cy, CN=Users, DC=corp, DC=example"});
  dir_.extendedOnAdd = 0;  // any other refusal stops
  // Same HRESULT for bob but no extended code, so the call ends before reaching cy and the list
  // still has one entry.
  EXPECT_EQ(agent.AddGroupUsers("staff", users), 0);

  Strings groups{"staff"};
  // Stores cy a second time, since the double keeps repeated adds. That is why two members are
  // expected at the end, while the group shows up once among cy's groups.
  ASSERT_EQ(agent.AddUserToGroups("cy", groups), 1);
  std::vector<ZNUserGroupA> of;
  ASSERT_EQ(agent.GetUserGroup("cy", of), 1);
  EXPECT_EQ(of, std::vector<ZNUserGroupA>{{group}});
  Strings members;
  ASSERT_EQ(agent.ShowGroupUsers(group, members), 1) << "a path is used unchanged";
  EXPECT_EQ(members.size(), 2u);
}

TEST_F(AccountWorkTest, DomainSearchesAndTheMembershipSearch) {
  // A null description leaves the column out altogether, like an object that lacks the attribute.
  auto row = [](const wchar_t* path, const wchar_t* description,
                std::vector<std::wstring> memberOf) {
    acc::SearchRow r;
    r.columns.push_back({L"ADsPath", {path}});
    if (description) r.columns.push_back({L"Description", {description}});
    r.columns.push_back({L"memberOf", std::move(memberOf)});
    return r;
  };
  // ann belongs to staff through the second of two values, bob only to the similarly named
  // Staffing, and cy to nothing. Together they test that each value is examined and compared up to
  // the comma.
  dir_.rows = {row(L"LDAP://CN=ann", L"Ann", {L"CN=Staffing,DC=x", L"cn=staff,CN=Users,DC=x"}),
               row(L"LDAP://CN=bob", nullptr, {L"CN=Staffing,DC=x"}),
               row(L"LDAP://CN=cy", L"Cy", {})};
  ZAgent agent(1, "", "");
  std::string container = "OU=Sales";
  std::vector<ZNUserInfoA> found;
  ASSERT_EQ(agent.GetUser(container, found, 0), 1);
  EXPECT_EQ(found.size(), 3u);
  // A row without a Description column gives an empty description and is not skipped.
  EXPECT_EQ(found[1], (ZNUserInfoA{"LDAP://CN=bob", ""}));
  // The last argument of GetUser and GetGroup picks the depth: 0 searches one level, 1 the whole
  // subtree, as the second search shows.
  EXPECT_EQ(dir_.log, (Strings{"bind search LDAP://OU=Sales, DC=corp, DC=example",
                               "search (&(objectCategory=person)(objectClass=user)) "
                               "ADsPath,Description, onelevel 50000"}));
  dir_.log.clear();
  container.clear();
  ASSERT_EQ(agent.GetGroup(container, found, 1), 1);
  EXPECT_EQ(dir_.log[1], "search (&(objectClass=group)) ADsPath,Description, subtree 50000");

  // Members of "staff", not of "Staffing": the value must begin with "CN=staff,".
  ASSERT_EQ(agent.GetGroupUsersInfo("LDAP://CN=Staff, CN=Users, DC=corp", found), 1);
  EXPECT_EQ(found, (std::vector<ZNUserInfoA>{{"LDAP://CN=ann", "Ann"}}));
  EXPECT_EQ(agent.GetGroupUsersInfo("Nobody", found), 0);
}

TEST_F(AccountWorkTest, LoginNamesAndObjectTestsAlwaysUseTheDirectory) {
  dir_.attributes["LDAP://CN=ann, CN=Users, DC=corp, DC=example"] = {
      {L"sAMAccountname", L"ann"}, {L"userPrincipalName", L"ann@corp.example"}};
  ZAgent agent;  // the machine's environment: these still go to the directory
  std::string first, second;
  ASSERT_EQ(agent.GetUserLoginName("ann", first, second), 1);
  EXPECT_EQ(first, "ann");
  EXPECT_EQ(second, "ann@corp.example");
  // bob can be bound, as any path can in the double, but has no attributes; the failure comes from
  // reading the login name.
  EXPECT_EQ(agent.GetUserLoginName("bob", first, second), 0);
  // The second argument selects the kind of bind: 1 asks for a group, 0 for any object, as the log
  // lines show.
  EXPECT_EQ(agent.IsLDAPObjectExist("ann", 1), 1);
  EXPECT_EQ(dir_.log.back(), "bind group LDAP://CN=ann, CN=Users, DC=corp, DC=example");
  dir_.unbindable.insert("LDAP://CN=gone, CN=Users, DC=corp, DC=example");
  EXPECT_EQ(agent.IsLDAPObjectExist("gone", 0), 0);
  EXPECT_EQ(dir_.log.back(), "bind object LDAP://CN=gone, CN=Users, DC=corp, DC=example");

  // A machine without a DNS domain has no directory.
  dnsDomain_.clear();
  EXPECT_EQ(agent.IsLDAPObjectExist("ann", 1), 0);
  EXPECT_NE(agent.GetErrorCode(), 0u);
}

TEST_F(AccountWorkTest, TheWideClassConvertsAndKeepsTheErrorOfGetDnCtrl) {
  machine_.users[L"ann"] = {L"", L"about ann"};
  ZAgentW agent;
  std::vector<ZNUserInfoW> users;
  std::wstring container;
  ASSERT_EQ(agent.GetUser(container, users, 1), 1);
  ASSERT_EQ(users.size(), 1u);
  EXPECT_EQ(users[0].name, L"ann");
  EXPECT_EQ(users[0].description, L"about ann");
  // The code must still be readable on the wide object after the call has failed, and the output
  // string must keep its old value.
  machine_.failures["servers "] = ERROR_NO_BROWSER_SERVERS_FOUND;
  std::wstring dn = L"kept";
  EXPECT_EQ(agent.GetDnCtrl(dn), 0);
  EXPECT_EQ(dn, L"kept");
  EXPECT_EQ(agent.GetErrorCode(), static_cast<DWORD>(ERROR_NO_BROWSER_SERVERS_FOUND));
}

// ---- the agent side: the same work inside DoTask ----

// Runs `id` on the agent side with an encoded request block in the work environment.
struct AgentRun {
  int done = 0;
  DWORD code = 0;
  std::vector<unsigned char> result;  // without its length field
};
// Takes over `block` and frees it, so every run needs a newly encoded request even though the
// tests reuse one pointer.
AgentRun OnAgent(DWORD id, int workEnv, unsigned char* block, DWORD length) {
  std::unique_ptr<ZTask> task(CreateZTask(id));
  task->SetWorkEnv(workEnv, nullptr);
  TaskRequest request{};
  request.pData = block;
  request.dwLength = length;
  task->SetRequest(&request);
  // Freed before DoTask on purpose of order: the task has to manage without the caller's bytes
  // once SetRequest has returned.
  ZTask::FreeResult(block);
  unsigned char* result = nullptr;
  DWORD size = 0;
  AgentRun run;
  run.done = task->DoTask(&result, &size);
  run.code = task->GetErrorCode();
  // Skips the four-byte length at the front, as the decoders below are given the payload alone. A
  // missing or shorter result leaves the vector empty.
  if (result && size >= 4) run.result.assign(result + 4, result + size);
  ZTask::FreeResult(result);
  return run;
}

TEST_F(AccountWorkTest, TheAgentRunsTheSameWork) {
  unsigned char* block = nullptr;
  DWORD length = 0;
  ASSERT_TRUE(AccountTask::VecTString2ToResult({"ann", "bob"}, {"p1", "p2"}, &block, &length));
  // Task 2 takes names and passwords as two parallel lists, like AddUser.
  AgentRun run = OnAgent(2, 0, block, length);
  EXPECT_EQ(run.done, 1);
  int ack = -1;
  ASSERT_TRUE(AccountTask::Result2Ack(run.result.data(), static_cast<DWORD>(run.result.size()), ack));
  EXPECT_EQ(ack, 1);
  EXPECT_EQ(machine_.users[L"bob"].password, L"p2");

  // A failure is an Ack 0 with the work's code as the task's status.
  ASSERT_TRUE(AccountTask::VecTStringToResult({"nobody"}, &block, &length));
  // The user is not in the model, so its NERR_UserNotFound has to come through as the task's own
  // code.
  run = OnAgent(3, 0, block, length);
  EXPECT_EQ(run.done, 0);
  EXPECT_EQ(run.code, static_cast<DWORD>(NERR_UserNotFound));
  ASSERT_TRUE(AccountTask::Result2Ack(run.result.data(), static_cast<DWORD>(run.result.size()), ack));
  EXPECT_EQ(ack, 0);

  // Groups come back as name, description pairs; the rename ids do nothing.
  machine_.groups[L"g"] = {L"about g", {}};
  ASSERT_TRUE(AccountTask::VecTStringToResult({"", "1"}, &block, &length));
  run = OnAgent(14, 0, block, length);
  ASSERT_EQ(run.done, 1);
  // A second task object of the same id does the decoding, so nothing can be carried over from the
  // one that ran the request.
  std::unique_ptr<ZTask> group(CreateZTask(14));
  std::vector<ZNUserInfoA> groups;
  ASSERT_TRUE(group->Result2Struct(run.result.data(), static_cast<DWORD>(run.result.size()), &groups));
  EXPECT_EQ(groups, (std::vector<ZNUserInfoA>{{"g", "about g"}}));
  ASSERT_TRUE(AccountTask::VecTString2ToResult({"g"}, {"h"}, &block, &length));
  run = OnAgent(17, 0, block, length);
  EXPECT_EQ(run.done, 1);
  // Success is reported, yet no group "h" has appeared.
  EXPECT_EQ(machine_.groups.count(L"h"), 0u);

  // The domain environment reaches the directory; task 39 always does.
  dir_.log.clear();
  ASSERT_TRUE(AccountTask::StrVecToResult("staff", {"ann"}, &block, &length));
  // Work environment 1 sends the membership to the directory, where "staff" becomes a full path
  // under the root.
  run = OnAgent(18, 1, block, length);
  EXPECT_EQ(run.done, 1);
  EXPECT_EQ(dir_.log.front(), "bind group LDAP://CN=staff, CN=Users, DC=corp, DC=example");
  ASSERT_TRUE(AccountTask::VecTStringToResult({"ann", "0"}, &block, &length));
  // Environment 0 would mean the machine's accounts, yet the log shows a directory bind. The "0"
  // in the request asks for a plain object, as in IsLDAPObjectExist.
  run = OnAgent(39, 0, block, length);
  EXPECT_EQ(run.done, 1);
  EXPECT_EQ(dir_.log.back(), "bind object LDAP://CN=ann, CN=Users, DC=corp, DC=example");

  // A request that does not decode is an Ack 0.
  unsigned char bad[] = {0, 0, 0, 3, 0, 0, 9};
  // OnAgent frees the block it receives, so the array on the stack cannot be passed directly.
  auto* copy = new unsigned char[sizeof bad];
  std::copy(bad, bad + sizeof bad, copy);
  run = OnAgent(15, 0, copy, sizeof bad);
  EXPECT_EQ(run.done, 0);
}

}  // namespace

namespace {

// The system's own calls, without doubles: Wine lists the running user among the machine's
// accounts, and a machine without a DNS domain has no directory. (Wine's directory helper
// faults inside ADsGetObject for an LDAP path, so the directory side is only tested through
// the double above.)
TEST(AccountWorkOnTheSystem, MachineAccountsListAndTheDirectoryFailsCleanly) {
  ZAgent agent;
  std::string container;
  std::vector<ZNUserInfoA> users;
  // The account list is expected to succeed on the real system; the code is printed if it does
  // not.
  ASSERT_EQ(agent.GetUser(container, users, 0), 1) << agent.GetErrorCode();
  EXPECT_FALSE(users.empty());
  std::string first = "kept", second = "kept";
  EXPECT_EQ(agent.GetUserLoginName("nobody-here", first, second), 0);
  EXPECT_NE(agent.GetErrorCode(), 0u);
  // A failed lookup leaves the caller's strings as they were.
  EXPECT_EQ(first, "kept");
  EXPECT_EQ(agent.IsLDAPObjectExist("nobody-here", 1), 0);
}

}  // namespace
