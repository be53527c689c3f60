// Account and group handlers: the agent side runs the same account work as a ZAgent without a
// site. The rename and privilege ids are answered with Ack 1 and do nothing, and a task without
// a result block (a failed one, or one whose request does not decode) is answered with an Ack
// of its success value.
#include <cstdlib>
#include <new>
#include <vector>

#include "AccountWork.h"
#include "LibraryLog.h"
#include "TaskCodec.h"
#include "ZTask.h"

namespace pl = zncore::payload;
using znagent::EmitBlock;

// ---- codecs ----

int AccountTask::VecTStringToResult(const std::vector<std::string>& vec, unsigned char** result,
                                    DWORD* length) {
  // The lambda fills a Block and its 32-bit length, and EmitBlock hands them out as the raw
  // pointer and DWORD of the task interface. The block then belongs to the caller; HostTask.cpp,
  // for example, releases one with ZTask::FreeResult. The other encoders here follow the same
  // pattern.
  return EmitBlock(result, length,
                   [&](pl::Block& b, std::uint32_t& n) { return pl::VecTStringToResult(vec, b, n); });
}
// Serves both directions: DoTask reads request items with it, and Result2Struct reads string
// results such as that of task 37. A change to the format therefore touches both ends.
int AccountTask::Data2VecTString(const unsigned char* data, DWORD length,
                                 std::vector<std::string>& vec) {
  return znagent::NoThrow([&] { return pl::Data2VecTString(data, length, vec); });
}
int AccountTask::VecTString2ToResult(const std::vector<std::string>& vec1,
                                     const std::vector<std::string>& vec2,
                                     unsigned char** result, DWORD* length) {
  return EmitBlock(result, length, [&](pl::Block& b, std::uint32_t& n) {
    return pl::VecTString2ToResult(vec1, vec2, b, n);
  });
}
// Fills two lists from one block. The add-user task 2 reads its request this way, and so does icon
// task 30 in HostTask.cpp, with programs first and icons second.
int AccountTask::Data2VecTString2(const unsigned char* data, DWORD length,
                                  std::vector<std::string>& vec1, std::vector<std::string>& vec2) {
  return znagent::NoThrow([&] { return pl::Data2VecTString2(data, length, vec1, vec2); });
}
int AccountTask::VecTString3ToResult(const std::vector<std::string>& vec1,
                                     const std::vector<std::string>& vec2,
                                     const std::vector<std::string>& vec3,
                                     unsigned char** result, DWORD* length) {
  return EmitBlock(result, length, [&](pl::Block& b, std::uint32_t& n) {
    return pl::VecTString3ToResult(vec1, vec2, vec3, b, n);
  });
}
// Three lists from one block, the request form of the password task 5; the order of vec1, vec2 and
// vec3 is the order ChangePasswd receives them in.
int AccountTask::Data2VecTString3(const unsigned char* data, DWORD length,
                                  std::vector<std::string>& vec1, std::vector<std::string>& vec2,
                                  std::vector<std::string>& vec3) {
  return znagent::NoThrow([&] { return pl::Data2VecTString3(data, length, vec1, vec2, vec3); });
}
// One name followed by a list of strings, the form that Data2GroupUser takes apart again.
int AccountTask::StrVecToResult(const std::string& name, const std::vector<std::string>& vec,
                                unsigned char** result, DWORD* length) {
  return EmitBlock(result, length, [&](pl::Block& b, std::uint32_t& n) {
    return pl::StrVecToResult(name, vec, b, n);
  });
}
// Reads the request of the membership tasks 7 to 10, 18 and 19. The name is the user and the list
// its groups, or, for 18 and 19, the name is the group and the list its users.
int AccountTask::Data2GroupUser(const unsigned char* data, DWORD length, std::string& name,
                                std::vector<std::string>& vec) {
  return znagent::NoThrow([&] { return pl::Data2GroupUser(data, length, name, vec); });
}
int AccountTask::Privilege2Result(const std::vector<ZPrivilege*>& list, unsigned char** result,
                                  DWORD* length) {
  return EmitBlock(result, length,
                   [&](pl::Block& b, std::uint32_t& n) { return pl::Privilege2Result(list, b, n); });
}
int AccountTask::Data2Privilege(const unsigned char* data, DWORD length, std::string& name,
                                std::vector<std::string>& list) {
  return znagent::NoThrow([&] { return pl::Data2Privilege(data, length, name, list); });
}
int AccountTask::Result2Privilege(const unsigned char* data, DWORD length,
                                  std::vector<ZPrivilege*>& out) {
  return znagent::NoThrow([&] { return pl::Result2Privilege(data, length, out); });
}
// The Ack carries a single int. The host and session handlers use this encoder too, so its format
// is common to all tasks that answer with a plain success value.
int AccountTask::Ack2Result(int value, unsigned char** result, DWORD* length) {
  return EmitBlock(result, length,
                   [&](pl::Block& b, std::uint32_t& n) { return pl::Ack2Result(value, b, n); });
}
int AccountTask::Result2Ack(const unsigned char* data, DWORD length, int& value) {
  return znagent::NoThrow([&] { return pl::Result2Ack(data, length, value); });
}
int AccountTask::VecUser2Result(const std::vector<ZNUserInfoA>& users, unsigned char** result,
                                DWORD* length) {
  return EmitBlock(result, length,
                   [&](pl::Block& b, std::uint32_t& n) { return pl::VecUser2Result(users, b, n); });
}
// Decodes the user list of task 1, and also that of group task 42, which GroupTask::Result2Struct
// passes on to it.
int AccountTask::Data2VecUser(const unsigned char* data, DWORD length,
                              std::vector<ZNUserInfoA>& users) {
  return znagent::NoThrow([&] { return pl::Data2VecUser(data, length, users); });
}
int AccountTask::VecUserGroup2Result(const std::vector<ZNUserGroupA>& groups,
                                     unsigned char** result, DWORD* length) {
  return EmitBlock(result, length, [&](pl::Block& b, std::uint32_t& n) {
    return pl::VecUserGroup2Result(groups, b, n);
  });
}
int AccountTask::Data2VecUserGroup(const unsigned char* data, DWORD length,
                                   std::vector<ZNUserGroupA>& groups) {
  return znagent::NoThrow([&] { return pl::Data2VecUserGroup(data, length, groups); });
}

// ---- handlers ----

namespace {

// Ids that are answered with Ack 1 and change nothing (rename, privileges).
bool IsNoOp(DWORD id) {
  // DoTask asks this before it reads the request, and DoAccountTask asks again before it does any
  // work. An id listed here thus gets its Ack even when its items could not be read. An id added
  // here must not also expect a case in RunAccountTask, which it would never reach.
  switch (id) {
    case 4: case 11: case 12: case 13: case 17: case 21: case 22: case 23:
      return true;
    default:
      return false;
  }
}

}  // namespace

// Turns a result block back into the caller's structure. The task id alone decides what `out` is
// cast to, so the caller must pass the type that belongs to the id: for task 1 a vector of
// ZNUserInfoA, for task 37 a vector of strings, for an Ack task an int. Nothing here can detect a
// wrong pointer type.
int AccountTask::Result2Struct(const unsigned char* data, DWORD length, void* out) {
  if (!znagent::ResultArgsOk(data, length, out)) return 0;
  try {
    switch (m_dwTaskId) {
      case 1:
        return Data2VecUser(data, length, *static_cast<std::vector<ZNUserInfoA>*>(out));
      case 6:
        return Data2VecUserGroup(data, length, *static_cast<std::vector<ZNUserGroupA>*>(out));
      case 37:
        return Data2VecTString(data, length, *static_cast<std::vector<std::string>*>(out));
      default:
        return Result2Ack(data, length, *static_cast<int*>(out));
    }
  } catch (const std::bad_alloc&) {
    m_dwErrorCode = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
}

int GroupTask::Result2Struct(const unsigned char* data, DWORD length, void* out) {
  if (!znagent::ResultArgsOk(data, length, out)) return 0;
  try {
    switch (m_dwTaskId) {
      case 14: {
        // Name, description pairs; an odd last string is dropped.
        auto& users = *static_cast<std::vector<ZNUserInfoA>*>(out);
        // The pairs are appended below, so the list is emptied first to keep a reused vector from
        // mixing old and new groups.
        users.clear();
        std::vector<std::string> texts;
        int ok = AccountTask::Data2VecTString(data, length, texts);
        // Testing i + 1 covers both the odd and the empty case. With five strings the loop runs
        // for i = 0 and 2 and gives two entries; with none, 1 < 0 fails at once, where size() - 1
        // would wrap around.
        for (std::size_t i = 0; i + 1 < texts.size(); i += 2)
          users.push_back({texts[i], texts[i + 1]});
        // The decoder's status is returned unchanged, whatever number of pairs was built from the
        // texts.
        return ok;
      }
      case 20:
        return AccountTask::Data2VecTString(data, length,
                                            *static_cast<std::vector<std::string>*>(out));
      case 42:
        return AccountTask::Data2VecUser(data, length, *static_cast<std::vector<ZNUserInfoA>*>(out));
      default:
        return AccountTask::Result2Ack(data, length, *static_cast<int*>(out));
    }
  } catch (const std::bad_alloc&) {
    // The copy into name and description pairs allocates outside NoThrow, so running out of memory
    // there ends up here.
    m_dwErrorCode = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
}

namespace {

namespace accounts = znagent::accounts;

// The request's string items; a task whose items may be absent gets an empty list.
bool Strings(const unsigned char* items, DWORD size, std::vector<std::string>& out) {
  // With size 0 the decoder is not called and `out` is left as it was, which is why callers pass a
  // fresh vector. A block that is present but does not decode gives false.
  return size == 0 || AccountTask::Data2VecTString(items, size, out);
}

// Runs one account or group task; a produced result block is `*result`, otherwise the
// returned success value becomes an Ack.
int RunAccountTask(DWORD id, accounts::Env& env, const unsigned char* items, DWORD size,
                   bool itemsOk, unsigned char** result, DWORD* length, bool& produced) {
  // Set to true only after an encoder has succeeded. While it is false, DoAccountTask builds an
  // Ack in the same `result`, so a case that fills the block must report it here or the block
  // would be overwritten.
  produced = false;
  if (!itemsOk) return 0;
  std::vector<std::string> a, b, c;
  switch (id) {
    case 1:
    case 14: {
      // Both the name and the subtree flag are required; the size test comes before a[1] is read.
      if (!Strings(items, size, a) || a.size() < 2) return 0;
      std::vector<ZNUserInfoA> found;
      // The flag travels as text, and atoi gives 0 for text that is not a number.
      const int subtree = std::atoi(a[1].c_str());
      if (!(id == 1 ? accounts::GetUser(env, a[0], found, subtree)
                    : accounts::GetGroup(env, a[0], found, subtree)))
        return 0;
      if (id == 1) {
        produced = AccountTask::VecUser2Result(found, result, length) != 0;
      } else {
        // Groups travel as name, description pairs.
        for (const auto& g : found) {
          // Name first, then description: GroupTask::Result2Struct rebuilds the entries by
          // position, so both sides must keep this order.
          b.push_back(g.name);
          b.push_back(g.description);
        }
        produced = AccountTask::VecTStringToResult(b, result, length) != 0;
      }
      return produced ? 1 : 0;
    }
    case 2:
      // The && stops before AddUser when the request does not decode, so no account is touched on
      // a malformed request. An empty request also goes to the decoder here, unlike in the tasks
      // that use Strings.
      return AccountTask::Data2VecTString2(items, size, a, b) && accounts::AddUser(env, a, b);
    case 3:
      return Strings(items, size, a) && accounts::DeleteUser(env, a);
    case 5:
      return AccountTask::Data2VecTString3(items, size, a, b, c) &&
             accounts::ChangePasswd(env, a, b, c);
    case 6: {
      if (!Strings(items, size, a)) return 0;
      std::vector<ZNUserGroupA> groups;
      // The name is optional: without one, GetUserGroup is called with an empty string instead of
      // the task failing.
      if (!accounts::GetUserGroup(env, a.empty() ? std::string() : a[0], groups)) return 0;
      produced = AccountTask::VecUserGroup2Result(groups, result, length) != 0;
      return produced ? 1 : 0;
    }
    // These six ids share one request form, so it is decoded once and the inner switch only picks
    // the operation.
    case 7: case 8: case 9: case 10: case 18: case 19: {
      std::string name;
      if (!AccountTask::Data2GroupUser(items, size, name, a)) return 0;
      switch (id) {
        case 7: return accounts::AddUserToGroups(env, name, a);
        case 8: return accounts::AddUserToBuiltinGroups(env, name, a);
        case 9: return accounts::RemoveUserFromBuiltinGroups(env, name, a);
        case 10: return accounts::RemoveUserFromGroups(env, name, a);
        case 18: return accounts::AddGroupUsers(env, name, a);
        // Only 19 can arrive here, because the outer case labels admit no other id. A new id added
        // to those labels needs its own case, or it would remove users from a group.
        default: return accounts::RemoveGroupUsers(env, name, a);
      }
    }
    case 15:
      return Strings(items, size, a) && accounts::AddGroup(env, a);
    case 16:
      return Strings(items, size, a) && accounts::RemoveGroup(env, a);
    case 20: {
      if (!Strings(items, size, a) || a.empty()) return 0;
      if (!accounts::ShowGroupUsers(env, a[0], b)) return 0;
      produced = AccountTask::VecTStringToResult(b, result, length) != 0;
      return produced ? 1 : 0;
    }
    case 37: {
      if (!Strings(items, size, a) || a.empty()) return 0;
      std::string first, second;
      if (!accounts::GetUserLoginName(env, a[0], first, second)) return 0;
      // Both strings go out in this order as a plain string list, which AccountTask::Result2Struct
      // returns for task 37 without naming them.
      produced = AccountTask::VecTStringToResult({first, second}, result, length) != 0;
      return produced ? 1 : 0;
    }
    case 42: {
      if (!Strings(items, size, a) || a.empty()) return 0;
      std::vector<ZNUserInfoA> users;
      if (!accounts::GetGroupUsersInfo(env, a[0], users)) return 0;
      // Same block format as task 1, so GroupTask::Result2Struct reads it with
      // AccountTask::Data2VecUser.
      produced = AccountTask::VecUser2Result(users, result, length) != 0;
      return produced ? 1 : 0;
    }
    default:
      return 0;
  }
}

}  // namespace

namespace {

// DoTask of both classes: the no-op ids, the work, and an Ack when no block was produced.
int DoAccountTask(DWORD id, int workEnv, bool itemsOk, const unsigned char* items, DWORD size,
                  unsigned char** result, DWORD* length, DWORD& error) {
  try {
    if (IsNoOp(id)) return AccountTask::Ack2Result(1, result, length);
    accounts::Env env = accounts::EnvFor(workEnv);
    bool produced = false;
    const int ok = RunAccountTask(id, env, items, size, itemsOk, result, length, produced);
    // A success clears the error even if the work left a code in env; a failure passes on the code
    // that env holds.
    error = ok ? 0 : env.error;
    if (produced) return ok;
    // A return of 0 does not mean that there is no block: a failed task still leaves an Ack of 0
    // in `result`. The return value is 1 only if the work succeeded and its Ack could be built.
    return AccountTask::Ack2Result(ok, result, length) ? ok : 0;
  } catch (const std::bad_alloc&) {
    // Memory ran out, so no Ack is attempted; the caller gets 0 and the error code only.
    error = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
}

}  // namespace

int AccountTask::DoTask(unsigned char** result, DWORD* length) {
  if (!znagent::DoTaskArgsOk(result, length)) return 0;
  const unsigned char* items = nullptr;
  DWORD size = 0;
  // An unreadable request does not end the task here. The failure travels on as itemsOk, so that
  // RunAccountTask returns 0 and the caller still receives an Ack.
  const bool itemsOk = IsNoOp(m_dwTaskId) || RequestItems(items, size, false);
  return DoAccountTask(m_dwTaskId, m_nWorkEnv, itemsOk, items, size, result, length,
                       m_dwErrorCode);
}

int GroupTask::DoTask(unsigned char** result, DWORD* length) {
  if (!znagent::DoTaskArgsOk(result, length)) return 0;
  const unsigned char* items = nullptr;
  DWORD size = 0;
  // Same steps as AccountTask::DoTask. Both classes share one id range in RunAccountTask, so an id
  // must keep the same meaning in both.
  const bool itemsOk = IsNoOp(m_dwTaskId) || RequestItems(items, size, false);
  return DoAccountTask(m_dwTaskId, m_nWorkEnv, itemsOk, items, size, result, length,
                       m_dwErrorCode);
}
