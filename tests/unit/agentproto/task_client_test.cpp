// TaskClient against an in-process loopback peer that plays the agent: the request bytes and
// the single-send rule, the answer's edge cases with and without transport hooks (one byte at
// a time), task ids, and who closes the connection.
#include "peer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "TaskClient.h"
#include "ZTask.h"

using namespace agenttest;

namespace {

// Hooks that hand out one byte per receive and ask to be called again once per field piece.
std::atomic<int> g_sends{0}, g_sendBytes{0}, g_receives{0}, g_again{0};
// Counts the sends and keeps the byte count of the latest one. Together they show whether a
// request went out whole: one call, with the full size.
int CountSend(SOCKET, int n) {
  ++g_sends;
  g_sendBytes = n;
  return 1;
}
// Calls alternate: the first, third and so on return 2 (call again), the ones between limit the
// receive to one byte and return 1. The counter has to start at 0 for this, which ResetHooks sees
// to.
int OneByte(SOCKET, int* wanted) {
  if (g_again++ % 2 == 0) return 2;
  *wanted = 1;
  return 1;
}
void CountReceive(int n) { g_receives += n; }
HTTP_FUN g_oneByte{CountSend, OneByte, CountReceive};

void ResetHooks() { g_sends = g_sendBytes = g_receives = g_again = 0; }

// A result block holding one number: AckBlock(7) is 00 00 00 04 00 00 00 07, the length 4 and then
// the value.
Bytes AckBlock(std::uint32_t v) { return Cat({BE(4), BE(v)}); }

TEST(TaskClient, RequestGoesOutInOneSendWithBigEndianHeader) {
  ResetHooks();
  // The leading 9 counts what follows it: 4 bytes for the inner length and 5 for the text. The
  // whole block is 13 bytes, the number that precedes it in the expected request.
  Bytes block = Cat({BE(9), BE(5), Text("alice")});
  // Task id 3, the 1 passed to SendRequest, the text with its length 8, then the block with its
  // length 13: 4 + 4 + 4 + 8 + 4 + 13 = 37 bytes.
  Bytes expected = Cat({BE(3), BE(1), BE(8), Text("CN=Users"), BE(13), block});
  Bytes first;
  znwin::unique_handle sent(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  Peer peer([&](SOCKET s) {
    // Only after SendRequest returned: one receive must then hold the whole request.
    ::WaitForSingleObject(sent.get(), 10000);
    // Far larger than the request, so surplus bytes would be captured too and fail the comparison.
    first.resize(4096);
    int got = ::recv(s, reinterpret_cast<char*>(first.data()), 4096, 0);
    first.resize(got > 0 ? got : 0);
    // Four zero bytes are the success status; only then does a result block follow.
    SendBytes(s, Cat({Bytes(4, 0), AckBlock(1)}));
  });
  TaskClient client;
  client.SetSite("127.0.0.1", peer.portText());
  ASSERT_TRUE(client.SetTaskId(3));
  ASSERT_TRUE(client.AddRequest(block.data(), static_cast<int>(block.size())));
  ASSERT_TRUE(client.SendRequest(1, "CN=Users", INVALID_SOCKET, &g_oneByte));
  ::SetEvent(sent.get());
  EXPECT_EQ(g_sends, 1);
  EXPECT_EQ(g_sendBytes, static_cast<int>(expected.size()));
  int ack = -1;
  EXPECT_EQ(client.GetTaskResult(&ack, &g_oneByte), 0u);
  EXPECT_EQ(ack, 1);
  EXPECT_EQ(g_receives, 4 + 4 + 4);  // status, L, the 4-byte value
  // The peer thread fills the captured bytes, so they are compared only after it has ended.
  peer.Join();
  EXPECT_EQ(first, expected);
}

// Compares the raw request for an empty queue and for two queued blocks. With no text and no block
// the request is four 4-byte fields, 16 bytes in all.
TEST(TaskClient, NothingQueuedSendsBlockLengthZeroAndOnlyTheFirstBlock) {
  struct Case {
    int blocks;
    Bytes expected;
  };
  // 4 + 4 + 1 = 9 bytes, the size passed to AddRequest below. The two blocks differ only in the
  // last byte, which tells which of them was sent.
  Bytes b1 = Cat({BE(5), BE(1), Text("x")});
  Bytes b2 = Cat({BE(5), BE(1), Text("y")});
  const Case cases[] = {{0, Cat({BE(24), BE(0), BE(0), BE(0)})},
                        {2, Cat({BE(24), BE(0), BE(0), BE(9), b1})}};
  for (const auto& c : cases) {
    Bytes got;
    Peer peer([&](SOCKET s) {
      // Asks for the expected size and no more, so the answer goes out without waiting for the
      // client to close.
      got = ReadBytes(s, c.expected.size());
      // The status is read least significant byte first, unlike the big-endian request fields: 78
      // 00 00 00 is 120.
      SendBytes(s, {0x78, 0x00, 0x00, 0x00});
    });
    TaskClient client;
    client.SetSite("127.0.0.1", peer.portText());
    ASSERT_TRUE(client.SetTaskId(24));
    if (c.blocks > 0) client.AddRequest(b1.data(), 9);
    if (c.blocks > 1) client.AddRequest(b2.data(), 9);
    ASSERT_TRUE(client.SendRequest(0, "", INVALID_SOCKET, nullptr));
    int count = 0;
    EXPECT_EQ(client.GetTaskResult(&count, nullptr), 120u);
    peer.Join();
    EXPECT_EQ(got, c.expected);
  }
}

// What the caller makes of each answer, without hooks and with one-byte hooks.
TEST(TaskClient, AnswerEdgeCases) {
  struct Case {
    const char* name;
    Bytes answer;
    DWORD expected;  // 0xFFFFFFFF: any failure
    int ack;         // expected Ack on success
  };
  // An answer is a 4-byte status and, if that is 0, a big-endian length L with L bytes of result.
  // A nonzero status is the return value itself, and the -1 shows that the caller's variable was
  // left alone.
  const Case cases[] = {
      {"ack", Cat({Bytes(4, 0), AckBlock(7)}), 0, 7},
      {"status unswapped, nothing read after it", Cat({{0x05, 0x00, 0x00, 0xE6}, BE(4)}),
       0xE6000005, -1},
      {"status 5 little-endian", {0x05, 0x00, 0x00, 0x00}, 5, -1},
      {"L = 0", Cat({Bytes(4, 0), BE(0)}), ERR_NET_RECEIVE_DATA_LEN, -1},
      {"L negative", Cat({Bytes(4, 0), BE(0x80000000)}), ERR_NET_RECEIVE_DATA_LEN, -1},
      {"L huge, never allocated", Cat({Bytes(4, 0), BE(0x7FFFFFFF)}), ERR_NET_RECEIVE_DATA_LEN, -1},
      {"result that does not decode", Cat({Bytes(4, 0), BE(5), Bytes(5, 1)}), ERR_NET_RECEIVE_DATA,
       -1},
      {"closed mid-block", Cat({Bytes(4, 0), BE(8), Bytes(3, 0)}), 0xFFFFFFFF, -1},
      {"closed mid-status", {0x00, 0x00}, 0xFFFFFFFF, -1},
      {"closed at once", {}, 0xFFFFFFFF, -1},
  };
  // Both runs must give the same codes: where the answer is split between receives may not change
  // its meaning.
  for (const HTTP_FUN* hooks : {static_cast<const HTTP_FUN*>(nullptr),
                                static_cast<const HTTP_FUN*>(&g_oneByte)}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (hooks ? " (hooks)" : ""));
      ResetHooks();
      Peer peer([&](SOCKET s) {
        // The whole request here: id, number, text length and block length, 4 bytes each.
        ReadBytes(s, 16);
        SendBytes(s, c.answer);
        ::shutdown(s, SD_SEND);
        // The shutdown above ends the answer, which the truncated cases depend on. Staying in this
        // read keeps the socket itself open until the client is done with it.
        ReadBytes(s, 1);  // until the client closes
      });
      TaskClient client;
      client.SetSite("127.0.0.1", peer.portText());
      ASSERT_TRUE(client.SetTaskId(40));
      ASSERT_TRUE(client.SendRequest(0, "", INVALID_SOCKET, hooks));
      int ack = -1;
      DWORD code = client.GetTaskResult(&ack, hooks);
      // A connection that ends early has no fixed code in this test; it only must not look like
      // success.
      if (c.expected == 0xFFFFFFFF) {
        EXPECT_NE(code, 0u);
      } else {
        EXPECT_EQ(code, c.expected);
      }
      EXPECT_EQ(ack, c.ack);
    }
  }
}

// Ids 0, 48 and 0xFFFFFFFF are refused by SetTaskId, and CreateZTask returns null for the same
// ids. Accepted ids select the handler object.
TEST(TaskClient, TaskIds) {
  TaskClient client;
  for (DWORD id : {0u, 48u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(client.SetTaskId(id)) << id;
    EXPECT_EQ(CreateZTask(id), nullptr) << id;
  }
  ASSERT_TRUE(client.SetTaskId(3));
  ZTask* handler = client.GetTask();
  ASSERT_TRUE(client.SetTaskId(3));
  EXPECT_EQ(client.GetTask(), handler);  // same id keeps the handler (and the queue)
  ASSERT_TRUE(client.SetTaskId(27));
  // The cast yields null for any other handler type, so this checks that id 27 selected a
  // PrinterTask.
  EXPECT_NE(dynamic_cast<PrinterTask*>(client.GetTask()), nullptr);
  EXPECT_EQ(client.GetTaskId(), 27u);
}

// A null pointer or a size of 0 or less is refused; four zero bytes are a valid block, as the
// content is not judged here.
TEST(TaskClient, AddRequestRefusesEmptyBlocks) {
  TaskClient client;
  unsigned char b[4] = {};
  EXPECT_FALSE(client.AddRequest(nullptr, 4));
  EXPECT_FALSE(client.AddRequest(b, 0));
  EXPECT_FALSE(client.AddRequest(b, -1));
  EXPECT_TRUE(client.AddRequest(b, 4));
}

TEST(TaskClient, ConnectFailures) {
  // A port nobody listens on: bound, read back, closed.
  std::string freePort;
  {
    // Borrows a port from the system. The probe's script does nothing, and its listener is closed
    // at the end of this block, before the port number is used.
    Peer probe([](SOCKET) {});
    freePort = probe.portText();
    znwin::unique_socket s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ::inet_addr("127.0.0.1");
    addr.sin_port = htons(static_cast<u_short>(probe.port()));
    ::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);  // lets the peer end
  }
  // Each pair must make SendRequest fail and leave no socket behind. 70000 is above 65535, the
  // highest TCP port.
  for (const auto& [host, port] : {std::pair<std::string, std::string>{"localhost", "1234"},
                                   {"127.0.0.1", freePort},
                                   {"127.0.0.1", "0"},
                                   {"127.0.0.1", "70000"}}) {
    SCOPED_TRACE(host + ":" + port);
    TaskClient client;
    client.SetSite(host, port);
    ASSERT_TRUE(client.SetTaskId(31));
    EXPECT_FALSE(client.SendRequest(0, "", INVALID_SOCKET, nullptr));
    EXPECT_EQ(client.GetSocket(), INVALID_SOCKET);
  }
}

// Passes an already connected socket to SendRequest, so the empty site is enough. The client takes
// the socket over: this test never closes it itself.
TEST(TaskClient, CallerConnectionIsClosedOnceTheRequestWasSent) {
  // Neither 0 (closed) nor -1 (receive error), so a script that never got as far as the receive is
  // noticed.
  int afterClose = -2;
  Peer peer([&](SOCKET s) {
    ReadBytes(s, 16);
    char c;
    afterClose = ::recv(s, &c, 1, 0);  // 0 once the TaskClient closed the connection
  });
  // Winsock counts startups, so this pair nests inside the one of the Peer, whose destructor runs
  // after the cleanup at the end.
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = ::inet_addr("127.0.0.1");
  addr.sin_port = htons(static_cast<u_short>(peer.port()));
  ASSERT_EQ(::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  {
    TaskClient client;
    client.SetSite("", "");
    ASSERT_TRUE(client.SetTaskId(34));
    ASSERT_TRUE(client.SendRequest(0, "", s, nullptr));
    // The socket is still held after the request; it is closed when the client is destroyed at the
    // end of this block.
    EXPECT_EQ(client.GetSocket(), s);
  }
  peer.Join();
  EXPECT_EQ(afterClose, 0);
  ::WSACleanup();
}

TEST(TaskClient, IncompleteHookRecordIsRefused) {
  HTTP_FUN partial{CountSend, nullptr, CountReceive};
  TaskClient client;
  client.SetSite("127.0.0.1", "1");
  ASSERT_TRUE(client.SetTaskId(31));
  EXPECT_FALSE(client.SendRequest(0, "", INVALID_SOCKET, &partial));
}

}  // namespace
