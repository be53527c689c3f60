// Recycling pool of fixed-size records (packet buckets, and on Windows the I/O contexts of
// the transport). Items come from the heap once and then circulate: take() hands one out
// zero-filled (take_many may leave that to the caller), give_back() parks it on the idle list
// until the idle limit is reached.
//
// The pool remembers every item it made and whether it is handed out, so giving back a
// foreign pointer or the same item twice changes nothing: a double give-back would otherwise
// put one item on the idle list twice and hand it to two owners. That record is an
// open-addressing table keyed by the item's address (a node-based map cost a cache miss or
// two per lookup, on the path of every packet). Once warm, taking and giving back allocate
// nothing. The idle list is last-in first-out so a recycled item is still in the cache.
//
// Thread-safe: every operation holds the pool's lock only for the list work.
#pragma once
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <type_traits>
#include <vector>

#include "buffers/rw_lock.h"

namespace zncore {

inline constexpr std::size_t kPoolIdleLimit = 204800;

// The pool's record of the items it made: a set of addresses. Linear probing in a
// power-of-two table kept at most half full; erasing shifts the entries after it back, so
// there are no tombstones. Written only when an item is made or freed, so the threads that
// take and give back share its memory without handing it between them. Not thread-safe (the
// pool's lock guards it).
template <typename T>
class item_table {
 public:
  // The slot holding `p`, or nullptr when the table does not hold it.
  [[gnu::always_inline]] T* const* find(const T* p) const noexcept {
    if (slots_.empty() || !p) return nullptr;
    for (std::size_t i = index(p);; i = (i + 1) & mask_) {
      if (slots_[i] == p) return &slots_[i];
      if (!slots_[i]) return nullptr;
    }
  }
  // Adds `p` (not held yet); may throw std::bad_alloc when the table must grow.
  void insert(T* p) {
    if (2 * (count_ + 1) > slots_.size()) grow();
    place(p);
    ++count_;
  }
  void erase(T* const* slot) noexcept {
    std::size_t hole = static_cast<std::size_t>(slot - slots_.data());
    slots_[hole] = nullptr;
    --count_;
    // Move back every entry of the run after the hole that may live in it.
    for (std::size_t i = (hole + 1) & mask_; slots_[i]; i = (i + 1) & mask_) {
      const std::size_t home = index(slots_[i]);
      // the entry may move into the hole when its home is not inside (hole, i]
      const bool stays = hole < i ? (home > hole && home <= i) : (home > hole || home <= i);
      if (stays) continue;
      slots_[hole] = slots_[i];
      slots_[i] = nullptr;
      hole = i;
    }
  }
  std::size_t size() const noexcept { return count_; }
  template <typename F>
  void for_each(F&& f) const {
    for (T* p : slots_)
      if (p) f(p);
  }

 private:
  std::size_t index(const T* p) const noexcept {
    // Fibonacci hashing of the address: the top bits of the product pick the slot.
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(p) >> 3;
    if constexpr (sizeof(std::uintptr_t) == 8)
      return static_cast<std::size_t>((a * 0x9E3779B97F4A7C15ull) >> (64 - bits_));
    else
      return static_cast<std::size_t>((a * 0x9E3779B1u) >> (32 - bits_));
  }
  void place(T* p) noexcept {
    std::size_t i = index(p);
    while (slots_[i]) i = (i + 1) & mask_;
    slots_[i] = p;
  }
  void grow() {
    const unsigned bits = slots_.empty() ? 6 : bits_ + 1;
    std::vector<T*> old(std::size_t{1} << bits, nullptr);
    old.swap(slots_);
    bits_ = bits;
    mask_ = slots_.size() - 1;
    for (T* p : old)
      if (p) place(p);
  }

  std::vector<T*> slots_;
  unsigned bits_ = 0;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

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
    known_.for_each([](T* item) { free_item(item); });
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
      // Idle items in one pass, their marks in the next: the marks sit in the items, whose
      // lines another thread wrote last, and a run of nothing but those writes lets the
      // lines come over together.
      const std::size_t top = idle_.size();
      k = std::min(n, top);
      for (std::size_t i = 0; i < k; ++i) items[i] = idle_[top - 1 - i];
      idle_.erase(idle_.end() - static_cast<std::ptrdiff_t>(k), idle_.end());
      for (std::size_t i = 0; i < k; ++i) mark(items[i]) = kHandedOut;
      takes_ += k;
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
  // Items start on a cache line: a small packet then fills one line of its bucket and the
  // bucket's links one more, and the receive and window threads hand fewer lines between
  // them for each packet. Each item's "handed out" mark sits right after it, in memory the
  // pool allocates beyond the item (for a bucket, on the line of its links, which both
  // threads touch anyway); it is read only once the table has shown the item to be ours.
  static constexpr std::align_val_t kItemAlign{64};
  static constexpr std::size_t kMarkAt = (sizeof(T) + alignof(std::uint32_t) - 1) & ~(alignof(std::uint32_t) - 1);
  static constexpr std::uint32_t kIdle = 0, kHandedOut = 1;
  static std::uint32_t& mark(T* item) noexcept {
    return *reinterpret_cast<std::uint32_t*>(reinterpret_cast<unsigned char*>(item) + kMarkAt);
  }
  static T* make_item() noexcept {
    void* p = ::operator new(kMarkAt + sizeof(std::uint32_t), kItemAlign, std::nothrow);
    if (p) std::memset(p, 0, kMarkAt + sizeof(std::uint32_t));
    return static_cast<T*>(p);
  }
  static void free_item(T* item) noexcept { ::operator delete(static_cast<void*>(item), kItemAlign); }

  [[gnu::always_inline]] T* take_locked() noexcept {
    T* item = nullptr;
    if (!idle_.empty()) {
      item = idle_.back();
      idle_.pop_back();
    } else {
      item = make_item();
      if (!item) return nullptr;
      try {
        known_.insert(item);
      } catch (...) {
        // No room to record it: it must not leave the pool untracked.
        free_item(item);
        return nullptr;
      }
      ++allocated_;
    }
    mark(item) = kHandedOut;
    ++takes_;
    return item;
  }

  [[gnu::always_inline]] void give_back_locked(T* item) noexcept {
    T* const* slot = known_.find(item);
    if (!slot || mark(item) != kHandedOut) return;
    mark(item) = kIdle;
    bool parked = false;
    if (idle_.size() < idle_limit_) {
      try {
        idle_.push_back(item);
        parked = true;
      } catch (...) {
      }
    }
    if (!parked) {
      known_.erase(slot);
      free_item(item);
      --allocated_;
    }
    ++returns_;
  }

  std::uint64_t read_count(const std::uint64_t& c) const {
    read_guard g(lock_);
    return c;
  }

  mutable rw_lock lock_;
  item_table<T> known_;  // every live item
  std::vector<T*> idle_;
  const std::size_t idle_limit_;
  std::uint64_t allocated_ = 0;  // alive items from the heap
  std::uint64_t takes_ = 0;
  std::uint64_t returns_ = 0;
};

}  // namespace zncore
