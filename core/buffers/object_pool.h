// Recycling pool of fixed-size records (packet buckets, and on Windows the I/O contexts of
// the transport). Items come from the heap once and then circulate: take() hands one out
// zero-filled, give_back() parks it on the idle list until the idle limit is reached.
//
// The pool remembers which items it handed out, so giving back a foreign pointer or the
// same item twice changes nothing: a double give-back would otherwise put one item on the
// idle list twice and hand it to two owners.
//
// Thread-safe: every operation holds the pool's lock only for the list work.
#pragma once
#include <cstdint>
#include <cstring>
#include <deque>
#include <new>
#include <type_traits>
#include <unordered_set>

#include "buffers/rw_lock.h"

namespace zncore {

inline constexpr std::size_t kPoolIdleLimit = 204800;

template <typename T>
class object_pool {
  static_assert(std::is_trivial_v<T>, "items are zero-filled and reused without construction");

 public:
  explicit object_pool(std::size_t idle_limit = kPoolIdleLimit) : idle_limit_(idle_limit) {}
  object_pool(const object_pool&) = delete;
  object_pool& operator=(const object_pool&) = delete;

  // Frees every item still owned by the pool, handed out or idle; pointers still held by
  // callers dangle afterwards, so the program's pools live until exit.
  ~object_pool() {
    for (T* p : idle_) delete p;
    for (T* p : out_) delete p;
  }

  // A zero-filled item, or nullptr when the heap is exhausted.
  T* take() noexcept {
    write_guard g(lock_);
    T* item = nullptr;
    bool fresh = false;
    if (!idle_.empty()) {
      item = idle_.front();
      idle_.pop_front();
    } else {
      item = new (std::nothrow) T();
      if (!item) return nullptr;
      fresh = true;
    }
    try {
      out_.insert(item);
    } catch (...) {
      // No room to record it: it must not leave the pool untracked.
      delete item;
      if (!fresh) --allocated_;
      return nullptr;
    }
    if (fresh) ++allocated_;
    std::memset(static_cast<void*>(item), 0, sizeof(T));
    ++takes_;
    return item;
  }

  // Ignored for nullptr, items of another pool and items already given back.
  void give_back(T* item) noexcept {
    if (!item) return;
    write_guard g(lock_);
    if (out_.erase(item) == 0) return;
    bool parked = false;
    if (idle_.size() < idle_limit_) {
      try {
        idle_.push_back(item);
        parked = true;
      } catch (...) {
      }
    }
    if (!parked) {
      delete item;
      --allocated_;
    }
    ++returns_;
  }

  std::uint64_t allocated() const { return read_count(allocated_); }
  std::uint64_t takes() const { return read_count(takes_); }
  std::uint64_t returns() const { return read_count(returns_); }
  std::size_t idle_count() const {
    read_guard g(lock_);
    return idle_.size();
  }
  std::size_t handed_out() const {
    read_guard g(lock_);
    return out_.size();
  }

 private:
  std::uint64_t read_count(const std::uint64_t& c) const {
    read_guard g(lock_);
    return c;
  }

  mutable rw_lock lock_;
  std::unordered_set<T*> out_;
  std::deque<T*> idle_;
  const std::size_t idle_limit_;
  std::uint64_t allocated_ = 0;  // alive items from the heap
  std::uint64_t takes_ = 0;
  std::uint64_t returns_ = 0;
};

}  // namespace zncore
