// Packets on their way from the receive thread to the browser window. The receive thread
// queues each complete chain here and posts WM_USER+50 (wParam 0) only when no such wake-up
// is already pending; the window's handler then takes out everything queued meanwhile,
// oldest first, and hands each chain to the same per-packet handler as before. A posted
// message costs far more than framing a small packet, so one message per packet bounded the
// receive path at a few thousand packets a second.
//
// Command 128 is still sent (WM_USER+50 with the chain in wParam): its handler first takes
// the packets queued before it, then handles it, and the receive thread waits meanwhile. Any
// process can send the window WM_USER+50 with a made-up wParam, so the chain is taken only
// when the receive thread offered it just before its send (see local_handover.h); a chain the
// window did not take goes back to the pool on the receive thread.
//
// A per-packet handler may pump messages (a modal dialog). The packets it has not reached
// yet are then taken by the nested WM_USER+50 in the same order, so before handing a packet
// over while others are still waiting, the mailbox makes sure a wake-up is pending, unless
// the caller says that packet's handler never pumps (a posted message for every batch of
// bulk data cost the window as much as the data).
//
// Threads: put() on the receive thread; receive() and discard() on the window's thread. The
// shared list and the "wake-up pending" flag are under one small lock, held only to append
// or to swap the list out; the chains being handed over belong to the window's thread.
#pragma once
#include <winsock2.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

#include "buffers/bucket.h"
#include "net/local_handover.h"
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
  // `defer`: bulk packets only; the wake-up waits until a megabyte or more is queued or
  // wake_deferred() is called (every wake-up costs the window's thread a trip through the
  // system's message queue, as much as a megabyte of data).
  bool put_many(zncore::bucket* const* heads, std::size_t n, bool defer = false) noexcept;
  // Receive thread: the wake-up that deferred packets still wait for, if any.
  void wake_deferred() noexcept;

  // Window thread, on WM_USER+50: every queued chain to `handle`, oldest first, then the
  // sent chain `w` when not 0. `handle` owns each chain it is given. `may_pump(head)` is
  // false for a packet whose handler never runs a message loop.
  // The loop is here so that the handler is inlined into it: a call through a pointer for
  // every small packet cost more than the packet's own handling under emulation.
  template <typename F, typename P>
  void receive(WPARAM w, F&& handle, P&& may_pump) {
    if (w == 0) wake_taken();  // this was the pending wake-up
    for (;;) {
      if (next_ == batch_.size() && !next_batch()) break;
      if (next_ >= touched_to_) touch_ahead();
      zncore::bucket* head = batch_[next_++];
      // A handler that pumps messages takes the rest through a nested WM_USER+50.
      if (next_ < batch_.size() && !wake_pending_.load(std::memory_order_acquire) && may_pump(head)) ensure_wake();
      handle(head);
    }
    if (w != 0 && claim_sent(w)) handle(reinterpret_cast<zncore::bucket*>(w));
    flush_returns();
  }
  template <typename F>
  void receive(WPARAM w, F&& handle) {
    receive(w, std::forward<F>(handle), [](const zncore::bucket*) { return true; });
  }

  // Receive thread, around the send of a chain in wParam: offered before, withdrawn after;
  // withdraw_sent() is true when the window did not take it (the caller still owns it).
  void offer_sent(zncore::bucket* head) { sent_.offer(head); }
  bool withdraw_sent(zncore::bucket* head) noexcept { return sent_.withdraw(head); }

  // Receive thread, between receives: while more than `room` bytes wait for the window,
  // waits until it takes them or `abort` is set, so a window that falls behind holds the
  // sender back (through the socket) instead of the queue growing without bound.
  void wait_for_room(HANDLE abort) noexcept;

  // Window thread, from a handler called by receive(): gives a chain the handler is done
  // with back to the pool. The buckets wait in a list of the window's thread and go back
  // together when receive() ends (or the list is full), under one hold of the pool's lock:
  // the receive thread takes its buckets from that pool, and a lock taken for every small
  // packet was the window's largest cost.
  void give_back(zncore::bucket* head) noexcept {
    if (head && !head->next && returns_.size() < kReturnBatch && returns_.capacity() >= kReturnBatch) {
      returns_.push_back(head);  // within the reserved room
      return;
    }
    give_back_chain(head);
  }

  // Window thread: gives back every queued chain (the connection has stopped).
  void discard() noexcept;

  // Chains queued and not yet handed over (window thread).
  std::size_t queued() const;

 private:
  // Buckets given back by handlers before they go to the pool together.
  static constexpr std::size_t kReturnBatch = 1024;
  void wake_taken() noexcept;
  // The sent chain `w` when the receive thread offered it; logs anything else.
  bool claim_sent(WPARAM w) noexcept;
  // Reads the first line and the links of the next packets, all together: the receive
  // thread wrote them, and reading one packet at a time waited for each line in turn.
  void touch_ahead() noexcept {
    static constexpr std::size_t kTouchRun = 256;
    const std::size_t end = std::min(batch_.size(), next_ + kTouchRun);
    std::uint32_t sum = 0;
    for (std::size_t i = next_; i < end; ++i) {
      zncore::bucket* b = batch_[i];
      // A head has no previous bucket: writing that claims the line of the links for this
      // thread at once, where reading it and then giving the chain back (the pool marks it
      // there) would move the line twice.
      *static_cast<zncore::bucket* volatile*>(&b->prev) = nullptr;
      sum += b->data[0];
    }
    touched_to_ = end;
    touched_sum_ = sum;
  }
  // Swaps the queued chains in; false when none were queued.
  bool next_batch() noexcept;
  void give_back_chain(zncore::bucket* head) noexcept;
  void ensure_wake() noexcept;
  // Posts WM_USER+50 (the caller set wake_pending_); false when the window is gone.
  bool post_wake() noexcept;
  void wake_receiver() noexcept;  // under mu_

  HWND wnd_;
  const std::size_t room_;
  mutable std::mutex mu_;
  std::vector<zncore::bucket*> incoming_;  // under mu_
  std::size_t incoming_bytes_ = 0;         // under mu_: packet lengths in incoming_
  znwin::unique_handle taken_;             // manual-reset: the window emptied incoming_
  bool receiver_waits_ = false;            // under mu_: the receive thread waits for taken_
  bool deferred_ = false;                  // under mu_: queued packets wait for their wake-up
  std::atomic<bool> wake_pending_{false};  // changed under mu_
  local_handover sent_;                    // the chain of a send in flight
  // The window thread's share: taken from incoming_ in one swap, handed over from next_ on.
  std::vector<zncore::bucket*> batch_;
  std::size_t next_ = 0;
  std::size_t touched_to_ = 0;    // touch_ahead() read up to here
  std::uint32_t touched_sum_ = 0;  // keeps those reads
  // Buckets given back by handlers, not yet returned to the pool (window thread).
  std::vector<zncore::bucket*> returns_;
  void flush_returns() noexcept;
};

}  // namespace znclient::net
