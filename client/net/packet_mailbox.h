// Packets on their way from the receive thread to the browser window. The receive thread
// queues each complete chain here and posts WM_USER+50 (wParam 0) only when no such wake-up
// is already pending; the window's handler then takes out everything queued meanwhile,
// oldest first, and hands each chain to the same per-packet handler as before. A posted
// message costs far more than framing a small packet, so one message per packet bounded the
// receive path at a few thousand packets a second.
//
// Command 128 is still sent (WM_USER+50 with the chain in wParam): its handler first takes
// the packets queued before it, then handles it, and the receive thread waits meanwhile.
//
// A per-packet handler may pump messages (a modal dialog). The packets it has not reached
// yet are then taken by the nested WM_USER+50 in the same order, so before handing a packet
// over while others are still waiting, the mailbox makes sure a wake-up is pending.
//
// Threads: put() on the receive thread; receive() and discard() on the window's thread. The
// shared list and the "wake-up pending" flag are under one small lock, held only to append
// or to swap the list out; the chains being handed over belong to the window's thread.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstddef>
#include <mutex>
#include <type_traits>
#include <vector>

#include "buffers/bucket.h"
#include "win/handles/handles.h"

namespace znclient::net {

class packet_mailbox {
 public:
  // Bytes of packets that may wait for the window before the receive thread holds back.
  static constexpr std::size_t kDefaultRoom = 4 * 1024 * 1024;

  explicit packet_mailbox(HWND wnd, std::size_t room = kDefaultRoom);
  // Whatever is still queued goes back to the pool.
  ~packet_mailbox();
  packet_mailbox(const packet_mailbox&) = delete;
  packet_mailbox& operator=(const packet_mailbox&) = delete;

  // Receive thread: queues the chain (the mailbox owns it now) and wakes the window when
  // needed. False when the window could not be told (gone): everything queued went back to
  // the pool then, and it was logged.
  bool put(zncore::bucket* head) noexcept { return head ? put_many(&head, 1) : true; }
  // The same for several chains in order, under one hold of the lock and one wake-up at most.
  bool put_many(zncore::bucket* const* heads, std::size_t n) noexcept;

  // Window thread, on WM_USER+50: every queued chain to `handle`, oldest first, then the
  // sent chain `w` when not 0. `handle` owns each chain it is given.
  template <typename F>
  void receive(WPARAM w, F&& handle) {
    using plain = std::remove_reference_t<F>;
    receive(w, &call<plain>, const_cast<void*>(static_cast<const void*>(&handle)));
  }

  // Receive thread, between receives: while more than `room` bytes wait for the window,
  // waits until it takes them or `abort` is set, so a window that falls behind holds the
  // sender back (through the socket) instead of the queue growing without bound.
  void wait_for_room(HANDLE abort) noexcept;

  // Window thread: gives back every queued chain (the connection has stopped).
  void discard() noexcept;

  // Chains queued and not yet handed over (window thread).
  std::size_t queued() const;

 private:
  using handler = void (*)(void* ctx, zncore::bucket* head);
  template <typename F>
  static void call(void* ctx, zncore::bucket* head) {
    (*static_cast<F*>(ctx))(head);
  }
  void receive(WPARAM w, handler fn, void* ctx);
  void ensure_wake() noexcept;
  void wake_receiver() noexcept;  // under mu_

  HWND wnd_;
  const std::size_t room_;
  mutable std::mutex mu_;
  std::vector<zncore::bucket*> incoming_;  // under mu_
  std::size_t incoming_bytes_ = 0;         // under mu_: packet lengths in incoming_
  znwin::unique_handle taken_;             // manual-reset: the window emptied incoming_
  bool receiver_waits_ = false;            // under mu_: the receive thread waits for taken_
  std::atomic<bool> wake_pending_{false};  // changed under mu_
  // The window thread's share: taken from incoming_ in one swap, handed over from next_ on.
  std::vector<zncore::bucket*> batch_;
  std::size_t next_ = 0;
};

}  // namespace znclient::net
