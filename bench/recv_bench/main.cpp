// Benchmark of the client's receive path over loopback, next to a raw socket read of the
// same bytes in the same run. For each packet size (64 B, 1 KiB, 64 KiB, header included) a
// sender thread writes one pre-built stream of whole packets with large sends, twice:
//  - baseline: the strongest plain loop doing the same job: blocking recv into one 256 KiB
//    buffer; below 64 KiB it also frames each packet (reads the length, copies the packet
//    out of the buffer) and counts it, at 64 KiB and above it only counts bytes;
//  - client: a znclient::net::connection started against our listening socket; its receive
//    thread frames the stream into pooled bucket chains and hands them to the browser's own
//    window_host on a real window, the way the browser gets them: queued in its mailbox, with
//    WM_USER+50 posted when no wake-up is pending (for file data, which the packets are, once
//    a megabyte waits or the receive thread would wait for the network); that window's thread
//    pumps the messages, takes the packets out through window_host as the browser does (told
//    which packets' handlers never pump), checks each chain, counts it and gives it back
//    through the window's batched give-back.
// Prints the best throughput of both over the rounds, their ratio client/baseline (targets
// 0.9 or more at 64 KiB, 0.5 or more at 64 B) and the median of each round's own ratio,
// receive calls per packet (baseline / client), packets per WM_USER+50, and the pools'
// take/return balance.
//
//   recv_bench [--megabytes N] [--rounds R] [--timeout S] [--sizes BYTES,...]
//              [--model K[e][b][c][n][r][w],...]
//
// --model adds rows for variants of the client's receive loop (ModelReceiver), on the same
// pools, to price changes before they are made: at most K buckets per receive call (1 to
// 1024), ending at the packet's end once its length is known; "e" also posts K buckets at
// a packet's start (a packet ending inside a bucket has the bytes after it copied);
// "b" makes a plain blocking WSARecv instead of an overlapped one with an event; "c"
// recycles buckets through a list of the receiving thread instead of the shared pool; "n"
// leaves out the ResetEvent before each overlapped receive; "r" only reads the bytes into
// K fixed 1 KiB buffers (no pool, no framing), the ceiling for receives into buckets, and
// "rw" into one buffer of K KiB, the baseline's own call when K is 256. Models run after the
// round's baseline and client; compare their medians with the "256rw" row's, which measures
// the baseline's call at the models' place in the round. With --model the pool's cost per
// take and give-back is printed too.
//
// Threads: the main thread measures and runs the baseline reader and the model; one sender
// thread per measurement; the connection's own send and receive threads. The host's
// counters are written by the receive thread and read after its done event or stop().
#include <winsock2.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "net/bulk_packets.h"
#include "net/connection.h"
#include "net/net_pools.h"
#include "win/handles/handles.h"

namespace {

using Clock = std::chrono::steady_clock;
using znclient::net::buckets;
using znclient::net::io_contexts;
using zncore::bucket;
using zncore::kBucketDataSize;

constexpr std::size_t kMiB = 1024 * 1024;
constexpr std::size_t kBlock = 4 * kMiB;      // the stream repeats one block of whole packets
constexpr std::size_t kSendChunk = 1 * kMiB;  // one send call
constexpr std::size_t kReadBuffer = 256 * 1024;
constexpr std::uint32_t kFramedBelow = 64 * 1024;  // the baseline frames smaller packets
constexpr std::size_t kMaxPacket = kMiB;
constexpr std::uint16_t kCommand = 101;       // a file data packet: delivered asynchronously
constexpr std::uint32_t kSession = 0x5a5a0001;
constexpr std::uint32_t kHeader = 10;
constexpr int kMaxScatter = 1024;  // buckets per receive call in the models

struct ModelKind {
  int k = 64;              // buckets per receive call at most
  bool eager = false;      // several buckets also at a packet's start (length still unknown)
  bool blocking = false;   // plain blocking WSARecv: no I/O context, event or reset per call
  bool cache = false;      // buckets recycled through a list of this thread, not the pool
  bool no_reset = false;   // overlapped, but no ResetEvent: starting the receive clears it
  bool raw = false;        // blocking receives into k fixed 1 KiB buffers, bytes only: the
                           // ceiling of any receive into 1 KiB buckets
  bool wide = false;       // with raw: one buffer of k KiB instead of k buffers
  std::string Name() const {
    return std::to_string(k) + (eager ? "e" : "") + (blocking ? "b" : "") + (cache ? "c" : "") +
           (no_reset ? "n" : "") + (raw ? "r" : "") + (wide ? "w" : "");
  }
};

struct Options {
  std::uint64_t megabytes = 256;
  int rounds = 3;
  DWORD timeout_ms = 300000;
  std::vector<ModelKind> models;
  std::vector<std::uint32_t> sizes = {64, 1024, 64 * 1024};
};

// ---- the stream ----

std::vector<char> BuildBlock(std::size_t packet, std::size_t bytes) {
  std::vector<char> block(bytes);
  unsigned x = 12345;
  for (std::size_t at = 0; at + packet <= bytes; at += packet) {
    auto* p = reinterpret_cast<std::uint8_t*>(block.data() + at);
    const std::uint32_t length = static_cast<std::uint32_t>(packet - 4);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(length >> (8 * i));
    p[4] = static_cast<std::uint8_t>(kCommand);
    p[5] = static_cast<std::uint8_t>(kCommand >> 8);
    for (int i = 0; i < 4; ++i) p[6 + i] = static_cast<std::uint8_t>(kSession >> (8 * i));
    for (std::size_t i = kHeader; i < packet; ++i)
      p[i] = static_cast<std::uint8_t>((x = x * 1103515245u + 12345u) >> 16);
  }
  return block;
}

struct Sender {
  SOCKET s = INVALID_SOCKET;
  const std::vector<char>* block = nullptr;
  std::uint64_t total = 0;
  bool ok = false;
};

DWORD WINAPI SendStream(void* p) noexcept {
  auto* job = static_cast<Sender*>(p);
  std::uint64_t left = job->total;
  while (left) {
    const std::size_t in_block = std::min<std::uint64_t>(left, job->block->size());
    const char* at = job->block->data();
    std::size_t n = in_block;
    while (n) {
      const int sent = ::send(job->s, at, static_cast<int>(std::min(n, kSendChunk)), 0);
      if (sent <= 0) return 1;
      at += sent;
      n -= static_cast<std::size_t>(sent);
    }
    left -= in_block;
  }
  job->ok = true;
  return 0;
}

znwin::unique_handle StartSender(Sender& job) {
  return znwin::unique_handle(::CreateThread(nullptr, 0, &SendStream, &job, 0, nullptr));
}

// Waits for the sender; one stuck in send() is released by closing its socket. The job it
// works on lives on the caller's stack, so a sender that still does not end ends the run.
void JoinSender(HANDLE thread, znwin::unique_socket& tx, DWORD ms) {
  if (::WaitForSingleObject(thread, ms) == WAIT_OBJECT_0) return;
  ::shutdown(tx.get(), SD_BOTH);
  tx.reset();
  if (::WaitForSingleObject(thread, 10000) == WAIT_OBJECT_0) return;
  std::fprintf(stderr, "the sender thread does not end\n");
  std::fflush(nullptr);
  std::_Exit(2);
}

void SetTimeouts(SOCKET s, DWORD ms) {
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

// ---- loopback ----

class Listener {
 public:
  Listener() : s_(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int len = sizeof a;
    if (!s_ || ::bind(s_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        ::listen(s_.get(), 4) != 0 ||
        ::getsockname(s_.get(), reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
  }
  std::uint16_t port() const { return port_; }
  // The next connection, waiting at most `ms`.
  znwin::unique_socket Accept(DWORD ms) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(s_.get(), &set);
    timeval tv{static_cast<long>(ms / 1000), static_cast<long>((ms % 1000) * 1000)};
    if (::select(0, &set, nullptr, nullptr, &tv) != 1) return {};
    return znwin::unique_socket(::accept(s_.get(), nullptr, nullptr));
  }

 private:
  znwin::unique_socket s_;
  std::uint16_t port_ = 0;
};

znwin::unique_socket Connect(std::uint16_t port, bool overlapped) {
  znwin::unique_socket s(overlapped ? ::WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0,
                                                   WSA_FLAG_OVERLAPPED)
                                    : ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (!s || ::connect(s.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return {};
  return s;
}

double Seconds(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

struct Result {
  double seconds = 0;
  std::uint64_t receives = 0;  // receive calls made by the reading side
  std::uint64_t wakes = 0;     // client: WM_USER+50 messages the window handled
  bool ok = false;
};

// ---- baseline: a plain blocking read ----

// Frames packets out of received bytes: the length field (from any split), then the packet
// copied out whole into one buffer, and counted.
class PlainFramer {
 public:
  PlainFramer() : packet_(kMaxPacket) {}
  bool Feed(const char* p, std::size_t n) {
    while (n) {
      if (want_ == 0) {
        const std::size_t k = std::min<std::size_t>(4 - have_, n);
        std::memcpy(packet_.data() + have_, p, k);
        have_ += k, p += k, n -= k;
        if (have_ < 4) return true;
        const auto* b = reinterpret_cast<const std::uint8_t*>(packet_.data());
        const std::uint32_t length = b[0] | (b[1] << 8) | (b[2] << 16) | (static_cast<std::uint32_t>(b[3]) << 24);
        if (length < 6 || length + 4 > packet_.size()) return false;
        want_ = length + 4;
        continue;
      }
      const std::size_t k = std::min(want_ - have_, n);
      std::memcpy(packet_.data() + have_, p, k);
      have_ += k, p += k, n -= k;
      if (have_ == want_) {
        commands_ += static_cast<std::uint8_t>(packet_[4]);
        ++packets_;
        have_ = want_ = 0;
      }
    }
    return true;
  }
  std::uint64_t packets() const { return packets_; }
  std::uint64_t commands() const { return commands_; }

 private:
  std::vector<char> packet_;
  std::size_t have_ = 0, want_ = 0;
  std::uint64_t packets_ = 0, commands_ = 0;
};

Result Baseline(Listener& l, const std::vector<char>& block, std::uint64_t total, std::uint32_t packet,
                DWORD timeout) {
  Result r;
  znwin::unique_socket rx = Connect(l.port(), false);
  if (!rx) return r;
  znwin::unique_socket tx = l.Accept(10000);
  if (!tx) return r;
  SetTimeouts(rx.get(), timeout);
  SetTimeouts(tx.get(), timeout);
  Sender job{tx.get(), &block, total};
  std::vector<char> buffer(kReadBuffer);
  const bool framed = packet < kFramedBelow;
  PlainFramer framer;
  const auto start = Clock::now();
  znwin::unique_handle sender = StartSender(job);
  if (!sender) return r;
  std::uint64_t got = 0;
  bool good = true;
  while (got < total) {
    const int n = ::recv(rx.get(), buffer.data(), static_cast<int>(buffer.size()), 0);
    if (n <= 0) break;
    got += static_cast<std::uint64_t>(n);
    ++r.receives;
    if (framed && !framer.Feed(buffer.data(), static_cast<std::size_t>(n))) {
      good = false;
      break;
    }
  }
  const auto end = Clock::now();
  JoinSender(sender.get(), tx, got == total ? timeout : 0);
  r.seconds = Seconds(start, end);
  r.ok = good && got == total && job.ok &&
         (!framed || (framer.packets() == total / packet && framer.commands() == framer.packets() * kCommand));
  return r;
}

// ---- the client's receive path ----

// The browser's own host (window_host) on a real window: the connection's receive thread
// queues each chain in its mailbox and one WM_USER+50 wakes the window for all queued
// meanwhile; the window's thread pumps the messages and takes the packets out through the
// same call as the browser, then checks each chain, counts it and gives it back to the pool.
// The connection's error messages reach the window too and end the run.
class BenchHost {
 public:
  BenchHost(std::uint64_t packets, std::uint32_t packet_size)
      : expected_(packets), size_(packet_size) {
    ready_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    pump_.reset(::CreateThread(nullptr, 0, &BenchHost::PumpEntry, this, 0, &pump_id_));
    if (pump_) ::WaitForSingleObject(ready_.get(), 10000);
  }
  ~BenchHost() {
    if (pump_) {
      ::PostThreadMessageW(pump_id_, WM_QUIT, 0, 0);
      ::WaitForSingleObject(pump_.get(), INFINITE);
    }
  }
  bool ready() const { return host_.has_value(); }
  znclient::net::net_host& host() { return *host_; }

  HANDLE done() const { return done_.get(); }
  std::uint64_t packets() const { return packets_.load(); }
  std::uint64_t bytes() const { return bytes_.load(); }
  std::uint64_t wakes() const { return wakes_.load(); }
  Clock::time_point end() const { return end_; }

  std::atomic<bool> failed{false};
  std::atomic<UINT> failed_message{0};

 private:
  static DWORD WINAPI PumpEntry(void* p) noexcept {
    auto* self = static_cast<BenchHost*>(p);
    WNDCLASSW wc{};
    wc.lpfnWndProc = &BenchHost::WndProc;
    wc.hInstance = ::GetModuleHandleW(nullptr);
    wc.lpszClassName = L"ZnRecvBenchBrowser";
    ::RegisterClassW(&wc);
    self->wnd_ = ::CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                   wc.hInstance, nullptr);
    if (self->wnd_) {
      ::SetWindowLongPtrW(self->wnd_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->host_.emplace(self->wnd_);
    }
    ::SetEvent(self->ready_.get());
    if (!self->wnd_) return 1;
    MSG m;
    while (::GetMessageW(&m, nullptr, 0, 0) > 0) ::DispatchMessageW(&m);
    // Chains still queued when the run ended go back to the pool, as the browser's do.
    self->host_->discard_packets();
    ::DestroyWindow(self->wnd_);
    return 0;
  }
  static LRESULT CALLBACK WndProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
    using namespace znclient::net;
    auto* self = reinterpret_cast<BenchHost*>(::GetWindowLongPtrW(h, GWLP_USERDATA));
    if (!self || !self->host_) return ::DefWindowProcW(h, msg, w, l);
    switch (msg) {
      case WM_NET_PACKET:
        ++self->wakes_;
        self->host_->take_packets(w, [self](bucket* head) { self->Take(head); },
                                  znclient::net::packet_handler_may_pump);
        // published once per wake-up: a 64-bit atomic per packet would be this thread's
        // largest cost on a 32-bit machine, and the browser keeps no such count
        self->packets_ = self->seen_packets_;
        self->bytes_ = self->seen_bytes_;
        return 0;
      case WM_NET_CONNECT_ERROR:
      case WM_NET_RECV_ERROR:
      case WM_NET_OVERLAPPED_ERROR:
      case WM_NET_SEND_ERROR:
        self->failed_message = msg;
        self->failed = true;
        ::SetEvent(self->done_.get());
        return 0;
      case WM_NET_SEND_VERSION:  // sent on the first direct connection: nothing to send here
        return 0;
      default:
        return ::DefWindowProcW(h, msg, w, l);
    }
  }
  void Take(bucket* head) {
    std::uint32_t bytes = 0;
    for (bucket* b = head; b; b = b->next) bytes += b->used;
    const std::uint32_t length = head ? static_cast<std::uint32_t>(head->data[0]) |
                                            (static_cast<std::uint32_t>(head->data[1]) << 8) |
                                            (static_cast<std::uint32_t>(head->data[2]) << 16) |
                                            (static_cast<std::uint32_t>(head->data[3]) << 24)
                                      : 0;
    const bool good = head && bytes == size_ && length + 4 == size_ &&
                      (head->data[4] | (head->data[5] << 8)) == kCommand;
    host_->release_packet(head);
    if (!good) {
      failed = true;
      ::SetEvent(done_.get());
      return;
    }
    seen_bytes_ += bytes;
    if (++seen_packets_ == expected_) {
      packets_ = seen_packets_;
      bytes_ = seen_bytes_;
      end_ = Clock::now();
      ::SetEvent(done_.get());
    }
  }

  znwin::unique_handle done_{::CreateEventW(nullptr, TRUE, FALSE, nullptr)};
  znwin::unique_handle ready_;
  znwin::unique_handle pump_;
  DWORD pump_id_ = 0;
  HWND wnd_ = nullptr;  // owned by the pump thread, destroyed there
  std::optional<znclient::net::window_host> host_;  // made and emptied on the pump thread
  const std::uint64_t expected_;
  const std::uint32_t size_;
  std::uint64_t seen_packets_ = 0, seen_bytes_ = 0;  // the pump thread's own
  std::atomic<std::uint64_t> packets_{0};
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<std::uint64_t> wakes_{0};
  Clock::time_point end_{};
};

// True once the receive thread has a receive pending (it holds an I/O context), within `ms`.
bool WaitReceivePending(std::size_t io_before, DWORD ms) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(ms);
  while (io_contexts().handed_out() <= io_before) {
    if (Clock::now() >= deadline) return false;
    ::Sleep(1);
  }
  return true;
}

Result Client(Listener& l, const std::vector<char>& block, std::uint64_t total,
              std::uint32_t packet, DWORD timeout) {
  Result r;
  const std::uint64_t packets = total / packet;
  BenchHost host(packets, packet);
  if (!host.ready()) {
    std::fprintf(stderr, "no window for the packets\n");
    return r;
  }
  const std::uint64_t io_takes = io_contexts().takes();
  const std::size_t io_out = io_contexts().handed_out();
  znclient::net::connection conn(host.host());
  znclient::net::net_settings settings;
  settings.server = "127.0.0.1";
  settings.port = l.port();
  settings.kind = znclient::net::connection_kind::direct;
  settings.heartbeat_ms = 600000;
  settings.first_mac = "00-11-22-33-44-55";
  if (!conn.start_network(settings)) return r;
  znwin::unique_socket tx = l.Accept(10000);
  if (!tx || !WaitReceivePending(io_out, 10000)) {
    std::fprintf(stderr, "the connection did not start receiving\n");
    return r;
  }
  SetTimeouts(tx.get(), timeout);
  Sender job{tx.get(), &block, total};
  const auto start = Clock::now();
  znwin::unique_handle sender = StartSender(job);
  if (!sender) return r;
  const bool arrived = ::WaitForSingleObject(host.done(), timeout) == WAIT_OBJECT_0 && !host.failed;
  // the receive thread is waiting for more: stop() closes the socket under it
  conn.stop();
  JoinSender(sender.get(), tx, arrived ? timeout : 0);
  // the receive thread takes one I/O context per receive call, and nothing else here does
  // (no packet is queued, the heartbeat interval is longer than the run)
  r.receives = io_contexts().takes() - io_takes;
  r.seconds = Seconds(start, host.end());
  r.wakes = host.wakes();
  r.ok = arrived && job.ok && host.packets() == packets && host.bytes() == total;
  if (!r.ok)
    std::fprintf(stderr, "client: %llu of %llu packets (message %u)\n",
                 static_cast<unsigned long long>(host.packets()),
                 static_cast<unsigned long long>(packets), host.failed_message.load());
  return r;
}

// ---- model: variants of the client's receive loop, to price what would raise it ----

// Frames like the client's assembler: once the current packet's length is known and it needs
// more than the tail bucket holds, one receive covers up to k buckets and ends exactly at the
// packet's end; otherwise one bucket is received and bytes past a packet's end are copied to
// a new bucket. `eager` also posts k buckets at a packet's start; a packet that ends at a
// bucket's end leaves the following buckets to the next packet as they are, one that ends
// inside a bucket has the bytes after it copied into fresh buckets (the chain rule "full
// buckets, then one partly used" holds either way).
class ModelReceiver {
 public:
  ModelReceiver(ModelKind kind, std::uint32_t packet) : kind_(kind), size_(packet) {}
  ~ModelReceiver() {
    Release(head_);
    for (bucket* b : cache_) buckets().give_back(b);
  }

  bool Run(SOCKET s, std::uint64_t packets) {
    znwin::unique_handle done(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    WSABUF bufs[kMaxScatter];
    bucket* fresh[kMaxScatter];
    while (delivered_ < packets) {
      int n = 0;
      std::size_t offered = 0;
      const bool at_start = have_ == 0 && need_ == 0;
      const std::size_t want = need_ ? need_ - have_ : 0;
      const std::size_t tail_room = tail_ ? kBucketDataSize - tail_->used : 0;
      const bool bounded = want > (tail_room ? tail_room : kBucketDataSize);
      const bool scatter = bounded || (kind_.eager && at_start);
      if (tail_room) {
        const std::size_t len = bounded ? std::min(tail_room, want) : tail_room;
        bufs[n] = WSABUF{static_cast<ULONG>(len), reinterpret_cast<char*>(tail_->data + tail_->used)};
        fresh[n++] = nullptr;
        offered += len;
      }
      while (n < (scatter ? kind_.k : 1) && (!bounded || offered < want)) {
        bucket* b = Take();
        if (!b) return false;
        const std::size_t len = bounded ? std::min(kBucketDataSize, want - offered) : kBucketDataSize;
        bufs[n] = WSABUF{static_cast<ULONG>(len), reinterpret_cast<char*>(b->data)};
        fresh[n++] = b;
        offered += len;
      }
      DWORD got = 0, flags = 0;
      bool ok = false;
      if (kind_.blocking) {
        ok = ::WSARecv(s, bufs, static_cast<DWORD>(n), &got, &flags, nullptr, nullptr) == 0;
      } else {
        znclient::net::io_context* io = io_contexts().take();
        if (!io) return false;
        if (!kind_.no_reset) ::ResetEvent(done.get());
        io->overlapped.hEvent = done.get();
        io->kind = znclient::net::kIoReceive;
        int r = ::WSARecv(s, bufs, static_cast<DWORD>(n), &got, &flags, &io->overlapped, nullptr);
        if (r == SOCKET_ERROR && ::WSAGetLastError() != WSA_IO_PENDING) r = -2;
        // completed at once: the count is known (as the client does)
        ok = r == 0 || (r != -2 && ::WSAGetOverlappedResult(s, &io->overlapped, &got, TRUE, &flags));
        io_contexts().give_back(io);
      }
      ++receives_;
      if (!ok || got == 0) {
        for (int i = 0; i < n; ++i) Release(fresh[i]);
        return false;
      }
      std::size_t left = got;
      for (int i = 0; i < n; ++i) {
        const std::size_t m = std::min<std::size_t>(left, bufs[i].len);
        left -= m;
        if (m == 0) {
          Release(fresh[i]);
          continue;
        }
        if (fresh[i]) Link(fresh[i]);
        tail_->used += static_cast<std::uint32_t>(m);
        have_ += m;
      }
      if (!Settle()) return false;
    }
    return true;
  }

  std::uint64_t receives() const { return receives_; }

 private:
  bucket* Take() {
    if (!kind_.cache || cache_.empty()) return buckets().take();
    bucket* b = cache_.back();
    cache_.pop_back();
    b->used = 0;
    b->prev = b->next = nullptr;
    return b;
  }
  void Release(bucket* b) {
    while (b) {
      bucket* next = b->next;
      if (kind_.cache)
        cache_.push_back(b);
      else
        buckets().give_back(b);
      b = next;
    }
  }

  void Link(bucket* b) {
    if (tail_) {
      tail_->next = b;
      b->prev = tail_;
    } else {
      head_ = b;
    }
    tail_ = b;
  }

  // Delivers every packet the chain now completes; bytes past a packet's end go through a
  // copy into fresh buckets.
  bool Settle() {
    if (need_ == 0) {
      if (have_ < 4) return true;
      const std::uint8_t* p = head_->data;
      const std::uint32_t length = p[0] | (p[1] << 8) | (p[2] << 16) |
                                   (static_cast<std::uint32_t>(p[3]) << 24);
      if (length < 6 || length > 64u * 1024u * 1024u) return false;
      need_ = 4 + length;
    }
    if (have_ < need_) return true;
    std::size_t extra = have_ - need_;
    if (extra > stage_.size()) return false;
    if (extra) {
      // cut the chain at the packet's end; what follows is staged
      bucket* b = head_;
      std::size_t at = 0;
      while (at + b->used < need_) {
        at += b->used;
        b = b->next;
      }
      const std::size_t keep = need_ - at;
      if (keep == b->used && b->next) {
        // the packet ends at a bucket's end: the buckets after it start the next chain as
        // they are, no copy
        bucket* rest = b->next;
        b->next = nullptr;
        rest->prev = nullptr;
        std::uint32_t bytes = 0;
        for (bucket* c = head_; c; c = c->next) bytes += c->used;
        Release(head_);
        if (bytes != size_) return false;
        ++delivered_;
        head_ = rest;
        have_ = extra;
        need_ = 0;
        return Settle();
      }
      std::size_t staged = 0;
      for (bucket* c = b; c; c = c->next) {
        const std::size_t from = c == b ? keep : 0;
        std::memcpy(stage_.data() + staged, c->data + from, c->used - from);
        staged += c->used - from;
      }
      b->used = static_cast<std::uint32_t>(keep);
      Release(b->next);
      b->next = nullptr;
    }
    std::uint32_t bytes = 0;
    for (bucket* b = head_; b; b = b->next) bytes += b->used;
    Release(head_);
    if (bytes != size_) return false;
    ++delivered_;
    head_ = tail_ = nullptr;
    have_ = need_ = 0;
    if (!extra) return true;
    // the staged bytes, never more than the current packet wants, so a nested Settle
    // completes at most one packet and stages nothing
    const std::span<const std::uint8_t> rest(stage_.data(), extra);
    for (std::size_t at = 0; at < rest.size();) {
      if (!tail_ || tail_->used == kBucketDataSize) {
        bucket* b = Take();
        if (!b) return false;
        Link(b);
      }
      const std::size_t wanted = need_ ? need_ - have_ : 4 - have_;
      const std::size_t k = std::min({rest.size() - at, kBucketDataSize - tail_->used, wanted});
      std::memcpy(tail_->data + tail_->used, rest.data() + at, k);
      tail_->used += static_cast<std::uint32_t>(k);
      have_ += k;
      at += k;
      if (!Settle()) return false;
    }
    return true;
  }

  const ModelKind kind_;
  const std::uint32_t size_;
  bucket* head_ = nullptr;
  bucket* tail_ = nullptr;
  std::size_t have_ = 0;
  std::size_t need_ = 0;
  std::uint64_t delivered_ = 0;
  std::uint64_t receives_ = 0;
  std::vector<bucket*> cache_;
  std::vector<std::uint8_t> stage_ = std::vector<std::uint8_t>(kMaxScatter * kBucketDataSize);
};

Result Model(Listener& l, const std::vector<char>& block, std::uint64_t total, std::uint32_t packet,
             ModelKind kind, DWORD timeout) {
  Result r;
  znwin::unique_socket rx = Connect(l.port(), true);
  if (!rx) return r;
  znwin::unique_socket tx = l.Accept(10000);
  if (!tx) return r;
  SetTimeouts(rx.get(), timeout);
  SetTimeouts(tx.get(), timeout);
  Sender job{tx.get(), &block, total};
  ModelReceiver model(kind, packet);
  std::vector<char> fixed(kind.raw ? static_cast<std::size_t>(kind.k) * kBucketDataSize : 0);
  const auto start = Clock::now();
  znwin::unique_handle sender = StartSender(job);
  if (!sender) return r;
  bool ok = true;
  if (kind.raw) {
    WSABUF bufs[kMaxScatter];
    for (int i = 0; i < kind.k; ++i)
      bufs[i] = WSABUF{static_cast<ULONG>(kBucketDataSize), fixed.data() + i * kBucketDataSize};
    if (kind.wide) bufs[0].len = static_cast<ULONG>(fixed.size());
    const DWORD count = kind.wide ? 1 : static_cast<DWORD>(kind.k);
    std::uint64_t got = 0;
    while (ok && got < total) {
      DWORD n = 0, flags = 0;
      ok = ::WSARecv(rx.get(), bufs, count, &n, &flags, nullptr, nullptr) == 0 && n > 0;
      got += n;
      ++r.receives;
    }
  } else {
    ok = model.Run(rx.get(), total / packet);
    r.receives = model.receives();
  }
  const auto end = Clock::now();
  // a failed model stops reading: do not wait for the sender
  JoinSender(sender.get(), tx, ok ? timeout : 0);
  r.seconds = Seconds(start, end);
  r.ok = ok && job.ok;
  return r;
}

// Average cost of one take and give-back on the bucket pool, in nanoseconds.
double PoolPairNanoseconds() {
  constexpr int kPairs = 200000;
  const auto start = Clock::now();
  for (int i = 0; i < kPairs; ++i) buckets().give_back(buckets().take());
  return Seconds(start, Clock::now()) * 1e9 / kPairs;
}

// ---- report ----

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t h = v.size() / 2;
  return v.size() % 2 ? v[h] : (v[h - 1] + v[h]) / 2;
}

std::string SizeName(std::uint32_t size) {
  return size >= 1024 ? std::to_string(size / 1024) + " KiB" : std::to_string(size) + " B";
}

// Packet sizes in bytes: 16 (header and a little body) to 1 MiB, dividing 1 MiB.
std::vector<std::uint32_t> ParseSizes(const char* text) {
  std::vector<std::uint32_t> out;
  for (const char* p = text; *p;) {
    char* end = nullptr;
    const unsigned long v = std::strtoul(p, &end, 10);
    if (end == p) break;
    if (v >= 16 && v <= kMiB && kMiB % v == 0) out.push_back(static_cast<std::uint32_t>(v));
    p = *end == ',' ? end + 1 : end;
  }
  return out;
}

// "64,64e,64ebc": buckets per call, then e (eager), b (blocking), c (thread's cache),
// n (no ResetEvent), r (bytes only into k fixed buffers), w (with r: one buffer of k KiB).
std::vector<ModelKind> ParseModels(const char* text) {
  std::vector<ModelKind> out;
  for (const char* p = text; *p;) {
    char* end = nullptr;
    const long v = std::strtol(p, &end, 10);
    if (end == p) break;
    ModelKind m;
    m.k = static_cast<int>(std::clamp<long>(v, 1, kMaxScatter));
    for (; *end && *end != ','; ++end) {
      if (*end == 'e') m.eager = true;
      if (*end == 'b') m.blocking = true;
      if (*end == 'c') m.cache = true;
      if (*end == 'n') m.no_reset = true;
      if (*end == 'r') m.raw = true;
      if (*end == 'w') m.wide = true;
    }
    out.push_back(m);
    p = *end == ',' ? end + 1 : end;
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string a = argv[i];
    if (a == "--megabytes") o.megabytes = std::max<std::uint64_t>(1, std::strtoull(argv[i + 1], nullptr, 10));
    else if (a == "--rounds") o.rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--timeout") o.timeout_ms = static_cast<DWORD>(std::max(1, std::atoi(argv[i + 1]))) * 1000;
    else if (a == "--model") o.models = ParseModels(argv[i + 1]);
    else if (a == "--sizes") o.sizes = ParseSizes(argv[i + 1]);
    else {
      std::fprintf(stderr, "usage: recv_bench [--megabytes N] [--rounds R] [--timeout S] "
                           "[--model K[e][b][c][n][r][w],...] [--sizes BYTES,...]\n");
      return 1;
    }
  }
  if (argc % 2 == 0) {
    std::fprintf(stderr, "recv_bench: %s needs a value\n", argv[argc - 1]);
    return 1;
  }

  Listener listener;
  if (!listener.port()) {
    std::fprintf(stderr, "cannot listen on 127.0.0.1\n");
    return 2;
  }
  const std::uint64_t total = o.megabytes * kMiB;
  std::printf("recv_bench: %llu MiB per packet size, best of %d rounds\n",
              static_cast<unsigned long long>(o.megabytes), o.rounds);
  std::printf("%-7s %9s %7s %14s %12s %9s %8s %16s\n", "size", "packets", "MiB", "baseline MiB/s",
              "client MiB/s", "client/bl", "median", "receives/packet");
  // client/bl: best client over best baseline; the median of the rounds' own ratios (each
  // round's pair measured back to back) follows, less swayed by one lucky round on a
  // shared machine.
  std::fflush(stdout);

  bool ok = true;
  double ratio64k = -1, median64k = -1, ratio64 = -1, median64 = -1;
  for (const std::uint32_t size : o.sizes) {
    const std::vector<char> block = BuildBlock(size, std::min<std::uint64_t>(kBlock, total));
    const std::uint64_t packets = total / size;
    Result best_base, best_client;
    std::vector<double> ratios;
    std::vector<Result> best_model(o.models.size());
    std::vector<std::vector<double>> model_ratios(o.models.size());
    for (int round = 0; round < o.rounds && ok; ++round) {
      // alternate the order so neither side always runs on a warmer machine
      Result b, c;
      if (round % 2 == 0) {
        b = Baseline(listener, block, total, size, o.timeout_ms);
        c = Client(listener, block, total, size, o.timeout_ms);
      } else {
        c = Client(listener, block, total, size, o.timeout_ms);
        b = Baseline(listener, block, total, size, o.timeout_ms);
      }
      if (!b.ok || !c.ok) {
        std::fprintf(stderr, "%s: round %d failed (baseline %s, client %s)\n",
                     SizeName(size).c_str(), round, b.ok ? "ok" : "failed", c.ok ? "ok" : "failed");
        ok = false;
        break;
      }
      ratios.push_back(b.seconds / c.seconds);
      if (!best_base.ok || b.seconds < best_base.seconds) best_base = b;
      if (!best_client.ok || c.seconds < best_client.seconds) best_client = c;
      for (std::size_t m = 0; m < o.models.size() && ok; ++m) {
        const Result r = Model(listener, block, total, size, o.models[m], o.timeout_ms);
        if (!r.ok) {
          std::fprintf(stderr, "%s: model %s failed\n", SizeName(size).c_str(),
                       o.models[m].Name().c_str());
          ok = false;
        } else {
          model_ratios[m].push_back(b.seconds / r.seconds);
          if (!best_model[m].ok || r.seconds < best_model[m].seconds) best_model[m] = r;
        }
      }
    }
    if (!ok) break;
    const double mib = static_cast<double>(total) / kMiB;
    const double base = mib / best_base.seconds, client = mib / best_client.seconds;
    const double median = Median(ratios);
    if (size == 64 * 1024) {
      ratio64k = client / base;
      median64k = median;
    }
    if (size == 64) {
      ratio64 = client / base;
      median64 = median;
    }
    std::printf("%-7s %9llu %7.1f %14.1f %12.1f %9.2f %8.2f %7.2f / %-7.2f\n", SizeName(size).c_str(),
                static_cast<unsigned long long>(packets), mib, base, client, client / base, median,
                static_cast<double>(best_base.receives) / packets,
                static_cast<double>(best_client.receives) / packets);
    std::printf("  client: %.1f packets per WM_USER+50\n",
                best_client.wakes ? static_cast<double>(packets) / best_client.wakes : 0.0);
    for (std::size_t m = 0; m < o.models.size(); ++m) {
      const double v = mib / best_model[m].seconds;
      std::printf("  model %-6s %8.1f MiB/s %5.2f of baseline, median %5.2f %7.2f receives/packet\n",
                  o.models[m].Name().c_str(), v, v / base, Median(model_ratios[m]),
                  static_cast<double>(best_model[m].receives) / packets);
    }
    std::fflush(stdout);
  }

  if (!o.models.empty())
    std::printf("bucket pool: one take and give-back %.0f ns\n", PoolPairNanoseconds());
  // Every bucket and I/O context came back to its pool.
  const auto& bp = buckets();
  const auto& ip = io_contexts();
  const bool balanced = bp.takes() == bp.returns() && bp.handed_out() == 0 &&
                        ip.takes() == ip.returns() && ip.handed_out() == 0;
  std::printf("pools: buckets taken %llu, returned %llu, %llu made; I/O contexts taken %llu, returned %llu: %s\n",
              static_cast<unsigned long long>(bp.takes()), static_cast<unsigned long long>(bp.returns()),
              static_cast<unsigned long long>(bp.allocated()),
              static_cast<unsigned long long>(ip.takes()), static_cast<unsigned long long>(ip.returns()),
              balanced ? "balanced" : "NOT balanced");
  if (!ok) return 2;
  if (ratio64k >= 0)
    std::printf("target client/baseline >= 0.90 at 64 KiB: %s (best %.2f, median %.2f)\n",
                ratio64k >= 0.9 && median64k >= 0.9 ? "met" : "NOT met", ratio64k, median64k);
  if (ratio64 >= 0)
    std::printf("target client/baseline >= 0.50 at 64 B: %s (best %.2f, median %.2f)\n",
                ratio64 >= 0.5 && median64 >= 0.5 ? "met" : "NOT met", ratio64, median64);
  return balanced ? 0 : 2;
}
