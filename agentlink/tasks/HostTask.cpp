// Host handler. Carried out here: the existence test (29) and the program directory (31);
// task 38 does nothing and produces no result. The file work (28, 30, 44, 45) and the host
// facts, directory and service tasks are not carried out yet and answer ERR_TASK_NOT_AVAILABLE.
#include <new>
#include <vector>

#include "LibraryLog.h"
#include "TaskCodec.h"
#include "ZTask.h"

namespace pl = zncore::payload;
using znagent::EmitBlock;

int HostTask::VecFileAttr2Result(const std::vector<FileAttrA>& files, unsigned char** result,
                                 DWORD* length) {
  return EmitBlock(result, length, [&](pl::Block& b, std::uint32_t& n) {
    return pl::VecFileAttr2Result(files, b, n);
  });
}
int HostTask::Result2FileAttr(const unsigned char* data, DWORD length,
                              std::vector<FileAttrA>& files) {
  return znagent::NoThrow([&] { return pl::Result2FileAttr(data, length, files); });
}
int HostTask::ExistAttr2Result(const std::vector<ExistAttr>& attrs, unsigned char** result,
                               DWORD* length) {
  return EmitBlock(result, length, [&](pl::Block& b, std::uint32_t& n) {
    return pl::ExistAttr2Result(attrs, b, n);
  });
}
int HostTask::Result2ExistAttr(const unsigned char* data, DWORD length,
                               std::vector<ExistAttr>& attrs) {
  return znagent::NoThrow([&] { return pl::Result2ExistAttr(data, length, attrs); });
}
int HostTask::Files2Result(const std::vector<std::string>& files,
                           const std::vector<std::string>& targets, unsigned char** result,
                           DWORD* length) {
  return EmitBlock(result, length, [&](pl::Block& b, std::uint32_t& n) {
    return pl::Files2Result(files, targets, b, n);
  });
}
int HostTask::Result2Files(const unsigned char* data, DWORD length,
                           std::vector<std::string>& names,
                           const std::vector<std::string>* expected) {
  return znagent::NoThrow([&] { return pl::Result2Files(data, length, names, expected); });
}

int HostTask::Result2Struct(const unsigned char* data, DWORD length, void* out) {
  if (!znagent::ResultArgsOk(data, length, out)) return 0;
  try {
    switch (m_dwTaskId) {
      case 28:
        return Result2FileAttr(data, length, *static_cast<std::vector<FileAttrA>*>(out));
      case 29:
        return Result2ExistAttr(data, length, *static_cast<std::vector<ExistAttr>*>(out));
      case 30: {
        // Only the icon paths the caller asked for may be written.
        auto& names = *static_cast<std::vector<std::string>*>(out);
        const std::vector<std::string> asked = names;
        return Result2Files(data, length, names, &asked);
      }
      case 39:
      case 47:
        return AccountTask::Result2Ack(data, length, *static_cast<int*>(out));
      case 44:
      case 45:
        // These answer with a file stream, never with a result block.
        znagent::LibraryLog("Result2Struct : Parameter Error");
        return 0;
      default:
        return AccountTask::Data2VecTString(data, length,
                                            *static_cast<std::vector<std::string>*>(out));
    }
  } catch (const std::bad_alloc&) {
    m_dwErrorCode = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
}

namespace {

std::vector<ExistAttr> TestPaths(const std::vector<std::string>& paths) {
  std::vector<ExistAttr> out;
  for (const auto& path : paths) {
    DWORD attrs = ::GetFileAttributesA(path.c_str());
    if (attrs == INVALID_FILE_ATTRIBUTES)
      out.push_back({0, 0});
    else
      out.push_back({1, (attrs & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0});
  }
  return out;
}

// The running program's path up to and including its last backslash.
std::string ProgramDirectory() {
  std::string path(MAX_PATH, '\0');
  for (;;) {
    DWORD n = ::GetModuleFileNameA(nullptr, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return {};
    if (n < path.size()) {
      path.resize(n);
      break;
    }
    path.resize(path.size() * 2);
  }
  return path.substr(0, path.find_last_of('\\') + 1);
}

}  // namespace

int HostTask::DoTask(unsigned char** result, DWORD* length) {
  if (!znagent::DoTaskArgsOk(result, length)) return 0;
  try {
    switch (m_dwTaskId) {
      case 29: {
        const unsigned char* items;
        DWORD size;
        std::vector<std::string> paths;
        if (!RequestItems(items, size, true) || !AccountTask::Data2VecTString(items, size, paths))
          return 0;
        return ExistAttr2Result(TestPaths(paths), result, length);
      }
      case 31:
        return AccountTask::VecTStringToResult({ProgramDirectory()}, result, length);
      case 38:
        return 0;
      default:
        return NotAvailable();
    }
  } catch (const std::bad_alloc&) {
    m_dwErrorCode = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
}
