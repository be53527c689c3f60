#include "net/packet_mailbox.h"

#include <algorithm>

#include "log/znlog.h"
#include "net/net_messages.h"
#include "net/net_pools.h"

namespace znclient::net {

namespace {
// Room for a burst of small packets before the list grows; the two lists swap, so once both
// have grown no delivery allocates.
constexpr std::size_t kInitialRoom = 4096;
// Bulk packets gather up to this many bytes before the window is woken for them.
constexpr std::size_t kDeferBytes = 1024 * 1024;

// The packet's size from its length field (the head bucket holds at least that field).
std::size_t packet_bytes(const zncore::bucket* head) noexcept {
  if (head->used < 4) return head->used;
  return 4 + (static_cast<std::size_t>(head->data[0]) | (static_cast<std::size_t>(head->data[1]) << 8) |
              (static_cast<std::size_t>(head->data[2]) << 16) | (static_cast<std::size_t>(head->data[3]) << 24));
}

void release_all(std::vector<zncore::bucket*>& chains, std::size_t from = 0) noexcept {
  for (std::size_t i = from; i < chains.size(); ++i) zncore::release_chain(buckets(), chains[i]);
  chains.clear();
}
}  // namespace

packet_mailbox::packet_mailbox(HWND wnd, std::size_t room)
    : wnd_(wnd), room_(room), taken_(::CreateEventW(nullptr, TRUE, TRUE, nullptr)) {
  if (!taken_) znlog::log_syserr(L"packet_mailbox|CreateEvent fails");
  try {
    incoming_.reserve(kInitialRoom);
    batch_.reserve(kInitialRoom);
    returns_.reserve(kReturnBatch);
  } catch (...) {
    // grows on demand instead
  }
}

packet_mailbox::~packet_mailbox() { discard(); }

bool packet_mailbox::put_many(zncore::bucket* const* heads, std::size_t n, bool defer) noexcept {
  if (n == 0) return true;
  std::size_t bytes = 0;
  for (std::size_t i = 0; i < n; ++i) bytes += packet_bytes(heads[i]);
  bool wake = false;
  {
    std::lock_guard g(mu_);
    try {
      incoming_.insert(incoming_.end(), heads, heads + n);
      incoming_bytes_ += bytes;
    } catch (...) {
      for (std::size_t i = 0; i < n; ++i) zncore::release_chain(buckets(), heads[i]);
      znlog::log("recv_packet|no memory to queue packets for the window; dropped");
      return false;
    }
    if (!wake_pending_.load(std::memory_order_relaxed)) {
      if (defer && incoming_bytes_ < std::min(kDeferBytes, room_ / 2)) {
        deferred_ = true;
      } else {
        wake_pending_.store(true, std::memory_order_relaxed);
        deferred_ = false;
        wake = true;
      }
    }
  }
  return !wake || post_wake();
}

void packet_mailbox::wake_deferred() noexcept {
  {
    std::lock_guard g(mu_);
    if (!deferred_) return;
    deferred_ = false;
    if (wake_pending_.load(std::memory_order_relaxed)) return;
    wake_pending_.store(true, std::memory_order_relaxed);
  }
  post_wake();
}

bool packet_mailbox::post_wake() noexcept {
  if (::PostMessageW(wnd_, WM_NET_PACKET, 0, 0)) return true;
  znlog::log_syserr(L"recv_packet|PostMessage fails");
  // Nobody will take them: the window is gone.
  std::vector<zncore::bucket*> lost;
  {
    std::lock_guard g(mu_);
    lost.swap(incoming_);
    incoming_bytes_ = 0;
    wake_pending_.store(false, std::memory_order_relaxed);
    deferred_ = false;
    wake_receiver();
  }
  release_all(lost);
  return false;
}

void packet_mailbox::wake_receiver() noexcept {
  // only when it waits: setting an event is a system call
  if (!receiver_waits_) return;
  receiver_waits_ = false;
  ::SetEvent(taken_.get());
}

void packet_mailbox::wait_for_room(HANDLE abort) noexcept {
  if (!taken_) return;
  for (;;) {
    bool wake = false;
    {
      std::lock_guard g(mu_);
      if (incoming_bytes_ <= room_) return;
      // set again by the window's next swap, which needs this lock
      ::ResetEvent(taken_.get());
      receiver_waits_ = true;
      // the window must know there is something to take
      if (!wake_pending_.load(std::memory_order_relaxed)) {
        wake_pending_.store(true, std::memory_order_relaxed);
        deferred_ = false;
        wake = true;
      }
    }
    if (wake && !post_wake()) return;
    const HANDLE h[2] = {taken_.get(), abort};
    const DWORD r = ::WaitForMultipleObjects(abort ? 2 : 1, h, FALSE, INFINITE);
    if (r != WAIT_OBJECT_0) {
      if (r != WAIT_OBJECT_0 + 1) znlog::log_syserr(L"recv_packet|waiting for the window fails");
      return;
    }
  }
}

void packet_mailbox::ensure_wake() noexcept {
  if (wake_pending_.load(std::memory_order_acquire)) return;
  {
    std::lock_guard g(mu_);
    if (wake_pending_.load(std::memory_order_relaxed)) return;
    wake_pending_.store(true, std::memory_order_relaxed);
  }
  if (!::PostMessageW(wnd_, WM_NET_PACKET, 0, 0)) {
    znlog::log_syserr(L"recv_packet|PostMessage fails");
    std::lock_guard g(mu_);
    wake_pending_.store(false, std::memory_order_relaxed);
  }
}

void packet_mailbox::wake_taken() noexcept {
  std::lock_guard g(mu_);
  wake_pending_.store(false, std::memory_order_relaxed);
}

bool packet_mailbox::claim_sent(WPARAM w) noexcept {
  if (sent_.claim(reinterpret_cast<const void*>(w))) return true;
  znlog::log("OnTaskRecvd|WM_USER+50 with a chain no receive thread sent|%lu; ignored",
             static_cast<unsigned long>(w));
  return false;
}

bool packet_mailbox::next_batch() noexcept {
  batch_.clear();
  next_ = 0;
  touched_to_ = 0;
  {
    std::lock_guard g(mu_);
    batch_.swap(incoming_);
    incoming_bytes_ = 0;
    deferred_ = false;  // taken now
    wake_receiver();
  }
  return !batch_.empty();
}

void packet_mailbox::give_back_chain(zncore::bucket* head) noexcept {
  if (returns_.capacity() < kReturnBatch) {
    // no room was reserved: one at a time, as release_chain does
    zncore::release_chain(buckets(), head);
    return;
  }
  for (zncore::bucket* b = head; b;) {
    zncore::bucket* next = b->next;
    if (returns_.size() == kReturnBatch) flush_returns();
    returns_.push_back(b);  // within the reserved room
    b = next;
  }
}

void packet_mailbox::flush_returns() noexcept {
  if (returns_.empty()) return;
  buckets().give_back_many(returns_.data(), returns_.size());
  returns_.clear();
}

void packet_mailbox::discard() noexcept {
  std::vector<zncore::bucket*> queued;
  {
    std::lock_guard g(mu_);
    queued.swap(incoming_);
    incoming_bytes_ = 0;
    wake_receiver();
  }
  flush_returns();
  release_all(batch_, next_);
  next_ = 0;
  touched_to_ = 0;
  release_all(queued);
}

std::size_t packet_mailbox::queued() const {
  std::lock_guard g(mu_);
  return incoming_.size() + (batch_.size() - next_);
}

}  // namespace znclient::net
