// Receives of many buckets per system call (adopt_received): every split of the input gives
// the packets that were sent, large packets are framed without copying, a bucket offered
// while a partly filled one ends the stream is copied, and every bucket comes back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "transport/packet_assembler.h"

using namespace zncore;
using namespace zncore::transport;

namespace {

using bytes = std::vector<std::uint8_t>;

bytes wire_packet(std::size_t total, std::uint8_t seed) {
  const std::uint32_t length = static_cast<std::uint32_t>(total - 4);
  bytes b = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
             static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24), 30, 0, seed, 0, 0, 0};
  for (std::size_t i = b.size(); i < total; ++i) b.push_back(static_cast<std::uint8_t>(i * 7 + seed));
  return b;
}

class chain_sink final : public packet_sink {
 public:
  explicit chain_sink(bucket_pool& pool) : pool_(pool) {}
  void on_packet(bucket* head) override {
    bytes b;
    for (const bucket* c = head; c; c = c->next) {
      if (c->next) {
        EXPECT_EQ(c->used, kBucketDataSize) << "only the last bucket may be partly used";
      }
      b.insert(b.end(), c->data, c->data + c->used);
    }
    packets.push_back(std::move(b));
    release_chain(pool_, head);
  }
  std::vector<bytes> packets;

 private:
  bucket_pool& pool_;
};

// One receive of the client's kind: the assembler's space (cut at a known packet's end),
// then fresh buckets (the one ending a known packet cut at its end), `fill` bytes written
// across them in order, then handed over.
assemble_status receive(packet_assembler& a, bucket_pool& pool, const std::uint8_t* data, std::size_t fill,
                        std::size_t max_buckets, std::size_t& room) {
  const std::span<std::uint8_t> space = a.receive_space();
  if (space.empty()) return a.status();
  std::size_t wanted = a.packet_bytes_wanted();
  std::size_t first = space.size();
  if (wanted != 0 && wanted < first) first = wanted;
  wanted = wanted > first ? wanted - first : 0;
  std::vector<std::span<std::uint8_t>> spans{space.first(first)};
  std::vector<bucket*> fresh{nullptr};
  while (spans.size() < max_buckets) {
    bucket* b = pool.take();
    std::size_t len = kBucketDataSize;
    if (wanted != 0 && wanted < len) len = wanted;
    wanted -= std::min(wanted, len);
    spans.push_back({b->data, len});
    fresh.push_back(b);
  }
  room = 0;
  for (const auto& sp : spans) room += sp.size();
  fill = std::min(fill, room);
  std::size_t left = fill;
  for (const auto& sp : spans) {
    const std::size_t k = std::min(left, sp.size());
    std::memcpy(sp.data(), data + (fill - left), k);
    left -= k;
  }
  left = fill;
  const std::size_t k0 = std::min(left, first);
  assemble_status st = a.commit_received(k0);
  left -= k0;
  std::size_t i = 1;
  for (; i < spans.size() && st == assemble_status::ok; ++i) {
    const std::size_t k = std::min(left, spans[i].size());
    if (k == 0) break;
    st = a.adopt_received(fresh[i], k);
    left -= k;
  }
  for (; i < fresh.size(); ++i) release_chain(pool, fresh[i]);
  room = fill;
  return st;
}

struct scatter_case {
  const char* name;
  std::vector<std::size_t> sizes;  // packet sizes, length field included
  std::size_t max_buckets;         // buffers per receive
  std::uint32_t seed;              // 0: every receive fills all it is offered
};

TEST(PacketAssemblerScatter, SamePacketsAsSentForAnyFill) {
  const std::vector<scatter_case> cases = {
      {"small packets", {10, 64, 64, 64, 10, 200, 64, 64}, 64, 1},
      {"64 KiB packets, full receives", {65536, 65536, 65536}, 64, 0},
      {"64 KiB packets, partial receives", {65536, 65536, 1030, 65536}, 64, 7},
      {"bucket-edge sizes", {1024, 1025, 2048, 2049, 1023, 10}, 64, 3},
      {"mixed, two buffers per receive", {3000, 10, 70000, 10, 5000}, 2, 11},
      {"mixed, full receives", {3000, 10, 70000, 10, 5000, 64, 64, 1024}, 64, 0},
  };
  for (const scatter_case& c : cases) {
    SCOPED_TRACE(c.name);
    bucket_pool pool;
    chain_sink sink(pool);
    std::vector<bytes> sent;
    bytes input;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      sent.push_back(wire_packet(c.sizes[i], static_cast<std::uint8_t>(i)));
      input.insert(input.end(), sent.back().begin(), sent.back().end());
    }
    {
      packet_assembler a(pool, sink);
      std::mt19937 rng(c.seed);
      std::size_t off = 0;
      while (off < input.size()) {
        std::size_t fill = input.size() - off;
        if (c.seed != 0) fill = 1 + rng() % std::min<std::size_t>(fill, 70000);
        std::size_t got = 0;
        ASSERT_EQ(receive(a, pool, input.data() + off, fill, c.max_buckets, got), assemble_status::ok);
        ASSERT_GT(got, 0u);
        off += got;
      }
      EXPECT_TRUE(a.idle());
    }
    EXPECT_EQ(sink.packets, sent);
    EXPECT_EQ(pool.handed_out(), 0u);
  }
}

TEST(PacketAssemblerScatter, LargePacketsAreTakenInPlace) {
  // 64 KiB packets read 64 KiB at a time: every bucket taken ends up in a packet, none is
  // taken for a copy.
  bucket_pool pool;
  chain_sink sink(pool);
  bytes input;
  for (int i = 0; i < 4; ++i) {
    const bytes p = wire_packet(65536, static_cast<std::uint8_t>(i));
    input.insert(input.end(), p.begin(), p.end());
  }
  {
    packet_assembler a(pool, sink);
    for (std::size_t off = 0; off < input.size();) {
      std::size_t got = 0;
      ASSERT_EQ(receive(a, pool, input.data() + off, input.size() - off, 64, got), assemble_status::ok);
      off += got;
    }
  }
  ASSERT_EQ(sink.packets.size(), 4u);
  EXPECT_EQ(pool.takes(), 4u * 64u);
}

TEST(PacketAssemblerScatter, BucketsOfferedWhileAPartlyFilledOneEndsTheStreamAreCopied) {
  bucket_pool pool;
  chain_sink sink(pool);
  packet_assembler a(pool, sink);
  const bytes p1 = wire_packet(20, 1), p2 = wire_packet(500, 2);
  bytes both = p1;
  both.insert(both.end(), p2.begin(), p2.end());
  ASSERT_EQ(a.feed({both.data(), 30}), assemble_status::ok);  // p1 done, 10 bytes of p2
  EXPECT_FALSE(a.can_adopt());
  bucket* b = pool.take();
  std::memcpy(b->data, both.data() + 30, both.size() - 30);
  EXPECT_EQ(a.adopt_received(b, both.size() - 30), assemble_status::ok);
  EXPECT_EQ(sink.packets, (std::vector<bytes>{p1, p2}));
  a.reset();
  EXPECT_EQ(pool.handed_out(), 0u);
}

TEST(PacketAssemblerScatter, AdoptingMoreThanABucketBreaksTheStream) {
  bucket_pool pool;
  chain_sink sink(pool);
  packet_assembler a(pool, sink);
  EXPECT_EQ(a.adopt_received(pool.take(), kBucketDataSize + 1), assemble_status::bad_commit);
  EXPECT_EQ(pool.handed_out(), 0u);
}

}  // namespace
