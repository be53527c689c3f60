// Receive-side framing of the server connection (`process_received_data`): bytes arrive in
// any split, complete packets leave as bucket chains laid out exactly as bucket_stream
// builds them (the head bucket starts with the 4-byte length), so the protocol decoders
// read them unchanged.
//
// Two ways in, one state machine:
//  - in place, for the receive thread: receive_space() hands out the writable tail of the
//    current bucket, the socket fills it, commit_received(n) is told how much arrived. Only
//    the bytes that belong to the next packet are ever copied.
//  - feed(span), for tests and fuzzing: copies into the same space and commits.
//
// The length field comes from the server and is not trusted: below 6 (a packet always
// carries command and session) or above kMaxPacketLength the connection is broken; the
// partial chain goes back to the pool and no bucket is taken for the announced body. Any
// error is sticky until reset(), and the assembler holds no bucket while in error.
//
// Buckets are taken lazily, when space is asked for, so a packet ending exactly at a bucket
// boundary leaves no stray bucket behind. One thread uses an assembler at a time; the sink
// runs on that thread and must not call back into the assembler.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>

#include "buffers/bucket_cache.h"
#include "buffers/bucket_stream.h"

namespace zncore::transport {

inline constexpr std::size_t kLengthFieldBytes = 4;
// Command and session number: the smallest packet the server can send.
inline constexpr std::uint32_t kMinPacketLength = 6;
// No record of the protocol comes near this; 64 MiB is 65536 buckets, a bound a hostile
// length field cannot push further.
inline constexpr std::uint32_t kMaxPacketLength = 64u * 1024u * 1024u;
// Whole small packets found together go to the sink at most this many at a time.
inline constexpr std::size_t kSinkRun = 64;

// Told of each complete packet; owns the chain from then on and gives it back to the pool.
class packet_sink {
 public:
  virtual void on_packet(bucket* head) = 0;
  // Several complete packets in order (small ones arrive many to a receive).
  virtual void on_packets(bucket* const* heads, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) on_packet(heads[i]);
  }

 protected:
  ~packet_sink() = default;
};

enum class assemble_status {
  ok,
  bad_length,  // length field outside kMinPacketLength..kMaxPacketLength
  no_bucket,   // the pool had no bucket to receive into
  bad_commit,  // commit_received() told of more bytes than receive_space() offered
};

class packet_assembler {
 public:
  packet_assembler(bucket_pool& pool, packet_sink& sink) noexcept : pool_(pool), sink_(sink) {}
  // Buckets from a thread's cache instead of the pool, on the receive thread (the cache must
  // outlive the assembler).
  packet_assembler(bucket_cache& cache, packet_sink& sink) noexcept
      : pool_(cache.pool()), cache_(&cache), sink_(sink) {}
  ~packet_assembler() { reset(); }
  packet_assembler(const packet_assembler&) = delete;
  packet_assembler& operator=(const packet_assembler&) = delete;

  // Where the next received bytes go: the unused tail of the current bucket, never empty
  // unless in error (a bucket is taken when needed; none left gives no_bucket).
  std::span<std::uint8_t> receive_space() noexcept;
  // `n` bytes were written at the start of the last receive_space(); complete packets go to
  // the sink before this returns.
  assemble_status commit_received(std::size_t n) noexcept;

  // For receives into several buckets per system call: the receive thread takes extra
  // buckets from the pool, lets the socket fill them from offset 0 after receive_space(),
  // and hands each over in order. A bucket is taken in place when no bucket of the stream is
  // partly filled (can_adopt()); its bytes are then framed as if received into
  // receive_space(), so only bytes past a packet's end in the same bucket are copied.
  // The assembler owns `b` from the call on, in every case; a bucket that cannot be taken
  // in place is copied in and given back.
  assemble_status adopt_received(bucket* b, std::size_t n) noexcept {
    // Inline, the usual case of a large packet: a full bucket inside a packet whose length
    // is known and that goes on past it is only linked on. It comes once per kilobyte, and
    // under emulation the calls cost more than the linking.
    if (b && n == kBucketDataSize && need_ != 0 && need_ - have_ > n && tail_ && can_adopt()) {
      b->used = static_cast<std::uint32_t>(n);
      b->next = nullptr;
      b->prev = tail_;
      tail_->next = b;
      tail_ = b;
      have_ += n;
      return status_;
    }
    return adopt_any(b, n);
  }
  bool can_adopt() const noexcept {
    return status_ == assemble_status::ok && (!tail_ || tail_->used >= kBucketDataSize);
  }
  // Bytes the current packet still needs once its length is known; 0 while it is not.
  std::size_t packet_bytes_wanted() const noexcept { return need_ == 0 ? 0 : need_ - have_; }

  // Copies `bytes` in, in whatever pieces the caller chose.
  assemble_status feed(std::span<const std::uint8_t> bytes) noexcept;

  // The next `n` bytes form one packet with no length field in front (the gateway's 4-byte
  // answer). Only between packets and outside error; n in 1..kMaxPacketLength.
  bool expect_unframed(std::uint32_t n) noexcept;

  // Connection reset: gives back any partial packet and clears the error.
  void reset() noexcept;

  assemble_status status() const noexcept { return status_; }
  // True between packets: nothing received for the next one yet.
  bool idle() const noexcept { return have_ == 0 && need_ == 0; }
  // Bytes of the current packet received so far, length field included.
  std::size_t pending_bytes() const noexcept { return have_; }

 private:
  assemble_status fail(assemble_status s) noexcept;
  assemble_status adopt_any(bucket* b, std::size_t n) noexcept;
  // Takes `n` bytes already in the tail; true when they completed a packet.
  bool accept(std::size_t n, std::size_t& taken) noexcept;
  std::size_t wanted() const noexcept;
  std::size_t frame_whole(std::span<const std::uint8_t> bytes) noexcept;
  bucket* take() noexcept { return cache_ ? cache_->take() : pool_.take(); }
  void release(bucket* chain) noexcept;

  bucket_pool& pool_;
  bucket_cache* cache_ = nullptr;
  packet_sink& sink_;
  bucket* head_ = nullptr;
  bucket* tail_ = nullptr;
  std::size_t have_ = 0;  // bytes of the current packet in the chain
  std::size_t need_ = 0;  // its total size once known; 0 while the length field is incomplete
  assemble_status status_ = assemble_status::ok;
};

}  // namespace zncore::transport
