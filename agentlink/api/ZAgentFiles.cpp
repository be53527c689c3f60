// The file members of ZAgent. With a host set: the listing, existence test, icons and program
// directory are ordinary tasks; UploadFiles and FilesCopy send their request and then run the
// file stream on the same connection. With an empty host the work runs here (agentlink/files).
//
// UploadFiles waits for the agent's end record after its own: only then does it know that the
// agent wrote the files, so a refused or failed upload is not reported as a success.
// No member lets an exception out of the library: an allocation failure becomes error code 8.
#include <cstdio>
#include <memory>

#include "FileStream.h"
#include "LibraryLog.h"
#include "LocalFiles.h"
#include "TaskClient.h"
#include "ZAgent.h"
#include "ZAgentCall.h"
#include "ZTask.h"

namespace files = znagent::files;
using znagent::LibraryLog;

namespace {

template <class F>
int Guarded(ZAgent& agent, F f) {
  try {
    return f();
  } catch (...) {
    agent.SetErrorCode(ERROR_NOT_ENOUGH_MEMORY);
    return 0;
  }
}

bool HasHost(ZAgent& agent) {
  std::string host, port;
  agent.GetAgentSite(host, port);
  return !host.empty();
}

// Owned result of a task codec.
struct Block {
  znagent::OwnedBlock data;
  DWORD length = 0;
};

template <class Encoder>
bool Encode(Block& block, Encoder encoder) {
  unsigned char* data = nullptr;
  if (!encoder(&data, &block.length)) return false;
  block.data.reset(data);
  return true;
}

// A task whose answer is a result block; true when the agent answered status 0 and the result
// decoded. The code goes to the agent's error code.
bool RunTask(ZAgent& agent, DWORD id, const Block* block, void* out, SOCKET s = INVALID_SOCKET,
             const HTTP_FUN* hooks = nullptr) {
  DWORD code = 0;
  const bool sent = znagent::RunAgentTask(znagent::SiteOf(agent), id,
                                          block ? block->data.get() : nullptr,
                                          block ? block->length : 0, out, s, hooks, code);
  agent.SetErrorCode(code);
  return sent && code == 0;
}

// The request of a transfer task, sent on `s` (or a new connection); the TaskClient then owns
// the connection for the stream. False with the system's error in the agent's error code.
bool SendTransferRequest(ZAgent& agent, TaskClient& client, DWORD id,
                         const std::vector<std::string>& items, SOCKET s, const HTTP_FUN* hooks) {
  const znagent::AgentSite site = znagent::SiteOf(agent);
  Block block;
  client.SetSite(site.host, site.port);
  if (!client.SetTaskId(id) || !Encode(block, [&](unsigned char** p, DWORD* n) {
        return AccountTask::VecTStringToResult(items, p, n);
      }) || !client.AddRequest(block.data.get(), static_cast<int>(block.length))) {
    agent.SetErrorCode(ERROR_NOT_ENOUGH_MEMORY);
    return false;
  }
  if (!client.SendRequest(site.workEnv, site.root, s, hooks)) {
    agent.SetErrorCode(::GetLastError());
    return false;
  }
  return true;
}

std::string Decimal(long value) {
  char text[24];
  std::snprintf(text, sizeof text, "%ld", value);
  return text;
}

bool SameHost(const std::string& a, const std::string& b) {
  return ::_stricmp(a.c_str(), b.c_str()) == 0;
}

}  // namespace

int ZAgent::UploadFiles(std::string& source, std::string& target, int recursive,
                        unsigned int socket, HWND window, HTTP_FUN* hooks) {
  return Guarded(*this, [&] {
    if (!HasHost(*this)) {
      // LocalCopy's failures keep the code of a successful call, 0.
      const int ok = files::LocalCopy(source, target, recursive) == 0;
      SetErrorCode(0);
      return ok ? 1 : 0;
    }
    TaskClient client;
    const long handle = static_cast<long>(reinterpret_cast<INT_PTR>(window));
    if (!SendTransferRequest(*this, client, 45, {Decimal(handle)}, static_cast<SOCKET>(socket),
                             hooks))
      return 0;
    files::FileSender sender(client.GetSocket(), hooks);
    const int ok = sender.UploadTree(source, target, recursive);
    const DWORD code = sender.error();
    SetErrorCode(code);
    if (!sender.SendEnd(code) || !ok) {
      if (!GetErrorCode()) SetErrorCode(sender.error());
      return 0;
    }
    // The agent's end record says whether it wrote everything.
    files::FileReceiver answer(client.GetSocket(), hooks);
    const int written = answer.ReceiveFiles(files::TargetRule::EndOnly);
    SetErrorCode(answer.error());
    return written;
  });
}

int ZAgent::FilesCopy(std::string& source, std::string& target, int copyOnAgent, int recursive,
                      unsigned int socket, HTTP_FUN* hooks) {
  return Guarded(*this, [&] {
    if (!HasHost(*this)) {
      const int ok = files::LocalCopy(source, target, recursive) == 0;
      SetErrorCode(0);
      return ok ? 1 : 0;
    }
    std::string host, port, copySite;
    int copyPort = 0;
    GetAgentSite(host, port);
    GetFilesCopySite(copySite, copyPort);
    if (SameHost(copySite, host)) copySite.clear();
    TaskClient client;
    const std::vector<std::string> items = {copySite, Decimal(copyPort), source, target,
                                            recursive ? "1" : "0", copyOnAgent ? "1" : "0"};
    if (!SendTransferRequest(*this, client, 44, items, static_cast<SOCKET>(socket), hooks))
      return 0;
    // Files come to this side only when the agent sends its own; otherwise only its end record.
    const bool filesHere = copySite.empty() && !copyOnAgent;
    files::FileReceiver receiver(client.GetSocket(), hooks);
    const int ok = receiver.ReceiveFiles(
        filesHere ? files::TargetRule::Given : files::TargetRule::EndOnly, target);
    SetErrorCode(receiver.error());
    return ok;
  });
}

int ZAgent::DirList(const std::string& directory, std::vector<FileAttrA>& out) {
  return Guarded(*this, [&] {
    if (!HasHost(*this)) {
      const bool ok = files::DirList(directory, out);
      SetErrorCode(ok ? 0 : ::GetLastError());
      return ok ? 1 : 0;
    }
    Block block;
    if (!Encode(block, [&](unsigned char** p, DWORD* n) {
          return AccountTask::VecTStringToResult({directory}, p, n);
        })) {
      SetErrorCode(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    return RunTask(*this, 28, &block, &out) ? 1 : 0;
  });
}

int ZAgent::IsFileExist(std::vector<std::string>& paths, std::vector<ExistAttr>& out,
                        unsigned int socket, HTTP_FUN* hooks) {
  return Guarded(*this, [&] {
    if (!HasHost(*this)) {
      out = files::TestPaths(paths);
      SetErrorCode(0);
      return 1;
    }
    // An empty list has no request; nothing is sent.
    Block block;
    if (!Encode(block, [&](unsigned char** p, DWORD* n) {
          return AccountTask::VecTStringToResult(paths, p, n);
        })) {
      SetErrorCode(paths.empty() ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    return RunTask(*this, 29, &block, &out, static_cast<SOCKET>(socket), hooks) ? 1 : 0;
  });
}

int ZAgent::CreateIcons(std::vector<std::string>& programFiles,
                        std::vector<std::string>& iconFiles) {
  return Guarded(*this, [&] {
    if (programFiles.size() != iconFiles.size()) {
      LibraryLog("CreateIcons : vecExeFile.size != vecIconFile");
      return 0;
    }
    if (!HasHost(*this)) {
      for (std::size_t i = 0; i < programFiles.size(); ++i) {
        if (DWORD e = files::ExtractIcon(programFiles[i], iconFiles[i])) {
          SetErrorCode(e);
          return 0;
        }
      }
      SetErrorCode(0);
      return 1;
    }
    Block block;
    if (!Encode(block, [&](unsigned char** p, DWORD* n) {
          return AccountTask::VecTString2ToResult(programFiles, iconFiles, p, n);
        })) {
      SetErrorCode(programFiles.empty() ? ERROR_INVALID_PARAMETER : ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    // On entry the paths asked for (only those may be written), on return those written.
    return RunTask(*this, 30, &block, &iconFiles) ? 1 : 0;
  });
}

int ZAgent::GetImageDirectory(std::string& directory) {
  return Guarded(*this, [&] {
    if (!HasHost(*this)) {
      directory = files::ProgramDirectory();
      SetErrorCode(0);
      return 1;
    }
    std::vector<std::string> answer;
    if (!RunTask(*this, 31, nullptr, &answer)) return 0;
    directory = answer.empty() ? std::string() : answer[0];
    return 1;
  });
}
