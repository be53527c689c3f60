/*
 * Moves little-endian fields through a linked chain of buckets with one cursor, the pair cur_ and
 * pos_, so a value may straddle two buckets. The typed reads end in read_bytes() and the typed
 * writes in write_bytes(), which follow or extend the chain. A writer calls finish() after its
 * last field, because the length at the front is not kept current in between. The chain then
 * leaves through head() and goes back to the pool with release_chain().
 */
#include "buffers/bucket_stream.h"

#include <algorithm>
#include <cstring>

#include "buffers/diag.h"
#include "buffers/znexception.h"

namespace zncore {

namespace {
// `used` of a received bucket is never trusted beyond the data array.
std::size_t used_of(const bucket* b) { return std::min<std::size_t>(b->used, kBucketDataSize); }
}  // namespace

void release_chain(bucket_pool& pool, bucket* first) noexcept {
  // In batches, one hold of the pool's lock each: a 64 KiB packet is 64 buckets.
  bucket* batch[64];
  std::size_t n = 0;
  while (first) {
    batch[n++] = first;
    // The link is read before the batch goes back, since a returned bucket may be freed or handed
    // to another thread.
    first = first->next;
    if (n == 64) {
      pool.give_back_many(batch, n);
      n = 0;
    }
  }
  // A chain of 130 buckets goes back as 64, 64 and 2.
  if (n) pool.give_back_many(batch, n);
}

bucket_stream::bucket_stream(bucket_pool& pool, bucket* b, stream_mode mode)
    : pool_(pool), cur_(b), pos_(0), mode_(mode) {
  if (!cur_) {
    cur_ = pool_.take();
    if (!cur_) {
      diag::report("assigns memory fails|bucket_stream|bucket_queue_ptr->pop()", true);
      throw znexception(kAssignsMemoryFails);
    }
  }
  if (mode_ == stream_mode::write) {
    pos_ = 4;  // packet length, filled in by finish()
    // A fresh bucket goes from 0 to 4, so the length field counts as used; a larger count already
    // there is kept.
    cur_->used = std::max<std::uint32_t>(cur_->used, 4);
  }
}

void bucket_stream::report_overrun() {
  overrun_ = true;
  diag::report("copy_from_bucket|m_pBucket->Next == NULL", true);
}

std::size_t bucket_stream::read_bytes(void* out, std::size_t n) {
  auto* dst = static_cast<std::uint8_t*>(out);
  std::size_t done = 0;
  while (done < n) {
    const std::size_t used = used_of(cur_);
    if (pos_ < used) {
      const std::size_t k = std::min(n - done, used - pos_);
      std::memcpy(dst + done, cur_->data + pos_, k);
      done += k;
      pos_ += k;
      continue;
    }
    // The cursor moves on only while bytes are still wanted. With pos_ at 1022 of a full bucket,
    // read32() copies two bytes here and two from the next; empty buckets are stepped over.
    if (!cur_->next) {
      report_overrun();
      break;
    }
    cur_ = cur_->next;
    pos_ = 0;
  }
  return done;
}

std::uint8_t bucket_stream::read8() {
  std::uint8_t b = 0;
  read_bytes(&b, 1);
  return b;
}

std::uint16_t bucket_stream::read16() {
  std::uint8_t b[2] = {};
  read_bytes(b, 2);
  return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

std::uint32_t bucket_stream::read32() {
  std::uint8_t b[4] = {};
  read_bytes(b, 4);
  return static_cast<std::uint32_t>(b[0]) | (static_cast<std::uint32_t>(b[1]) << 8) |
         (static_cast<std::uint32_t>(b[2]) << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
}

std::string bucket_stream::read_string() {
  std::uint32_t n = read32();
  std::string s;
  // Read in bucket-sized pieces, so the allocation follows the bytes actually present.
  std::uint8_t piece[kBucketDataSize];
  // A count of 3000 is read as 1024, 1024 and 952 bytes.
  while (n > 0) {
    const std::size_t want = std::min<std::size_t>(n, sizeof piece);
    const std::size_t got = read_bytes(piece, want);
    s.append(reinterpret_cast<const char*>(piece), got);
    if (got < want) break;  // past the chain's end; read_bytes reported it
    n -= static_cast<std::uint32_t>(got);
  }
  return s;
}

// The cursor may rest at the end of a bucket that has successors, so those are searched too; empty
// ones do not count as data.
bool bucket_stream::at_end() const noexcept {
  if (pos_ < used_of(cur_)) return false;
  for (const bucket* b = cur_->next; b; b = b->next)
    if (used_of(b) > 0) return false;
  return true;
}

void bucket_stream::write_bytes(const void* p, std::size_t n) {
  const auto* src = static_cast<const std::uint8_t*>(p);
  while (n > 0) {
    // A new bucket is linked only when a byte is waiting for it, so a record of exactly 1024 bytes
    // stays in one bucket.
    if (pos_ >= kBucketDataSize) {
      bucket* b = pool_.take();
      if (!b) throw znexception(kAssignsMemoryFails);
      b->prev = cur_;
      cur_->next = b;
      cur_ = b;
      pos_ = 0;
    }
    const std::size_t k = std::min(n, kBucketDataSize - pos_);
    std::memcpy(cur_->data + pos_, src, k);
    src += k;
    n -= k;
    pos_ += k;
    // The count is only raised: writing over bytes already in use does not shorten the bucket.
    if (cur_->used < pos_) cur_->used = static_cast<std::uint32_t>(pos_);
  }
}

void bucket_stream::write8(std::uint8_t v) { write_bytes(&v, 1); }

void bucket_stream::write16(std::uint16_t v) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8)};
  write_bytes(b, 2);
}

void bucket_stream::write32(std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8),
                             static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 24)};
  write_bytes(b, 4);
}

void bucket_stream::write_string(std::string_view s) {
  write32(static_cast<std::uint32_t>(s.size()));
  write_bytes(s.data(), s.size());
}

void bucket_stream::finish() noexcept {
  if (mode_ != stream_mode::write) return;
  bucket* h = head();
  std::uint32_t total = 0;
  for (const bucket* b = h; b; b = b->next) total += static_cast<std::uint32_t>(used_of(b));
  // One write8() and one write32() give a total of 9 and a stored length of 5. A total under 4
  // gives 0 instead of wrapping.
  const std::uint32_t len = total >= 4 ? total - 4 : 0;
  for (int i = 0; i < 4; ++i) h->data[i] = static_cast<std::uint8_t>(len >> (8 * i));
}

}  // namespace zncore
