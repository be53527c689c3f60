#include "net/connection.h"

#include <ws2tcpip.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>
#include <utility>
#include <vector>

#include "buffers/bucket_cache.h"
#include "log/znlog.h"
#include "win/compat/compat.h"
#include "net/bulk_packets.h"
#include "protocol/commands.h"
#include "protocol/packet.h"
#include "proxy/proxy_setting.h"
#include "transport/packet_assembler.h"

namespace znclient::net {

struct connection::recv_start {
  connection* c;
  SOCKET s;
  bool gateway;
  std::vector<std::uint8_t> early;  // already received (through a proxy), framed first
};

namespace {

constexpr DWORD kWouldBlockWaitMs = 30000;
// One receive fills up to this many buckets (1 MiB): the cost of a receive call is mostly
// per call, not per buffer (1024 is also the most buffers one call may take on some systems).
constexpr std::size_t kRecvSpans = 1024;
constexpr std::size_t kRecvBytesPerCall = kRecvSpans * zncore::kBucketDataSize;
constexpr std::size_t kRecvMinBytes = 4 * zncore::kBucketDataSize;
// Buckets the packets of one receive may fill, judged by the last receive: small packets
// take a bucket each, and a receive of 1 MiB of them would put 16,000 buckets (17 MB) in
// flight between the threads, more than the processor's caches hold.
constexpr std::uint64_t kRecvBucketBudget = 4096;
constexpr std::uint16_t kCmdRemoteAssist128 = 128;
constexpr std::uint16_t kCmdForceLogoff160 = 160;

std::mutex g_current_mu;
connection* g_current = nullptr;

std::uint16_t chain_command(const bucket* head) {
  if (!head || head->used < 6) return 0;
  return static_cast<std::uint16_t>(head->data[4] | (head->data[5] << 8));
}

// Waits for readability or writability of `s` up to `ms`; true when it came.
bool wait_socket(SOCKET s, bool write, DWORD ms) {
  fd_set set;
  FD_ZERO(&set);
  FD_SET(s, &set);
  timeval tv{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
  return ::select(0, write ? nullptr : &set, write ? &set : nullptr, nullptr, &tv) == 1;
}

// Waits for a thread while handling messages sent to this thread (the I/O threads send
// WM_USER+50 for command 128 and WM_USER+64/63/81 to the UI thread, which may be the caller).
void wait_pumping(HANDLE h) {
  for (;;) {
    const DWORD r = ::MsgWaitForMultipleObjects(1, &h, FALSE, INFINITE, QS_SENDMESSAGE);
    if (r != WAIT_OBJECT_0 + 1) return;
    MSG m;
    ::PeekMessageW(&m, nullptr, 0, 0, PM_NOREMOVE | PM_QS_SENDMESSAGE);
  }
}

bool system_proxy_enabled() {
  HKEY key = nullptr;
  if (::RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings", 0,
                      KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  znwin::unique_hkey owner(key);
  DWORD value = 0, size = sizeof value, type = 0;
  if (::RegQueryValueExW(key, L"ProxyEnable", nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
          ERROR_SUCCESS ||
      type != REG_DWORD)
    return false;
  return value != 0;
}

}  // namespace

// ---------------------------------------------------------------------------- window_host

void window_host::post(UINT msg, WPARAM w, LPARAM l) { ::PostMessageW(wnd_, msg, w, l); }

LRESULT window_host::send(UINT msg, WPARAM w, LPARAM l) { return ::SendMessageW(wnd_, msg, w, l); }

void window_host::deliver(bucket* head, bool sync) {
  if (!sync) {
    mailbox_.put(head);
    return;
  }
  // The handler takes the packets queued before this one first.
  if (!::IsWindow(wnd_)) {
    znlog::log("recv_packet|SendMessage fails|no window");
    zncore::release_chain(buckets(), head);
    return;
  }
  mailbox_.offer_sent(head);
  ::SendMessageW(wnd_, WM_NET_PACKET, reinterpret_cast<WPARAM>(head), 0);
  // not taken (the window went away meanwhile): still ours
  if (mailbox_.withdraw_sent(head)) zncore::release_chain(buckets(), head);
}

void window_host::set_final_exit() { ::PostMessageW(wnd_, WM_NET_SET_FINAL_EXIT, 1, 0); }

// ---------------------------------------------------------------------------- connection

namespace {
// The session number outlives the browser: a browser made anew after a logon error (result 17
// moved the session) carries the number the server gave last.
std::atomic<std::uint32_t> g_last_session{0};
}  // namespace

connection::connection(net_host& host) : host_(host) { session_ = g_last_session.load(); }

connection::~connection() { stop(); }

bool connection::start_network(net_settings settings) {
  if (send_thread_) return false;
  s_ = std::move(settings);
  set_mac_address(s_.mac);
  send_event_.reset(::CreateEventW(nullptr, FALSE, TRUE, nullptr));
  logoff_sent_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  stop_event_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  recv_stop_event_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  if (!send_event_ || !logoff_sent_ || !stop_event_ || !recv_stop_event_) {
    znlog::log_syserr(L"start_network|CreateEvent fails");
    return false;
  }
  stop_ = false;
  recv_stop_ = false;
  first_heartbeat_ = true;
  send_thread_alive_ = true;
  send_thread_.reset(::CreateThread(nullptr, 0, &connection::send_thread_entry, this, 0, nullptr));
  if (!send_thread_) {
    send_thread_alive_ = false;
    znlog::log_syserr(L"start_network|CreateThread fails");
    return false;
  }
  std::lock_guard g(g_current_mu);
  g_current = this;
  return true;
}

void connection::stop() {
  {
    std::lock_guard g(g_current_mu);
    if (g_current == this) g_current = nullptr;
  }
  if (!send_thread_) {
    release_queue();
    return;
  }
  stop_ = true;
  ::SetEvent(send_event_.get());
  {
    // A pending receive or send fails once its socket is closed.
    std::lock_guard g(state_mu_);
    if (socket_ != INVALID_SOCKET) {
      ::shutdown(socket_, SD_BOTH);
      ::closesocket(socket_);
      socket_ = INVALID_SOCKET;
    }
    connected_ = false;
  }
  ::SetEvent(stop_event_.get());  // ends a wait for a proxied socket
  if (recv_stop_event_) ::SetEvent(recv_stop_event_.get());
  wait_pumping(send_thread_.get());
  send_thread_.reset();
  {
    // The sender may have made a socket after the close above, before it saw the stop.
    std::lock_guard g(state_mu_);
    if (socket_ != INVALID_SOCKET) {
      ::shutdown(socket_, SD_BOTH);
      ::closesocket(socket_);
      socket_ = INVALID_SOCKET;
    }
  }
  if (recv_thread_) {
    wait_pumping(recv_thread_.get());
    recv_thread_.reset();
  }
  release_queue();
}

void connection::stop_receiving() {
  recv_stop_ = true;
  if (recv_stop_event_) ::SetEvent(recv_stop_event_.get());
}

void connection::release_queue() {
  while (bucket* c = send_queue_.pop()) zncore::release_chain(buckets(), c);
}

bool connection::queue_packet_if_connected(bucket* chain) {
  if (!chain) return false;
  if (!connected() || stopping() || !send_thread_running()) {
    zncore::release_chain(buckets(), chain);
    return false;
  }
  queue_packet(chain);
  return true;
}

void connection::queue_packet(bucket* chain) {
  if (!chain) return;
  if (!send_queue_.push(chain)) {
    zncore::release_chain(buckets(), chain);
    return;
  }
  wake_send_thread();
}

void connection::wake_send_thread() {
  if (send_event_) ::SetEvent(send_event_.get());
}

void connection::set_logged_on(std::uint32_t session) {
  set_session(session);
  logged_on_ = true;
}

void connection::set_session(std::uint32_t session) {
  session_ = session;
  g_last_session = session;
}

std::string connection::mac_address() const {
  std::lock_guard g(mac_mu_);
  return mac_;
}

void connection::set_mac_address(std::string mac) {
  std::lock_guard g(mac_mu_);
  mac_ = std::move(mac);
}

void connection::offer_proxy_socket(proxy_waiter wait) {
  std::lock_guard g(proxy_mu_);
  proxy_wait_ = std::move(wait);
}

bool connection::connected() const {
  std::lock_guard g(state_mu_);
  return connected_;
}

int connection::failure_count() const {
  std::lock_guard g(state_mu_);
  return failures_;
}

bool connection::send_thread_running() const { return send_thread_alive_.load(); }

bool connection::wait_send_thread_end(DWORD ms) const {
  return !send_thread_ || ::WaitForSingleObject(send_thread_.get(), ms) == WAIT_OBJECT_0;
}

// ---------------------------------------------------------------------------- send thread

DWORD WINAPI connection::send_thread_entry(void* self) noexcept {
  auto* c = static_cast<connection*>(self);
  try {
    c->threadproc_send();
  } catch (...) {
    znlog::log("threadproc_send|exception");
  }
  c->send_thread_alive_ = false;
  return 0;
}

void connection::threadproc_send() {
  for (;;) {
    const DWORD r = ::WaitForSingleObject(send_event_.get(), s_.heartbeat_ms);
    if (r == WAIT_FAILED) {
      znlog::log("threadproc_send|ret_wait == WAIT_FAILED");
      return;
    }
    if (stopping()) return;
    const bool timed_out = r == WAIT_TIMEOUT;
    // No attempts and no heartbeats before logon, unless a packet woke us.
    if (timed_out && !logged_on()) continue;

    if (!connect_to_server()) {
      if (stopping()) return;
      int n;
      {
        std::lock_guard g(state_mu_);
        n = ++failures_;
      }
      host_.post(WM_NET_RECONNECT, 0, n);
      if (n >= kMaxConnectAttempts) return;
      continue;
    }
    if (s_.kind == connection_kind::direct) {
      bool restored = false;
      {
        std::lock_guard g(state_mu_);
        if (failures_ > 0) {
          failures_ = 0;
          restored = true;
        }
      }
      if (restored) host_.post(WM_NET_RECONNECT, 1, 0);
    }
    if (!recv_socket_set_) continue;  // the gateway has not accepted yet

    SOCKET s;
    {
      std::lock_guard g(state_mu_);
      s = socket_;
    }
    if (s == INVALID_SOCKET) continue;

    if (!timed_out) {
      while (bucket* chain = send_queue_.pop()) {
        const bool logoff = chain_command(chain) == zncore::protocol::eCmdLogoff;
        const bool ok = send_packet(s, chain);
        if (logoff) {
          // the server ends the session with the logoff: a browser made anew starts from 0
          if (ok) g_last_session = 0;
          {
            std::lock_guard g(state_mu_);
            if (socket_ == s) {
              ::shutdown(s, SD_BOTH);
              ::closesocket(s);
              socket_ = INVALID_SOCKET;
              connected_ = false;
            }
          }
          ::SetEvent(logoff_sent_.get());
          return;
        }
        if (!ok || stopping()) break;
      }
    } else {
      bucket* hb = nullptr;
      try {
        hb = zncore::protocol::build_heartbeat(buckets(), session(), first_heartbeat_);
      } catch (...) {
        hb = nullptr;
      }
      if (hb) {
        first_heartbeat_ = false;
        send_packet(s, hb);
      }
    }
  }
}

SOCKET connection::open_socket() {
  const int proxy = s_.proxy_type;
  if (!zncore::proxy::setting_uses_proxy(proxy, proxy == 3 && system_proxy_enabled())) {
    SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
    if (s == INVALID_SOCKET) {
      znlog::log("connect_to_server|socket initializes fails");
      return INVALID_SOCKET;
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(s_.port);
    addr.sin_addr.s_addr = ::inet_addr(s_.server.c_str());
    if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == SOCKET_ERROR) {
      const int e = ::WSAGetLastError();
      znlog::log("connect_to_server|connect server fails");
      {
        std::lock_guard g(state_mu_);
        connected_ = false;
      }
      ::shutdown(s, SD_BOTH);
      ::closesocket(s);
      if (!stopping()) host_.post(WM_NET_CONNECT_ERROR, static_cast<WPARAM>(e), static_cast<LPARAM>(s_.kind));
      return INVALID_SOCKET;
    }
    return s;
  }

  // Through a proxy: the browser's thread opens the socket and answers with offer_proxy_socket().
  {
    std::lock_guard g(proxy_mu_);
    proxy_wait_ = nullptr;
  }
  host_.send(WM_NET_OPEN_PROXY, 0, 0);
  proxy_waiter wait;
  {
    std::lock_guard g(proxy_mu_);
    wait = std::move(proxy_wait_);
    proxy_wait_ = nullptr;
  }
  znwin::handed_over_socket got;
  if (wait) got = wait(s_.proxy_wait_ms, stop_event_.get());
  if (!got.socket) {
    znlog::log("connect_to_server|connect stproxy server fails");
    {
      std::lock_guard g(state_mu_);
      connected_ = false;
    }
    if (!stopping()) host_.post(WM_NET_CONNECT_ERROR, 0, static_cast<LPARAM>(s_.kind));
    return INVALID_SOCKET;
  }
  early_bytes_ = std::move(got.received);
  return got.socket.release();
}

bool connection::choose_mac(SOCKET s) {
  sockaddr_in addr{};
  int len = sizeof addr;
  if (::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) == SOCKET_ERROR) {
    znlog::log("connect_to_server|get mac fails|getsockname(g_sck_task, (sockaddr*)&addr_tmp, &len) = SOCKET_ERROR");
    return false;
  }
  const std::string ip = znwin::ipv4_text(addr.sin_addr);
  std::string mac;
  const auto it = s_.macs.find(ip);
  if (it == s_.macs.end()) {
    znlog::log("connect_to_server|get mac fails|g_pdlg_browser->m_mapMacs.count(str_ip) = 0");
    mac = s_.first_mac;
  } else {
    mac = it->second;
  }
  if (!s_.test_address.empty()) mac = s_.test_address;
  set_mac_address(std::move(mac));
  return true;
}

bool connection::connect_to_server() {
  {
    std::lock_guard g(state_mu_);
    if (socket_ != INVALID_SOCKET) return true;
  }
  // The previous connection's receive thread ends on its closed socket; its receive
  // context must be gone before a new one starts.
  if (recv_thread_) {
    ::WaitForSingleObject(recv_thread_.get(), INFINITE);
    recv_thread_.reset();
  }
  recv_socket_set_ = false;

  znwin::unique_socket sock(open_socket());
  if (!sock) return false;
  const bool gateway = s_.kind == connection_kind::gateway;
  if (!gateway) {
    std::lock_guard g(state_mu_);
    connected_ = true;
  }

  bool web_logon = false, version = false, hello = false;
  if (mac_address().empty()) {
    if (!choose_mac(sock.get())) return false;
    if (gateway)
      hello = true;
    else
      version = true;
  } else if (!logged_on() && s_.web_start) {
    if (!choose_mac(sock.get())) return false;
    znlog::log("connect_to_server|EClientStartMode_Web|get mac success|m_strMac:%s", mac_address().c_str());
    web_logon = true;
  }

  SOCKET s = sock.get();
  {
    std::lock_guard g(state_mu_);
    socket_ = sock.release();
  }
  if (version) host_.send(WM_NET_SEND_VERSION, 0, 0);
  // Through the gateway the web logon would be dropped before the preamble is accepted
  // (nothing may be sent yet): the receive thread asks for it once the answer is 1.
  web_logon_on_accept_ = web_logon && gateway;
  if (web_logon && !gateway) host_.send(WM_NET_WEB_LOGON, 0, 0);
  if (hello) {
    try {
      zncore::protocol::GatewayHelloRecord r;
      r.session = session();
      queue_packet(zncore::protocol::build_packet(buckets(), r));
    } catch (...) {
      znlog::log("connect_to_server|gateway hello fails");
    }
  }

  if (gateway) {
    // The preamble has no length field; the 4-byte answer is framed by the receive thread.
    bucket* pre = buckets().take();
    if (!pre) {
      znlog::log_syserr(L"assigns memory fails|g_queue_bucket.pop()");
      on_error(s, false);
      return false;
    }
    static constexpr std::uint8_t kPreamble[6] = {'Z', 'N', 'P', '1', 6, 0};
    std::memcpy(pre->data, kPreamble, sizeof kPreamble);
    pre->used = sizeof kPreamble;
    if (!send_packet(s, pre)) return false;
  } else {
    recv_socket_set_ = true;
  }

  auto st = std::make_unique<recv_start>(recv_start{this, s, gateway, std::move(early_bytes_)});
  early_bytes_.clear();
  HANDLE t = ::CreateThread(nullptr, 0, &connection::recv_thread_entry, st.get(), 0, nullptr);
  if (!t) {
    znlog::log_syserr(L"connect_to_server|CreateThread fails");
    on_error(s, true);
    return false;
  }
  st.release();  // the thread owns it now
  recv_thread_.reset(t);
  return true;
}

bool connection::send_packet(SOCKET s, bucket* chain) {
  io_context* io = io_contexts().take();
  if (!io) {
    znlog::log("send_packet|g_queue_io.pop() == NULL");
    zncore::release_chain(buckets(), chain);
    return false;
  }
  std::vector<WSABUF> bufs;
  for (bucket* b = chain; b; b = b->next) bufs.push_back(WSABUF{b->used, reinterpret_cast<char*>(b->data)});
  znwin::unique_handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  io->overlapped.hEvent = done.get();
  io->send_bufs = bufs.data();
  io->chain = chain;
  io->kind = kIoSend;
  const std::uint16_t command = chain_command(chain);

  auto fail = [&](UINT msg, int code) {
    io->send_bufs = nullptr;
    on_error(s, false);
    zncore::release_chain(buckets(), chain);
    io_contexts().give_back(io);
    if (!stopping()) host_.post(msg, static_cast<WPARAM>(code), 0);
    return false;
  };

  DWORD sent = 0;
  int r = ::WSASend(s, bufs.data(), static_cast<DWORD>(bufs.size()), &sent, 0, &io->overlapped, nullptr);
  if (r == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
    znlog::log("send_packet|WSASend fails(WSAEWOULDBLOCK)|current socket: %d", static_cast<int>(s));
    wait_socket(s, true, kWouldBlockWaitMs);
    r = ::WSASend(s, bufs.data(), static_cast<DWORD>(bufs.size()), &sent, 0, &io->overlapped, nullptr);
  }
  if (r == SOCKET_ERROR) {
    const int e = ::WSAGetLastError();
    if (e != WSA_IO_PENDING) return fail(WM_NET_SEND_ERROR, e);
  }
  DWORD flags = 0;
  const BOOL ok = ::WSAGetOverlappedResult(s, &io->overlapped, &sent, TRUE, &flags);
  if (!ok || sent == 0) return fail(WM_NET_OVERLAPPED_ERROR, 0);
  io->send_bufs = nullptr;
  zncore::release_chain(buckets(), chain);
  io_contexts().give_back(io);
  if (command == kCmdForceLogoff160) {
    host_.set_final_exit();
    host_.post(WM_NET_FINAL_LOGOFF, 0, 0);
  }
  return true;
}

void connection::on_error(SOCKET s, bool receive) {
  bool report = false;
  {
    std::lock_guard g(state_mu_);
    if (failures_ == 0) {
      failures_ = 1;
      report = true;
    }
    connected_ = false;
    // Only the socket this operation ran on: the send thread may have made a new one.
    if (socket_ == s && s != INVALID_SOCKET) {
      ::shutdown(s, SD_BOTH);
      ::closesocket(s);
      socket_ = INVALID_SOCKET;
      recv_socket_set_ = false;
    }
  }
  if (report && !stopping()) host_.post(WM_NET_RECONNECT, 0, 1);
  znlog::log(receive ? "on_recv_error" : "on_send_error");
}

// ---------------------------------------------------------------------------- receive thread

namespace {

// Buckets the receive thread keeps for itself at most (1 MiB).
constexpr std::size_t kRecvCacheLimit = kRecvSpans;

// Complete packets of one receive, handed to the host in one go; command 128 goes on its own,
// synchronously, after the packets before it.
class delivery_batch {
 public:
  explicit delivery_batch(net_host& host) : host_(host) { pending_.reserve(kInitialRoom); }
  ~delivery_batch() { flush(); }
  delivery_batch(const delivery_batch&) = delete;
  delivery_batch& operator=(const delivery_batch&) = delete;

  void add(bucket* head) { add_many(&head, 1); }
  // Several in order, as add() for each.
  void add_many(bucket* const* heads, std::size_t n) {
    bool bulk = true;
    for (std::size_t i = 0; i < n; ++i) {
      const std::uint16_t command = chain_command(heads[i]);
      if (command == kCmdRemoteAssist128) {
        add_one_by_one(heads, n);
        return;
      }
      bulk = bulk && bulk_packet(heads[i]);
    }
    try {
      pending_.insert(pending_.end(), heads, heads + n);
      bulk_ = bulk_ && bulk;
    } catch (...) {
      flush();
      host_.deliver_many(heads, n);
    }
  }
  void flush() {
    if (pending_.empty()) return;
    if (bulk_)
      host_.deliver_bulk(pending_.data(), pending_.size());
    else
      host_.deliver_many(pending_.data(), pending_.size());
    pending_.clear();
    bulk_ = true;
  }

 private:
  void add_one_by_one(bucket* const* heads, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      if (chain_command(heads[i]) == kCmdRemoteAssist128) {
        flush();
        host_.deliver(heads[i], true);
      } else {
        add_many(heads + i, 1);
      }
    }
  }

  static constexpr std::size_t kInitialRoom = 4096;
  net_host& host_;
  std::vector<bucket*> pending_;
  bool bulk_ = true;  // every pending packet is bulk data (bulk_packets.h)
};

// The receive thread's packets: the first one of a gateway connection is the gateway's
// answer, every other goes to the batch.
class recv_sink final : public zncore::transport::packet_sink {
 public:
  recv_sink(delivery_batch& batch, bool gateway, std::function<bool(bucket*)> on_answer)
      : batch_(batch), framed_(!gateway), on_answer_(std::move(on_answer)) {}
  void on_packet(bucket* head) override {
    ++count_;
    if (framed_) {
      batch_.add(head);
    } else {
      framed_ = true;
      refused_ = !on_answer_(head);
    }
  }
  void on_packets(bucket* const* heads, std::size_t n) override {
    if (n == 0) return;
    count_ += n;
    if (!framed_) {
      --count_;  // counted by on_packet
      on_packet(heads[0]);
      ++heads;
      --n;
    }
    batch_.add_many(heads, n);
  }
  bool refused() const { return refused_; }
  // Packets received since the last call.
  std::size_t take_count() {
    const std::size_t n = count_;
    count_ = 0;
    return n;
  }

 private:
  delivery_batch& batch_;
  bool framed_;
  bool refused_ = false;
  std::size_t count_ = 0;
  std::function<bool(bucket*)> on_answer_;
};

}  // namespace

DWORD WINAPI connection::recv_thread_entry(void* p) noexcept {
  std::unique_ptr<recv_start> st(static_cast<recv_start*>(p));
  try {
    st->c->recv_loop(st->s, st->gateway, st->early);
  } catch (...) {
    znlog::log("recv_packet|exception");
  }
  return 0;
}

bool connection::gateway_answer(SOCKET s, bucket* head) {
  std::uint32_t v = 0;
  if (head && head->used >= 4)
    v = static_cast<std::uint32_t>(head->data[0]) | (static_cast<std::uint32_t>(head->data[1]) << 8) |
        (static_cast<std::uint32_t>(head->data[2]) << 16) | (static_cast<std::uint32_t>(head->data[3]) << 24);
  zncore::release_chain(buckets(), head);
  if (v == 1) {
    bool restored = false;
    {
      std::lock_guard g(state_mu_);
      if (socket_ != s) return false;
      connected_ = true;
      recv_socket_set_ = true;
      if (failures_ > 0) {
        failures_ = 0;
        restored = true;
      }
    }
    if (web_logon_on_accept_.exchange(false)) host_.send(WM_NET_WEB_LOGON, 0, 0);
    wake_send_thread();
    if (restored) host_.post(WM_NET_RECONNECT, 1, 0);
    return true;
  }
  int n;
  {
    // Closed here: a gateway that keeps the connection open after refusing would otherwise
    // leave a socket that the send thread takes for a live one, and it would never reconnect.
    std::lock_guard g(state_mu_);
    connected_ = false;
    n = ++failures_;
    if (socket_ == s && s != INVALID_SOCKET) {
      ::shutdown(s, SD_BOTH);
      ::closesocket(s);
      socket_ = INVALID_SOCKET;
      recv_socket_set_ = false;
    }
  }
  znlog::log("process_received_data|gateway refuses|answer:%u", static_cast<unsigned>(v));
  if (stopping()) return false;
  host_.post(WM_NET_SEND_ERROR, 0, 0);
  if (n < kMaxConnectAttempts) host_.post(WM_NET_RECONNECT, 0, n);
  return false;
}

bool connection::wait_receive(SOCKET s, io_context* io, HANDLE done) {
  const HANDLE events[2] = {done, recv_stop_event_.get()};
  if (::WaitForMultipleObjects(2, events, FALSE, INFINITE) == WAIT_OBJECT_0) return true;
  // CancelIo cancels what this thread started on the socket (XP has no CancelIoEx); should
  // it not, the close of the socket by stop() or after the logoff ends the receive.
  znlog::log("recv_packet|receiving stopped");
  ::CancelIo(reinterpret_cast<HANDLE>(s));
  DWORD n = 0, flags = 0;
  ::WSAGetOverlappedResult(s, &io->overlapped, &n, TRUE, &flags);
  return false;
}

void connection::recv_loop(SOCKET s, bool gateway, std::span<const std::uint8_t> early) {
  // Bulk packets that wait for more are handed on however this thread ends (made before the
  // batch, so it runs after the batch's last hand-over).
  struct wake_on_exit {
    net_host& host;
    ~wake_on_exit() { host.wake_deferred(); }
  } wake_guard{host_};
  // Buckets of this thread: the pool's lock is shared with the thread that gives packets back.
  zncore::bucket_cache cache(buckets(), kRecvCacheLimit);
  // The packets one receive completed go to the host together, in order, after it; the
  // batch is handed over on every way out too.
  delivery_batch batch(host_);
  recv_sink sink(batch, gateway, [this, s](bucket* head) { return gateway_answer(s, head); });
  zncore::transport::packet_assembler assembler(cache, sink);
  if (gateway) assembler.expect_unframed(4);
  if (receiving_stopped()) return;
  const bool early_ok = early.empty() || assembler.feed(early) == zncore::transport::assemble_status::ok;
  batch.flush();
  if (!early_ok) {
    znlog::log("recv_packet|bytes that came with the proxy's answer are not a packet");
    on_error(s, true);
    return;
  }
  if (sink.refused()) return;
  znwin::unique_handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));

  WSABUF bufs[kRecvSpans];
  bucket* fresh[kRecvSpans] = {};
  std::size_t fresh_count = 0;
  std::size_t last_received = 0;
  std::size_t last_packets = 0;  // completed by the last receive
  auto release_fresh = [&](std::size_t from) {
    if (from < fresh_count) cache.give_back_many(fresh + from, fresh_count - from);
    fresh_count = 0;
  };

  for (;;) {
    if (receiving_stopped()) return;
    // The first buffer is the assembler's own space: the rest of the current bucket, ending
    // at the packet's end when its length is known. Fresh buckets follow, so one call can
    // take up to 1 MiB; a known packet's last bucket is cut at its end, so the next packet
    // starts at the beginning of a bucket and is taken in place too.
    const std::span<std::uint8_t> space = assembler.receive_space();
    if (space.empty()) {
      // Pool exhausted: stop receiving; the broken connection is re-made by the sender.
      on_error(s, true);
      return;
    }
    std::size_t wanted = assembler.packet_bytes_wanted();
    std::size_t first = space.size();
    if (wanted != 0 && wanted < first) first = wanted;
    wanted = wanted > first ? wanted - first : 0;
    bufs[0] = WSABUF{static_cast<ULONG>(first), reinterpret_cast<char*>(space.data())};
    // Offer about twice what the last call brought (and all of a known packet), so a quiet
    // connection does not take and return 1,024 buckets for every few bytes; and no more
    // than the bucket budget when the last receive brought small packets.
    std::size_t budget = std::min(kRecvBytesPerCall, std::max({2 * last_received, first + wanted, kRecvMinBytes}));
    if (last_received != 0 && last_packets != 0) {
      const std::uint64_t filled = last_packets + last_received / zncore::kBucketDataSize;
      const std::uint64_t cap = kRecvBucketBudget * last_received / filled;
      if (cap < budget) budget = std::max(static_cast<std::size_t>(cap), std::max(first, kRecvMinBytes));
    }
    std::size_t count = 1, total = first;
    fresh_count = 0;
    if (total < budget) {
      // One more than the bytes need: a known packet's end may cut one bucket short.
      const std::size_t need = std::min(kRecvSpans - 1, (budget - total) / zncore::kBucketDataSize + 2);
      const std::size_t got = cache.take_many(fresh + 1, need);
      fresh_count = got + 1;
      while (count < fresh_count && total < budget) {
        std::size_t len = zncore::kBucketDataSize;
        if (wanted != 0 && wanted < len) len = wanted;
        wanted -= std::min(wanted, len);
        bufs[count] = WSABUF{static_cast<ULONG>(len), reinterpret_cast<char*>(fresh[count]->data)};
        total += len;
        ++count;
      }
    }
    io_context* io = io_contexts().take();
    if (!io) {
      znlog::log("recv_packet|g_queue_io.pop() == NULL");
      release_fresh(1);
      on_error(s, true);
      return;
    }
    // No ResetEvent: starting an overlapped receive clears its event.
    io->overlapped.hEvent = done.get();
    io->recv_buf = bufs[0];
    io->kind = kIoReceive;
    DWORD n = 0, flags = 0;
    int r = ::WSARecv(s, bufs, static_cast<DWORD>(count), &n, &flags, &io->overlapped, nullptr);
    if (r == SOCKET_ERROR && ::WSAGetLastError() == WSAEWOULDBLOCK) {
      znlog::log("recv_packet|WSARecv fails(WSAEWOULDBLOCK)|current socket: %d", static_cast<int>(s));
      host_.wake_deferred();
      wait_socket(s, false, kWouldBlockWaitMs);
      flags = 0;
      r = ::WSARecv(s, bufs, static_cast<DWORD>(count), &n, &flags, &io->overlapped, nullptr);
    }
    if (r == SOCKET_ERROR) {
      const int e = ::WSAGetLastError();
      if (e != WSA_IO_PENDING) {
        io_contexts().give_back(io);
        release_fresh(1);
        if (receiving_stopped()) return;
        if (e == WSAENOBUFS) znlog::log("recv_packet|WSAENOBUFS");
        znlog::log("on_recv_error(1):%d", e);
        on_error(s, true);
        host_.post(WM_NET_RECV_ERROR, static_cast<WPARAM>(e), 0);
        return;
      }
    }
    // Completed at once: the count is already known; otherwise wait for it, once the window
    // knows of every packet already here.
    if (r != 0) host_.wake_deferred();
    if (r != 0 && !wait_receive(s, io, done.get())) {
      // Stopped while the receive was pending: it is cancelled (or the socket's close ends
      // it), and only then are its buffers given back; what came is dropped.
      io_contexts().give_back(io);
      release_fresh(1);
      return;
    }
    const BOOL ok = r == 0 ? TRUE : ::WSAGetOverlappedResult(s, &io->overlapped, &n, TRUE, &flags);
    io_contexts().give_back(io);
    if (!ok || n == 0 || receiving_stopped()) {
      release_fresh(1);
      if (receiving_stopped()) return;
      znlog::log("on_recv_error(2)");
      on_error(s, true);
      host_.post(WM_NET_OVERLAPPED_ERROR, 0, 0);
      return;
    }
    last_received = n;
    // Hand the bytes over buffer by buffer; each fresh bucket belongs to the assembler from
    // the moment it is offered, whatever the outcome.
    std::size_t left = n;
    const std::size_t k0 = std::min<std::size_t>(left, first);
    zncore::transport::assemble_status st = assembler.commit_received(k0);
    left -= k0;
    std::size_t i = 1;
    for (; i < count && st == zncore::transport::assemble_status::ok; ++i) {
      const std::size_t k = std::min<std::size_t>(left, bufs[i].len);
      if (k == 0) break;
      st = assembler.adopt_received(fresh[i], k);
      left -= k;
    }
    release_fresh(i);
    last_packets = sink.take_count();
    batch.flush();
    // A window that falls behind holds the next receive back (and so the sender).
    host_.wait_for_room(recv_stop_event_.get());
    if (sink.refused()) return;  // the socket is closed; this thread ends without another report
    if (st != zncore::transport::assemble_status::ok) {
      // A length field outside the protocol's bounds: the stream cannot be resynchronised.
      if (stopping()) return;
      znlog::log("recv_packet|stream broken|status:%d", static_cast<int>(assembler.status()));
      on_error(s, true);
      host_.post(WM_NET_RECV_ERROR, WSAECONNABORTED, 0);
      return;
    }
  }
}

// ---------------------------------------------------------------------------- process-wide

bool queue_packet_if_connected(bucket* chain) {
  std::lock_guard g(g_current_mu);
  if (!g_current) {
    zncore::release_chain(buckets(), chain);
    return false;
  }
  return g_current->queue_packet_if_connected(chain);
}

void wake_send_thread() {
  std::lock_guard g(g_current_mu);
  if (g_current) g_current->wake_send_thread();
}

}  // namespace znclient::net
