// The client's transport against a Winsock server inside the test: framing across any
// split, synchronous delivery of command 128, pool balance, hostile length fields, the
// gather send of a multi-bucket chain, heartbeats, the gateway preamble and the bounded
// reconnection. The host is a recorder: no window is involved.
#include <gtest/gtest.h>

#include <winsock2.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "buffers/bucket_cache.h"
#include "net/connection.h"
#include "protocol/packet.h"

using namespace znclient::net;
using zncore::bucket;

namespace {

using bytes = std::vector<std::uint8_t>;
// Upper bound for one wait. Waits end as soon as the condition holds, so the full time passes only
// when something expected does not come.
constexpr auto kWait = std::chrono::seconds(15);

// One message to the host. Posted and sent messages go into the same list and cannot be told apart
// there.
struct posted {
  UINT msg;
  WPARAM w;
  LPARAM l;
};

struct received {
  bytes data;
  bool sync;
};

// Stands in for the window side. Callbacks may arrive on the connection's threads while the test
// reads, so the two lists are guarded by mu_ and handed out as copies, and every new entry wakes
// the waiters.
class recording_host final : public net_host {
 public:
  void post(UINT msg, WPARAM w, LPARAM l) override { record(msg, w, l); }
  LRESULT send(UINT msg, WPARAM w, LPARAM l) override {
    record(msg, w, l);
    // Runs on the calling thread, after the message is recorded and with the lock released, so the
    // hook may call back into the connection or the host. The sender continues only when it
    // returns.
    if (on_send) on_send(msg);
    return 0;
  }
  void deliver(bucket* head, bool sync) override {
    bytes b;
    for (bucket* p = head; p; p = p->next) b.insert(b.end(), p->data, p->data + p->used);
    // The host owns the delivered chain and has to give it back. This happens before the packet
    // becomes visible to the test, so a test that has seen a packet knows its buckets were
    // returned.
    zncore::release_chain(buckets(), head);
    std::lock_guard g(mu_);
    packets_.push_back({std::move(b), sync});
    cv_.notify_all();
  }
  void set_final_exit() override { final_exit = true; }

  // Waits until `pred` holds (under the lock); false after kWait.
  bool wait(const std::function<bool()>& pred) {
    std::unique_lock g(mu_);
    // The predicate runs with mu_ held, so it must not call packets() or posts(), which lock it
    // again. It is checked at the start, after each new entry and at the timeout; a change
    // elsewhere does not wake it.
    return cv_.wait_for(g, kWait, pred);
  }
  bool wait_packets(std::size_t n) {
    return wait([&] { return packets_.size() >= n; });
  }
  // Looks through everything recorded so far and removes nothing. A message that already came once
  // satisfies a later wait for the same values at once.
  bool wait_post(UINT msg, WPARAM w, LPARAM l) {
    return wait([&] {
      for (const posted& p : posts_)
        if (p.msg == msg && p.w == w && p.l == l) return true;
      return false;
    });
  }
  std::vector<received> packets() {
    std::lock_guard g(mu_);
    return packets_;
  }
  std::vector<posted> posts() {
    std::lock_guard g(mu_);
    return posts_;
  }

  // Not guarded by the lock: set it before start_network.
  std::function<void(UINT)> on_send;
  std::atomic<bool> final_exit{false};

 private:
  void record(UINT msg, WPARAM w, LPARAM l) {
    std::lock_guard g(mu_);
    posts_.push_back({msg, w, l});
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<posted> posts_;
  std::vector<received> packets_;
};

// A listening socket on 127.0.0.1 with a port the system chose.
class test_server {
 public:
  test_server() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    // The zeroed address leaves the port at 0, which lets the system choose one; getsockname then
    // reads it back for the client's settings.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(listener_, 4);
    int len = sizeof a;
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
    port = ntohs(a.sin_port);
  }
  ~test_server() {
    if (peer != INVALID_SOCKET) ::closesocket(peer);
    ::closesocket(listener_);
  }
  bool accept() {
    if (!readable(listener_)) return false;
    // Only the newest connection is kept, so a reconnecting client replaces the old peer.
    // TCP_NODELAY below stops Winsock from holding back small sends, which the split cases rely on
    // for separate pieces.
    if (peer != INVALID_SOCKET) ::closesocket(peer);
    peer = ::accept(listener_, nullptr, nullptr);
    const BOOL on = TRUE;
    ::setsockopt(peer, IPPROTO_TCP, TCP_NODELAY, reinterpret_cast<const char*>(&on), sizeof on);
    return peer != INVALID_SOCKET;
  }
  void send(const bytes& b) {
    std::size_t off = 0;
    while (off < b.size()) {
      const int n = ::send(peer, reinterpret_cast<const char*>(b.data() + off), static_cast<int>(b.size() - off), 0);
      // In this helper a failed ASSERT returns from send only; the calling test goes on.
      ASSERT_GT(n, 0);
      off += static_cast<std::size_t>(n);
    }
  }
  // Exactly n bytes, or what came before the peer closed or kWait passed.
  bytes recv(std::size_t n) {
    bytes out(n);
    std::size_t got = 0;
    // A closed connection also counts as readable, and recv then returns 0, which ends the loop
    // with the bytes collected so far.
    while (got < n && readable(peer)) {
      const int r = ::recv(peer, reinterpret_cast<char*>(out.data() + got), static_cast<int>(n - got), 0);
      if (r <= 0) break;
      got += static_cast<std::size_t>(r);
    }
    out.resize(got);
    return out;
  }
  // Reads one packet and returns it with its length field, as make_packet builds it. The length
  // counts the bytes after itself, so a field of 10 gives 14 bytes. If fewer than four bytes
  // arrive, those are returned alone.
  bytes recv_packet() {
    bytes len = recv(4);
    if (len.size() != 4) return len;
    const std::uint32_t n = len[0] | (len[1] << 8) | (len[2] << 16) | (static_cast<std::uint32_t>(len[3]) << 24);
    bytes rest = recv(n);
    len.insert(len.end(), rest.begin(), rest.end());
    return len;
  }
  void close_peer() {
    ::closesocket(peer);
    // Marks the socket as gone so that accept and the destructor do not close the handle a second
    // time.
    peer = INVALID_SOCKET;
  }
  void close_listener() {
    ::closesocket(listener_);
    listener_ = INVALID_SOCKET;
  }

  std::uint16_t port = 0;
  SOCKET peer = INVALID_SOCKET;

 private:
  static bool readable(SOCKET s) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s, &set);
    timeval tv{static_cast<long>(kWait.count()), 0};
    // Winsock ignores the first argument. For a listening socket, readable means that a connection
    // is waiting; a timeout gives 0 and an error SOCKET_ERROR, and both count as not readable.
    return ::select(0, &set, nullptr, nullptr, &tv) == 1;
  }
  SOCKET listener_ = INVALID_SOCKET;
};

// Builds a packet in wire form, little-endian: length (4), command (2), session (4), body. The
// length covers command, session and body, hence 6 + body. make_packet(30, 1, 40) starts 46 0 0 0,
// 30 0, 1 0 0 0 and is 50 bytes long. Body byte i is seed + 7 * i modulo 256, so shifted or lost
// bytes are noticed.
bytes make_packet(std::uint16_t command, std::uint32_t session, std::size_t body, std::uint8_t seed = 0) {
  const std::uint32_t length = static_cast<std::uint32_t>(6 + body);
  bytes b = {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
             static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24),
             static_cast<std::uint8_t>(command), static_cast<std::uint8_t>(command >> 8),
             static_cast<std::uint8_t>(session), static_cast<std::uint8_t>(session >> 8),
             static_cast<std::uint8_t>(session >> 16), static_cast<std::uint8_t>(session >> 24)};
  for (std::size_t i = 0; i < body; ++i) b.push_back(static_cast<std::uint8_t>(seed + i * 7));
  return b;
}

// Returns 0 for a packet too short to hold a command, so a failed receive shows as a wrong command
// and not as a read past the end.
std::uint16_t command_of(const bytes& b) { return b.size() >= 6 ? static_cast<std::uint16_t>(b[4] | (b[5] << 8)) : 0; }
// Little-endian and without a bounds check: the caller makes sure that at + 4 bytes exist. The top
// byte is widened first, since shifting it as an int could reach the sign bit.
std::uint32_t u32_at(const bytes& b, std::size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}

// Runs a connection against the local server and checks that each test leaves the pools as it
// found them. Members are destroyed in reverse order, so conn goes before the server and host it
// works with.
class ConnectionTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    WSADATA d;
    ::WSAStartup(MAKEWORD(2, 2), &d);
  }
  void SetUp() override {
    buckets_out_ = buckets().handed_out();
    io_out_ = io_contexts().handed_out();
  }
  // Every bucket and I/O context came back once the connection stopped.
  void TearDown() override {
    // The threads have to end before counting, as they may still hold buckets and I/O contexts.
    conn.stop();
    EXPECT_EQ(buckets().handed_out(), buckets_out_);
    EXPECT_EQ(io_contexts().handed_out(), io_out_);
  }
  net_settings settings(connection_kind kind = connection_kind::direct) {
    net_settings s;
    s.server = "127.0.0.1";
    s.port = server.port;
    s.kind = kind;
    // A minute, so that no heartbeat mixes with the packets a test expects. Tests that need the
    // send thread's regular wake-up set a much shorter value.
    s.heartbeat_ms = 60000;
    s.first_mac = "00-11-22-33-44-55";
    return s;
  }
  // Returns with the client connected and accepted. WM_NET_SEND_VERSION is the sign that the
  // direct connection is ready for use.
  void start_direct() {
    ASSERT_TRUE(conn.start_network(settings()));
    ASSERT_TRUE(server.accept());
    ASSERT_TRUE(host.wait_post(WM_NET_SEND_VERSION, 0, 0));
  }

  recording_host host;
  test_server server;
  connection conn{host};
  std::size_t buckets_out_ = 0, io_out_ = 0;
};

// Each case: the packets the server sends, and the sizes of the sends it cuts them into
// (0: everything at once).
struct split_case {
  const char* name;
  std::vector<bytes> packets;
  // A cut larger than what is left is shortened, and whatever the cuts leave over goes out in one
  // last send.
  std::vector<std::size_t> cuts;
};

TEST_F(ConnectionTest, ReassemblesPacketsAcrossAnySplit) {
  // Sizes include the 10 header bytes. In the third case the packets are 1510 and 13 bytes: 1505,
  // 1 and 1 leave three bytes of the first, and the cut of 100 shrinks to 16 and carries those
  // together with the whole second packet. With 1024-byte buckets, a body of 1014 fills one bucket
  // exactly and 1015 needs one byte of a second.
  const std::vector<split_case> cases = {
      {"length field split over two sends", {make_packet(30, 1, 40)}, {2, 2, 46}},
      {"several packets in one send", {make_packet(30, 1, 10), make_packet(31, 2, 2000), make_packet(32, 3, 0)}, {0}},
      {"end of one and start of the next", {make_packet(29, 1, 1500), make_packet(33, 1, 3)}, {1505, 1, 1, 100}},
      {"6-byte packets only", {make_packet(33, 5, 0), make_packet(33, 6, 0), make_packet(33, 7, 0)}, {7, 7, 16}},
      {"body exactly one bucket", {make_packet(101, 1, 1014), make_packet(101, 1, 1015)}, {0}},
      {"one byte at a time", {make_packet(35, 9, 20)}, std::vector<std::size_t>(30, 1)},
  };
  start_direct();
  // All cases share one connection, so the count runs on and each case also starts from the
  // framing state the previous one left. The packets of a case are the last ones in the list.
  std::size_t expected = 0;
  for (const split_case& c : cases) {
    SCOPED_TRACE(c.name);
    bytes all;
    for (const bytes& p : c.packets) all.insert(all.end(), p.begin(), p.end());
    std::size_t off = 0;
    for (std::size_t cut : c.cuts) {
      if (off >= all.size()) break;
      const std::size_t n = cut == 0 ? all.size() - off : std::min(cut, all.size() - off);
      server.send(bytes(all.begin() + off, all.begin() + off + n));
      off += n;
    }
    if (off < all.size()) server.send(bytes(all.begin() + off, all.end()));
    expected += c.packets.size();
    ASSERT_TRUE(host.wait_packets(expected));
    const auto got = host.packets();
    for (std::size_t i = 0; i < c.packets.size(); ++i)
      EXPECT_EQ(got[expected - c.packets.size() + i].data, c.packets[i]) << "packet " << i;
  }
}

TEST_F(ConnectionTest, Command128IsDeliveredSynchronouslyOthersPosted) {
  start_direct();
  // The three packets travel in one send with 128 in the middle, so the test also shows that the
  // synchronous delivery keeps its place in the order.
  bytes all = make_packet(127, 1, 4);
  const bytes p128 = make_packet(128, 1, 8);
  all.insert(all.end(), p128.begin(), p128.end());
  const bytes after = make_packet(30, 1, 2);
  all.insert(all.end(), after.begin(), after.end());
  server.send(all);
  ASSERT_TRUE(host.wait_packets(3));
  const auto got = host.packets();
  EXPECT_FALSE(got[0].sync);
  EXPECT_TRUE(got[1].sync);
  EXPECT_EQ(command_of(got[1].data), 128);
  EXPECT_FALSE(got[2].sync);
  EXPECT_EQ(got[2].data, after);
}

TEST_F(ConnectionTest, PoolsBalanceAfterTenThousandPackets) {
  start_direct();
  constexpr int kPackets = 10000;
  bytes burst;
  for (int i = 0; i < kPackets; ++i) {
    // 131 and 2500 have no common factor, so the body takes every size from 0 to 2499, four times
    // each over 10000 packets. The longest packet, 2509 bytes, spans three buckets.
    const bytes p = make_packet(30, 1, static_cast<std::size_t>((i * 131) % 2500), static_cast<std::uint8_t>(i));
    burst.insert(burst.end(), p.begin(), p.end());
    // Sending above 60000 bytes cuts the stream without regard to buckets; the last round flushes
    // the remainder.
    if (burst.size() > 60000 || i == kPackets - 1) {
      server.send(burst);
      burst.clear();
    }
  }
  ASSERT_TRUE(host.wait_packets(kPackets));
  // TearDown checks that the pools got everything back.
}

TEST_F(ConnectionTest, HostileLengthFieldsBreakTheConnectionWithoutAllocating) {
  const std::vector<bytes> cases = {
      {0xFF, 0xFF, 0xFF, 0xFF, 30, 0},  // far beyond any bound
      {0x05, 0x00, 0x00, 0x00, 30, 0},  // shorter than command and session
      {0x01, 0x00, 0x00, 0x04, 30, 0},  // just above 64 MiB
  };
  for (const bytes& garbage : cases) {
    SCOPED_TRACE(u32_at(garbage, 0));
    // Each case needs its own connection, since the previous one is broken, and its own host,
    // since a shared one would already hold the error message of the case before.
    recording_host h;
    connection c(h);
    // Taken before the start, so the limit below includes what the receive thread fetches for
    // itself.
    const auto allocated = buckets().allocated();
    ASSERT_TRUE(c.start_network(settings()));
    ASSERT_TRUE(server.accept());
    server.send(garbage);
    ASSERT_TRUE(h.wait_post(WM_NET_RECV_ERROR, WSAECONNABORTED, 0));
    EXPECT_TRUE(h.packets().empty());
    EXPECT_FALSE(c.connected());
    // the receive thread fetches its buckets a batch at a time; nothing grows with the
    // announced length (64 MiB would be 65,536 buckets)
    EXPECT_LE(buckets().allocated(), allocated + zncore::bucket_cache::kRefill + 64);
    c.stop();
  }
}

TEST_F(ConnectionTest, SendsAMultiBucketChainInOneGather) {
  start_direct();
  zncore::bucket_stream s(buckets(), nullptr, zncore::stream_mode::write);
  zncore::protocol::write_packet_header(s, 101, 42);
  bytes body(3000);
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<std::uint8_t>(i * 13);
  s.write_bytes(body.data(), body.size());
  s.finish();
  // The header comes from an empty packet and then gets the real length, because the body here
  // follows another pattern (13 * i). 3006 is 0x0BBE, so the first two bytes become BE 0B and the
  // upper two stay 0. With its header the packet has 3010 bytes and needs three buckets.
  bytes expected = make_packet(101, 42, 0);
  expected[0] = static_cast<std::uint8_t>(3006 & 0xFF);
  expected[1] = static_cast<std::uint8_t>(3006 >> 8);
  expected.insert(expected.end(), body.begin(), body.end());
  ASSERT_NE(s.head()->next, nullptr);  // really a chain
  // Queuing hands the chain over to the connection. The stream's buckets must not be read after
  // this call.
  ASSERT_TRUE(conn.queue_packet_if_connected(s.head()));
  EXPECT_EQ(server.recv_packet(), expected);
}

TEST_F(ConnectionTest, NotConnectedPacketsGoBackToThePool) {
  // Nothing started: the packet is dropped at once.
  zncore::bucket_stream s(buckets(), nullptr, zncore::stream_mode::write);
  zncore::protocol::write_packet_header(s, 28, 0);
  s.finish();
  // False means the packet was not queued, but the chain is still taken from the caller: the test
  // does not release it, and TearDown counts it as returned.
  EXPECT_FALSE(conn.queue_packet_if_connected(s.head()));
}

TEST_F(ConnectionTest, HeartbeatsCarryTheSessionAndTheFirstFlagOnce) {
  net_settings st = settings();
  st.heartbeat_ms = 100;
  // Set before the start, so that the very first heartbeat already carries this session.
  conn.set_logged_on(0x01020304);
  ASSERT_TRUE(conn.start_network(st));
  ASSERT_TRUE(server.accept());
  const bytes first = server.recv_packet();
  const bytes second = server.recv_packet();
  // 14 bytes are length (4), command (2), session (4) and the first flag (4), which puts the
  // session at offset 6 and the flag at 10.
  ASSERT_EQ(first.size(), 14u);
  ASSERT_EQ(second.size(), 14u);
  EXPECT_EQ(command_of(first), 111);
  EXPECT_EQ(u32_at(first, 6), 0x01020304u);
  EXPECT_EQ(u32_at(first, 10), 1u);
  EXPECT_EQ(u32_at(second, 10), 0u);
}

TEST_F(ConnectionTest, LogoffIsTheLastPacketAndSetsTheEvent) {
  start_direct();
  conn.queue_packet(zncore::protocol::build_logoff(buckets(), 9, "alice"));
  const bytes got = server.recv_packet();
  EXPECT_EQ(command_of(got), 112);
  EXPECT_EQ(::WaitForSingleObject(conn.logoff_sent_event(), 15000), WAIT_OBJECT_0);
  EXPECT_EQ(server.recv(1).size(), 0u);  // closed after it
}

TEST_F(ConnectionTest, StoppedReceivingDeliversNothingMoreYetTheLogoffLeaves) {
  start_direct();
  server.send(make_packet(30, 1, 10));
  ASSERT_TRUE(host.wait_packets(1));
  conn.stop_receiving();  // the receive now pending is cancelled
  server.send(make_packet(30, 1, 10, 5));
  conn.queue_packet(zncore::protocol::build_logoff(buckets(), 9, "alice"));
  EXPECT_EQ(command_of(server.recv_packet()), 112);
  EXPECT_EQ(::WaitForSingleObject(conn.logoff_sent_event(), 15000), WAIT_OBJECT_0);
  conn.stop();
  EXPECT_EQ(host.packets().size(), 1u);
  // an end, not a failure: no error and no reconnection reported
  for (const posted& p : host.posts())
    EXPECT_TRUE(p.msg != WM_NET_RECV_ERROR && p.msg != WM_NET_OVERLAPPED_ERROR && p.msg != WM_NET_RECONNECT) << p.msg;
}

TEST_F(ConnectionTest, SentCommand160SetsFinalExitThenAsksForTheLogoff) {
  start_direct();
  zncore::bucket_stream s(buckets(), nullptr, zncore::stream_mode::write);
  zncore::protocol::write_packet_header(s, 160, 4);
  s.finish();
  ASSERT_TRUE(conn.queue_packet_if_connected(s.head()));
  EXPECT_EQ(command_of(server.recv_packet()), 160);
  // Once this message is recorded the flag has to be set already; the check after it fails if the
  // connection posts first and sets the flag later.
  ASSERT_TRUE(host.wait_post(WM_NET_FINAL_LOGOFF, 0, 0));
  EXPECT_TRUE(host.final_exit);
}

TEST_F(ConnectionTest, PacketQueuedWhileDisconnectedReconnectsFirst) {
  start_direct();
  server.close_peer();  // the client sees the close and drops its socket
  // With 0 as first parameter the second is the attempt number; 1 and 0 report that the connection
  // is back.
  ASSERT_TRUE(host.wait_post(WM_NET_RECONNECT, 0, 1));
  zncore::bucket_stream s(buckets(), nullptr, zncore::stream_mode::write);
  zncore::protocol::write_packet_header(s, 28, 5);
  s.finish();
  // Unlike queue_packet_if_connected, this call keeps the packet while there is no connection. The
  // heartbeat is a minute away, so it is the queued packet that makes the client reconnect.
  conn.queue_packet(s.head());
  ASSERT_TRUE(server.accept());
  EXPECT_EQ(command_of(server.recv_packet()), 28);
  EXPECT_TRUE(host.wait_post(WM_NET_RECONNECT, 1, 0));
}

TEST_F(ConnectionTest, GatewayPreambleAcceptedThenHelloFlows) {
  ASSERT_TRUE(conn.start_network(settings(connection_kind::gateway)));
  ASSERT_TRUE(server.accept());
  EXPECT_EQ(server.recv(6), (bytes{'Z', 'N', 'P', '1', 6, 0}));
  // The TCP connection stands, but it does not count as connected until the gateway's four-byte
  // answer arrives. A first byte of 1 accepts and 0 refuses.
  EXPECT_FALSE(conn.connected());
  server.send({1, 0, 0, 0});
  const bytes hello = server.recv_packet();
  EXPECT_EQ(command_of(hello), 125);
  EXPECT_TRUE(conn.connected());
  server.send(make_packet(126, 0, 4));
  ASSERT_TRUE(host.wait_packets(1));
  EXPECT_EQ(command_of(host.packets()[0].data), 126);
}

TEST_F(ConnectionTest, GatewayRefusalReportsSendErrorCodeZero) {
  ASSERT_TRUE(conn.start_network(settings(connection_kind::gateway)));
  ASSERT_TRUE(server.accept());
  EXPECT_EQ(server.recv(6).size(), 6u);
  server.send({0, 0, 0, 0});
  ASSERT_TRUE(host.wait_post(WM_NET_SEND_ERROR, 0, 0));
  EXPECT_TRUE(host.wait_post(WM_NET_RECONNECT, 0, 1));
  EXPECT_FALSE(conn.connected());
  // The gateway's answer is consumed as part of the preamble and does not reach the host as a
  // packet.
  EXPECT_TRUE(host.packets().empty());
}

// A gateway that refuses and keeps the connection open: the client closes it itself, and
// after logon the next wake-up connects again instead of taking the dead socket for a live one.
TEST_F(ConnectionTest, GatewayRefusalClosesTheSocketAndReconnects) {
  net_settings st = settings(connection_kind::gateway);
  // The short heartbeat interval wakes the send thread, and being logged on lets that wake-up
  // start a new attempt.
  st.heartbeat_ms = 50;
  conn.set_logged_on(3);
  ASSERT_TRUE(conn.start_network(st));
  for (int attempt = 1; attempt <= 2; ++attempt) {
    ASSERT_TRUE(server.accept()) << attempt;
    EXPECT_EQ(server.recv(6).size(), 6u) << attempt;
    server.send({0, 0, 0, 0});
    // The server never closes; the end of the stream comes from the client.
    EXPECT_TRUE(server.recv(1).empty()) << attempt;
    // The attempt number keeps rising over the refusals, although each time the TCP connection
    // itself succeeded. Only an accepted preamble ends the series with the message 1, 0.
    ASSERT_TRUE(host.wait_post(WM_NET_RECONNECT, 0, attempt)) << attempt;
  }
  ASSERT_TRUE(server.accept());
  EXPECT_EQ(server.recv(6).size(), 6u);
  server.send({1, 0, 0, 0});
  EXPECT_TRUE(host.wait_post(WM_NET_RECONNECT, 1, 0));
  EXPECT_TRUE(host.wait([&] { return conn.connected(); }));
  int send_errors = 0;
  // Adds 1 for each send error with code 0. Exactly two are expected, one per refusal and none for
  // the accepted third attempt.
  for (const posted& p : host.posts()) send_errors += p.msg == WM_NET_SEND_ERROR && p.w == 0;
  EXPECT_EQ(send_errors, 2);
}

// Web start through the gateway: the web logon is asked for only once the gateway accepted,
// so the packet it queues is not dropped as "not connected".
TEST_F(ConnectionTest, WebLogonThroughTheGatewayWaitsForTheAcceptance) {
  net_settings st = settings(connection_kind::gateway);
  st.web_start = true;
  st.mac = "00-11-22-33-44-66";  // from the web start record
  // Both are written on the connection's thread inside on_send and read by the test, hence atomic.
  std::atomic<int> asked{0};
  std::atomic<bool> queued{false};
  host.on_send = [&](UINT msg) {
    if (msg != WM_NET_WEB_LOGON) return;
    ++asked;
    zncore::bucket_stream s(buckets(), nullptr, zncore::stream_mode::write);
    zncore::protocol::write_packet_header(s, 109, 0);
    s.finish();
    queued = conn.queue_packet_if_connected(s.head());
  };
  ASSERT_TRUE(conn.start_network(st));
  ASSERT_TRUE(server.accept());
  EXPECT_EQ(server.recv(6), (bytes{'Z', 'N', 'P', '1', 6, 0}));
  // The server has the whole preamble but has not answered, so a logon asked for too early would
  // already be counted here.
  EXPECT_EQ(asked.load(), 0);  // the answer is still in flight
  server.send({1, 0, 0, 0});
  EXPECT_EQ(command_of(server.recv_packet()), 109);
  EXPECT_EQ(asked.load(), 1);
  EXPECT_TRUE(queued.load());
}

TEST_F(ConnectionTest, TenRefusedAttemptsThenNoMore) {
  net_settings st = settings();
  st.heartbeat_ms = 20;
  server.close_listener();  // connects are refused
  conn.set_logged_on(3);
  ASSERT_TRUE(conn.start_network(st));
  // The attempts are driven by the 20 ms wake-ups. Waiting for the send thread to end as well
  // makes the list of messages final, so an eleventh attempt would show in the comparison.
  ASSERT_TRUE(host.wait_post(WM_NET_RECONNECT, 0, 10));
  ASSERT_TRUE(conn.wait_send_thread_end(15000));
  std::vector<LPARAM> attempts;
  int connect_errors = 0;
  for (const posted& p : host.posts()) {
    if (p.msg == WM_NET_RECONNECT && p.w == 0) attempts.push_back(p.l);
    if (p.msg == WM_NET_CONNECT_ERROR) {
      ++connect_errors;
      EXPECT_EQ(p.w, static_cast<WPARAM>(WSAECONNREFUSED));
      EXPECT_EQ(p.l, 0);
    }
  }
  // The exact sequence is compared, so a skipped, repeated or extra attempt fails the test.
  EXPECT_EQ(attempts, (std::vector<LPARAM>{1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  EXPECT_EQ(connect_errors, 10);
}

}  // namespace

namespace {

TEST_F(ConnectionTest, ProxyWithoutASocketFailsAsAConnectError) {
  net_settings st = settings();
  st.proxy_type = 1;
  // No on_send is set, so nobody offers a socket. The wait runs out after 100 ms and is reported
  // as a connect error with code 0, since no Winsock error is behind it.
  st.proxy_wait_ms = 100;
  ASSERT_TRUE(conn.start_network(st));
  ASSERT_TRUE(host.wait_post(WM_NET_CONNECT_ERROR, 0, 0));
  EXPECT_TRUE(host.wait_post(WM_NET_OPEN_PROXY, 0, 0));
  EXPECT_FALSE(conn.connected());
}

// Only types 1, 2 and an enabled 3 go through a proxy: a "Type" this client does not know
// connects directly instead of asking the browser for a proxied socket that never comes.
TEST_F(ConnectionTest, UnknownProxyTypesConnectDirectly) {
  for (int type : {4, -1, 99}) {
    SCOPED_TRACE(type);
    // A separate connection per type, all reporting to the fixture's host. The messages of the
    // three add up there and are checked together after the loop.
    connection c{host};
    net_settings st = settings();
    st.proxy_type = type;
    st.proxy_wait_ms = 100;
    ASSERT_TRUE(c.start_network(st));
    ASSERT_TRUE(server.accept());
    c.stop();
  }
  for (const posted& p : host.posts()) {
    EXPECT_NE(p.msg, static_cast<UINT>(WM_NET_OPEN_PROXY));
    EXPECT_NE(p.msg, static_cast<UINT>(WM_NET_CONNECT_ERROR));
  }
}

// What the browser's thread does on WM_USER+81, with the proxy left out: connect (here
// directly to the test server) and offer the socket, with `early` as the bytes that came
// with the proxy's answer.
void offer_direct_socket(connection& conn, std::uint16_t port, std::vector<std::uint8_t> early = {}) {
  // Unlike socket(), WSASocketW makes a socket for overlapped I/O only when the flag asks for it.
  SOCKET s = ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  const bool ok = ::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  // The struct owns its socket and is moved out, while the shared pointer keeps the lambda
  // copyable. The lambda can therefore hand over the socket only once; a second call would return
  // an emptied struct.
  auto got = std::make_shared<znwin::handed_over_socket>();
  got->socket.reset(s);
  got->received = std::move(early);
  // Closes the unconnected socket and offers an empty one, which the connection takes as a failed
  // proxy.
  if (!ok) got->socket.reset();
  conn.offer_proxy_socket([got](DWORD, HANDLE) { return std::move(*got); });
}

TEST_F(ConnectionTest, ProxiedSocketOfferedOnOpenProxyIsUsed) {
  net_settings st = settings();
  st.proxy_type = 2;
  host.on_send = [&](UINT msg) {
    // The offer is made while the connection is still inside send, so the socket is there before
    // it begins to wait for one.
    if (msg == WM_NET_OPEN_PROXY) offer_direct_socket(conn, server.port);
  };
  ASSERT_TRUE(conn.start_network(st));
  ASSERT_TRUE(server.accept());
  ASSERT_TRUE(host.wait_post(WM_NET_SEND_VERSION, 0, 0));
  server.send(make_packet(201, 0, 3));
  ASSERT_TRUE(host.wait_packets(1));
  EXPECT_TRUE(conn.connected());
}

TEST_F(ConnectionTest, BytesThatCameWithTheProxyAnswerAreFramedFirst) {
  net_settings st = settings();
  st.proxy_type = 1;
  // one whole packet and the first half of the next came with the proxy's answer
  const bytes first = make_packet(201, 0, 3);
  const bytes second = make_packet(202, 0, 40);
  bytes early = first;
  // The ten bytes are the whole header of the second packet, so 13 + 10 = 23 bytes come with the
  // answer and the 40 body bytes follow over the socket. The second packet is complete only if the
  // early bytes are framed first and the rest continues from them.
  early.insert(early.end(), second.begin(), second.begin() + 10);
  host.on_send = [&](UINT msg) {
    if (msg == WM_NET_OPEN_PROXY) offer_direct_socket(conn, server.port, early);
  };
  ASSERT_TRUE(conn.start_network(st));
  ASSERT_TRUE(server.accept());
  // The server has sent nothing yet, so this packet can only come from the early bytes.
  ASSERT_TRUE(host.wait_packets(1));
  server.send(bytes(second.begin() + 10, second.end()));
  ASSERT_TRUE(host.wait_packets(2));
  const auto got = host.packets();
  EXPECT_EQ(got[0].data, first);
  EXPECT_EQ(got[1].data, second);
}

TEST_F(ConnectionTest, StopEndsAWaitForAProxiedSocket) {
  net_settings st = settings();
  st.proxy_type = 1;
  st.proxy_wait_ms = 600000;  // a proxy that never answers
  // Manual reset, initially not set. It tells the test that the connection is really inside the
  // wait; a stop before that would not exercise the case.
  znwin::unique_handle waiting(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  host.on_send = [&](UINT msg) {
    if (msg != WM_NET_OPEN_PROXY) return;
    // The callback blocks on the handle it was given, so it returns early only if stop() signals
    // that handle. Otherwise the wait would last 600000 ms, ten minutes.
    conn.offer_proxy_socket([&](DWORD ms, HANDLE stop) {
      ::SetEvent(waiting.get());
      ::WaitForSingleObject(stop, ms);
      return znwin::handed_over_socket{};
    });
  };
  ASSERT_TRUE(conn.start_network(st));
  ASSERT_EQ(::WaitForSingleObject(waiting.get(), 30000), WAIT_OBJECT_0);
  conn.stop();  // returns only once the send thread has ended
  EXPECT_FALSE(conn.send_thread_running());
}

TEST_F(ConnectionTest, ProxyThatFailsIsAConnectErrorAndNoSocket) {
  net_settings st = settings();
  st.proxy_type = 2;
  st.proxy_wait_ms = 5000;
  // Needs no atomic: it is written before the connect error is recorded and read after the wait
  // for it, and the host's lock orders the two.
  DWORD waited = 0;
  host.on_send = [&](UINT msg) {
    if (msg != WM_NET_OPEN_PROXY) return;
    conn.offer_proxy_socket([&](DWORD ms, HANDLE) {
      waited = ms;
      // An empty result is reported like a socket that was not offered at all: connect error, code
      // 0.
      return znwin::handed_over_socket{};
    });
  };
  ASSERT_TRUE(conn.start_network(st));
  ASSERT_TRUE(host.wait_post(WM_NET_CONNECT_ERROR, 0, 0));
  // The callback is given the configured proxy wait as its time limit.
  EXPECT_EQ(waited, 5000u);
  EXPECT_FALSE(conn.connected());
}

}  // namespace
