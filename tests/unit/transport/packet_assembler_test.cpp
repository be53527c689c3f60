// Packet reassembly: every split of the input (byte by byte, seeded random, whole), through
// the copying feed and the in-place receive; lengths outside the bounds; reset and pool
// exhaustion giving every bucket back.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "../buffers/diag_capture.h"
#include "protocol/packet.h"
#include "transport/packet_assembler.h"

using namespace zncore;
using namespace zncore::transport;

namespace {

// Bucket takes fail while set: the pool's heap refuses bucket-sized blocks.
std::atomic<bool> g_refuse_buckets{false};

}  // namespace

// The pool allocates its items aligned, with room for its mark after each.
void* operator new(std::size_t n, std::align_val_t al, const std::nothrow_t&) noexcept {
  // Only the aligned nothrow form is replaced, and only sizes from sizeof(bucket) to
  // sizeof(bucket) + 8 are refused. Other allocations keep working while the flag is set, so the
  // sinks' vectors and the diagnostics are not disturbed.
  if (g_refuse_buckets && n >= sizeof(bucket) && n <= sizeof(bucket) + 8) return nullptr;
  // The aligned form that throws does the real work. This function is noexcept, so a bad_alloc
  // leaving it would end the process; it becomes the null that nothrow callers expect.
  try {
    return ::operator new(n, al);
  } catch (...) {
    return nullptr;
  }
}

namespace {

using bytes = std::vector<std::uint8_t>;

// Appends v with the low byte first, whatever the host's byte order: 0x01020304 becomes 04 03 02
// 01.
void put32(bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// A framed packet of `total` bytes (length field included, at least 10) with a recognisable body.
bytes wire_packet(std::size_t total, std::uint16_t command, std::uint32_t session) {
  bytes b;
  // The length field does not count its own four bytes: a packet of 10 carries 6, one of 300
  // carries 296, on the wire 28 01 00 00. A total below 4 would wrap to a huge length.
  put32(b, static_cast<std::uint32_t>(total - 4));
  b.push_back(static_cast<std::uint8_t>(command));
  b.push_back(static_cast<std::uint8_t>(command >> 8));
  put32(b, session);
  // i starts at 10, after the length, command and session, so each body byte depends on its place
  // in the packet: with session 1 the first is 10 * 7 + 1 = 71 and the next 78. Bytes lost or
  // moved by a few places show up in the comparison.
  for (std::size_t i = b.size(); i < total; ++i) b.push_back(static_cast<std::uint8_t>(i * 7 + session));
  return b;
}

bytes concat(const std::vector<bytes>& parts) {
  bytes out;
  for (const bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Rounds up, so a full last bucket does not count as one more: with 1024 data bytes per bucket,
// 1024 gives 1, 1025 gives 2 and 2048 still gives 2.
std::size_t buckets_for(std::size_t total) { return (total + kBucketDataSize - 1) / kBucketDataSize; }

// Records each delivered chain as bytes, checks its shape, and gives it back.
class recording_sink final : public packet_sink {
 public:
  explicit recording_sink(bucket_pool& pool) : pool_(pool) {}
  void on_packet(bucket* head) override {
    bytes b;
    std::size_t count = 0;
    // A delivered head must exist and start its chain; a null head or one with something linked
    // before it fails the shape check.
    bool shape_ok = head && !head->prev;
    for (const bucket* c = head; c; c = c->next) {
      ++count;
      // Each bucket with a successor must be full, and that successor must point back to it. The
      // last bucket may hold any number of bytes.
      if (c->next && (c->used != kBucketDataSize || c->next->prev != c)) shape_ok = false;
      b.insert(b.end(), c->data, c->data + c->used);
    }
    EXPECT_TRUE(shape_ok) << "only the last bucket may be partly used, links both ways";
    packets.push_back(std::move(b));
    bucket_counts.push_back(count);
    // The sink owns the chain it is handed. The bytes were copied out above, so the buckets can go
    // back to the pool before on_packet returns, and a count of handed out buckets sees only what
    // the assembler still holds.
    release_chain(pool_, head);
  }
  std::vector<bytes> packets;
  std::vector<std::size_t> bucket_counts;

 private:
  bucket_pool& pool_;
};

// Pieces of the input, by strategy.
using splitter = std::vector<std::size_t> (*)(std::size_t total, std::uint32_t seed);

std::vector<std::size_t> whole(std::size_t total, std::uint32_t) { return {total}; }
std::vector<std::size_t> one_byte(std::size_t total, std::uint32_t) { return std::vector<std::size_t>(total, 1); }
// Pieces of 1 to 13 bytes, so that cuts often fall inside the ten header bytes. The fixed seed
// makes a failing split repeatable.
std::vector<std::size_t> random_small(std::size_t total, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::size_t> out;
  for (std::size_t done = 0; done < total;) {
    // The minimum trims the last piece, so the pieces add up to exactly total; push relies on that
    // to stay inside the input.
    const std::size_t k = std::min<std::size_t>(total - done, 1 + rng() % 13);
    out.push_back(k);
    done += k;
  }
  return out;
}
// Pieces of 1 to 3000 bytes: one piece can cross several bucket boundaries or hold the end of one
// packet and the start of others.
std::vector<std::size_t> random_large(std::size_t total, std::uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<std::size_t> out;
  for (std::size_t done = 0; done < total;) {
    const std::size_t k = std::min<std::size_t>(total - done, 1 + rng() % 3000);
    out.push_back(k);
    done += k;
  }
  return out;
}

enum class path { feed, in_place };

// Pushes `input` through the assembler in the given pieces. In place, a piece larger than
// the offered space arrives over several receives, as a socket would deliver it.
assemble_status push(packet_assembler& a, const bytes& input, const std::vector<std::size_t>& pieces, path how) {
  // off is the position in input across all pieces. The first status other than ok ends the push,
  // and the bytes after it are not offered.
  std::size_t off = 0;
  for (std::size_t piece : pieces) {
    if (how == path::feed) {
      const assemble_status s = a.feed({input.data() + off, piece});
      if (s != assemble_status::ok) return s;
      off += piece;
      continue;
    }
    for (std::size_t left = piece; left > 0;) {
      // The space is asked for again after each commit, since a commit can fill the bucket or end
      // a packet. If 1024 bytes are offered each time, a piece of 3000 goes in as 1024, 1024 and
      // 952.
      const std::span<std::uint8_t> space = a.receive_space();
      // An empty span means that the assembler cannot receive; its status tells why. Without this
      // return k would be 0 and the loop would not end.
      if (space.empty()) return a.status();
      const std::size_t k = std::min(left, space.size());
      std::memcpy(space.data(), input.data() + off, k);
      const assemble_status s = a.commit_received(k);
      if (s != assemble_status::ok) return s;
      off += k;
      left -= k;
    }
  }
  return a.status();
}

class PacketAssembler : public ::testing::Test {
 protected:
  void TearDown() override {
    // A failed ASSERT leaves a test early, possibly with the refusal still on; clearing it here
    // keeps the later tests from running out of buckets.
    g_refuse_buckets = false;
    // A test may end in the middle of a packet. The reset gives those buckets back first, so
    // whatever is still handed out below is a leak.
    assembler.reset();
    EXPECT_EQ(pool.handed_out(), 0u);
    EXPECT_EQ(pool.takes(), pool.returns());
  }
  // The declaration order matters: the sink and the assembler are built on the pool, so it must be
  // constructed before them and destroyed after them.
  bucket_pool pool;
  recording_sink sink{pool};
  packet_assembler assembler{pool, sink};
};

TEST_F(PacketAssembler, DeliversEveryPacketWhateverTheSplit) {
  const std::vector<bytes> packets = {
      wire_packet(10, 111, 1),                    // command and session only
      wire_packet(10, 112, 2),                    // two minimal ones back to back
      wire_packet(4 + 1020, 50, 3),               // fills one bucket exactly
      wire_packet(4 + 1021, 51, 4),               // one byte into a second bucket
      wire_packet(2 * kBucketDataSize, 52, 5),    // ends on a bucket boundary
      wire_packet(2 * kBucketDataSize + 1, 53, 6),
      wire_packet(5000, 54, 7),
      wire_packet(37, 55, 8),
  };
  const bytes input = concat(packets);
  struct Case {
    const char* name;
    splitter split;
  };
  const Case cases[] = {
      {"all in one piece", whole},
      {"one byte at a time", one_byte},
      {"random small pieces", random_small},
      {"random pieces across buckets", random_large},
  };
  for (const Case& c : cases) {
    for (path how : {path::feed, path::in_place}) {
      for (std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(std::string(c.name) + (how == path::feed ? " / feed" : " / in place") + " / seed " +
                     std::to_string(seed));
        // Each run has its own sink and assembler but shares the fixture's pool, so later runs
        // also work with recycled buckets that held other packets.
        recording_sink local(pool);
        packet_assembler a(pool, local);
        ASSERT_EQ(push(a, input, c.split(input.size(), seed), how), assemble_status::ok);
        EXPECT_TRUE(a.idle());
        ASSERT_EQ(local.packets.size(), packets.size());
        for (std::size_t i = 0; i < packets.size(); ++i) {
          EXPECT_EQ(local.packets[i], packets[i]) << "packet " << i;
          // Checks the layout as well as the bytes: the packet of 2 * kBucketDataSize must come in
          // 2 buckets with no empty third one, and one byte more must take 3.
          EXPECT_EQ(local.bucket_counts[i], buckets_for(packets[i].size())) << "packet " << i;
        }
        // The assembler is still alive here, so this also shows that an idle one keeps no bucket
        // in reserve.
        EXPECT_EQ(pool.handed_out(), 0u);
      }
    }
  }
}

TEST_F(PacketAssembler, LengthFieldSplitAcrossFeedsResumes) {
  const bytes p = wire_packet(300, 7, 9);
  // The cuts leave 1, 2 or 3 bytes of the length field in the first feed, so the length is not yet
  // known when it returns.
  for (std::size_t cut = 1; cut < 4; ++cut) {
    SCOPED_TRACE(cut);
    ASSERT_EQ(assembler.feed({p.data(), cut}), assemble_status::ok);
    EXPECT_EQ(assembler.pending_bytes(), cut);
    // The sink is shared by the passes, so it already holds one packet from each earlier cut: with
    // cut 2 there is one before the second feed and two after it.
    EXPECT_EQ(sink.packets.size(), cut - 1);
    ASSERT_EQ(assembler.feed({p.data() + cut, p.size() - cut}), assemble_status::ok);
    ASSERT_EQ(sink.packets.size(), cut);
    EXPECT_EQ(sink.packets.back(), p);
  }
}

TEST_F(PacketAssembler, ChainsReadBackThroughTheProtocolDecoders) {
  // The sender's chains, flattened to wire bytes, must come out in the same bucket layout.
  protocol::LogoffRecord sent;
  sent.session = 0x01020304;
  // 2500 characters are more than two buckets of 1024 hold, so the record needs a longer chain
  // while the heartbeat tests a short one.
  sent.user_name = std::string(2500, 'u');
  std::vector<bucket*> built = {protocol::build_heartbeat(pool, 77, true), protocol::build_packet(pool, sent)};
  bytes input;
  std::vector<std::vector<std::uint32_t>> layouts;
  for (bucket* h : built) {
    layouts.emplace_back();
    for (const bucket* c = h; c; c = c->next) {
      input.insert(input.end(), c->data, c->data + c->used);
      layouts.back().push_back(c->used);
    }
    // Only the bytes and the used counts are kept. The built chains go back before assembly
    // starts, so the chains compared later are the assembler's own.
    release_chain(pool, h);
  }

  struct grabbing_sink final : packet_sink {
    // Unlike recording_sink, this one keeps the chains for the decoders, so the test owns them and
    // must release each head at the end.
    void on_packet(bucket* head) override { heads.push_back(head); }
    std::vector<bucket*> heads;
  } grab;
  packet_assembler a(pool, grab);
  ASSERT_EQ(push(a, input, random_small(input.size(), 11), path::in_place), assemble_status::ok);
  ASSERT_EQ(grab.heads.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    std::vector<std::uint32_t> got;
    for (const bucket* c = grab.heads[i]; c; c = c->next) got.push_back(c->used);
    // Comparing the used counts bucket by bucket proves that the chains are cut at the same places
    // as the sender's, which equal bytes alone would not show.
    EXPECT_EQ(got, layouts[i]) << "chain " << i;
  }
  const auto hb = protocol::peek_header(pool, grab.heads[0]);
  ASSERT_TRUE(hb.has_value());
  EXPECT_EQ(hb->command, protocol::eCmdHeartbeat);
  EXPECT_EQ(hb->session, 77u);

  bucket_stream s(pool, grab.heads[1], stream_mode::read);
  protocol::LogoffRecord got;
  EXPECT_TRUE(protocol::decode_packet(s, got));
  EXPECT_EQ(got, sent);
  for (bucket* h : grab.heads) release_chain(pool, h);
}

TEST_F(PacketAssembler, LengthOutsideTheBoundsBreaksTheConnection) {
  struct Case {
    const char* name;
    std::uint32_t length;
    assemble_status expect;
  };
  // The smallest length accepted is 6, two bytes of command and four of session. Both bounds are
  // tested on each side, since the check must accept the bound itself.
  const Case cases[] = {
      {"zero", 0, assemble_status::bad_length},
      {"below command and session", 5, assemble_status::bad_length},
      {"command and session only", 6, assemble_status::ok},
      {"at the bound", kMaxPacketLength, assemble_status::ok},
      {"one past the bound", kMaxPacketLength + 1, assemble_status::bad_length},
      {"all bits set", 0xffffffffu, assemble_status::bad_length},
  };
  for (const Case& c : cases) {
    for (splitter split : {whole, one_byte}) {
      SCOPED_TRACE(c.name);
      diag_capture diag;
      // A pool for each case starts its counters at zero, which the exact count of takes below
      // needs.
      bucket_pool local_pool;
      recording_sink local(local_pool);
      packet_assembler a(local_pool, local);
      bytes input;
      put32(input, c.length);
      // With length 6 the first six bytes complete a packet and 9, 9 begin the next length field.
      // With kMaxPacketLength all eight are just the start of a long body. Either way a partial
      // packet is left for reset.
      input.insert(input.end(), {1, 0, 2, 0, 0, 0, 9, 9});  // whatever follows
      const assemble_status s = push(a, input, split(input.size(), 0), path::feed);
      EXPECT_EQ(s, c.expect);
      if (c.expect == assemble_status::ok) {
        a.reset();
        continue;
      }
      EXPECT_TRUE(local.packets.empty());
      // Only the bucket the length field arrived in, and it is back.
      EXPECT_EQ(local_pool.takes(), 1u);
      // Checked before reset: the error itself must give the bucket back.
      EXPECT_EQ(local_pool.handed_out(), 0u);
      ASSERT_EQ(diag.reports().size(), 1u);
      EXPECT_EQ(diag.reports()[0].first,
                "process_received_data|packet length out of range|" + std::to_string(c.length));
      // Sticky until reset: later bytes are not read as a new packet.
      const bytes good = wire_packet(10, 1, 1);
      EXPECT_EQ(a.feed(good), assemble_status::bad_length);
      EXPECT_TRUE(a.receive_space().empty());
      EXPECT_TRUE(local.packets.empty());
      a.reset();
      EXPECT_EQ(a.feed(good), assemble_status::ok);
      EXPECT_EQ(local.packets.size(), 1u);
    }
  }
}

// The 3000 byte packet needs three buckets (1024, 1024 and 952). At a cut of exactly 1024 only one
// is held, because the next is taken when a byte needs it, not when the previous one fills.
TEST_F(PacketAssembler, ResetGivesThePartialPacketBack) {
  const bytes p = wire_packet(3000, 60, 4);
  struct Case {
    const char* name;
    std::size_t cut;
    std::size_t buckets_held;
  };
  const Case cases[] = {
      {"inside the length field", 2, 1},
      {"right after the length field", 4, 1},
      {"at the first bucket boundary", kBucketDataSize, 1},
      {"one byte into the second bucket", kBucketDataSize + 1, 2},
      {"one byte short of the end", p.size() - 1, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_EQ(assembler.feed({p.data(), c.cut}), assemble_status::ok);
    EXPECT_EQ(pool.handed_out(), c.buckets_held);
    assembler.reset();
    EXPECT_TRUE(assembler.idle());
    EXPECT_EQ(pool.handed_out(), 0u);
    // The next connection starts clean.
    ASSERT_EQ(assembler.feed(p), assemble_status::ok);
    ASSERT_FALSE(sink.packets.empty());
    EXPECT_EQ(sink.packets.back(), p);
  }
  // One packet per case: the abandoned parts never reached the sink, and each full packet came
  // through once.
  EXPECT_EQ(sink.packets.size(), std::size(cases));
}

TEST_F(PacketAssembler, PoolExhaustionStopsReceivingWithoutLeaks) {
  const bytes p = wire_packet(2500, 61, 5);
  struct Case {
    const char* name;
    std::size_t before_refusal;  // bytes fed while the pool still has buckets
  };
  const Case cases[] = {
      {"no bucket for a new packet", 0},
      {"no bucket to continue a packet", kBucketDataSize},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    diag_capture diag;
    bucket_pool local_pool(0);  // no idle buckets: every take reaches the heap
    recording_sink local(local_pool);
    packet_assembler a(local_pool, local);
    // With 0 this feeds an empty span, which must be accepted. With kBucketDataSize it fills the
    // first bucket, so the next feed needs a second one at once.
    ASSERT_EQ(a.feed({p.data(), c.before_refusal}), assemble_status::ok);
    // The refusal covers just the one feed that must fail, so the feed after reset can get buckets
    // again.
    g_refuse_buckets = true;
    EXPECT_EQ(a.feed({p.data() + c.before_refusal, p.size() - c.before_refusal}), assemble_status::no_bucket);
    g_refuse_buckets = false;
    // In the second case a full bucket was already held; the failure must return it without
    // waiting for reset.
    EXPECT_EQ(local_pool.handed_out(), 0u);
    EXPECT_TRUE(local.packets.empty());
    ASSERT_EQ(diag.reports().size(), 1u);
    EXPECT_EQ(diag.reports()[0], std::make_pair(std::string("process_received_data|g_queue_bucket.pop() == NULL"), true));
    a.reset();
    EXPECT_EQ(a.feed(p), assemble_status::ok);
    ASSERT_EQ(local.packets.size(), 1u);
    EXPECT_EQ(local.packets[0], p);
  }
}

TEST_F(PacketAssembler, CommitBeyondTheOfferedSpaceIsRefused) {
  const std::span<std::uint8_t> space = assembler.receive_space();
  ASSERT_EQ(space.size(), kBucketDataSize);
  // The commit is refused from its count alone, as nothing was written to the space. The bucket
  // behind the offered span must go back as part of the refusal.
  EXPECT_EQ(assembler.commit_received(space.size() + 1), assemble_status::bad_commit);
  EXPECT_EQ(pool.handed_out(), 0u);
}

TEST_F(PacketAssembler, GatewayAnswerIsAnUnframedPacket) {
  // The 4-byte answer and the first framed packet can arrive in one receive.
  const bytes framed = wire_packet(20, 3, 0);
  bytes input = {1, 0, 0, 0};
  input.insert(input.end(), framed.begin(), framed.end());
  // Without this call the bytes 1, 0, 0, 0 would be read as a length of 1, below the minimum of 6,
  // and end in bad_length. The setting covers one packet; the bytes after it are framed again.
  ASSERT_TRUE(assembler.expect_unframed(4));
  ASSERT_EQ(push(assembler, input, whole(input.size(), 0), path::in_place), assemble_status::ok);
  ASSERT_EQ(sink.packets.size(), 2u);
  EXPECT_EQ(sink.packets[0], (bytes{1, 0, 0, 0}));
  EXPECT_EQ(sink.packets[1], framed);

  // Not in the middle of a packet, and not for nothing.
  ASSERT_EQ(assembler.feed({framed.data(), 5}), assemble_status::ok);
  // Five bytes of a framed packet are pending here, so the request must be refused. After the
  // reset the assembler is idle, and the next refusal is due to the zero size alone.
  EXPECT_FALSE(assembler.expect_unframed(4));
  assembler.reset();
  EXPECT_FALSE(assembler.expect_unframed(0));
}

TEST_F(PacketAssembler, TenThousandPacketsLeaveThePoolBalanced) {
  std::mt19937 rng(20240607);
  bytes input;
  std::vector<std::size_t> sizes;
  for (int i = 0; i < 10000; ++i) {
    // About one packet in eight is drawn from 10 to 4009 bytes, the others from 10 to 69, so many
    // packets share a bucket's worth of input while some span several buckets.
    const std::size_t total = 10 + rng() % (rng() % 8 == 0 ? 4000 : 60);
    sizes.push_back(total);
    const bytes p = wire_packet(total, static_cast<std::uint16_t>(i), static_cast<std::uint32_t>(i));
    input.insert(input.end(), p.begin(), p.end());
  }
  ASSERT_EQ(push(assembler, input, random_large(input.size(), 5), path::in_place), assemble_status::ok);
  ASSERT_EQ(sink.packets.size(), sizes.size());
  for (std::size_t i = 0; i < sizes.size(); ++i) {
    ASSERT_EQ(sink.packets[i].size(), sizes[i]) << "packet " << i;
    // Byte 4 is the low byte of the command, which is the packet's index modulo 256: packet 300
    // must show 44. A lost or swapped packet is noticed even when the sizes happen to match.
    EXPECT_EQ(sink.packets[i][4], static_cast<std::uint8_t>(i)) << "packet " << i;
  }
  EXPECT_TRUE(assembler.idle());
  // Recycled, not accumulated: a handful of buckets serve the whole stream (small packets
  // reach the sink up to kSinkRun at a time).
  EXPECT_LE(pool.allocated(), kSinkRun + 8u);
}

}  // namespace
