// agentd: the agent side of the task protocol, for tests and demos. One task per connection:
// read the request header and block, create the handler (CreateZTask), give it the header's
// work environment (SetWorkEnv) and the library the header's root (SetLDAPRootSite), hand it
// the request with the connection's socket (SetRequest), run DoTask, write the status and the
// result block. The file tasks (44, 45) run their stream on the connection inside DoTask.
//
//   agentd --port N | --port 0 --port-file F  [--bind ADDR] [--stop-event NAME]
//          [--ready-event NAME] [--stop-on-stdin-close] [--report-ms N]
//
// --report-ms prints the process's figures every N ms ("agentd: resources|handles:..|gdi:..|
// user:..|private:..|connections:N", the connection threads alive), for the soak.
//
// Threads: the main thread accepts and waits for the stop event (set by a named event, Ctrl+C
// or, when asked, the end of standard input); each connection runs on its own thread, which
// owns its socket. At stop the listener closes, open connections are shut down, and every
// connection thread is joined.
//
// Answers beyond the protocol's contract: a request that does not parse gets status
// ERROR_INVALID_DATA, an unknown task id ERROR_NOT_SUPPORTED; a task that recorded an error
// code gets that code as its status; a success without a result block gets L = 0.
#include "win/handles/handles.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "win/procfigures/process_figures.h"
#include "AgentLinkApi.h"
#include "ZTask.h"
#include "agentproto/task_frame.h"

namespace ap = zncore::agentproto;

namespace {

constexpr DWORD kConnectionTimeoutMs = 30000;

znwin::unique_handle g_stop;

BOOL WINAPI OnConsoleCtrl(DWORD) {
  ::SetEvent(g_stop.get());
  return TRUE;
}

// DoTask reads the library-wide root that SetLDAPRootSite sets: the pair must not interleave
// with another connection's.
std::mutex g_rootTaskLock;

struct Options {
  int port = -1;
  std::string portFile;
  std::string bind = "127.0.0.1";
  std::string stopEvent;
  std::string readyEvent;
  bool stopOnStdinClose = false;
  int reportMs = 0;
};

std::atomic<int> g_liveConnections{0};

bool ParseOptions(int argc, char** argv, Options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    bool hasValue = i + 1 < argc;
    if (a == "--stop-on-stdin-close") {
      o.stopOnStdinClose = true;
    } else if (a == "--port" && hasValue) {
      o.port = std::atoi(argv[++i]);
    } else if (a == "--report-ms" && hasValue) {
      o.reportMs = std::atoi(argv[++i]);
    } else if (a == "--port-file" && hasValue) {
      o.portFile = argv[++i];
    } else if (a == "--bind" && hasValue) {
      o.bind = argv[++i];
    } else if (a == "--stop-event" && hasValue) {
      o.stopEvent = argv[++i];
    } else if (a == "--ready-event" && hasValue) {
      o.readyEvent = argv[++i];
    } else {
      return false;
    }
  }
  return o.port >= 0 && o.port <= 65535;
}

bool SendAll(SOCKET s, const unsigned char* data, std::size_t length) {
  while (length) {
    int n = ::send(s, reinterpret_cast<const char*>(data), static_cast<int>(length), 0);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

void SendStatus(SOCKET s, DWORD status) {
  auto bytes = ap::EncodeResponse(status, nullptr, 0);
  SendAll(s, bytes.data(), bytes.size());
}

struct TaskDeleter {
  void operator()(ZTask* t) const { delete t; }
};

void Serve(SOCKET s) {
  DWORD timeout = kConnectionTimeoutMs;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);

  ap::RequestReader reader;
  unsigned char buffer[4096];
  while (reader.state() == ap::RequestReader::State::Reading) {
    int want = static_cast<int>(std::min<std::size_t>(reader.Wanted(), sizeof buffer));
    int got = ::recv(s, reinterpret_cast<char*>(buffer), want, 0);
    if (got <= 0) return;  // the caller went away before its request was complete
    reader.Feed(buffer, static_cast<std::size_t>(got));
  }
  if (reader.state() == ap::RequestReader::State::Failed) {
    std::printf("agentd: malformed request (%d)\n", static_cast<int>(reader.error()));
    SendStatus(s, ERROR_INVALID_DATA);
    return;
  }

  std::unique_ptr<ZTask, TaskDeleter> task(CreateZTask(reader.taskId()));
  if (!task) {
    std::printf("agentd: task %lu: no handler\n", static_cast<unsigned long>(reader.taskId()));
    SendStatus(s, ERROR_NOT_SUPPORTED);
    return;
  }
  task->SetWorkEnv(reader.workEnv(), nullptr);

  std::vector<unsigned char> block = reader.block();
  TaskRequest request{};
  request.dwLength = static_cast<DWORD>(block.size());
  request.pData = block.empty() ? nullptr : block.data();
  request.s = s;

  unsigned char* result = nullptr;
  DWORD length = 0;
  const DWORD id = reader.taskId();
  const bool fileStream = id == 44 || id == 45;
  {
    // The file tasks do not read the root and may run long: they do not take the lock.
    std::unique_lock<std::mutex> lock(g_rootTaskLock, std::defer_lock);
    if (!fileStream) lock.lock();
    std::string root = reader.root();
    SetLDAPRootSite(root);
    if (!task->SetRequest(&request)) {
      SendStatus(s, ERROR_NOT_ENOUGH_MEMORY);
      return;
    }
    task->DoTask(&result, &length);
  }
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(result, ZTask::FreeResult);
  DWORD status = task->GetErrorCode();
  std::printf("agentd: task %lu status %lu\n", static_cast<unsigned long>(id),
              static_cast<unsigned long>(status));
  std::fflush(stdout);
  // A file task that ran has answered on the socket itself. Its end record must reach the
  // caller even when the caller is still sending a stream this side stopped reading: closing
  // with unread bytes would reset the connection and could drop the end record, so the rest
  // is read and dropped until the caller closes (or the receive time-out).
  if (fileStream && status != ERR_TASK_NOT_AVAILABLE) {
    ::shutdown(s, SD_SEND);
    while (::recv(s, reinterpret_cast<char*>(buffer), sizeof buffer, 0) > 0) {
    }
    return;
  }
  auto bytes = ap::EncodeResponse(status, result, length);
  SendAll(s, bytes.data(), bytes.size());
}

struct Connection {
  znwin::unique_socket socket;
  std::thread thread;
  std::atomic<bool> done{false};
};

bool WritePortFile(const std::string& path, int port) {
  std::string temp = path + ".tmp";
  FILE* f = std::fopen(temp.c_str(), "wb");
  if (!f) return false;
  std::fprintf(f, "%d\n", port);
  bool ok = std::fclose(f) == 0;
  return ok && ::MoveFileExA(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
}

int Run(const Options& o) {
  g_stop.reset(::CreateEventA(nullptr, TRUE, FALSE,
                              o.stopEvent.empty() ? nullptr : o.stopEvent.c_str()));
  if (!g_stop) return 2;
  ::SetConsoleCtrlHandler(OnConsoleCtrl, TRUE);
  if (o.stopOnStdinClose) {
    // Blocks in ReadFile until the end of input; left running at exit.
    std::thread([] {
      char c[256];
      DWORD n;
      HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
      while (::ReadFile(in, c, sizeof c, &n, nullptr) && n) {
      }
      ::SetEvent(g_stop.get());
    }).detach();
  }

  znwin::unique_socket listener(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<u_short>(o.port));
  addr.sin_addr.s_addr = ::inet_addr(o.bind.c_str());
  int addrLength = sizeof addr;
  if (!listener || ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), SOMAXCONN) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &addrLength) != 0) {
    std::fprintf(stderr, "agentd: cannot listen (%d)\n", ::WSAGetLastError());
    return 2;
  }
  int port = ntohs(addr.sin_port);
  znwin::unique_handle acceptReady(::CreateEventA(nullptr, FALSE, FALSE, nullptr));
  if (!acceptReady || ::WSAEventSelect(listener.get(), acceptReady.get(), FD_ACCEPT) != 0) return 2;
  if (!o.portFile.empty() && !WritePortFile(o.portFile, port)) {
    std::fprintf(stderr, "agentd: cannot write %s\n", o.portFile.c_str());
    return 2;
  }
  std::printf("agentd: listening on port %d\n", port);
  std::fflush(stdout);
  if (!o.readyEvent.empty()) {
    znwin::unique_handle ready(::CreateEventA(nullptr, TRUE, FALSE, o.readyEvent.c_str()));
    if (ready) ::SetEvent(ready.get());
  }

  std::thread reporter;
  if (o.reportMs > 0) {
    reporter = std::thread([ms = static_cast<DWORD>(o.reportMs < 100 ? 100 : o.reportMs)] {
      do {
        std::printf("agentd: resources|%s|connections:%d\n",
                    znwin::figures_text(znwin::current_process_figures()).c_str(), g_liveConnections.load());
        std::fflush(stdout);
      } while (::WaitForSingleObject(g_stop.get(), ms) == WAIT_TIMEOUT);
    });
  }

  std::list<Connection> connections;
  std::mutex connectionsLock;  // guards the sockets against the shutdown at stop
  HANDLE waits[2] = {g_stop.get(), acceptReady.get()};
  for (;;) {
    DWORD w = ::WaitForMultipleObjects(2, waits, FALSE, INFINITE);
    if (w != WAIT_OBJECT_0 + 1) break;
    for (;;) {
      znwin::unique_socket s(::accept(listener.get(), nullptr, nullptr));
      if (!s) break;
      // Accepted sockets inherit the listener's event selection and non-blocking mode.
      ::WSAEventSelect(s.get(), nullptr, 0);
      u_long blocking = 0;
      ::ioctlsocket(s.get(), FIONBIO, &blocking);
      std::lock_guard<std::mutex> lock(connectionsLock);
      for (auto it = connections.begin(); it != connections.end();) {
        if (it->done) {
          it->thread.join();
          it = connections.erase(it);
        } else {
          ++it;
        }
      }
      Connection& c = connections.emplace_back();
      c.socket = std::move(s);
      ++g_liveConnections;
      c.thread = std::thread([&c] {
        Serve(c.socket.get());
        --g_liveConnections;
        ::shutdown(c.socket.get(), SD_SEND);
        c.done = true;
      });
    }
  }

  listener.reset();
  {
    std::lock_guard<std::mutex> lock(connectionsLock);
    for (auto& c : connections)
      if (!c.done) ::shutdown(c.socket.get(), SD_BOTH);
  }
  for (auto& c : connections) c.thread.join();
  if (reporter.joinable()) reporter.join();
  std::printf("agentd: stopped\n");
  std::fflush(stdout);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  Options options;
  if (!ParseOptions(argc, argv, options)) {
    std::fprintf(stderr,
                 "usage: agentd --port N [--port-file F] [--bind ADDR] [--stop-event NAME]\n"
                 "              [--ready-event NAME] [--stop-on-stdin-close] [--report-ms N]\n");
    return 1;
  }
  WSADATA data;
  if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) return 2;
  int code = Run(options);
  ::WSACleanup();
  return code;
}
