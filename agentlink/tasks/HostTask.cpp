// Host handler. Carried out here: the file tasks (listing 28, existence 29, icons 30, program
// directory 31, and the two transfers 44 and 45, which run their file stream on the request's
// connection and produce no result block); task 38 does nothing and produces no result. The
// host facts, the directory object test and the service tasks run the same work as in-process.
#include <cstdlib>
#include <memory>
#include <new>
#include <vector>

#include "AccountWork.h"
#include "FileStream.h"
#include "LibraryLog.h"
#include "SystemWork.h"
#include "LocalFiles.h"
#include "TaskClient.h"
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

namespace files = znagent::files;

// Items of the stored request; a task whose items may be absent gets an empty list.
bool RequestStrings(const unsigned char* items, DWORD size, std::vector<std::string>& out) {
  out.clear();
  return size == 0 || AccountTask::Data2VecTString(items, size, out);
}

// Icons into temporary files of this agent, sent back as (icon path asked for, content). Each
// pair gets its own temporary file, so two requests for the same icon name cannot mix, and
// nothing of the caller's names reaches the agent's own paths.
int CreateIconsForCaller(const std::vector<std::string>& programs,
                         const std::vector<std::string>& icons, unsigned char** result,
                         DWORD* length) {
  char temp[MAX_PATH];
  DWORD n = ::GetEnvironmentVariableA("TEMP", temp, sizeof temp);
  if (n == 0 || n >= sizeof temp) return 0;
  std::vector<std::string> made, targets;
  for (std::size_t i = 0; i < programs.size() && i < icons.size(); ++i) {
    char path[MAX_PATH];
    if (!::GetTempFileNameA(temp, "zni", 0, path)) break;
    made.push_back(path);
    if (files::ExtractIcon(programs[i], path) != 0) break;
    targets.push_back(icons[i]);
  }
  // Only the icons made by this request; a failed one ends the list as in-process.
  std::vector<std::string> sent(made.begin(),
                                made.begin() + static_cast<std::ptrdiff_t>(targets.size()));
  int ok = sent.empty() ? 0 : HostTask::Files2Result(sent, targets, result, length);
  for (const auto& path : made) ::DeleteFileA(path.c_str());
  return ok;
}

// Task 45: the caller's stream, then our end record with the outcome.
int ReceiveUpload(HostTask& task, SOCKET s, bool itemsOk, const unsigned char* items,
                  DWORD size) {
  std::vector<std::string> args;
  HWND window = nullptr;
  if (itemsOk && RequestStrings(items, size, args) && !args.empty())
    window = reinterpret_cast<HWND>(static_cast<INT_PTR>(std::atoi(args[0].c_str())));

  // The caller named no target: the stream's first record does.
  files::FileReceiver receiver(s, nullptr);
  int ok = receiver.ReceiveFiles(files::TargetRule::FirstRecord);
  task.SetErrorCode(receiver.error());
  files::FileSender sender(s, nullptr);
  sender.SendEnd(task.GetErrorCode());
  if (window) ::PostMessageA(window, WM_COMMAND, 0x800F, 0);
  return ok;
}

// Task 44: the caller receives our files, or only our end record when the files go from a
// second agent to this host or are copied on this host.
int FilesCopyOnAgent(HostTask& task, SOCKET s, bool itemsOk, const unsigned char* items,
                     DWORD size) {
  std::vector<std::string> args;
  files::FileSender toCaller(s, nullptr);
  if (!itemsOk || !RequestStrings(items, size, args) || args.size() < 6) {
    task.SetErrorCode(ERROR_INVALID_DATA);
    toCaller.SendEnd(task.GetErrorCode());
    return 0;
  }
  const std::string& site = args[0];
  const std::string& source = args[2];
  const std::string& target = args[3];
  const int recursive = std::atoi(args[4].c_str());
  const int copyOnAgent = std::atoi(args[5].c_str());

  int ok = 0;
  DWORD code = 0;
  if (!site.empty()) {
    // From a second agent: its files land here under their target names.
    TaskClient second;
    second.SetSite(site, args[1]);
    std::vector<std::string> request = {"", "0", source, target, args[4], "0"};
    unsigned char* block = nullptr;
    DWORD blockLength = 0;
    if (second.SetTaskId(44) && AccountTask::VecTStringToResult(request, &block, &blockLength)) {
      std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(block, ZTask::FreeResult);
      second.AddRequest(block, static_cast<int>(blockLength));
    }
    if (!second.SendRequest(0, std::string(), INVALID_SOCKET, nullptr)) {
      code = ::GetLastError() ? ::GetLastError() : ERROR_CONNECTION_REFUSED;
    } else {
      files::FileReceiver receiver(second.GetSocket(), nullptr);
      ok = receiver.ReceiveFiles(files::TargetRule::Given, target);
      code = receiver.error();
    }
  } else if (copyOnAgent) {
    code = files::LocalCopy(source, target, recursive);
    ok = code == 0;
  } else {
    ok = toCaller.UploadTree(source, target, recursive);
    code = toCaller.error();
  }
  task.SetErrorCode(code);
  toCaller.SendEnd(code);
  return ok;
}

}  // namespace

int HostTask::DoTask(unsigned char** result, DWORD* length) {
  if (!znagent::DoTaskArgsOk(result, length)) return 0;
  try {
    const unsigned char* items = nullptr;
    DWORD size = 0;
    switch (m_dwTaskId) {
      case 28: {
        std::vector<std::string> pattern;
        if (!RequestItems(items, size, false) || !RequestStrings(items, size, pattern))
          return 0;
        std::vector<FileAttrA> listing;
        files::DirList(pattern.empty() ? std::string() : pattern[0], listing);
        // An empty listing has no result block.
        return listing.empty() ? 0 : VecFileAttr2Result(listing, result, length);
      }
      case 29: {
        std::vector<std::string> paths;
        if (!RequestItems(items, size, true) || !AccountTask::Data2VecTString(items, size, paths))
          return 0;
        return ExistAttr2Result(files::TestPaths(paths), result, length);
      }
      case 30: {
        std::vector<std::string> programs, icons;
        if (!RequestItems(items, size, true) ||
            !AccountTask::Data2VecTString2(items, size, programs, icons))
          return 0;
        return CreateIconsForCaller(programs, icons, result, length);
      }
      case 31:
        return AccountTask::VecTStringToResult({files::ProgramDirectory()}, result, length);
      case 34: {
        std::string name;
        if (!znagent::ReadHostName(name)) {
          m_dwErrorCode = ::GetLastError();
          return 0;
        }
        return AccountTask::VecTStringToResult({name}, result, length);
      }
      case 35: {
        int code = 0;
        znagent::ReadHostVersion(code);
        return AccountTask::VecTStringToResult({std::to_string(code)}, result, length);
      }
      case 38:
        return 0;
      case 39: {
        // Directory objects are always looked up in the domain.
        std::vector<std::string> args;
        int ok = 0;
        if (RequestItems(items, size, true) && RequestStrings(items, size, args) &&
            args.size() == 2) {
          znagent::accounts::Env env = znagent::accounts::EnvFor(1);
          ok = znagent::accounts::IsLDAPObjectExist(env, args[0], std::atoi(args[1].c_str()));
          m_dwErrorCode = ok ? 0 : env.error;
        }
        return AccountTask::Ack2Result(ok, result, length);
      }
      case 46: {
        std::vector<std::string> args;
        std::string account;
        DWORD error = 0;
        if (!RequestItems(items, size, true) || !RequestStrings(items, size, args) || args.empty())
          return 0;
        const bool ok = znagent::ReadServiceAccount(args[0], account, error);
        m_dwErrorCode = error;
        // Nothing when the configuration cannot be read.
        return ok ? AccountTask::VecTStringToResult({account}, result, length) : 0;
      }
      case 47: {
        std::vector<std::string> args;
        int ok = 0;
        if (RequestItems(items, size, true) && RequestStrings(items, size, args) &&
            args.size() >= 3) {
          DWORD error = 0;
          ok = znagent::ChangeServiceAccount(args[0], args[1], args[2], error) ? 1 : 0;
          m_dwErrorCode = error;
        }
        return AccountTask::Ack2Result(ok, result, length);
      }
      case 44: {
        const bool itemsOk = RequestItems(items, size, true);
        return FilesCopyOnAgent(*this, m_pRequest ? m_pRequest->s : INVALID_SOCKET, itemsOk,
                                items, size);
      }
      case 45: {
        const bool itemsOk = RequestItems(items, size, false);
        return ReceiveUpload(*this, m_pRequest ? m_pRequest->s : INVALID_SOCKET, itemsOk, items,
                             size);
      }
      default:
        return NotAvailable();
    }
  } catch (const std::bad_alloc&) {
    m_dwErrorCode = ERROR_NOT_ENOUGH_MEMORY;
    return 0;
  }
}

