// Recycling pool of fixed-size records (packet buckets, and on Windows the I/O contexts of
// the transport). Items come from the heap once and then circulate: take() hands one out
// zero-filled (take_many may leave that to the caller), give_back() parks it on the idle list until the idle limit is reached.
//
// The pool remembers every item it made and whether it is handed out, so giving back a
// foreign pointer or the same item twice changes nothing: a double give-back would otherwise
// put one item on the idle list twice and hand it to two owners. Once warm, taking and
// giving back allocate nothing: giving back looks the item up, taking sets the flag the idle
// entry points at. The idle list is last-in first-out so a recycled item is still in the
// cache.
//
// Thread-safe: every operation holds the pool's lock only for the list work.
#pragma once
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <unordered_map>
#include <vector>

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
    for (auto& entry : known_) delete entry.first;
  }

  // A zero-filled item, or nullptr when the heap is exhausted. Filled outside the lock, so
  // another thread's give-back does not wait for it.
  T* take() noexcept {
    T* item;
    {
      write_guard g(lock_);
      item = take_locked();
    }
    if (item) std::memset(static_cast<void*>(item), 0, sizeof(T));
    return item;
  }

  // Up to `n` items as take() gives them, under one hold of the lock (the receive path asks
  // for dozens at a time); how many could be had. `zero` false leaves their contents as the
  // last owner left them, for a caller that sets every field it reads (the receive path
  // overwrites the data and sets the rest: zero-filling would write every byte twice).
  std::size_t take_many(T** items, std::size_t n, bool zero = true) noexcept {
    std::size_t k = 0;
    {
      write_guard g(lock_);
      for (; k < n; ++k) {
        items[k] = take_locked();
        if (!items[k]) break;
      }
    }
    if (zero)
      for (std::size_t i = 0; i < k; ++i) std::memset(static_cast<void*>(items[i]), 0, sizeof(T));
    return k;
  }

  // Ignored for nullptr, items of another pool and items already given back.
  void give_back(T* item) noexcept {
    if (!item) return;
    write_guard g(lock_);
    give_back_locked(item);
  }

  // give_back() for each of `n` items, under one hold of the lock.
  void give_back_many(T* const* items, std::size_t n) noexcept {
    write_guard g(lock_);
    for (std::size_t i = 0; i < n; ++i)
      if (items[i]) give_back_locked(items[i]);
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
    return known_.size() - idle_.size();
  }

 private:
  T* take_locked() noexcept {
    T* item = nullptr;
    if (!idle_.empty()) {
      // the idle entry points at the item's own flag: no lookup on the way out
      item = idle_.back().item;
      *idle_.back().handed_out = true;
      idle_.pop_back();
    } else {
      item = new (std::nothrow) T();
      if (!item) return nullptr;
      try {
        known_.emplace(item, true);
      } catch (...) {
        // No room to record it: it must not leave the pool untracked.
        delete item;
        return nullptr;
      }
      ++allocated_;
    }
    ++takes_;
    return item;
  }

  void give_back_locked(T* item) noexcept {
    auto it = known_.find(item);
    if (it == known_.end() || !it->second) return;
    it->second = false;
    bool parked = false;
    if (idle_.size() < idle_limit_) {
      try {
        idle_.push_back(idle_entry{item, &it->second});
        parked = true;
      } catch (...) {
      }
    }
    if (!parked) {
      known_.erase(it);
      delete item;
      --allocated_;
    }
    ++returns_;
  }

  std::uint64_t read_count(const std::uint64_t& c) const {
    read_guard g(lock_);
    return c;
  }

  mutable rw_lock lock_;
  // An idle item and its flag in known_ (the map's values do not move).
  struct idle_entry {
    T* item;
    bool* handed_out;
  };
  std::unordered_map<T*, bool> known_;  // every live item -> handed out
  std::vector<idle_entry> idle_;
  const std::size_t idle_limit_;
  std::uint64_t allocated_ = 0;  // alive items from the heap
  std::uint64_t takes_ = 0;
  std::uint64_t returns_ = 0;
};

}  // namespace zncore
