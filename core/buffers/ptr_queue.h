// First-in-first-out queue of pointers (packet chains, task records) between threads. The
// queue owns nothing: whoever pops a pointer owns what it points to.
#pragma once
#include <cstddef>
#include <deque>

#include "buffers/rw_lock.h"

namespace zncore {

template <typename T>
class ptr_queue {
 public:
  ptr_queue() = default;
  ptr_queue(const ptr_queue&) = delete;
  ptr_queue& operator=(const ptr_queue&) = delete;

  // False when memory for the entry cannot be had; the caller keeps the pointer then.
  bool push(T* p) noexcept {
    write_guard g(lock_);
    try {
      items_.push_back(p);
    } catch (...) {
      return false;
    }
    return true;
  }

  // The oldest pointer, or nullptr when the queue is empty.
  T* pop() noexcept {
    write_guard g(lock_);
    if (items_.empty()) return nullptr;
    T* p = items_.front();
    items_.pop_front();
    return p;
  }

  std::size_t count() const {
    read_guard g(lock_);
    return items_.size();
  }

 private:
  mutable rw_lock lock_;
  std::deque<T*> items_;
};

}  // namespace zncore
