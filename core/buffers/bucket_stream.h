// Reads and writes one packet record across a chain of buckets.
//
// Write mode reserves the first 4 bytes of the head bucket for the packet length, which
// finish() fills in; full buckets are followed by fresh ones from the pool. Read mode walks
// the chain. Values are little-endian.
//
// A read that runs past the end of the chain yields what it could copy (the rest of the
// value is zero), reports "copy_from_bucket|m_pBucket->Next == NULL" and sets overrun();
// the handlers check the record's result field, so one test at the end is enough.
//
// A stream belongs to one thread. It does not own the chain: head() hands it on, and the
// owner gives it back with release_chain().
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "buffers/bucket.h"
#include "buffers/object_pool.h"

namespace zncore {

using bucket_pool = object_pool<bucket>;

enum class stream_mode { read = 0, write = 1 };

// Gives back every bucket from `first` along `next`.
void release_chain(bucket_pool& pool, bucket* first) noexcept;

class bucket_stream {
 public:
  // With `b` null a bucket is taken from the pool; when none can be had this reports
  // "assigns memory fails|bucket_stream|bucket_queue_ptr->pop()" and throws znexception.
  bucket_stream(bucket_pool& pool, bucket* b, stream_mode mode);
  bucket_stream(const bucket_stream&) = delete;
  bucket_stream& operator=(const bucket_stream&) = delete;

  std::uint8_t read8();
  std::uint16_t read16();
  std::uint32_t read32();
  // A 32-bit byte count, then the bytes. A count beyond the end of the chain yields the
  // bytes that are there, so a hostile count allocates no more than the packet holds.
  std::string read_string();
  // Copies up to `n` bytes; returns how many were there.
  std::size_t read_bytes(void* out, std::size_t n);

  bool at_end() const noexcept;
  bool overrun() const noexcept { return overrun_; }

  // Throw znexception when the pool has no bucket for the continuation.
  void write_bytes(const void* p, std::size_t n);
  void write8(std::uint8_t v);
  void write16(std::uint16_t v);
  void write32(std::uint32_t v);
  void write_string(std::string_view s);

  // Write mode: stores the chain's total used bytes minus 4 in the head's first 4 bytes.
  void finish() noexcept;

  bucket* head() const noexcept { return chain_head(cur_); }
  stream_mode mode() const noexcept { return mode_; }

 private:
  void report_overrun();

  bucket_pool& pool_;
  bucket* cur_;
  std::size_t pos_;  // cursor inside cur_->data
  stream_mode mode_;
  bool overrun_ = false;
};

}  // namespace zncore
