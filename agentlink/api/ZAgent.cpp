// ZAgent: settings, error texts, and every operation except the file members (ZAgentFiles.cpp).
// With a host set an operation is one task over the agent: encode, send, decode, keep the code.
// With an empty host the work runs here, on the same functions the agent runs in DoTask.
// No member lets an exception out of the library: an allocation failure becomes error code 8.
#include "ZAgent.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "AccountWork.h"
#include "AgentLinkApi.h"
#include "NotAvailable.h"
#include "SessionTable.h"
#include "SystemWork.h"
#include "TaskClient.h"
#include "ZAgentCall.h"
#include "ZTask.h"
#include "win/handles/handles.h"

namespace znagent {

// Lets an owning pointer give its block back through ZTask::FreeResult, so the holders of encoded
// requests need no cleanup on their error paths.
void BlockDeleter::operator()(unsigned char* p) const { ZTask::FreeResult(p); }

// Collects host, port, work environment and root by value. RunAgentTask works on this copy, so a
// caller can change one field for a single task without touching the agent.
AgentSite SiteOf(ZAgent& agent) {
  AgentSite site;
  agent.GetAgentSite(site.host, site.port);
  site.workEnv = agent.GetWorkEnv();
  agent.GetLDAPRootSite(site.root);
  return site;
}

bool RunAgentTask(const AgentSite& site, DWORD id, const unsigned char* block, DWORD blockLength,
                  void* out, SOCKET s, const HTTP_FUN* hooks, DWORD& code) {
  // The steps depend on each other: site, task id and request block must be in place before
  // SendRequest, and the result is read from the same client afterwards. Any exception on the way
  // ends here as a memory error.
  try {
    TaskClient client;
    client.SetSite(site.host, site.port);
    if (!client.SetTaskId(id) ||
        (block && !client.AddRequest(block, static_cast<int>(blockLength)))) {
      code = ERROR_NOT_ENOUGH_MEMORY;
      return false;
    }
    if (!client.SendRequest(site.workEnv, site.root, s, hooks)) {
      // Read directly after the failed send, before the client's destructor runs and can disturb
      // the last-error value.
      code = ::GetLastError();
      return false;
    }
    // True means that the request went out, not that the task succeeded: `code` may still be
    // non-zero. Callers have to look at both, as Outcome::ok does.
    code = client.GetTaskResult(out, hooks);
    return true;
  } catch (...) {
    code = ERROR_NOT_ENOUGH_MEMORY;
    return false;
  }
}

DWORD NotAvailableHere(const char* operation) {
  DWORD code = ReportNotAvailable(operation);
  ::SetLastError(code);
  // The code is handed over twice, as the result and as the last-error value, for callers that
  // read either one.
  return code;
}

}  // namespace znagent

namespace {

using znagent::OwnedBlock;

// Splits the error codes in two: Windows keeps bit 29 clear in its own codes, so GetErrorMessage
// asks the system for texts only when the bit is not set.
constexpr DWORD kBit29 = 0x20000000;

// An encoded request; empty when the encoder failed (it has logged why), and then the task
// goes out without a block, as for the tasks that carry none.
struct Request {
  // Null exactly when Encode got no data or was not used; RunAgentTask then skips AddRequest.
  OwnedBlock block;
  DWORD length = 0;
};

template <class Encoder>
Request Encode(Encoder encoder) {
  unsigned char* data = nullptr;
  DWORD length = 0;
  Request request;
  if (encoder(&data, &length)) {
    // From here the block belongs to the request and is freed with it, after the task has run. The
    // length is stored beside it because the block may hold binary data.
    request.block.reset(data);
    request.length = length;
  }
  return request;
}

Request Strings(const std::vector<std::string>& items) {
  return Encode(
      [&](unsigned char** p, DWORD* n) { return AccountTask::VecTStringToResult(items, p, n); });
}

Request NameAndList(const std::string& name, const std::vector<std::string>& list) {
  return Encode(
      [&](unsigned char** p, DWORD* n) { return AccountTask::StrVecToResult(name, list, p, n); });
}

// Any non-zero value travels as "1", so a flag of 5 reaches the agent as 1, while the in-process
// functions get the 5 itself.
const char* Flag(int value) { return value ? "1" : "0"; }

std::string Number(long value) {
  // Room for a 64-bit number too: the longest, with its sign, takes 20 characters and the
  // terminating zero.
  char text[24];
  std::snprintf(text, sizeof text, "%ld", value);
  return text;
}

// Keeps "not sent" apart from "answered with an error". Most callers need only ok(), but
// SessionCount returns a different number for each of the two.
struct Outcome {
  bool sent = false;
  DWORD code = 0;
  bool ok() const { return sent && code == 0; }
};

// One task for `agent`; the code (or the send failure's system error) becomes its error code.
Outcome Run(ZAgent& agent, DWORD id, const Request& request, void* out, SOCKET s = INVALID_SOCKET,
            const HTTP_FUN* hooks = nullptr, const int* workEnv = nullptr) {
  znagent::AgentSite site = znagent::SiteOf(agent);
  // The override applies to this task alone: `site` is a copy, so the agent's own work environment
  // stays as set.
  if (workEnv) site.workEnv = *workEnv;
  Outcome outcome;
  outcome.sent = znagent::RunAgentTask(site, id, request.block.get(), request.length, out, s, hooks,
                                       outcome.code);
  // Stored on success as well, so a code of 0 clears what an earlier operation left behind.
  agent.SetErrorCode(outcome.code);
  return outcome;
}

// For the tasks answered with an Ack: status 0 and a non-zero value.
int RunAck(ZAgent& agent, DWORD id, const Request& request, const int* workEnv = nullptr) {
  int ack = 0;
  // `&&` binds tighter than `?:`, so 1 needs a sent task, code 0 and a non-zero answer. When the
  // agent answers 0 with status 0, the result is 0 and the error code is 0 too.
  return Run(agent, id, request, &ack, INVALID_SOCKET, nullptr, workEnv).ok() && ack ? 1 : 0;
}

template <class F>
int Guarded(DWORD& error, int failed, F f) {
  // Runs `f` as a barrier for exceptions. Whatever is thrown, not just a failed allocation, is
  // recorded as out of memory, and `failed` becomes the result. On a normal return `error` is left
  // to `f`.
  try {
    return f();
  } catch (...) {
    error = ERROR_NOT_ENOUGH_MEMORY;
    return failed;
  }
}

// The in-process result: 1, or 0 with the system's last-error value as the error code.
int InProcess(DWORD& error, bool ok) {
  // `ok` is computed before the call, so the last-error value is read after the work has finished.
  // Nothing that could change that value may be put between the two.
  error = ok ? 0 : ::GetLastError();
  return ok ? 1 : 0;
}

namespace accounts = znagent::accounts;

// Account and group work on this machine: a result of 0 leaves the work's code.
template <class F>
int Locally(int workEnv, DWORD& error, F work) {
  // EnvFor supplies the library-wide root, not the one stored in the agent.
  // ZAgent::SetLDAPRootSite sets both for this reason.
  accounts::Env env = accounts::EnvFor(workEnv);
  const int result = work(env);
  error = result ? 0 : env.error;
  return result;
}

// Keeps at most size - 1 characters, zero-filled.
void StoreTruncated(char* field, std::size_t size, const std::string& text) {
  std::memset(field, 0, size);
  // Counts up to the first zero byte, so text behind an embedded zero is dropped. With a field of
  // 16 and a text of 20 characters, 15 are copied and the last byte stays zero, which keeps the
  // field terminated.
  std::size_t n = std::strlen(text.c_str());
  std::memcpy(field, text.c_str(), n < size - 1 ? n : size - 1);
}

std::string SystemText(DWORD code) {
  char* buffer = nullptr;
  DWORD n = ::FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, 0, reinterpret_cast<char*>(&buffer), 0, nullptr);
  // Takes over the buffer before the string is built, so it is freed even when that allocation
  // throws. A null buffer, as after a failed lookup, is covered as well.
  znwin::unique_hlocal owner(buffer);
  return n && buffer ? std::string(buffer, n) : std::string();
}

}  // namespace

// ---- object and settings ----

ZAgent::ZAgent() : m_nWorkEnv(0), m_dwErrorCode(0), m_nFilesCopyPort(0) {
  std::memset(m_szHost, 0, sizeof m_szHost);
  std::memset(m_szPort, 0, sizeof m_szPort);
}

// Delegates to the default constructor first, which zeroes the error code, the copy port and both
// character fields; only then are the given values stored.
ZAgent::ZAgent(int workEnv, const std::string& host, const std::string& port) : ZAgent() {
  m_nWorkEnv = workEnv;
  SetAgentSite(host, port);
}

ZAgent::ZAgent(const ZAgent& other)
    : m_nWorkEnv(other.m_nWorkEnv),
      m_dwErrorCode(other.m_dwErrorCode),
      m_nFilesCopyPort(other.m_nFilesCopyPort) {
  std::memcpy(m_szHost, other.m_szHost, sizeof m_szHost);
  std::memcpy(m_szPort, other.m_szPort, sizeof m_szPort);
  // The strings are assigned in the body rather than in the initializer list, because an exception
  // from the list could not be swallowed: a constructor's function-level handler rethrows.
  try {
    m_strRootSite = other.m_strRootSite;
    m_strFilesCopySite = other.m_strFilesCopySite;
  } catch (...) {
    // A copy must not throw out of the library: the strings stay empty instead.
    m_dwErrorCode = ERROR_NOT_ENOUGH_MEMORY;
  }
}

ZAgent& ZAgent::operator=(const ZAgent& other) {
  if (this == &other) return *this;
  try {
    // Everything that can throw happens on these local copies. After that come only swaps and
    // plain copies, so the assignment either takes over the whole object or changes nothing but
    // the error code.
    std::string root = other.m_strRootSite, copySite = other.m_strFilesCopySite;
    m_strRootSite.swap(root);
    m_strFilesCopySite.swap(copySite);
  } catch (...) {
    m_dwErrorCode = ERROR_NOT_ENOUGH_MEMORY;
    return *this;
  }
  std::memcpy(m_szHost, other.m_szHost, sizeof m_szHost);
  std::memcpy(m_szPort, other.m_szPort, sizeof m_szPort);
  m_nWorkEnv = other.m_nWorkEnv;
  m_dwErrorCode = other.m_dwErrorCode;
  m_nFilesCopyPort = other.m_nFilesCopyPort;
  return *this;
}

ZAgent::~ZAgent() = default;

// An empty host is a valid setting and switches the operations to in-process work. Texts too long
// for their fields are cut without notice, and the result is still 1.
int ZAgent::SetAgentSite(const std::string& host, const std::string& port) {
  StoreTruncated(m_szHost, sizeof m_szHost, host);
  StoreTruncated(m_szPort, sizeof m_szPort, port);
  return 1;
}

int ZAgent::GetAgentSite(std::string& host, std::string& port) {
  try {
    host = m_szHost;
    port = m_szPort;
  } catch (...) {
    return 0;
  }
  return 1;
}

int ZAgent::SetWorkEnv(int value, int* old) {
  // The old value is saved before it is overwritten; callers that do not need it pass null.
  if (old) *old = m_nWorkEnv;
  m_nWorkEnv = value;
  return 1;
}

int ZAgent::GetWorkEnv() { return m_nWorkEnv; }

// The root is stored twice: the agent's own copy travels with its remote tasks, and the
// library-wide one serves in-process work. Setting it on one agent therefore also changes the root
// that other agents use in-process. If the first copy fails, the shared root is not touched.
int ZAgent::SetLDAPRootSite(std::string& root) {
  try {
    m_strRootSite = root;
  } catch (...) {
    m_dwErrorCode = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
  ::SetLDAPRootSite(root);
  return 1;
}

// Being const, it cannot record an error code; a failed copy shows only in the result 0.
int ZAgent::GetLDAPRootSite(std::string& root) const {
  try {
    root = m_strRootSite;
  } catch (...) {
    return 0;
  }
  return 1;
}

int ZAgent::SetFilesCopySite(std::string& host, int port) {
  try {
    m_strFilesCopySite = host;
  } catch (...) {
    m_dwErrorCode = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
  // Set after the host, so a failed string copy leaves the old host and the old port together.
  m_nFilesCopyPort = port;
  return 1;
}

int ZAgent::GetFilesCopySite(std::string& host, int& port) const {
  try {
    host = m_strFilesCopySite;
  } catch (...) {
    return 0;
  }
  port = m_nFilesCopyPort;
  return 1;
}

DWORD ZAgent::GetErrorCode() { return m_dwErrorCode; }

DWORD ZAgent::SetErrorCode(DWORD code) {
  DWORD old = m_dwErrorCode;
  m_dwErrorCode = code;
  return old;
}

// The result is 1 on every path, even when running out of memory leaves `text` unchanged, so it
// cannot be used to detect a failure.
int ZAgent::GetErrorMessage(std::string& text) {
  try {
    const DWORD code = m_dwErrorCode;
    if (!(code & kBit29)) {
      text = SystemText(code);
      // The system has no text for some codes; an empty text would read as no error.
      if (text.empty()) text = "Unknow Error.";
      return 1;
    }
    // Codes with bit 29 set are the library's own. One that is not listed gets the same text as a
    // code the system does not know.
    switch (code) {
      case ERR_INVALID_PARAMETER:
        text = "Invalid Parameter.";
        break;
      case ERR_INVALID_SETTING:
        text = "Invalid Setting.";
        break;
      case ERR_NET_RECEIVE_DATA:
        text = "Net Receive Data Error.";
        break;
      case ERR_NET_RECEIVE_DATA_LEN:
        text = "Net Receive Data Len Error.";
        break;
      default:
        text = "Unknow Error.";
        break;
    }
  } catch (...) {
    // Out of memory: the text stays as it was.
  }
  return 1;
}

// The `::` selects the free function; without it the member would call itself.
ZTask* ZAgent::CreateZTask(DWORD id) { return ::CreateZTask(id); }

int ZAgent::IsDnCtrl(int& result) {
  // A local error is used so that the agent's stored code stays as it was; a failure is passed on
  // through the last-error value instead. The host is not consulted: the question is about this
  // machine, in work environment 0.
  DWORD error = 0;
  const int ok = Guarded(error, 0, [&] {
    return Locally(0, error, [&](accounts::Env& env) { return accounts::IsDnCtrl(env, result); });
  });
  if (!ok) ::SetLastError(error);
  return ok;
}

int ZAgent::IsComputer(int& result) {
  // Follows IsDnCtrl: the agent's stored code is left alone and a failure goes to the last-error
  // value.
  DWORD error = 0;
  const int ok = Guarded(error, 0, [&] {
    return Locally(0, error, [&](accounts::Env& env) { return accounts::IsComputer(env, result); });
  });
  if (!ok) ::SetLastError(error);
  return ok;
}

// ---- accounts and groups ----

int ZAgent::GetUser(std::string& container, std::vector<ZNUserInfoA>& users, int subtree) {
  return Guarded(m_dwErrorCode, 0, [&] {
    if (!m_szHost[0])
      return Locally(m_nWorkEnv, m_dwErrorCode, [&](accounts::Env& env) {
        return accounts::GetUser(env, container, users, subtree);
      });
    // `out` is an untyped pointer, so the task id and the variable's type must fit each other:
    // task 1 fills a list of user records. Changing one without the other still compiles.
    return Run(*this, 1, Strings({container, Flag(subtree)}), &users).ok() ? 1 : 0;
  });
}

int ZAgent::AddUser(std::vector<std::string>& userNames, std::vector<std::string>& userPasswds) {
  return Guarded(m_dwErrorCode, 0, [&] {
    if (!m_szHost[0])
      return Locally(m_nWorkEnv, m_dwErrorCode, [&](accounts::Env& env) {
        return accounts::AddUser(env, userNames, userPasswds);
      });
    // Both lists go into one block. The task is answered with an Ack, so a sent request alone does
    // not count as success.
    return RunAck(*this, 2, Encode([&](unsigned char** p, DWORD* n) {
      return AccountTask::VecTString2ToResult(userNames, userPasswds, p, n);
    }));
  });
}

int ZAgent::DeleteUser(std::vector<std::string>& userNames) {
  return Guarded(m_dwErrorCode, 0, [&] {
    if (!m_szHost[0])
      return Locally(m_nWorkEnv, m_dwErrorCode, [&](accounts::Env& env) {
        return accounts::DeleteUser(env, userNames);
      });
    return RunAck(*this, 3, Strings(userNames));
  });
}

int ZAgent::ChangePasswd(std::vector<std::string>& userNames, std::vector<std::string>& oldPasswds,
                         std::vector<std::string>& newPasswds) {
  return Guarded(m_dwErrorCode, 0, [&] {
    if (!m_szHost[0])
      return Locally(m_nWorkEnv, m_dwErrorCode, [&](accounts::Env& env) {
        return accounts::ChangePasswd(env, userNames, oldPasswds, newPasswds);
      });
    // Names, old passwords and new passwords share one block, in this order.
    return RunAck(*this, 5, Encode([&](unsigned char** p, DWORD* n) {
      return AccountTask::VecTString3ToResult(userNames, oldPasswds, newPasswds, p, n);
    }));
  });
}

int ZAgent::GetUserGroup(const std::string& user, std::vector<ZNUserGroupA>& groups) {
  return Guarded(m_dwErrorCode, 0, [&] {
    if (!m_szHost[0])
      return Locally(m_nWorkEnv, m_dwErrorCode, [&](accounts::Env& env) {
        return accounts::GetUserGroup(env, user, groups);
      });
    // Without a user name the request carries no block.
    std::vector<std::string> items;
    if (!user.empty()) items.push_back(user);
    // An empty Request has a null block and length 0, which makes the task go out without data.
    Request request = items.empty() ? Request{} : Strings(items);
    return Run(*this, 6, request, &groups).ok() ? 1 : 0;
  });
}

namespace {

// The membership operations: user and groups, or group and users, by task id.
int Membership(accounts::Env& env, DWORD id, const std::string& name,
               const std::vector<std::string>& list) {
  // For ids 7 to 10 `name` is a user and `list` holds groups; for 18 and 19 it is the other way
  // round. The numbers are the same ones UserGroups sends to an agent, so one id picks the
  // operation on both ways. Any other id returns 0 and leaves `env.error` as it was.
  switch (id) {
    case 7: return accounts::AddUserToGroups(env, name, list);
    case 8: return accounts::AddUserToBuiltinGroups(env, name, list);
    case 9: return accounts::RemoveUserFromBuiltinGroups(env, name, list);
    case 10: return accounts::RemoveUserFromGroups(env, name, list);
    case 18: return accounts::AddGroupUsers(env, name, list);
    case 19: return accounts::RemoveGroupUsers(env, name, list);
    default: return 0;
  }
}

int UserGroups(ZAgent& agent, DWORD& error, DWORD id, const std::string& user,
               std::vector<std::string>& groups, bool inProcess) {
  // `error` is the agent's own code, passed by reference because this is not a member. In-process
  // work writes it through Locally, a remote task through SetErrorCode in Run.
  return Guarded(error, 0, [&] {
    if (inProcess)
      return Locally(agent.GetWorkEnv(), error,
                     [&](accounts::Env& env) { return Membership(env, id, user, groups); });
    return RunAck(agent, id, NameAndList(user, groups));
  });
}

}  // namespace

int ZAgent::AddUserToGroups(const std::string& user, std::vector<std::string>& groups) {
  return UserGroups(*this, m_dwErrorCode, 7, user, groups, !m_szHost[0]);
}

int ZAgent::AddUserToBuiltinGroups(const std::string& user, std::vector<std::string>& groups) {
  return UserGroups(*this, m_dwErrorCode, 8, user, groups, !m_szHost[0]);
}

int ZAgent::RemoveUserFromBuiltinGroups(const std::string& user, std::vector<std::string>& groups) {
  return UserGroups(*this, m_dwErrorCode, 9, user, groups,
                    !m_szHost[0]);
}

int ZAgent::RemoveUserFromGroups(const std::string& user, std::vector<std::string>& groups) {
  return UserGroups(*this, m_dwErrorCode, 10, user, groups, !m_szHost[0]);
}

int ZAgent::GetGroup(std::string& container, std::vector<ZNUserInfoA>& groups, int subtree) {
  return Guarded(m_dwErrorCode, 0, [&] {
    if (!m_szHost[0])
      return Locally(m_nWorkEnv, m_dwErrorCode, [&](accounts::Env& env) {
        return accounts::GetGroup(env, container, groups, subtree);
      });
    return Run(*this, 14, Strings({container, Flag(subtree)}), &groups).ok() ? 1 : 0;
  });
}

int ZAgent::AddGroup(std::vector<std::string>& groups) {
  return Guarded(m_dwErrorCode, 0, [&] {
    if (!m_szHost[0])
      return Locally(m_nWorkEnv, m_dwErrorCode, [&](accounts::Env& env) {
        return accounts::AddGroup(env, groups);
      });
    return RunAck(*this, 15, Strings(groups));
  });
}

int ZAgent::RemoveGroup(std::vector<std::string>& groups) {
  return Guarded(m_dwErrorCode, 0, [&] {
    if (!m_szHost[0])
      return Locally(m_nWorkEnv, m_dwErrorCode, [&](accounts::Env& env) {
        return accounts::RemoveGroup(env, groups);
      });
    return RunAck(*this, 16, Strings(groups));
  });
}

int ZAgent::AddGroupUsers(const std::string& group, std::vector<std::string>& users) {
  // The roles are swapped against the user members: here the single name is the group and the list
  // holds users.
  return UserGroups(*this, m_dwErrorCode, 18, group, users, !m_szHost[0]);
}

int ZAgent::RemoveGroupUsers(const std::string& group, std::vector<std::string>& users) {
  return UserGroups(*this, m_dwErrorCode, 19, group, users, !m_szHost[0]);
}

int ZAgent::ShowGroupUsers(const std::string& group, std::vector<std::string>& users) {
  return Guarded(m_dwErrorCode, 0, [&] {
    if (!m_szHost[0])
      return Locally(m_nWorkEnv, m_dwErrorCode, [&](accounts::Env& env) {
        return accounts::ShowGroupUsers(env, group, users);
      });
    return Run(*this, 20, Strings({group}), &users).ok() ? 1 : 0;
  });
}

int ZAgent::GetGroupUsersInfo(const std::string& group, std::vector<ZNUserInfoA>& users) {
  return Guarded(m_dwErrorCode, 0, [&] {
    if (!m_szHost[0])
      return Locally(m_nWorkEnv, m_dwErrorCode, [&](accounts::Env& env) {
        return accounts::GetGroupUsersInfo(env, group, users);
      });
    return Run(*this, 42, Strings({group}), &users).ok() ? 1 : 0;
  });
}

int ZAgent::GetUserLoginName(const std::string& account, std::string& first, std::string& second) {
  return Guarded(m_dwErrorCode, 0, [&] {
    if (!m_szHost[0])
      return Locally(m_nWorkEnv, m_dwErrorCode, [&](accounts::Env& env) {
        return accounts::GetUserLoginName(env, account, first, second);
      });
    std::vector<std::string> names;
    // Exactly two strings are needed. With any other count the result is 0 while the error code
    // stays 0, and `first` and `second` are not changed.
    if (!Run(*this, 37, Strings({account}), &names).ok() || names.size() != 2) return 0;
    first = names[0];
    second = names[1];
    return 1;
  });
}

int ZAgent::IsLDAPObjectExist(const std::string& name, int isGroup) {
  return Guarded(m_dwErrorCode, 0, [&] {
    // Passes work environment 1 instead of the agent's setting, matching the override of the
    // remote task below.
    if (!m_szHost[0])
      return Locally(1, m_dwErrorCode, [&](accounts::Env& env) {
        return accounts::IsLDAPObjectExist(env, name, isGroup);
      });
    // Directory objects are always looked up in the domain.
    const int domain = 1;
    // The pointer to a local is fine here, since Run copies the value before the task starts.
    return RunAck(*this, 39, Strings({name, Flag(isGroup)}), &domain);
  });
}

int ZAgent::GetDnCtrl(std::string& controller) {
  // No test for a host: this runs in-process even when one is set. Unlike IsDnCtrl it uses the
  // agent's work environment and keeps the failure in the agent's error code.
  const int ok = Guarded(m_dwErrorCode, 0, [&] {
    return Locally(m_nWorkEnv, m_dwErrorCode,
                   [&](accounts::Env& env) { return accounts::GetDnCtrl(env, controller); });
  });
  // The wide class reads the failure from the system's last-error value.
  if (!ok) ::SetLastError(m_dwErrorCode);
  return ok;
}

// ---- sessions, settings, printers, host ----

int ZAgent::EnableSSO(int enable) {
  return Guarded(m_dwErrorCode, 0, [&] {
    if (!m_szHost[0]) return InProcess(m_dwErrorCode, znagent::WriteSsoFlag("SSOEnabled", enable));
    // Gives the answer a place to go, but its value is not looked at: unlike with RunAck, a sent
    // task with code 0 is enough for 1.
    int ack = 0;
    return Run(*this, 40, Strings({Flag(enable)}), &ack).ok() ? 1 : 0;
  });
}

int ZAgent::EnableZ3SSO(int enable) {
  return Guarded(m_dwErrorCode, 0, [&] {
    if (!m_szHost[0]) return InProcess(m_dwErrorCode, znagent::WriteSsoFlag("Z3SSOEnabled", enable));
    // Received but not evaluated, as in EnableSSO; the result rests on the task's code.
    int ack = 0;
    return Run(*this, 41, Strings({Flag(enable)}), &ack).ok() ? 1 : 0;
  });
}

namespace {

// The count; -1 for an agent that answered with an error, 0 when it was not reached.
int SessionCount(ZAgent& agent, DWORD& error, DWORD id, bool inProcess) {
  return Guarded(error, 0, [&] {
    if (inProcess) {
      // Id 24 counts the platform's sessions and 25 counts them all, so the id serves as the
      // switch for in-process work too.
      const int count = znagent::CountSessions(id == 24);
      // The last-error value can be 0 even after a failed enumeration. The general failure code
      // then takes its place, so a count of -1 does not come with an error code that reads as
      // success.
      error = count < 0 ? (::GetLastError() ? ::GetLastError() : ERROR_GEN_FAILURE) : 0;
      return count;
    }
    int count = 0;
    Outcome outcome = Run(agent, id, Request{}, &count);
    if (!outcome.sent) return 0;
    // An answer of 3 with code 0 gives 3, and code 5 gives -1. A request that was not sent has
    // already returned 0, so the caller needs the error code to tell it from a real count of none.
    return outcome.code == 0 ? count : -1;
  });
}

}  // namespace

int ZAgent::GetSessionCounts() {
  return SessionCount(*this, m_dwErrorCode, 24, !m_szHost[0]);
}

int ZAgent::GetSessionCountsAll() {
  return SessionCount(*this, m_dwErrorCode, 25, !m_szHost[0]);
}

int ZAgent::GetSessionInfo(std::vector<ZNSessionA>& sessions) {
  return Guarded(m_dwErrorCode, 0, [&] {
    if (!m_szHost[0]) return InProcess(m_dwErrorCode, znagent::ListSessions(sessions));
    return Run(*this, 26, Request{}, &sessions).ok() ? 1 : 0;
  });
}

int ZAgent::SessionLogoff(int sessionId, int logoff) {
  return Guarded(m_dwErrorCode, 0, [&] {
    if (!m_szHost[0]) return InProcess(m_dwErrorCode, znagent::EndSession(sessionId, logoff));
    int ack = 0;
    // The arguments travel as text: session 3 with a logoff of 1 is sent as "3" and "1".
    return Run(*this, 36, Strings({Number(sessionId), Flag(logoff)}), &ack).ok() ? 1 : 0;
  });
}

int ZAgent::BroadcastMessage(std::string& title, std::string& message) {
  return Guarded(m_dwErrorCode, 0, [&] {
    if (!m_szHost[0]) {
      znagent::BroadcastToSessions(title, message);
      // BroadcastToSessions has no result, so in-process the outcome is 1 with code 0, whether or
      // not a session was there to get the message.
      m_dwErrorCode = 0;
      return 1;
    }
    int ack = 0;
    return Run(*this, 43, Strings({title, message}), &ack).ok() ? 1 : 0;
  });
}

int ZAgent::GetSysSetting(long type, long* value) {
  return Guarded(m_dwErrorCode, 0, [&] {
    if (!m_szHost[0]) return InProcess(m_dwErrorCode, znagent::ReadSysSetting(type, value));
    std::vector<std::string> answer;
    if (!Run(*this, 32, Strings({Number(type)}), &answer).ok()) return 0;
    // The agent's success flag, then the value.
    if (answer.size() != 2) return 1;
    // An answer of "1", "15" stores 15 and returns 1. The value is stored whatever the flag says,
    // so the result has to be checked before using it; a null pointer only skips the storing.
    if (value) *value = std::atol(answer[1].c_str());
    return std::atoi(answer[0].c_str());
  });
}

int ZAgent::SetSysSetting(long type, long value) {
  return Guarded(m_dwErrorCode, 0, [&] {
    if (!m_szHost[0]) return InProcess(m_dwErrorCode, znagent::WriteSysSetting(type, value));
    std::vector<std::string> answer;
    if (!Run(*this, 33, Strings({Number(type), Number(value)}), &answer).ok()) return 0;
    // A single string is the agent's own success flag: "0" gives 0 although the error code is 0.
    // With any other count the task's code alone decides, and the result is 1.
    return answer.size() == 1 ? std::atoi(answer[0].c_str()) : 1;
  });
}

int ZAgent::GetPrinterInfo(std::vector<ZNPrinterA>& printers) {
  return Guarded(m_dwErrorCode, 0, [&] {
    if (!m_szHost[0]) return InProcess(m_dwErrorCode, znagent::ListPrinters(printers));
    return Run(*this, 27, Request{}, &printers).ok() ? 1 : 0;
  });
}

namespace {

// Tasks answered with a string list whose first string is the value asked for.
int FirstString(ZAgent& agent, DWORD id, const Request& request, std::string& value) {
  std::vector<std::string> answer;
  if (!Run(agent, id, request, &answer).ok()) return 0;
  // An empty list leaves `value` as it was and still counts as success.
  if (!answer.empty()) value = answer[0];
  return 1;
}

}  // namespace

int ZAgent::GetHostName(std::string& hostName) {
  return Guarded(m_dwErrorCode, 0, [&] {
    if (!m_szHost[0]) return InProcess(m_dwErrorCode, znagent::ReadHostName(hostName));
    return FirstString(*this, 34, Request{}, hostName);
  });
}

int ZAgent::GetHostVersion(int& code) {
  return Guarded(m_dwErrorCode, 0, [&] {
    if (!m_szHost[0]) return InProcess(m_dwErrorCode, znagent::ReadHostVersion(code));
    std::string text;
    if (!FirstString(*this, 35, Request{}, text)) return 0;
    // The version travels as decimal text; text that does not begin with a number gives 0.
    code = std::atoi(text.c_str());
    return 1;
  });
}

int ZAgent::IsProcess32(std::string& name, int& result) {
  // Not carried out in-process: nothing changes.
  if (!m_szHost[0]) return 0;
  return Guarded(m_dwErrorCode, 0, [&] {
    std::vector<std::string> answer;
    if (!Run(*this, 38, Strings({name}), &answer).ok()) return 0;
    // `result` is written only from an answer of exactly one string; otherwise it keeps the
    // caller's value, though 1 is returned.
    if (answer.size() == 1) result = std::atoi(answer[0].c_str());
    return 1;
  });
}

int ZAgent::GetServiceUserName(std::string& service, std::string& account) {
  return Guarded(m_dwErrorCode, 0, [&] {
    if (!m_szHost[0]) {
      // The function gets the agent's error code by reference and reports through it, so
      // InProcess, which would overwrite it from the last-error value, is not used here.
      const bool ok = znagent::ReadServiceAccount(service, account, m_dwErrorCode);
      return ok ? 1 : 0;
    }
    return FirstString(*this, 46, Strings({service}), account);
  });
}

int ZAgent::ChangeServiceUserPasswd(std::string& service, std::string& account,
                                    std::string& password) {
  return Guarded(m_dwErrorCode, 0, [&] {
    if (!m_szHost[0]) {
      // Reports its error through the reference too, as in GetServiceUserName.
      const bool ok = znagent::ChangeServiceAccount(service, account, password, m_dwErrorCode);
      return ok ? 1 : 0;
    }
    int ack = 0;
    return Run(*this, 47, Strings({service, account, password}), &ack).ok() ? 1 : 0;
  });
}

// ---- not implemented ----

int ZAgent::AddUserPrivilege(const std::string&, std::vector<ZPrivilege*>&) { return 0; }
int ZAgent::RemoveUserPrivilege(const std::string&, std::vector<ZPrivilege*>&) { return 0; }
int ZAgent::ShowUserPrivilege(const std::string&, std::vector<ZPrivilege*>&) { return 0; }
int ZAgent::AddGroupPrivlege(const std::string&, std::vector<ZPrivilege*>&) { return 0; }
int ZAgent::RemoveGroupPrivlege(const std::string&, std::vector<ZPrivilege*>&) { return 0; }
int ZAgent::ShowGroupPrivilege(const std::string&, std::vector<ZPrivilege*>&) { return 0; }
int ZAgent::RenameUser(std::vector<std::string>&, std::vector<std::string>&) { return 0; }
int ZAgent::RenameGroup(std::vector<std::string>&, std::vector<std::string>&) { return 0; }
