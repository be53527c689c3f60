// Packet reassembly on any byte stream: the first byte picks the path (copying feed, in
// place, or in place plus extra buckets the way the receive thread scatters one receive)
// and seeds the piece sizes, so the same stream is cut at many places. Every packet
// delivered must carry a header peek_header reads with the length the chain holds, no
// length outside the bounds may get through, and the pool balances at the end.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "protocol/packet.h"
#include "transport/packet_assembler.h"

using namespace zncore;
using namespace zncore::transport;

namespace {
struct checking_sink final : packet_sink {
  explicit checking_sink(bucket_pool& p) : pool(p) {}
  void on_packet(bucket* head) override {
    std::size_t total = 0;
    for (const bucket* c = head; c; c = c->next) {
      if (c->next && c->used != kBucketDataSize) std::abort();
      total += c->used;
    }
    if (unframed_left) {
      --unframed_left;
      if (total != 4) std::abort();
    } else {
      const auto h = protocol::peek_header(pool, head);
      if (!h || h->length != total - 4 || h->length < kMinPacketLength || h->length > kMaxPacketLength)
        std::abort();
    }
    release_chain(pool, head);
  }
  bucket_pool& pool;
  int unframed_left = 0;
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  bucket_pool pool;
  checking_sink sink(pool);
  {
    packet_assembler a(pool, sink);
    if (mode & 0x80) {
      if (!a.expect_unframed(4)) std::abort();
      sink.unframed_left = 1;
    }
    // Piece sizes from a small generator seeded by the mode byte: 1..(span) bytes each.
    std::uint32_t x = mode * 2654435761u + 1;
    const std::size_t span = (mode & 0x40) ? 2048 : 16;
    for (std::size_t off = 0; off < size;) {
      x = x * 1103515245u + 12345u;
      const std::size_t piece = std::min<std::size_t>(size - off, 1 + (x >> 8) % span);
      assemble_status s;
      if (mode & 2) {
        // One "receive": the assembler's space, then fresh buckets filled from offset 0.
        const std::span<std::uint8_t> space = a.receive_space();
        if (space.empty()) break;
        std::size_t k = std::min(piece, space.size());
        std::memcpy(space.data(), data + off, k);
        off += k;
        s = a.commit_received(k);
        std::size_t rest = piece - k;
        while (s == assemble_status::ok && rest > 0 && off < size) {
          bucket* b = pool.take();
          if (!b) std::abort();
          k = std::min({rest, kBucketDataSize, size - off});
          std::memcpy(b->data, data + off, k);
          off += k;
          rest -= k;
          s = a.adopt_received(b, k);
        }
      } else if (mode & 1) {
        const std::span<std::uint8_t> space = a.receive_space();
        if (space.empty()) break;
        const std::size_t k = std::min(piece, space.size());
        std::memcpy(space.data(), data + off, k);
        s = a.commit_received(k);
        off += k;
      } else {
        s = a.feed({data + off, piece});
        off += piece;
      }
      if (s == assemble_status::bad_length) {
        if (pool.handed_out() != 0 || a.status() != s || !a.receive_space().empty()) std::abort();
        break;
      }
      if (s != assemble_status::ok) std::abort();
    }
  }
  if (pool.handed_out() != 0 || pool.takes() != pool.returns()) std::abort();
  return 0;
}
