// Pointers that a thread of this process hands to one of its windows in a message's wParam.
// The browser's window handle is published to every process of the desktop, and any of them
// can post or send the same message number with any value; so a window uses such a pointer
// only when the sender offered it here before the message went out, and only once: claim()
// takes it out. A value another process made up was never offered and is ignored.
//
// Threads: offer() and withdraw() on the sending thread, claim() on the window's thread; the
// set is under its own small lock. It holds at most a few entries (one per send in flight).
#pragma once
#include <algorithm>
#include <mutex>
#include <vector>

namespace znclient::net {

class local_handover {
 public:
  // Before the message is sent.
  void offer(const void* p) {
    if (!p) return;  // nothing to hand over
    std::lock_guard g(mu_);
    offered_.push_back(p);
  }
  // On arrival: true, once, when `p` was offered and neither claimed nor withdrawn since.
  bool claim(const void* p) noexcept { return take(p); }
  // After the send returned: true when the window never claimed `p` (the sender still owns it).
  bool withdraw(const void* p) noexcept { return take(p); }

 private:
  bool take(const void* p) noexcept {
    if (!p) return false;
    std::lock_guard g(mu_);
    const auto it = std::find(offered_.begin(), offered_.end(), p);
    if (it == offered_.end()) return false;
    offered_.erase(it);
    return true;
  }
  std::mutex mu_;
  std::vector<const void*> offered_;
};

// Offers a pointer for the length of one send.
class handover_scope {
 public:
  handover_scope(local_handover& h, const void* p) : h_(h), p_(p) { h_.offer(p_); }
  ~handover_scope() { h_.withdraw(p_); }
  handover_scope(const handover_scope&) = delete;
  handover_scope& operator=(const handover_scope&) = delete;

 private:
  local_handover& h_;
  const void* p_;
};

}  // namespace znclient::net
