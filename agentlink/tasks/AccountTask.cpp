// Account and group handlers. Their work (Part of the later account executors) is not carried
// out yet: such tasks answer ERR_TASK_NOT_AVAILABLE. The rename and privilege ids are answered
// with Ack 1 and do nothing, and a task without a result block is answered with an Ack of its
// success value.
#include <new>
#include <vector>

#include "LibraryLog.h"
#include "TaskCodec.h"
#include "ZTask.h"

namespace pl = zncore::payload;
using znagent::EmitBlock;

// ---- codecs ----

int AccountTask::VecTStringToResult(const std::vector<std::string>& vec, unsigned char** result,
                                    DWORD* length) {
  return EmitBlock(result, length,
                   [&](pl::Block& b, std::uint32_t& n) { return pl::VecTStringToResult(vec, b, n); });
}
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
int AccountTask::Data2VecTString3(const unsigned char* data, DWORD length,
                                  std::vector<std::string>& vec1, std::vector<std::string>& vec2,
                                  std::vector<std::string>& vec3) {
  return znagent::NoThrow([&] { return pl::Data2VecTString3(data, length, vec1, vec2, vec3); });
}
int AccountTask::StrVecToResult(const std::string& name, const std::vector<std::string>& vec,
                                unsigned char** result, DWORD* length) {
  return EmitBlock(result, length, [&](pl::Block& b, std::uint32_t& n) {
    return pl::StrVecToResult(name, vec, b, n);
  });
}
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
  switch (id) {
    case 4: case 11: case 12: case 13: case 17: case 21: case 22: case 23:
      return true;
    default:
      return false;
  }
}

}  // namespace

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
        users.clear();
        std::vector<std::string> texts;
        int ok = AccountTask::Data2VecTString(data, length, texts);
        for (std::size_t i = 0; i + 1 < texts.size(); i += 2)
          users.push_back({texts[i], texts[i + 1]});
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
    m_dwErrorCode = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
}

int AccountTask::DoTask(unsigned char** result, DWORD* length) {
  if (!znagent::DoTaskArgsOk(result, length)) return 0;
  int ok = IsNoOp(m_dwTaskId) ? 1 : NotAvailable();
  return Ack2Result(ok, result, length) ? ok : 0;
}

int GroupTask::DoTask(unsigned char** result, DWORD* length) {
  if (!znagent::DoTaskArgsOk(result, length)) return 0;
  int ok = IsNoOp(m_dwTaskId) ? 1 : NotAvailable();
  return AccountTask::Ack2Result(ok, result, length) ? ok : 0;
}
