// How packets reach the browser window (window_host and its mailbox) on a real window of
// the test's thread: packets that arrive while the window is busy wake it once and are all
// handed over once, in order; a handler that pumps messages keeps that order; command 128 is
// handled after the packets before it, while the receiving thread waits; and every bucket
// goes back to the pool when queued packets are discarded or the window is gone. A window
// that falls behind holds the receiving thread back until it catches up or the connection
// stops. A WM_USER+50 naming a chain that no receive thread sent is ignored.
#include <gtest/gtest.h>

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "net/bulk_packets.h"
#include "net/connection.h"
#include "protocol/packet.h"
#include "win/handles/handles.h"

using namespace znclient::net;
using zncore::bucket;

namespace {

// A packet of `command` whose session field carries `seq`, with `body` bytes after the header
// (1 KiB and more make chains of several buckets).
bucket* make_chain(std::uint16_t command, std::uint32_t seq, std::size_t body = 0) {
  zncore::bucket_stream s(buckets(), nullptr, zncore::stream_mode::write);
  zncore::protocol::write_packet_header(s, command, seq);
  for (std::size_t i = 0; i < body; ++i) s.write8(static_cast<std::uint8_t>(seq + i));
  s.finish();
  return s.head();
}

std::uint32_t seq_of(const bucket* head) {
  return head->data[6] | (head->data[7] << 8) | (head->data[8] << 16) |
         (static_cast<std::uint32_t>(head->data[9]) << 24);
}
std::uint16_t command_of(const bucket* head) {
  return static_cast<std::uint16_t>(head->data[4] | (head->data[5] << 8));
}

// A message-only window of the test's thread whose WM_USER+50 goes through window_host, as
// the browser's does; each chain is recorded and given back unless `handle` keeps it.
class test_window {
 public:
  explicit test_window(std::size_t room = packet_mailbox::kDefaultRoom) {
    static const ATOM cls = [] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &test_window::proc;
      wc.hInstance = ::GetModuleHandleW(nullptr);
      wc.lpszClassName = L"ZnMailboxTestWindow";
      return ::RegisterClassW(&wc);
    }();
    wnd = ::CreateWindowExW(0, MAKEINTATOM(cls), L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                            ::GetModuleHandleW(nullptr), nullptr);
    ::SetWindowLongPtrW(wnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    host = std::make_unique<window_host>(wnd, room);
  }
  ~test_window() {
    host.reset();
    if (wnd) ::DestroyWindow(wnd);
  }

  // Takes this window's WM_USER+50 messages off the queue without handling them.
  std::vector<MSG> take_wakes() {
    std::vector<MSG> out;
    MSG m;
    while (::PeekMessageW(&m, wnd, WM_NET_PACKET, WM_NET_PACKET, PM_REMOVE)) out.push_back(m);
    return out;
  }
  // Handles whatever is queued for this window now.
  void pump() {
    MSG m;
    while (::PeekMessageW(&m, wnd, 0, 0, PM_REMOVE)) ::DispatchMessageW(&m);
  }

  HWND wnd = nullptr;
  std::unique_ptr<window_host> host;
  std::vector<std::uint32_t> seen;       // sequence numbers, in the order handed over
  std::vector<std::uint16_t> commands;
  std::function<void(bucket*)> on_packet;  // runs before the chain is recorded and given back
  bool bulk_aware = false;                 // tells the mailbox which handlers never pump
  int wakes = 0;

 private:
  static LRESULT CALLBACK proc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    auto* self = reinterpret_cast<test_window*>(::GetWindowLongPtrW(h, GWLP_USERDATA));
    if (msg != WM_NET_PACKET || !self || !self->host) return ::DefWindowProcW(h, msg, w, l);
    ++self->wakes;
    auto handle = [self](bucket* head) {
      if (self->on_packet) self->on_packet(head);
      self->seen.push_back(seq_of(head));
      self->commands.push_back(command_of(head));
      self->host->release_packet(head);
    };
    if (self->bulk_aware)
      self->host->take_packets(w, handle, packet_handler_may_pump);
    else
      self->host->take_packets(w, handle);
    return 0;
  }
};

std::vector<std::uint32_t> one_to(std::uint32_t n) {
  std::vector<std::uint32_t> v;
  for (std::uint32_t i = 1; i <= n; ++i) v.push_back(i);
  return v;
}

class PacketMailboxTest : public ::testing::Test {
 protected:
  void SetUp() override { out_ = buckets().handed_out(); }
  void TearDown() override { EXPECT_EQ(buckets().handed_out(), out_) << "buckets not given back"; }
  std::size_t out_ = 0;
};

struct burst_case {
  const char* name;
  std::uint32_t packets;
  std::size_t body;  // bytes after the header
  bool together;     // one deliver_many instead of one deliver each
};

TEST_F(PacketMailboxTest, PacketsQueuedWhileBusyWakeOnceAndArriveOnceInOrder) {
  const burst_case cases[] = {
      {"one packet", 1, 0, false},
      {"small packets one by one", 500, 20, false},
      {"small packets together", 500, 20, true},
      {"chains of several buckets", 40, 5000, false},
  };
  for (const burst_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_window win;
    std::vector<bucket*> chains;
    for (std::uint32_t i = 1; i <= c.packets; ++i) chains.push_back(make_chain(101, i, c.body));
    if (c.together)
      win.host->deliver_many(chains.data(), chains.size());
    else
      for (bucket* b : chains) win.host->deliver(b, false);
    std::vector<MSG> wakes = win.take_wakes();
    ASSERT_EQ(wakes.size(), 1u);
    EXPECT_EQ(wakes[0].wParam, 0u);
    ::DispatchMessageW(&wakes[0]);
    EXPECT_EQ(win.seen, one_to(c.packets));
    EXPECT_EQ(win.host->queued_packets(), 0u);
    // at most one more wake-up, which finds nothing
    win.pump();
    EXPECT_EQ(win.seen.size(), c.packets);
    EXPECT_LE(win.wakes, 2);
  }
}

// Bulk packets (program files here) wake the window once a megabyte waits, or when the
// receiving thread says so before it waits for the network; anything else at once.
TEST_F(PacketMailboxTest, BulkPacketsWaitForAMegabyteOrTheReceiversWord) {
  struct bulk_case {
    const char* name;
    std::uint16_t command;
    std::uint32_t packets;
    std::size_t body;
    bool bulk;         // handed over as bulk data
    bool woken_at_once;
  };
  const bulk_case cases[] = {
      {"a few program files", 101, 10, 1000, true, false},
      {"a megabyte of program files", 101, 300, 4000, true, true},
      {"a few packets of other kinds", 113, 10, 1000, false, true},
  };
  for (const bulk_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_window win;
    std::vector<bucket*> chains;
    for (std::uint32_t i = 1; i <= c.packets; ++i) chains.push_back(make_chain(c.command, i, c.body));
    if (c.bulk)
      win.host->deliver_bulk(chains.data(), chains.size());
    else
      win.host->deliver_many(chains.data(), chains.size());
    std::vector<MSG> wakes = win.take_wakes();
    EXPECT_EQ(wakes.size(), c.woken_at_once ? 1u : 0u);
    win.host->wake_deferred();
    // a deferred wake-up comes now; one already posted is not posted twice
    std::vector<MSG> later = win.take_wakes();
    EXPECT_EQ(later.size(), c.woken_at_once ? 0u : 1u);
    wakes.insert(wakes.end(), later.begin(), later.end());
    ASSERT_EQ(wakes.size(), 1u);
    ::DispatchMessageW(&wakes[0]);
    EXPECT_EQ(win.seen, one_to(c.packets));
    win.pump();  // the wake-up kept in reserve, if any, finds nothing
    // nothing waits now: no wake-up for nothing
    win.host->wake_deferred();
    EXPECT_TRUE(win.take_wakes().empty());
    EXPECT_EQ(win.seen, one_to(c.packets));
  }
}

// Before a packet whose handler may pump, the drain keeps a wake-up in reserve for the rest;
// before bulk packets, whose handlers never pump, it posts none.
TEST_F(PacketMailboxTest, NoWakeUpInReserveBeforeBulkPackets) {
  for (std::uint16_t command : {std::uint16_t{101}, std::uint16_t{113}}) {
    SCOPED_TRACE(command);
    test_window win;
    win.bulk_aware = true;
    std::vector<bucket*> chains;
    for (std::uint32_t i = 1; i <= 5; ++i) chains.push_back(make_chain(command, i));
    win.host->deliver_many(chains.data(), chains.size());
    std::vector<MSG> wakes = win.take_wakes();
    ASSERT_EQ(wakes.size(), 1u);
    ::DispatchMessageW(&wakes[0]);
    EXPECT_EQ(win.seen, one_to(5));
    EXPECT_EQ(win.take_wakes().size(), command == 101 ? 0u : 1u);
  }
}

TEST_F(PacketMailboxTest, PacketsAfterADrainWakeTheWindowAgain) {
  test_window win;
  win.host->deliver(make_chain(101, 1), false);
  win.pump();
  win.host->deliver(make_chain(101, 2), false);
  win.host->deliver(make_chain(101, 3), false);
  win.pump();
  EXPECT_EQ(win.seen, one_to(3));
}

// A handler that pumps messages (a modal dialog) takes the rest through the nested wake-up,
// still in order and each once, whichever packet pumps and whether more arrive meanwhile.
TEST_F(PacketMailboxTest, AHandlerThatPumpsKeepsTheOrder) {
  struct nested_case {
    const char* name;
    std::uint32_t pumping_seq;  // the packet whose handler pumps
    std::uint32_t arriving;     // packets that arrive while it pumps
  };
  const nested_case cases[] = {
      {"first pumps", 1, 0},
      {"middle pumps", 5, 0},
      {"last pumps", 10, 0},
      {"first pumps and more arrive", 1, 4},
      {"middle pumps and more arrive", 6, 3},
  };
  for (const nested_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_window win;
    bool pumped = false;
    std::size_t handled_while_pumping = 0;
    win.on_packet = [&](bucket* head) {
      if (seq_of(head) != c.pumping_seq || pumped) return;
      pumped = true;
      for (std::uint32_t i = 0; i < c.arriving; ++i) win.host->deliver(make_chain(101, 11 + i), false);
      win.pump();
      handled_while_pumping = win.seen.size();
    };
    for (std::uint32_t i = 1; i <= 10; ++i) win.host->deliver(make_chain(101, i), false);
    win.pump();
    win.pump();
    EXPECT_TRUE(pumped);
    // a modal loop in a handler sees the later packets: one of them may be what ends it
    EXPECT_EQ(handled_while_pumping, 10u + c.arriving - 1);
    // the pumping packet is recorded after its handler returns; all others once, in order
    std::vector<std::uint32_t> expected;
    for (std::uint32_t i = 1; i <= 10 + c.arriving; ++i)
      if (i != c.pumping_seq) expected.push_back(i);
    std::vector<std::uint32_t> others;
    for (std::uint32_t s : win.seen)
      if (s != c.pumping_seq) others.push_back(s);
    EXPECT_EQ(others, expected);
    EXPECT_EQ(win.seen.size(), 10u + c.arriving);
  }
}

struct sender_job {
  window_host* host;
  std::vector<bucket*> before;  // posted first
  bucket* sync;                 // then sent
  const std::vector<std::uint32_t>* seen;
  std::size_t seen_on_return = 0;
};

DWORD WINAPI send_from_another_thread(void* p) noexcept {
  auto* job = static_cast<sender_job*>(p);
  job->host->deliver_many(job->before.data(), job->before.size());
  job->host->deliver(job->sync, true);
  job->seen_on_return = job->seen->size();
  return 0;
}

// Command 128 is handed over after the packets queued before it, and the receiving thread
// goes on only once it was handled.
TEST_F(PacketMailboxTest, Command128FollowsTheQueuedPacketsAndIsHandledBeforeTheSenderGoesOn) {
  test_window win;
  sender_job job{win.host.get(), {}, nullptr, &win.seen};
  for (std::uint32_t i = 1; i <= 5; ++i) job.before.push_back(make_chain(101, i, 100));
  job.sync = make_chain(128, 6, 8);
  znwin::unique_handle t(::CreateThread(nullptr, 0, &send_from_another_thread, &job, 0, nullptr));
  ASSERT_TRUE(t);
  const HANDLE h = t.get();
  const ULONGLONG end = ::GetTickCount64() + 15000;
  for (;;) {
    const ULONGLONG now = ::GetTickCount64();
    ASSERT_LT(now, end) << "the sending thread did not end";
    const DWORD r = ::MsgWaitForMultipleObjects(1, &h, FALSE, static_cast<DWORD>(end - now), QS_ALLINPUT);
    if (r == WAIT_OBJECT_0) break;
    win.pump();
  }
  win.pump();
  EXPECT_EQ(win.seen, one_to(6));
  EXPECT_EQ(win.commands.back(), 128);
  EXPECT_EQ(job.seen_on_return, 6u);
}

// The browser's window handle is known to every process of the desktop: a WM_USER+50 whose
// wParam the receive thread did not send (another process's made-up value, or a real chain
// somebody else names) is no packet. Nothing is handed over and nothing is given back; the
// real sent packet that follows is handled as before.
TEST_F(PacketMailboxTest, AChainNoReceiveThreadSentIsIgnored) {
  test_window win;
  bucket* stray = make_chain(128, 77, 8);  // real, so taking it would show in `seen`
  const WPARAM values[] = {reinterpret_cast<WPARAM>(stray), 1, 0x41414140u};
  for (WPARAM v : values) {
    SCOPED_TRACE(v);
    ::SendMessageW(win.wnd, WM_NET_PACKET, v, 0);
    ::PostMessageW(win.wnd, WM_NET_PACKET, v, 0);
    win.pump();
    EXPECT_TRUE(win.seen.empty());
  }
  EXPECT_EQ(seq_of(stray), 77u);  // still whole and still ours
  zncore::release_chain(buckets(), stray);

  sender_job job{win.host.get(), {}, make_chain(128, 1, 8), &win.seen};
  znwin::unique_handle t(::CreateThread(nullptr, 0, &send_from_another_thread, &job, 0, nullptr));
  ASSERT_TRUE(t);
  const HANDLE h = t.get();
  const ULONGLONG end = ::GetTickCount64() + 15000;
  while (::MsgWaitForMultipleObjects(1, &h, FALSE, 200, QS_ALLINPUT) != WAIT_OBJECT_0) {
    ASSERT_LT(::GetTickCount64(), end) << "the sending thread did not end";
    win.pump();
  }
  EXPECT_EQ(win.seen, one_to(1));
}

// A chain sent while the window is being destroyed, which it never takes, goes back to the
// pool on the sending thread.
TEST_F(PacketMailboxTest, ASentChainTheWindowNeverTakesGoesBackToThePool) {
  test_window win;
  ::SetWindowLongPtrW(win.wnd, GWLP_USERDATA, 0);  // the handler no longer reaches the host
  sender_job job{win.host.get(), {}, make_chain(128, 1, 3000), &win.seen};
  znwin::unique_handle t(::CreateThread(nullptr, 0, &send_from_another_thread, &job, 0, nullptr));
  ASSERT_TRUE(t);
  const HANDLE h = t.get();
  const ULONGLONG end = ::GetTickCount64() + 15000;
  while (::MsgWaitForMultipleObjects(1, &h, FALSE, 200, QS_ALLINPUT) != WAIT_OBJECT_0) {
    ASSERT_LT(::GetTickCount64(), end) << "the sending thread did not end";
    win.pump();
  }
  EXPECT_TRUE(win.seen.empty());
  // TearDown checks that every bucket is back
}

struct room_job {
  window_host* host;
  HANDLE abort;
};

DWORD WINAPI wait_for_room_thread(void* p) noexcept {
  auto* job = static_cast<room_job*>(p);
  job->host->wait_for_room(job->abort);
  return 0;
}

TEST_F(PacketMailboxTest, AWindowThatFallsBehindHoldsTheReceiverBack) {
  constexpr std::size_t kRoom = 10000;
  struct room_case {
    const char* name;
    std::uint32_t packets;  // of 1010 bytes each
    bool held;              // more than the room waits
    bool abort;             // released by the connection's stop instead of the window
  };
  const room_case cases[] = {
      {"within the room", 9, false, false},
      {"over the room until the window takes them", 20, true, false},
      {"over the room until the connection stops", 20, true, true},
  };
  for (const room_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_window win(kRoom);
    znwin::unique_handle abort(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::vector<bucket*> chains;
    for (std::uint32_t i = 1; i <= c.packets; ++i) chains.push_back(make_chain(101, i, 1000));
    win.host->deliver_many(chains.data(), chains.size());
    room_job job{win.host.get(), abort.get()};
    znwin::unique_handle t(::CreateThread(nullptr, 0, &wait_for_room_thread, &job, 0, nullptr));
    ASSERT_TRUE(t);
    if (c.held) {
      EXPECT_EQ(::WaitForSingleObject(t.get(), 300), static_cast<DWORD>(WAIT_TIMEOUT));
      if (c.abort)
        ::SetEvent(abort.get());
      else
        win.pump();
    }
    EXPECT_EQ(::WaitForSingleObject(t.get(), 15000), static_cast<DWORD>(WAIT_OBJECT_0));
    win.pump();
    EXPECT_EQ(win.seen, one_to(c.packets));
  }
}

// Queued packets that the window never took go back to the pool: when the session stops
// (discard), when the host goes, when a handler stops the session in the middle of a drain,
// and when the window is already gone.
TEST_F(PacketMailboxTest, PacketsNeverTakenGoBackToThePool) {
  enum class way { discard, destroy_host, discard_in_handler, window_gone };
  struct stop_case {
    const char* name;
    way how;
  };
  const stop_case cases[] = {
      {"discarded after the connection stopped", way::discard},
      {"host destroyed", way::destroy_host},
      {"discarded by a handler during the drain", way::discard_in_handler},
      {"window already gone", way::window_gone},
  };
  for (const stop_case& c : cases) {
    SCOPED_TRACE(c.name);
    test_window win;
    if (c.how == way::window_gone) {
      ::DestroyWindow(win.wnd);
      win.wnd = nullptr;
    }
    if (c.how == way::discard_in_handler)
      win.on_packet = [&](bucket* head) {
        if (seq_of(head) == 3) win.host->discard_packets();
      };
    for (std::uint32_t i = 1; i <= 20; ++i) win.host->deliver(make_chain(101, i, (i % 4) * 1500), false);
    switch (c.how) {
      case way::discard:
        win.host->discard_packets();
        EXPECT_EQ(win.host->queued_packets(), 0u);
        win.pump();  // the wake-up finds nothing
        EXPECT_TRUE(win.seen.empty());
        break;
      case way::destroy_host:
        win.host.reset();
        break;
      case way::discard_in_handler:
        win.pump();
        EXPECT_EQ(win.seen, one_to(3));
        break;
      case way::window_gone:
        EXPECT_EQ(win.host->queued_packets(), 0u);
        break;
    }
    EXPECT_EQ(buckets().handed_out(), out_);
  }
}

}  // namespace
