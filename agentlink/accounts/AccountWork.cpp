/*
 * Carries out account and group operations on the machine's own accounts or on the directory,
 * chosen by env.domain() where both exist. The local branch calls the functions from Net(); the
 * directory branch opens a ComScope, turns names into paths, binds them and works on the
 * DirObject. A result of 1 is success and 0 is failure, with env.error as the place for the code;
 * GetGroupUsersInfo returns a count instead. Changes to several names stop at the first failure
 * and keep what was already done, while lists handed back are replaced only after the reading has
 * succeeded.
 */
#include "AccountWork.h"

#include <objbase.h>

#include <memory>

#include "AccountSystem.h"
#include "DomainPaths.h"
#include "LibraryLog.h"
#include "LibraryState.h"

namespace znagent::accounts {

namespace {

constexpr DWORD kUserExists = 2224;     // NERR_UserExists
constexpr DWORD kMemberInAlias = 1378;  // the member is already in the group
constexpr int kPageSize = 50000;
// The primary and backup controller bits are 0x8 and 0x10, so the mask is 0x18, and a type with
// either bit counts as a controller.
constexpr DWORD kControllerTypes = SV_TYPE_DOMAIN_CTRL | SV_TYPE_DOMAIN_BAKCTRL;

// Converts from the system ANSI code page. With an explicit length no terminator is counted, so
// the first call gives the exact size. Empty text returns early because the API rejects a length
// of 0.
std::wstring Wide(const std::string& text) {
  if (text.empty()) return {};
  int n = ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

// A length of -1 makes the API count the terminator: a 3-letter ASCII name gives n = 4, is written
// as 4 bytes and cut to 3. Null text, empty text and a failed conversion give an empty string.
std::string Ansi(const wchar_t* text) {
  if (!text || !*text) return {};
  int n = ::WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string out(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text, -1, out.data(), n, nullptr, nullptr);
  out.resize(static_cast<std::size_t>(n - 1));
  return out;
}

std::string Ansi(const std::wstring& text) { return Ansi(text.c_str()); }

// A password in a wide buffer that is wiped when it goes.
struct Secret {
  std::wstring text;
  explicit Secret(const std::string& ansi) : text(Wide(ansi)) {}
  ~Secret() { ::SecureZeroMemory(text.data(), text.size() * sizeof(wchar_t)); }
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  wchar_t* get() { return text.data(); }
};

// A buffer the network management functions allocated.
struct NetBufferFree {
  // Frees through Net(), so a buffer made by a replaced set of calls goes back to that same set.
  void operator()(BYTE* p) const {
    if (p) Net().bufferFree(p);
  }
};
using NetBuffer = std::unique_ptr<BYTE, NetBufferFree>;

// COM for the duration of one directory call on this thread.
class ComScope {
 public:
  ComScope() : hr_(::CoInitialize(nullptr)) {}
  ~ComScope() {
    // S_FALSE, meaning COM was already initialised on this thread, is a success too and needs its
    // own CoUninitialize. A refused initialisation, as on a thread in another apartment mode, must
    // not be balanced.
    if (SUCCEEDED(hr_)) ::CoUninitialize();
  }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;

 private:
  HRESULT hr_;
};

// A directory failure: the system's last-error value, or the call's own code when the system
// left none, so a failure never reads as success.
int DirFailed(Env& env, HRESULT hr) {
  DWORD code = ::GetLastError();
  // For example, hr 0x80070005 with a last error of 0 is stored as 0x80070005.
  env.error = code ? code : static_cast<DWORD>(hr);
  return 0;
}

int NetFailed(Env& env, NET_API_STATUS status) {
  env.error = status;
  return 0;
}

// The domain's distinguished name; false (logged) when the machine has no DNS domain name.
bool DomainDnOf(Env& env, std::string& dn) {
  std::string domain;
  // An empty name counts as a failure too, because the reader can succeed with nothing on a
  // machine outside a domain.
  if (!Names().dnsDomain || !Names().dnsDomain(domain) || domain.empty()) {
    LibraryLog("GetDnsName failed");
    env.error = ::GetLastError() ? ::GetLastError() : ERROR_NO_SUCH_DOMAIN;
    return false;
  }
  dn = DomainDn(domain);
  return true;
}

// Unlike DomainDnOf, this takes a missing domain as an ordinary answer and neither logs it nor
// stores an error.
std::string DnsDomainOrEmpty() {
  std::string domain;
  if (Names().dnsDomain) Names().dnsDomain(domain);
  return domain;
}

// A member name qualified by the DNS domain; a machine without one names the user alone.
std::string Qualified(const std::string& user) {
  const std::string domain = DnsDomainOrEmpty();
  return domain.empty() ? user : domain + "\\" + user;
}

// The comment of a user's level-10 information; empty when it cannot be read.
std::string UserComment(const wchar_t* name) {
  BYTE* raw = nullptr;
  if (Net().userGetInfo(nullptr, name, 10, &raw) != NERR_Success) {
    NetBuffer guard(raw);
    return {};
  }
  NetBuffer guard(raw);
  // Ansi copies the text before the guard frees the buffer it lies in.
  return raw ? Ansi(reinterpret_cast<USER_INFO_10*>(raw)->usri10_comment) : std::string();
}

// Works as UserComment does, on the group's level-1 information. A failed read gives an empty
// comment, so a listing can go on without it.
std::string GroupComment(const wchar_t* name) {
  BYTE* raw = nullptr;
  if (Net().groupGetInfo(nullptr, name, 1, &raw) != NERR_Success) {
    NetBuffer guard(raw);
    return {};
  }
  NetBuffer guard(raw);
  return raw ? Ansi(reinterpret_cast<LOCALGROUP_INFO_1*>(raw)->lgrpi1_comment) : std::string();
}

// Calls `page` until the system has no more data; each page's entries go to `each`.
template <class Entry, class Page, class Each>
bool EnumeratePages(Env& env, Page page, Each each) {
  // Only the status decides whether to go on. The caller's `page` must carry its own resume handle
  // from call to call, or the enumeration would start over instead of advancing.
  NET_API_STATUS status;
  do {
    BYTE* raw = nullptr;
    DWORD read = 0;
    status = page(&raw, &read);
    // Frees this page at the end of the turn, so `each` has to copy whatever it wants to keep.
    NetBuffer guard(raw);
    if (status != NERR_Success && status != ERROR_MORE_DATA) {
      LibraryLog("A system error has occurred: %ld\n", static_cast<long>(status));
      env.error = status;
      return false;
    }
    const Entry* entries = reinterpret_cast<const Entry*>(raw);
    for (DWORD i = 0; entries && i < read; ++i) each(entries[i]);
  } while (status == ERROR_MORE_DATA);
  return true;
}

// The local group members of `group` by name (level 1).
bool LocalGroupMembers(Env& env, const std::wstring& group, std::vector<std::wstring>& names) {
  // Lives outside the lambda, which captures it by reference, so the system can continue where the
  // last page ended.
  DWORD_PTR resume = 0;
  return EnumeratePages<LOCALGROUP_MEMBERS_INFO_1>(
      env,
      [&](BYTE** raw, DWORD* read) {
        DWORD total = 0;
        return Net().groupGetMembers(nullptr, group.c_str(), 1, raw, MAX_PREFERRED_LENGTH, read,
                                     &total, &resume);
      },
      [&](const LOCALGROUP_MEMBERS_INFO_1& m) { names.push_back(m.lgrmi1_name ? m.lgrmi1_name : L""); });
}

// ---- directory helpers ----

// Binds `path` (ANSI) as `as`.
HRESULT BindAnsi(const std::string& path, BindAs as, std::unique_ptr<DirObject>& out) {
  return Bind(Wide(path), as, out);
}

// Creates objects of class "User" or "Group" in the container, in order.
int AddObjects(Env& env, const char* cls, const std::vector<std::string>& names,
               const std::vector<std::string>* passwords) {
  std::string dn;
  if (!DomainDnOf(env, dn)) return 0;
  const std::string path = ContainerPath(env.root, dn);
  std::unique_ptr<DirObject> container;
  HRESULT hr = BindAnsi(path, BindAs::Container, container);
  if (FAILED(hr) || !container) {
    LibraryLog("AddObject => ADsGetObject failed : path = %s", path.c_str());
    return DirFailed(env, hr);
  }
  // Users need more than groups: a principal name first, then a password and enabling once the
  // object exists.
  const bool user = lstrcmpiA(cls, "User") == 0;
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::wstring name = Wide(names[i]);
    std::unique_ptr<DirObject> object;
    hr = container->Create(Wide(cls), L"CN=" + name, object);
    if (FAILED(hr)) {
      LibraryLog("AddObject => pCont->Create failed");
      return DirFailed(env, hr);
    }
    // Create can succeed without giving an object, so its result alone is not enough to go on.
    if (!object) {
      LibraryLog("AddObject => pDisp->QueryInterface failed");
      return DirFailed(env, E_NOINTERFACE);
    }
    if (user && FAILED(hr = object->Put(L"userPrincipalName", name))) {
      LibraryLog("AddObject => pObject->Put [userPrincipalName] failed");
      return DirFailed(env, hr);
    }
    if (FAILED(hr = object->Put(L"sAMAccountname", name))) {
      LibraryLog("AddObject => pObject->Put [sAMAccountname] failed");
      return DirFailed(env, hr);
    }
    // Sends the new object to the directory. The bind and the password below need an account that
    // exists there, so this step cannot move down.
    if (FAILED(hr = object->SetInfo())) {
      LibraryLog("AddObject => pObject->SetInfo failed");
      return DirFailed(env, hr);
    }
    // Groups are finished here, which is why `passwords` may be null for them.
    if (!user) continue;
    std::unique_ptr<DirObject> account;
    const std::string userPath = "LDAP://CN=" + names[i] + ", " + ContainerDn(env.root, dn);
    if (FAILED(hr = BindAnsi(userPath, BindAs::User, account)) || !account) {
      LibraryLog("AddObject => ADsGetObject failed : path = %s", userPath.c_str());
      return DirFailed(env, hr);
    }
    // AddUser has checked that both lists have the same length, so index i is valid. If a step
    // from here on fails, the account created above stays in the directory.
    Secret password((*passwords)[i]);
    if (FAILED(hr = account->SetPassword(password.text))) {
      LibraryLog("AddObject => pUser->SetPassword failed");
      return DirFailed(env, hr);
    }
    // An account created this way starts disabled and is enabled only after it has a password. The
    // flag is held locally until the SetInfo below sends it.
    if (FAILED(hr = account->PutAccountDisabled(false))) {
      LibraryLog("AddObject => pUser->put_AccountDisabled failed");
      return DirFailed(env, hr);
    }
    if (FAILED(hr = account->SetInfo())) {
      LibraryLog("AddObject => pObject->SetInfo failed");
      return DirFailed(env, hr);
    }
  }
  return 1;
}

// SplitForDelete divides each name into the container to bind and the relative name to delete from
// it. The bind is repeated for each name because the parent can differ from one to the next.
int DeleteObjects(Env& env, const char* cls, const std::vector<std::string>& names) {
  std::string dn;
  if (!DomainDnOf(env, dn)) return 0;
  const std::string container = ContainerPath(env.root, dn);
  for (const auto& name : names) {
    std::string parent, relative;
    if (!SplitForDelete(name, container, parent, relative)) {
      env.error = ERROR_INVALID_PARAMETER;
      return 0;
    }
    std::unique_ptr<DirObject> object;
    HRESULT hr = BindAnsi(parent, BindAs::Container, object);
    if (FAILED(hr) || !object) {
      LibraryLog("DeleteObject => ADsGetObject failed : %s", parent.c_str());
      return DirFailed(env, hr);
    }
    if (FAILED(hr = object->Delete(Wide(cls), Wide(relative)))) {
      LibraryLog("DeleteObject =>  pCont->Delete failed");
      return DirFailed(env, hr);
    }
  }
  return 1;
}

// The first value of a column, empty when absent.
std::string FirstValue(const SearchRow& row, const wchar_t* name) {
  const auto* values = row.Find(name);
  // Tests for an empty list as well as null, because Search keeps a column even when none of its
  // values was a string.
  return values && !values->empty() ? Ansi(values->front()) : std::string();
}

// Runs one search from the base that SearchBase builds out of `container` and the domain name.
// Each row becomes one entry, the object's ADs path first and its description second; an attribute
// the row lacks becomes an empty string.
int SearchDirectory(Env& env, const std::string& container, const wchar_t* filter, int subtree,
                    std::vector<ZNUserInfoA>& out) {
  std::string dn;
  if (!DomainDnOf(env, dn)) return 0;
  std::unique_ptr<DirObject> base;
  HRESULT hr = BindAnsi(SearchBase(container, dn), BindAs::Search, base);
  if (FAILED(hr) || !base) return DirFailed(env, hr);
  std::vector<SearchRow> rows;
  if (FAILED(hr = base->Search(filter, {L"ADsPath", L"Description"}, subtree != 0, kPageSize, rows)))
    return DirFailed(env, hr);
  out.clear();
  for (const auto& row : rows)
    out.push_back({FirstValue(row, L"ADsPath"), FirstValue(row, L"Description")});
  LibraryLog("item count = %d = %d\n", static_cast<int>(rows.size()), static_cast<int>(out.size()));
  return 1;
}

// Membership in the directory: the user object added to (or removed from) each group object.
int DomainMembership(Env& env, bool add, const std::string& user,
                     const std::vector<std::string>& groups, const std::string& root) {
  std::string dn;
  if (!DomainDnOf(env, dn)) return 0;
  // `root` comes from the caller and not from env.root, and the same root serves the user's path
  // and each group's path.
  const std::wstring userPath = Wide(ObjectPath(user, root, dn));
  for (const auto& group : groups) {
    const std::string path = ObjectPath(group, root, dn);
    std::unique_ptr<DirObject> object;
    HRESULT hr = BindAnsi(path, BindAs::Group, object);
    if (FAILED(hr) || !object) {
      LibraryLog(add ? "AddUserToGroupsEx => ADsGetObject failed : Path = %s"
                     : "RemoveUserFromGroupsEx => ADsGetObject : Path = %s",
                 path.c_str());
      return DirFailed(env, hr);
    }
    DWORD extended = 0;
    // The extended code is not looked at here, so a failed add ends the loop whatever its cause;
    // GroupUsers accepts one such code as success.
    hr = add ? object->Add(userPath, extended) : object->Remove(userPath);
    if (FAILED(hr)) {
      LibraryLog(add ? "AddUserToGroupsEx => pGroup->Add failed : Path = %s"
                     : "RemoveUserFromGroupsEx => pGroup->Remove : Path = %s",
                 path.c_str());
      return DirFailed(env, hr);
    }
  }
  return 1;
}

// Membership in local groups, one member per call, by name (level 3).
int LocalMembership(Env& env, bool add, const std::string& member,
                    const std::vector<std::string>& groups) {
  // Not const, because the structure below takes a writable pointer into this string. It has to
  // live through the calls for all the groups.
  std::wstring name = Wide(member);
  for (const auto& group : groups) {
    LOCALGROUP_MEMBERS_INFO_3 info{name.data()};
    const std::wstring wgroup = Wide(group);
    NET_API_STATUS status =
        add ? Net().groupAddMembers(nullptr, wgroup.c_str(), 3, reinterpret_cast<BYTE*>(&info), 1)
            : Net().groupDelMembers(nullptr, wgroup.c_str(), 3, reinterpret_cast<BYTE*>(&info), 1);
    if (status != NERR_Success) {
      LibraryLog(add ? "NetLocalGroupAddMembers failed : %ld" : "NetLocalGroupDelMembers failed : %ld",
                 static_cast<long>(status));
      return NetFailed(env, status);
    }
  }
  return 1;
}

// The servers of the primary domain; false (logged) when the list cannot be read.
bool ServerList(Env& env, std::vector<std::pair<std::string, DWORD>>& servers) {
  DWORD resume = 0;
  NET_API_STATUS status;
  do {
    BYTE* raw = nullptr;
    DWORD read = 0, total = 0;
    status = Net().serverEnum(nullptr, 101, &raw, MAX_PREFERRED_LENGTH, &read, &total, SV_TYPE_ALL,
                              nullptr, &resume);
    NetBuffer guard(raw);
    if (status != NERR_Success && status != ERROR_MORE_DATA) {
      LibraryLog("NetServerEnum failed [%ld]", static_cast<long>(status));
      env.error = status;
      return false;
    }
    const auto* entries = reinterpret_cast<const SERVER_INFO_101*>(raw);
    for (DWORD i = 0; entries && i < read; ++i)
      servers.push_back({Ansi(entries[i].sv101_name), entries[i].sv101_type});
  } while (status == ERROR_MORE_DATA);
  return true;
}

// This computer's entry in the server list: false when it is not listed (or no list).
bool ThisComputer(Env& env, const char* failed, DWORD& type) {
  std::vector<std::pair<std::string, DWORD>> servers;
  std::string me;
  if (!ServerList(env, servers) || !Names().computerName || !Names().computerName(me)) {
    LibraryLog("%s", failed);
    return false;
  }
  for (const auto& [name, kind] : servers) {
    // The comparison ignores case, and the first entry with this machine's name gives the type. If
    // no entry matches, the result is false and `type` is left as it was.
    if (lstrcmpiA(name.c_str(), me.c_str()) == 0) {
      type = kind;
      return true;
    }
  }
  return false;
}

// These names serve the log only; the status itself reaches the caller through env.error. A status
// not listed here logs an empty text.
const char* PasswordErrorName(NET_API_STATUS status) {
  switch (status) {
    case NERR_UserNotFound: return "NERR_UserNotFound";
    case NERR_NotPrimary: return "NERR_NotPrimary";
    case NERR_PasswordTooShort: return "NERR_PasswordTooShort";
    case NERR_InvalidComputer: return "NERR_InvalidComputer";
    case ERROR_ACCESS_DENIED: return "ERROR_ACCESS_DENIED";
    case ERROR_INVALID_PASSWORD: return "ERROR_INVALID_PASSWORD";
    default: return "";
  }
}

}  // namespace

Env EnvFor(int workEnv) {
  Env env;
  env.workEnv = workEnv;
  env.root = GetLDAPRoot();
  return env;
}

// ---- users ----

int GetUser(Env& env, const std::string& container, std::vector<ZNUserInfoA>& users, int subtree) {
  if (env.domain()) {
    ComScope com;
    return SearchDirectory(env, container, L"(&(objectCategory=person)(objectClass=user))",
                           subtree, users);
  }
  // Collected in a local list and swapped in at the end, so a failure halfway through the pages
  // leaves `users` unchanged.
  std::vector<ZNUserInfoA> found;
  DWORD resume = 0;
  const bool ok = EnumeratePages<USER_INFO_0>(
      env,
      [&](BYTE** raw, DWORD* read) {
        DWORD total = 0;
        // FILTER_NORMAL_ACCOUNT keeps trust and machine accounts out of the list.
        return Net().userEnum(nullptr, 0, FILTER_NORMAL_ACCOUNT, raw, MAX_PREFERRED_LENGTH, read,
                              &total, &resume);
      },
      [&](const USER_INFO_0& u) {
        // One further system call per user fetches the comment. If it fails, the user is still
        // listed, with an empty comment.
        found.push_back({Ansi(u.usri0_name), u.usri0_name ? UserComment(u.usri0_name) : ""});
      });
  if (!ok) return 0;
  users.swap(found);
  return 1;
}

int AddUser(Env& env, const std::vector<std::string>& names,
            const std::vector<std::string>& passwords) {
  // Checked before any account is touched, since both branches pair names and passwords by index.
  if (names.size() != passwords.size()) {
    LibraryLog("AddUser : usrs.size != passwds.size");
    env.error = ERROR_INVALID_PARAMETER;
    return 0;
  }
  if (env.domain()) {
    ComScope com;
    return AddObjects(env, "User", names, &passwords);
  }
  for (std::size_t i = 0; i < names.size(); ++i) {
    std::wstring name = Wide(names[i]);
    Secret password(passwords[i]);
    USER_INFO_1 info{};
    info.usri1_name = name.data();
    info.usri1_password = password.get();
    // NetUserAdd requires this privilege level and UF_SCRIPT for a new account; the other flag
    // keeps the password from expiring.
    info.usri1_priv = USER_PRIV_USER;
    info.usri1_flags = UF_SCRIPT | UF_DONT_EXPIRE_PASSWD;
    DWORD parameter = 0;
    NET_API_STATUS status = Net().userAdd(nullptr, 1, reinterpret_cast<BYTE*>(&info), &parameter);
    // With this branch a repeated call for the same names can succeed, setting the passwords again
    // without changing the accounts' flags.
    if (status == kUserExists) {
      // An existing account only gets the password.
      USER_INFO_1003 change{password.get()};
      status = Net().userSetInfo(nullptr, name.c_str(), 1003, reinterpret_cast<BYTE*>(&change),
                                 nullptr);
      if (status != NERR_Success) {
        LibraryLog("Change Passwd failed: %ld", static_cast<long>(status));
        return NetFailed(env, status);
      }
      continue;
    }
    if (status != NERR_Success) {
      LibraryLog("NetUserAdd failed: %ld", static_cast<long>(status));
      return NetFailed(env, status);
    }
  }
  return 1;
}

int DeleteUser(Env& env, const std::vector<std::string>& names) {
  if (env.domain()) {
    ComScope com;
    return DeleteObjects(env, "User", names);
  }
  for (const auto& name : names) {
    NET_API_STATUS status = Net().userDel(nullptr, Wide(name).c_str());
    if (status != NERR_Success) {
      LibraryLog("NetUserDel failed: %ld", static_cast<long>(status));
      return NetFailed(env, status);
    }
  }
  return 1;
}

int ChangePasswd(Env& env, const std::vector<std::string>& names,
                 const std::vector<std::string>& oldPasswords,
                 const std::vector<std::string>& newPasswords) {
  // All three lists must match in length, although neither branch uses the old passwords for the
  // change.
  if (names.size() != oldPasswords.size() || oldPasswords.size() != newPasswords.size()) {
    LibraryLog(
        "ChangePasswd parameter error : usrs.size != passwdsOld.size || passwdsOld.size != "
        "passwdsNew.size");
    env.error = ERROR_INVALID_PARAMETER;
    return 0;
  }
  if (env.domain()) {
    ComScope com;
    std::string dn;
    if (!DomainDnOf(env, dn)) return 0;
    for (std::size_t i = 0; i < names.size(); ++i) {
      std::unique_ptr<DirObject> user;
      HRESULT hr = BindAnsi(ObjectPath(names[i], env.root, dn), BindAs::User, user);
      if (FAILED(hr) || !user) return DirFailed(env, hr);
      Secret password(newPasswords[i]);
      // SetPassword acts on the directory at once, so no SetInfo follows.
      if (FAILED(hr = user->SetPassword(password.text))) return DirFailed(env, hr);
    }
    return 1;
  }
  // The old password is not needed to set a new one.
  for (std::size_t i = 0; i < names.size(); ++i) {
    Secret password(newPasswords[i]);
    USER_INFO_1003 change{password.get()};
    NET_API_STATUS status = Net().userSetInfo(nullptr, Wide(names[i]).c_str(), 1003,
                                              reinterpret_cast<BYTE*>(&change), nullptr);
    if (status != NERR_Success) {
      LibraryLog("%s", PasswordErrorName(status));
      return NetFailed(env, status);
    }
  }
  return 1;
}

// The two branches return different kinds of text: ADs paths from the directory, plain group names
// from the machine.
int GetUserGroup(Env& env, const std::string& user, std::vector<ZNUserGroupA>& groups) {
  std::vector<ZNUserGroupA> found;
  if (env.domain()) {
    ComScope com;
    std::string dn;
    if (!DomainDnOf(env, dn)) return 0;
    std::unique_ptr<DirObject> object;
    HRESULT hr = BindAnsi(ObjectPath(user, env.root, dn), BindAs::User, object);
    if (FAILED(hr) || !object) return DirFailed(env, hr);
    std::vector<std::wstring> paths;
    if (FAILED(hr = object->Groups(paths))) return DirFailed(env, hr);
    for (const auto& path : paths) found.push_back({Ansi(path)});
  } else {
    const std::wstring name = Wide(user);
    BYTE* raw = nullptr;
    DWORD read = 0, total = 0;
    NET_API_STATUS status =
        Net().userGetGroups(nullptr, name.c_str(), 0, &raw, MAX_PREFERRED_LENGTH, &read, &total);
    NetBuffer guard(raw);
    // Unlike in the paged listings, ERROR_MORE_DATA is a failure here, because NetUserGetGroups
    // has no resume handle to continue with.
    if (status != NERR_Success) {
      LibraryLog("A system error has occurred: %ld\n", static_cast<long>(status));
      return NetFailed(env, status);
    }
    const auto* entries = reinterpret_cast<const GROUP_USERS_INFO_0*>(raw);
    for (DWORD i = 0; entries && i < read; ++i) found.push_back({Ansi(entries[i].grui0_name)});
  }
  groups.swap(found);
  return 1;
}

int AddUserToGroups(Env& env, const std::string& user, const std::vector<std::string>& groups) {
  if (env.domain()) {
    ComScope com;
    return DomainMembership(env, true, user, groups, "CN=Users");
  }
  return LocalMembership(env, true, user, groups);
}

int RemoveUserFromGroups(Env& env, const std::string& user,
                         const std::vector<std::string>& groups) {
  if (env.domain()) {
    ComScope com;
    return DomainMembership(env, false, user, groups, "CN=Users");
  }
  return LocalMembership(env, false, user, groups);
}

namespace {

// Built-in groups are local groups in either environment; a domain controller names its own
// users alone, any other machine qualifies them with the domain.
int BuiltinMembership(Env& env, bool add, const std::string& user,
                      const std::vector<std::string>& groups) {
  // A separate Env takes the errors of the controller check, so a server list that cannot be read
  // does not show up in the caller's env.error.
  Env probe;
  int controller = 0;
  const bool listed = IsDnCtrl(probe, controller) != 0;
  const std::string member = listed && controller ? user : Qualified(user);
  return LocalMembership(env, add, member, groups);
}

}  // namespace

int AddUserToBuiltinGroups(Env& env, const std::string& user,
                           const std::vector<std::string>& groups) {
  return BuiltinMembership(env, true, user, groups);
}

int RemoveUserFromBuiltinGroups(Env& env, const std::string& user,
                                const std::vector<std::string>& groups) {
  return BuiltinMembership(env, false, user, groups);
}

// ---- groups ----

int GetGroup(Env& env, const std::string& container, std::vector<ZNUserInfoA>& groups,
             int subtree) {
  if (env.domain()) {
    ComScope com;
    return SearchDirectory(env, container, L"(&(objectClass=group))", subtree, groups);
  }
  std::vector<ZNUserInfoA> found;
  DWORD_PTR resume = 0;
  const bool ok = EnumeratePages<LOCALGROUP_INFO_0>(
      env,
      [&](BYTE** raw, DWORD* read) {
        DWORD total = 0;
        return Net().groupEnum(nullptr, 0, raw, MAX_PREFERRED_LENGTH, read, &total, &resume);
      },
      [&](const LOCALGROUP_INFO_0& g) {
        found.push_back({Ansi(g.lgrpi0_name), g.lgrpi0_name ? GroupComment(g.lgrpi0_name) : ""});
      });
  if (!ok) return 0;
  groups.swap(found);
  return 1;
}

int AddGroup(Env& env, const std::vector<std::string>& groups) {
  if (env.domain()) {
    ComScope com;
    return AddObjects(env, "Group", groups, nullptr);
  }
  for (const auto& group : groups) {
    std::wstring name = Wide(group);
    LOCALGROUP_INFO_0 info{name.data()};
    NET_API_STATUS status =
        Net().groupAdd(L"\\\\.", 0, reinterpret_cast<BYTE*>(&info), nullptr);
    if (status != NERR_Success) {
      LibraryLog("NetLocalGroupAdd failed : %ld", static_cast<long>(status));
      return NetFailed(env, status);
    }
  }
  return 1;
}

int RemoveGroup(Env& env, const std::vector<std::string>& groups) {
  if (env.domain()) {
    ComScope com;
    return DeleteObjects(env, "Group", groups);
  }
  for (const auto& group : groups) {
    NET_API_STATUS status = Net().groupDel(nullptr, Wide(group).c_str());
    if (status != NERR_Success) {
      LibraryLog("NetLocalGroupDel failed : %ld", static_cast<long>(status));
      return NetFailed(env, status);
    }
  }
  return 1;
}

namespace {

// A group's members, added or removed: local groups take qualified names; a directory group
// takes user objects, and a user already in the group counts as added.
int GroupUsers(Env& env, bool add, const std::string& group, const std::vector<std::string>& users) {
  if (!env.domain()) {
    // LocalMembership takes one member and many groups. Here the roles are turned round, with one
    // call per user and a single group, and it has already set env.error when it returns 0.
    for (const auto& user : users)
      if (!LocalMembership(env, add, Qualified(user), {group})) return 0;
    return 1;
  }
  ComScope com;
  std::string dn;
  if (!DomainDnOf(env, dn)) return 0;
  const std::string path = ObjectPath(group, env.root, dn);
  std::unique_ptr<DirObject> object;
  HRESULT hr = BindAnsi(path, BindAs::Group, object);
  if (FAILED(hr) || !object) {
    LibraryLog(add ? "AddUserToGroupsEx => ADsGetObject failed : Path = %s"
                   : "RemoveGroupUsers => ADsGetObject Error : Path = %s",
               path.c_str());
    return DirFailed(env, hr);
  }
  for (const auto& user : users) {
    const std::wstring member = Wide(ObjectPath(user, env.root, dn));
    DWORD extended = 0;
    hr = add ? object->Add(member, extended) : object->Remove(member);
    // Only an add can pass with 1378, which Add reads from the extended error. If the first of two
    // users is already a member, that user is passed over and the second is still added; a failed
    // removal always stops the loop.
    if (FAILED(hr) && !(add && extended == kMemberInAlias)) {
      LibraryLog(add ? "AddUserToGroupsEx => pGroup->Add failed : Path = %s"
                     : "RemoveUserFromGroupsEx => pGroup->Remove : Path = %s",
                 path.c_str());
      return DirFailed(env, hr);
    }
  }
  return 1;
}

}  // namespace

int AddGroupUsers(Env& env, const std::string& group, const std::vector<std::string>& users) {
  return GroupUsers(env, true, group, users);
}

int RemoveGroupUsers(Env& env, const std::string& group, const std::vector<std::string>& users) {
  return GroupUsers(env, false, group, users);
}

// Directory members come back as ADs paths, local members as plain names.
int ShowGroupUsers(Env& env, const std::string& group, std::vector<std::string>& users) {
  std::vector<std::wstring> names;
  if (env.domain()) {
    ComScope com;
    std::string dn;
    if (!DomainDnOf(env, dn)) return 0;
    std::unique_ptr<DirObject> object;
    HRESULT hr = BindAnsi(ObjectPath(group, env.root, dn), BindAs::Group, object);
    if (FAILED(hr) || !object) return DirFailed(env, hr);
    if (FAILED(hr = object->Members(names))) {
      LibraryLog("EnumerateGroupMembers => EnumMembers failed");
      return DirFailed(env, hr);
    }
  } else if (!LocalGroupMembers(env, Wide(group), names)) {
    return 0;
  }
  std::vector<std::string> found;
  for (const auto& name : names) found.push_back(Ansi(name));
  users.swap(found);
  return 1;
}

int GetGroupUsersInfo(Env& env, const std::string& group, std::vector<ZNUserInfoA>& users) {
  std::vector<ZNUserInfoA> found;
  if (env.domain()) {
    ComScope com;
    std::string dn;
    if (!DomainDnOf(env, dn)) return 0;
    std::unique_ptr<DirObject> base;
    // Starts from the domain's root so that users in any container can be found. The group itself
    // is not bound; its membership is read from each user's memberOf values instead.
    HRESULT hr = BindAnsi("LDAP://" + dn, BindAs::Search, base);
    if (FAILED(hr) || !base) return DirFailed(env, hr);
    std::vector<SearchRow> rows;
    if (FAILED(hr = base->Search(L"(&(objectCategory=person)(objectClass=user))",
                                 {L"memberOf", L"ADsPath", L"Description"}, true, kPageSize,
                                 rows)))
      return DirFailed(env, hr);
    const std::string prefix = MemberOfPrefix(group);
    for (const auto& row : rows) {
      const auto* memberOf = row.Find(L"memberOf");
      if (!memberOf) continue;
      for (const auto& value : *memberOf) {
        // The comparison covers only the start of each memberOf value, so whatever follows the
        // prefix makes no difference to the match.
        if (StartsWithNoCase(Ansi(value), prefix)) {
          found.push_back({FirstValue(row, L"ADsPath"), FirstValue(row, L"Description")});
          // One match is enough; without the break, a user with two matching values would be
          // listed twice.
          break;
        }
      }
    }
    LibraryLog("GetGroupUserInfoEx item count = %d, %d\n", static_cast<int>(found.size()),
               static_cast<int>(found.size()));
  } else {
    std::vector<std::wstring> names;
    if (!LocalGroupMembers(env, Wide(group), names)) return 0;
    for (const auto& name : names) found.push_back({Ansi(name), UserComment(name.c_str())});
  }
  // After an empty result the caller's list has been emptied, while after a failed call it is
  // unchanged, although both return 0.
  users.swap(found);
  // The number of users found: none counts as a failure.
  return static_cast<int>(users.size());
}

// ---- directory objects ----

int GetUserLoginName(Env& env, const std::string& account, std::string& first,
                     std::string& second) {
  // Goes to the directory whatever env.domain() says.
  ComScope com;
  std::string dn;
  if (!DomainDnOf(env, dn)) return 0;
  std::unique_ptr<DirObject> object;
  HRESULT hr = BindAnsi(ObjectPath(account, env.root, dn), BindAs::Object, object);
  if (FAILED(hr) || !object) return DirFailed(env, hr);
  std::wstring sam, principal;
  if (FAILED(hr = object->Get(L"sAMAccountname", sam))) return DirFailed(env, hr);
  // An account with no principal name set fails here, before either output is written.
  if (FAILED(hr = object->Get(L"userPrincipalName", principal))) return DirFailed(env, hr);
  // Assigned only after both reads have succeeded, so a failed call never leaves one name new and
  // the other old.
  first = Ansi(sam);
  second = Ansi(principal);
  return 1;
}

int IsLDAPObjectExist(Env& env, const std::string& name, int isGroup) {
  ComScope com;
  std::string dn;
  if (!DomainDnOf(env, dn)) return 0;
  std::unique_ptr<DirObject> object;
  // The bind itself is the test: with isGroup set, an object that is no group fails when the group
  // interface is asked for. A 0 also covers other bind errors, such as a server that cannot be
  // reached, so env.error has to tell them apart.
  HRESULT hr = BindAnsi(ObjectPath(name, env.root, dn), isGroup ? BindAs::Group : BindAs::Object,
                        object);
  if (FAILED(hr) || !object) return DirFailed(env, hr);
  return 1;
}

// ---- domain controllers ----

int GetDnCtrl(Env& env, std::string& controller) {
  std::vector<std::pair<std::string, DWORD>> servers;
  if (!ServerList(env, servers)) {
    LibraryLog("ServerList failed");
    return 0;
  }
  for (const auto& [name, type] : servers) {
    // A type of 0x100B gives 0x8 under the mask 0x18 and is a controller; 0x1003 gives 0 and is
    // passed over. The first match in list order wins, whether primary or backup.
    if (type & kControllerTypes) {
      controller = name;
      return 1;
    }
  }
  LibraryLog("GetDnCtrl : assert invalid");
  // The listing itself succeeded and left no code, so this outcome sets its own.
  env.error = ERROR_NO_SUCH_DOMAIN;
  return 0;
}

// The return value tells whether the question could be answered, and `result` holds the answer. On
// a return of 0, `result` is not written, so callers must test the return first.
int IsDnCtrl(Env& env, int& result) {
  DWORD type = 0;
  if (!ThisComputer(env, "ServerList failed", type)) return 0;
  result = (type & kControllerTypes) ? 1 : 0;
  return 1;
}

int IsComputer(Env& env, int& result) {
  DWORD type = 0;
  if (!ThisComputer(env, "ServerList Failed", type)) return 0;
  // The opposite of IsDnCtrl for a listed machine. For one missing from the list both functions
  // return 0, so neither answer may be inferred from the other's failure.
  result = (type & kControllerTypes) ? 0 : 1;
  return 1;
}

}  // namespace znagent::accounts
