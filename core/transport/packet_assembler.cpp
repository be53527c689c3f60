#include "transport/packet_assembler.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <string_view>

#include "buffers/diag.h"

namespace zncore::transport {

namespace {
void report_bad_length(std::uint32_t length) noexcept {
  static constexpr std::string_view prefix = "process_received_data|packet length out of range|";
  char text[prefix.size() + 16];
  std::memcpy(text, prefix.data(), prefix.size());
  const auto r = std::to_chars(text + prefix.size(), text + sizeof text, length);
  diag::report(std::string_view(text, static_cast<std::size_t>(r.ptr - text)));
}
}  // namespace

std::size_t packet_assembler::wanted() const noexcept {
  return need_ == 0 ? kLengthFieldBytes - have_ : need_ - have_;
}

void packet_assembler::release(bucket* chain) noexcept {
  if (cache_)
    cache_->give_back_chain(chain);
  else
    release_chain(pool_, chain);
}

assemble_status packet_assembler::fail(assemble_status s) noexcept {
  release(head_);
  head_ = tail_ = nullptr;
  have_ = need_ = 0;
  status_ = s;
  return s;
}

void packet_assembler::reset() noexcept {
  fail(assemble_status::ok);
}

bool packet_assembler::expect_unframed(std::uint32_t n) noexcept {
  if (status_ != assemble_status::ok || have_ != 0 || need_ != 0 || n == 0 || n > kMaxPacketLength)
    return false;
  need_ = n;
  return true;
}

std::span<std::uint8_t> packet_assembler::receive_space() noexcept {
  if (status_ != assemble_status::ok) return {};
  if (!tail_ || tail_->used >= kBucketDataSize) {
    bucket* b = take();
    if (!b) {
      diag::report("process_received_data|g_queue_bucket.pop() == NULL", true);
      fail(assemble_status::no_bucket);
      return {};
    }
    if (tail_) {
      tail_->next = b;
      b->prev = tail_;
    } else {
      head_ = b;
    }
    tail_ = b;
  }
  return {tail_->data + tail_->used, kBucketDataSize - tail_->used};
}

assemble_status packet_assembler::commit_received(std::size_t n) noexcept {
  if (status_ != assemble_status::ok || n == 0) return status_;
  if (!tail_ || n > kBucketDataSize - tail_->used) return fail(assemble_status::bad_commit);
  while (n > 0) {
    const std::size_t k = std::min(n, wanted());
    tail_->used += static_cast<std::uint32_t>(k);
    have_ += k;
    n -= k;
    if (need_ == 0) {
      if (have_ < kLengthFieldBytes) continue;
      // The length field is the first thing of a framed packet, so it sits in the head.
      const std::uint8_t* p = head_->data;
      const std::uint32_t length = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                   (static_cast<std::uint32_t>(p[2]) << 16) |
                                   (static_cast<std::uint32_t>(p[3]) << 24);
      if (length < kMinPacketLength || length > kMaxPacketLength) {
        report_bad_length(length);
        return fail(assemble_status::bad_length);
      }
      need_ = kLengthFieldBytes + length;
      continue;
    }
    if (have_ < need_) continue;

    // Complete. Bytes past its end belong to the next packet: the only copy on this path,
    // made before the sink may hand the tail bucket back to the pool.
    std::uint8_t rest[kBucketDataSize];
    const std::size_t rest_n = n;
    if (rest_n) std::memcpy(rest, tail_->data + tail_->used, rest_n);
    bucket* done = head_;
    head_ = tail_ = nullptr;
    have_ = need_ = 0;
    sink_.on_packet(done);
    // feed() never hands over more than the current packet wants, so this does not recurse.
    return rest_n ? feed({rest, rest_n}) : status_;
  }
  return status_;
}

assemble_status packet_assembler::adopt_any(bucket* b, std::size_t n) noexcept {
  if (!b) return status_;
  if (n > kBucketDataSize) {
    release(b);
    return fail(assemble_status::bad_commit);
  }
  if (status_ != assemble_status::ok || n == 0) {
    release(b);
    return status_;
  }
  if (!can_adopt()) {
    // A partly filled bucket ends the stream: the bytes must follow it, so copy them.
    const assemble_status st = feed({b->data, n});
    release(b);
    return st;
  }
  b->next = nullptr;
  b->prev = tail_;
  b->used = 0;
  if (tail_)
    tail_->next = b;
  else
    head_ = b;
  tail_ = b;
  return commit_received(n);
}

std::size_t packet_assembler::frame_whole(std::span<const std::uint8_t> bytes) noexcept {
  bucket* run[kSinkRun];
  std::size_t n = 0, at = 0;
  while (bytes.size() - at >= kLengthFieldBytes) {
    const std::uint8_t* p = bytes.data() + at;
    const std::uint32_t length = static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
                                 (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
    // (the length is checked before it is added to: 4 + a hostile length wraps on 32 bits)
    if (length < kMinPacketLength || length > kBucketDataSize - kLengthFieldBytes) break;
    const std::size_t total = kLengthFieldBytes + length;
    if (total > bytes.size() - at) break;
    bucket* b = take();
    if (!b) break;
    // In whole 64-byte blocks while the received bytes reach that far: fixed-size copies
    // compile to plain moves, which run faster under emulation than a copy of any length.
    // Bytes past the packet's end in the last block lie beyond `used` and are never read.
    const std::size_t blocks = (total + 63) / 64;
    if (blocks * 64 <= bytes.size() - at) {
      for (std::size_t i = 0; i < blocks; ++i) __builtin_memcpy(b->data + i * 64, p + i * 64, 64);
    } else {
      std::memcpy(b->data, p, total);
    }
    b->used = static_cast<std::uint32_t>(total);
    run[n++] = b;
    at += total;
    if (n == kSinkRun) {
      sink_.on_packets(run, n);
      n = 0;
    }
  }
  if (n) sink_.on_packets(run, n);
  return at;
}

assemble_status packet_assembler::feed(std::span<const std::uint8_t> bytes) noexcept {
  while (!bytes.empty()) {
    // Between packets, whole packets that fit one bucket each are copied out in one piece
    // apiece: small packets arrive many to a receive, and framing them field by field cost
    // more than the copy. Anything else (a bad length, a packet still incomplete, no
    // bucket) takes the way below.
    if (have_ == 0 && need_ == 0 && status_ == assemble_status::ok) {
      bytes = bytes.subspan(frame_whole(bytes));
      if (bytes.empty()) break;
    }
    const std::span<std::uint8_t> space = receive_space();
    if (space.empty()) return status_;
    const std::size_t k = std::min({bytes.size(), space.size(), wanted()});
    std::memcpy(space.data(), bytes.data(), k);
    if (commit_received(k) != assemble_status::ok) return status_;
    bytes = bytes.subspan(k);
  }
  return status_;
}

}  // namespace zncore::transport
