// A thread's own stock of buckets in front of the shared pool, for the receive thread: it
// needs a bucket for every small packet and dozens per large one, and taking each from the
// pool means the pool's lock (shared with the thread that gives packets back) and its
// lookup every time. The cache takes and gives back in batches, under one hold of the lock
// each, and keeps at most `limit` buckets; everything it holds goes back to the pool when it
// is destroyed.
//
// Buckets come out with their links cleared and `used` 0, but the data is left as it was
// (only its first byte is written when the cache fetches the bucket, to claim the line):
// the receive writes it (zero-filling 1 KiB that is overwritten at once would write every
// byte twice). One thread only, and only buckets that thread owns may be given to it: the
// pool's guard against a double give-back sees them only when they leave the cache.
#pragma once
#include <algorithm>
#include <cstddef>
#include <vector>

#include "buffers/bucket_stream.h"

namespace zncore {

class bucket_cache {
 public:
  // How many buckets are fetched from the pool at a time when the cache runs dry.
  static constexpr std::size_t kRefill = 256;

  explicit bucket_cache(bucket_pool& pool, std::size_t limit = 1024) : pool_(pool), limit_(std::max(limit, kRefill)) {
    stock_.reserve(limit_ + kRefill);
  }
  ~bucket_cache() { flush(); }
  bucket_cache(const bucket_cache&) = delete;
  bucket_cache& operator=(const bucket_cache&) = delete;

  bucket_pool& pool() const noexcept { return pool_; }

  // A bucket, or nullptr when neither the cache nor the pool has one. Inlined: it runs once
  // per small packet, and a call costs more than its work under emulation.
  [[gnu::always_inline]] bucket* take() noexcept {
    if (stock_.empty() && !refill(kRefill)) return nullptr;
    bucket* b = stock_.back();
    stock_.pop_back();
    b->used = 0;
    b->prev = b->next = nullptr;
    return b;
  }

  // Up to `n` buckets as take() gives them; how many could be had.
  std::size_t take_many(bucket** out, std::size_t n) noexcept {
    if (stock_.size() < n) refill(n - stock_.size() + kRefill);
    const std::size_t k = std::min(n, stock_.size());
    for (std::size_t i = 0; i < k; ++i) {
      bucket* b = stock_.back();
      stock_.pop_back();
      b->used = 0;
      b->prev = b->next = nullptr;
      out[i] = b;
    }
    return k;
  }

  // Takes back one bucket (not a chain); nullptr is ignored.
  void give_back(bucket* b) noexcept {
    if (!b) return;
    if (stock_.size() >= limit_) trim();
    stock_.push_back(b);  // never grows: reserved for limit_ + kRefill
  }
  // Every bucket from `first` along `next`.
  void give_back_chain(bucket* first) noexcept {
    while (first) {
      bucket* next = first->next;
      give_back(first);
      first = next;
    }
  }
  void give_back_many(bucket* const* items, std::size_t n) noexcept {
    for (std::size_t i = 0; i < n; ++i) give_back(items[i]);
  }

  // Everything back to the pool.
  void flush() noexcept {
    if (!stock_.empty()) pool_.give_back_many(stock_.data(), stock_.size());
    stock_.clear();
  }
  std::size_t size() const noexcept { return stock_.size(); }
  std::size_t limit() const noexcept { return limit_; }

 private:
  [[gnu::noinline]] bool refill(std::size_t n) noexcept {
    n = std::min(n, limit_ + kRefill - stock_.size());
    const std::size_t before = stock_.size();
    stock_.resize(before + n);  // within the reserved room: no allocation
    const std::size_t got = pool_.take_many(stock_.data() + before, n, false);
    stock_.resize(before + got);
    // Claim the lines the receive writes first, all together: the buckets come back from
    // the thread that read their packets, and one write at a time waited for each line.
    for (std::size_t i = before; i < before + got; ++i) {
      stock_[i]->data[0] = 0;
      stock_[i]->used = 0;
    }
    return got != 0;
  }
  // Half of the stock back to the pool, the buckets taken longest ago.
  void trim() noexcept {
    const std::size_t n = stock_.size() / 2;
    pool_.give_back_many(stock_.data(), n);
    stock_.erase(stock_.begin(), stock_.begin() + static_cast<std::ptrdiff_t>(n));
  }

  bucket_pool& pool_;
  const std::size_t limit_;
  std::vector<bucket*> stock_;
};

}  // namespace zncore
