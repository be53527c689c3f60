// The client's one TCP connection to the platform server (directly or through the
// gateway): connects and reconnects, sends queued packets and heartbeats, receives and
// reassembles packets and hands each to its host.
//
// Threads:
//  - send thread (`threadproc_send`): waits on the send event (or the heartbeat interval),
//    makes the connection, drains the send queue, sends heartbeats. It alone creates sockets
//    and starts receive threads.
//  - receive thread, one per connection: overlapped receives straight into pooled buckets,
//    up to 64 of them per call (the assembler's space, then fresh buckets it adopts; a known
//    packet's last bucket is cut at its end so the next packet starts a bucket), so only
//    bytes past a packet's end inside one bucket are ever copied. Its buckets come from a
//    cache of its own (bounded, given back when the thread ends), so the pool's lock is taken
//    once per batch, not per bucket. `packet_assembler` frames them; the chains one receive
//    completes go to the host together after it (command 128 alone and synchronously, after
//    the packets before it, so the host handles it before the next read).
//  - the caller's thread (the browser's UI thread): start, queueing, stop.
// Shared: the send queue and the pools (their own locks); the socket, "connected" and the
// failure count under `state_mu_`, because both I/O threads clear them on errors and a
// closed socket value must not be closed again once the system has reused it; the flags the
// send thread only reads are atomics. The receive context belongs to its receive thread
// alone: a new connection waits for the old receive thread to end before starting another.
//
// The host is told everything through net_host, so the transport runs without a window (the
// unit tests and the receive benchmark do that); window_host is the browser's form.
#pragma once
#include <winsock2.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "buffers/ptr_queue.h"
#include "win/asyncsock/async_socket.h"
#include "net/net_messages.h"
#include "net/net_pools.h"
#include "net/packet_mailbox.h"
#include "protocol/logon_exchange.h"
#include "win/handles/handles.h"

namespace znclient::net {

using zncore::bucket;
using zncore::protocol::connection_kind;

// What the transport tells its owner. Called from the send and receive threads.
class net_host {
 public:
  virtual void post(UINT msg, WPARAM w, LPARAM l) = 0;
  virtual LRESULT send(UINT msg, WPARAM w, LPARAM l) = 0;
  // A complete packet; the host owns the chain from now on. `sync`: return only when handled.
  virtual void deliver(bucket* head, bool sync) = 0;
  // Several complete packets in arrival order, none to be handled synchronously; the host
  // owns them from now on.
  virtual void deliver_many(bucket* const* heads, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) deliver(heads[i], false);
  }
  // The same for bulk packets only (bulk_packets.h): the host may wait for more before it
  // acts, until wake_deferred(), which the receive thread calls before it waits for the
  // network or ends.
  virtual void deliver_bulk(bucket* const* heads, std::size_t n) { deliver_many(heads, n); }
  virtual void wake_deferred() {}
  // Called by the receive thread between receives: may wait (until `abort` is set) while the
  // host has too much waiting, so the sender is held back instead.
  virtual void wait_for_room(HANDLE abort) { (void)abort; }
  // Command 160 has been sent: the client is to end for good.
  virtual void set_final_exit() = 0;

 protected:
  ~net_host() = default;
};

// The browser window as host. Packets wait in its mailbox and one WM_USER+50 wakes the
// window for all of them (see packet_mailbox.h); command 128 is sent with the chain in
// wParam. A chain the window can no longer take (window gone) goes straight back to the pool.
// The final-exit flag is set by the UI thread on WM_NET_SET_FINAL_EXIT, posted ahead of
// WM_USER+25.
class window_host final : public net_host {
 public:
  explicit window_host(HWND wnd, std::size_t room = packet_mailbox::kDefaultRoom)
      : wnd_(wnd), mailbox_(wnd, room) {}
  void post(UINT msg, WPARAM w, LPARAM l) override;
  LRESULT send(UINT msg, WPARAM w, LPARAM l) override;
  void deliver(bucket* head, bool sync) override;
  void deliver_many(bucket* const* heads, std::size_t n) override { mailbox_.put_many(heads, n); }
  void deliver_bulk(bucket* const* heads, std::size_t n) override { mailbox_.put_many(heads, n, true); }
  void wake_deferred() override { mailbox_.wake_deferred(); }
  void wait_for_room(HANDLE abort) override { mailbox_.wait_for_room(abort); }
  void set_final_exit() override;

  // The window's WM_USER+50: every packet delivered since, oldest first, to `handle`, which
  // owns each chain it gets.
  template <typename F>
  void take_packets(WPARAM w, F&& handle) {
    mailbox_.receive(w, std::forward<F>(handle));
  }
  // The same, told which packets' handlers never run a message loop (see packet_mailbox).
  template <typename F, typename P>
  void take_packets(WPARAM w, F&& handle, P&& may_pump) {
    mailbox_.receive(w, std::forward<F>(handle), std::forward<P>(may_pump));
  }
  // From a take_packets handler: the chain it is done with goes back to the pool (with the
  // others of the same wake-up, see packet_mailbox::give_back).
  void release_packet(bucket* head) noexcept { mailbox_.give_back(head); }
  // Gives back the packets not taken yet, once the connection has stopped.
  void discard_packets() noexcept { mailbox_.discard(); }
  std::size_t queued_packets() const { return mailbox_.queued(); }

 private:
  HWND wnd_;
  packet_mailbox mailbox_;
};

struct net_settings {
  std::string server;  // dotted IPv4 text
  std::uint16_t port = 0;
  connection_kind kind = connection_kind::direct;
  DWORD heartbeat_ms = 20000;  // also the send thread's wake-up period
  // Proxy ("STProxy" "Type"; 3: the system's Internet settings decide) and its wait.
  int proxy_type = 0;
  DWORD proxy_wait_ms = 20000;
  bool web_start = false;
  // The browser's adapters: local IPv4 text -> MAC text (`m_mapMacs`), and the first
  // adapter's MAC for an address that is not in the map.
  std::map<std::string, std::string> macs;
  std::string first_mac;
  std::string test_address;  // load-test mode: replaces the adapter's MAC
  std::string mac;           // already known (web start record), else empty
};

// The browser's answer to WM_USER+81, given before its handler returns: the send thread
// calls it to wait up to `ms` for the socket the browser's thread connects through the
// proxy, or until `stop` (manual-reset) is set. It returns the connected socket with the
// bytes already read from it, or nothing when the proxy failed or did not answer in time.
using proxy_waiter = std::function<znwin::handed_over_socket(DWORD ms, HANDLE stop)>;

class connection {
 public:
  explicit connection(net_host& host);
  ~connection();
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  // `start_network`: stores the settings, creates the events and starts the send thread,
  // whose first wait returns at once and connects. False when a thread or event could not
  // be made (logged).
  bool start_network(net_settings settings);
  // Ends both threads (bounded by the socket's close), gives queued packets back. Safe to
  // call twice, from any thread (not from both at once): sent messages are handled while
  // waiting.
  void stop();
  // The log-off's first step: the receive thread cancels its receive and ends, delivering
  // nothing more, while the send thread may still send the logoff on the same socket.
  // Any thread; a receive thread a later reconnection starts ends at once.
  void stop_receiving();

  // `send_packet` of the senders: queued and the send thread woken while connected;
  // otherwise the chain goes back to the pool and false is returned.
  bool queue_packet_if_connected(bucket* chain);
  // Queued whatever the state; the send thread connects first when it must.
  void queue_packet(bucket* chain);
  void wake_send_thread();

  // The browser's logon state, read by the send thread.
  void set_logged_on(std::uint32_t session);
  // A logon reply moved the session (result 17): later packets carry the new number.
  void set_session(std::uint32_t session);
  bool logged_on() const { return logged_on_.load(); }
  std::uint32_t session() const { return session_.load(); }

  std::string mac_address() const;
  void set_mac_address(std::string mac);

  // The browser's answer to WM_USER+81, before its handler returns.
  void offer_proxy_socket(proxy_waiter wait);

  HANDLE logoff_sent_event() const { return logoff_sent_.get(); }
  bool connected() const;
  int failure_count() const;
  bool send_thread_running() const;
  std::size_t queued_to_send() const { return send_queue_.count(); }
  // True when the send thread has ended within `ms` (after ten failed attempts or the logoff).
  bool wait_send_thread_end(DWORD ms) const;

 private:
  struct recv_start;
  static DWORD WINAPI send_thread_entry(void* self) noexcept;
  static DWORD WINAPI recv_thread_entry(void* start) noexcept;
  void threadproc_send();
  void recv_loop(SOCKET s, bool gateway, std::span<const std::uint8_t> early);
  // Waits for a pending receive; false when stop_receiving() came first (the receive is then
  // over: cancelled, or ended by the socket's close).
  bool wait_receive(SOCKET s, io_context* io, HANDLE done);
  bool connect_to_server();
  SOCKET open_socket();
  bool choose_mac(SOCKET s);
  bool send_packet(SOCKET s, bucket* chain);
  void on_error(SOCKET s, bool receive);
  // Gateway answer (4 bytes, no length field) handled on the receive thread; false when
  // the gateway refused (the socket is closed then) or the socket is no longer current.
  bool gateway_answer(SOCKET s, bucket* head);
  void release_queue();
  bool stopping() const { return stop_.load(); }
  bool receiving_stopped() const { return stop_.load() || recv_stop_.load(); }

  net_host& host_;
  net_settings s_;
  zncore::ptr_queue<bucket> send_queue_;
  znwin::unique_handle send_event_;    // auto-reset, initially set
  znwin::unique_handle logoff_sent_;   // manual-reset
  znwin::unique_handle stop_event_;    // manual-reset, set by stop()
  znwin::unique_handle recv_stop_event_;  // manual-reset, set by stop() and stop_receiving()
  znwin::unique_handle send_thread_;
  znwin::unique_handle recv_thread_;   // written by the send thread; read by stop() after it ended
  std::atomic<bool> stop_{false};
  std::atomic<bool> recv_stop_{false};
  std::atomic<bool> send_thread_alive_{false};

  mutable std::mutex state_mu_;
  SOCKET socket_ = INVALID_SOCKET;
  bool connected_ = false;
  int failures_ = 0;

  std::atomic<bool> recv_socket_set_{false};  // the connection may carry packets
  std::atomic<bool> web_logon_on_accept_{false};  // ask for the web logon when the gateway accepts
  std::atomic<bool> logged_on_{false};
  std::atomic<std::uint32_t> session_{0};
  bool first_heartbeat_ = true;  // send thread only

  mutable std::mutex mac_mu_;
  std::string mac_;

  std::mutex proxy_mu_;
  proxy_waiter proxy_wait_;
  // Bytes that came with the proxy's answer, for the next receive thread (send thread only).
  std::vector<std::uint8_t> early_bytes_;
};

// The process's connection, for the workers that only queue packets or wake the sender
// (the proxy-procedure worker, the security check). Null-safe: without a running
// connection the chain goes back to the pool.
bool queue_packet_if_connected(bucket* chain);
void wake_send_thread();

}  // namespace znclient::net
