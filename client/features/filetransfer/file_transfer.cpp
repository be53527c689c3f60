/*
 * Copies files to and from the agent, each transfer on a detached thread of its own. start counts
 * the transfer and launches run_transfer, which opens the gateway relay if the route has one, asks
 * the browser window for a local path, lets ZAgent copy and has the browser show the outcome. The
 * threads hold the shared state through a shared_ptr, so it outlives the transfers object if one
 * runs on after stop gives up waiting. set_browser must come before a transfer can ask for a path.
 */
#include "features/filetransfer/file_transfer.h"

#include <commctrl.h>
#include <ws2tcpip.h>

#include <atomic>
#include <cstdio>
#include <mutex>
#include <thread>
#include <utility>

#include "ZAgent.h"
#include "app/language.h"
#include "features/filetransfer/file_transfer_ids.h"
#include "features/filetransfer/transfer_progress.h"
#include "log/znlog.h"
#include "win/compat/compat.h"
#include "string_ids.h"
#include "win/handles/handles.h"

namespace znclient::filetransfer {

namespace ft = zncore::filetransfer;

// The mutex guards browser, report and running; stopping is atomic so that loops can read it
// without the lock. The event is manual-reset and starts set, because no transfer runs yet.
struct transfers::shared {
  std::mutex mu;
  HWND browser = nullptr;
  report_fn report;
  std::atomic<bool> stopping{false};
  int running = 0;                 // under mu
  znwin::unique_handle idle{::CreateEventW(nullptr, TRUE, TRUE, nullptr)};  // set when none runs
};

namespace {

// A slice limits how long a stop goes unnoticed in open_relay. The bound is checked between
// slices, so the wait can last about 32 seconds.
constexpr DWORD kRelaySliceMs = 2000;
constexpr DWORD kRelayBoundMs = 30000;

std::string ansi(const std::wstring& text) {
  if (text.empty()) return {};
  // Length -1 makes the count include the terminator, which the resize below drops: plain "abc"
  // gives n = 4 and a result of 3 characters.
  int n = ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<std::size_t>(n) : 1, '\0');
  ::WideCharToMultiByte(CP_ACP, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
  out.resize(n > 0 ? static_cast<std::size_t>(n - 1) : 0);
  return out;
}


// The hooks get no context argument, so this pointer ties them to the transfer running on their
// thread. Parallel transfers thus keep separate progress. It is null outside a copy.
thread_local transfer_progress* t_progress = nullptr;

int before_send(SOCKET, int bytes) {
  if (t_progress && !t_progress->step(bytes)) {
    ::SetLastError(ERROR_CANCELLED);
    return 0;
  }
  return 1;
}

int before_receive(SOCKET, int*) {
  // A step of 0 bytes only asks whether to go on; the bytes are counted in after_receive, once
  // their number is known.
  if (t_progress && !t_progress->step(0)) {
    ::SetLastError(ERROR_CANCELLED);
    return 0;
  }
  return 1;
}

void after_receive(int received) {
  if (t_progress) t_progress->step(received);
}

// A socket that is shut down in both directions before it closes.
struct relay_socket {
  znwin::unique_socket s;
  ~relay_socket() {
    // The destructor body runs before the member is destroyed, so the socket is still open here.
    if (s) ::shutdown(s.get(), SD_BOTH);
  }
};

// The gateway's relay to the agent: connect, ask, read the answer in 2-second slices until its
// value says open. A refusal only keeps the reading going (the gateway may still open it);
// an error, a closed connection or no opening within the bound ends the transfer silently.
// A refusal also takes the top-most state off the browser (a status window may have set it),
// so nothing of ours stays above the user's windows while the transfer waits or ends.
bool open_relay(const transfer_route& route, const ft::transfer_params& p, HWND browser,
                const std::atomic<bool>& stopping, relay_socket& out, std::string& address) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string port = std::to_string(route.gateway_port);
  if (::getaddrinfo(route.gateway_address.c_str(), port.c_str(), &hints, &found) != 0 || !found)
    return false;
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> owner(found, &::freeaddrinfo);
  // The hints allow only AF_INET, which makes this cast valid. The caller gets the numeric address
  // that is being connected to, not the name.
  address = znwin::ipv4_text(reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr);
  out.s.reset(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  if (!out.s || ::connect(out.s.get(), found->ai_addr, static_cast<int>(found->ai_addrlen)) != 0) {
    znlog::log("file transfer|gateway connection fails|error:%d", ::WSAGetLastError());
    return false;
  }
  const auto request = ft::relay_request(p.agent_host, static_cast<std::uint16_t>(p.agent_port));
  // A partly sent request counts as a failure.
  if (::send(out.s.get(), reinterpret_cast<const char*>(request.data()), 24, 0) != 24) return false;
  char buffer[256] = {};
  int have = 0;
  const ULONGLONG start = znwin::tick_count64();
  // At most 255 bytes are gathered. A full buffer without an opening value ends the wait with
  // false.
  while (!stopping && znwin::tick_count64() - start < kRelayBoundMs && have < 255) {
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(out.s.get(), &readable);
    timeval slice{static_cast<long>(kRelaySliceMs / 1000), 0};
    // Winsock ignores the first argument. A result of 0 means the slice passed without data, so
    // the loop checks its conditions again.
    const int ready = ::select(0, &readable, nullptr, nullptr, &slice);
    if (ready < 0) return false;
    if (ready == 0) continue;
    const int n = ::recv(out.s.get(), buffer + have, 255 - have, 0);
    if (n <= 0) return false;
    have += n;
    // The answer may arrive in pieces, so all bytes received so far are parsed again after each
    // read.
    const auto value = ft::relay_answer(std::string_view(buffer, static_cast<std::size_t>(have)));
    if (value && *value >= 0) return true;
    if (value) {
      // SWP_ASYNCWINDOWPOS posts the request to the window's thread, so this thread does not wait
      // for a busy browser.
      const bool lowered = browser && ::SetWindowPos(browser, HWND_NOTOPMOST, 0, 0, 0, 0,
                                                     SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_ASYNCWINDOWPOS);
      znlog::log("file transfer|the gateway has not opened the relay|answer:%ld%s", *value,
                 lowered ? "|the browser is no longer top-most" : "");
    }
  }
  return false;
}

// Asks the browser (its thread waits); false when stopping.
bool ask_browser(transfers::shared& sh, WPARAM request, transfer_choice* choice) {
  // The handle is copied under the lock and the message is sent without it. The browser's thread
  // may need the same mutex, in set_browser or stop, and would deadlock with a sender that held
  // it.
  HWND browser;
  {
    std::lock_guard<std::mutex> lock(sh.mu);
    browser = sh.browser;
  }
  if (sh.stopping || !browser) return false;
  net::handover_scope offered(transfer_choices, choice);
  ::SendMessageW(browser, WM_BROWSER_TRANSFER, request, reinterpret_cast<LPARAM>(choice));
  return true;
}

void run_transfer(const std::shared_ptr<transfers::shared>& sh, ft::transfer_params p,
                  transfer_route route) {
  WSADATA wsa;
  ::WSAStartup(MAKEWORD(2, 2), &wsa);
  {
    // The inner block makes the agent and the relay go before WSACleanup. The agent is declared
    // later and so is destroyed first, while the relay's socket is still open.
    relay_socket relay;
    ZAgent agent;
    std::string host = p.agent_host, port = std::to_string(p.agent_port);
    unsigned int socket = static_cast<unsigned int>(INVALID_SOCKET);
    bool connected = true;
    const bool download = p.dir == ft::direction::download;
    const bool refused = download && !ft::download_name(p.remote_path, p.what);
    if (route.gateway && !refused) {
      HWND browser;
      {
        std::lock_guard<std::mutex> lock(sh->mu);
        browser = sh->browser;
      }
      connected = open_relay(route, p, browser, sh->stopping, relay, host);
      // On a gateway route the agent object is given the gateway's address and port together with
      // the connected socket; on a direct route the socket stays INVALID_SOCKET.
      port = std::to_string(route.gateway_port);
      socket = static_cast<unsigned int>(relay.s.get());
    }
    if (refused) {
      // the server's path would put the file somewhere else than the folder the user chooses
      znlog::log("file transfer|task:%u|download refused|the remote name is no plain name", p.task_id);
      ask_browser(*sh, kDownloadFailed, nullptr);
    } else if (!connected) {
      znlog::log("file transfer|task:%u|no relay to the agent", p.task_id);
    } else {
      agent.SetAgentSite(host, port);
      transfer_choice choice;
      // An empty path counts as no choice, even with chosen set.
      if (ask_browser(*sh, download ? kChooseFolder : kChooseSource, &choice) && choice.chosen &&
          !choice.path.empty()) {
        const std::string local = ansi(choice.path);
        transfer_progress shown(sh->stopping, download);
        HTTP_FUN hooks{&before_send, &before_receive, &after_receive};
        t_progress = &shown;
        int ok = 0;
        if (download) {
          // Without a usable target nothing is copied, ok stays 0 and the user sees the failure
          // box.
          if (auto target = ft::download_target(local, p.remote_path, p.what))
            ok = agent.FilesCopy(p.remote_path, *target, 0, p.what == ft::kind::folder ? 1 : 0, socket,
                                 &hooks);
        } else {
          std::string source = local;
          std::string target = ft::upload_target(p.remote_path, source, choice.what);
          ok = agent.UploadFiles(source, target, choice.what == ft::kind::folder ? 1 : 0, socket,
                                 nullptr, &hooks);
        }
        // Cleared before shown goes out of scope, or the hooks could follow a dangling pointer.
        t_progress = nullptr;
        const bool cancelled = shown.cancelled();
        znlog::log("file transfer|task:%u|%s|result:%d|error:%lu%s", p.task_id,
                   download ? "download" : "upload", ok, agent.GetErrorCode(),
                   cancelled ? "|cancelled" : "");
        // A cancelled transfer needs no box: the user ended it.
        if (!cancelled)
          ask_browser(*sh, download ? (ok ? kDownloadSucceeded : kDownloadFailed)
                                    : (ok ? kUploadSucceeded : kUploadFailed),
                      nullptr);
        if (!download) {
          // The report runs under the lock, so once stop has cleared it no report is running or
          // can begin. The report function must not call set_browser, start or stop, because the
          // mutex is not recursive.
          std::lock_guard<std::mutex> lock(sh->mu);
          if (!sh->stopping && sh->report) sh->report(p.task_id, ok ? 1 : 0);
        }
      } else {
        znlog::log("file transfer|task:%u|nothing chosen", p.task_id);
      }
    }
  }
  ::WSACleanup();
  std::lock_guard<std::mutex> lock(sh->mu);
  // The count and the event change under one lock, so a start at the same moment cannot leave the
  // event set while a transfer runs.
  if (--sh->running == 0) ::SetEvent(sh->idle.get());
}

}  // namespace

transfers::transfers() : shared_(std::make_shared<shared>()) {}

transfers::~transfers() { stop(10000); }

void transfers::set_browser(HWND browser, report_fn report) {
  std::lock_guard<std::mutex> lock(shared_->mu);
  shared_->browser = browser;
  shared_->report = std::move(report);
}

void transfers::start(ft::transfer_params params, const transfer_route& route) {
  if (shared_->stopping) return;
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    if (shared_->running++ == 0) ::ResetEvent(shared_->idle.get());
  }
  // Creating a thread can throw. The count is then taken back, or stop would wait for a transfer
  // that never began.
  try {
    std::thread(run_transfer, shared_, std::move(params), route).detach();
  } catch (...) {
    znlog::log("file transfer|task:%u|no thread", params.task_id);
    std::lock_guard<std::mutex> lock(shared_->mu);
    if (--shared_->running == 0) ::SetEvent(shared_->idle.get());
  }
}

// Waits at most ms milliseconds for the running transfers. Setting the flag first makes later
// calls of start return at once.
void transfers::stop(DWORD ms) {
  shared_->stopping = true;
  {
    std::lock_guard<std::mutex> lock(shared_->mu);
    shared_->report = nullptr;
  }
  const ULONGLONG end = znwin::tick_count64() + ms;
  HANDLE idle = shared_->idle.get();
  for (;;) {
    const ULONGLONG now = znwin::tick_count64();
    if (now >= end) break;
    // A transfer thread may be inside SendMessageW to a window of the thread that waits here.
    // Waking for sent messages and letting PeekMessageW deliver them frees it; a plain wait would
    // block both until the time is up. Posted messages stay in the queue.
    const DWORD r = ::MsgWaitForMultipleObjects(1, &idle, FALSE, static_cast<DWORD>(end - now),
                                                QS_SENDMESSAGE);
    // The event, a timeout and a failed wait all end the loop.
    if (r != WAIT_OBJECT_0 + 1) break;
    MSG msg;
    ::PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
  std::lock_guard<std::mutex> lock(shared_->mu);
  // A transfer that outlasts the wait finds no window and asks nothing more.
  shared_->browser = nullptr;
}

}  // namespace znclient::filetransfer
