// ZNProxy.dll through its exported classes, against a fake gateway on a thread of this test:
// the request's exact bytes, each answer and its event, the relay both ways, the upstream
// hand-over, and that every wait ends (time-out, stop) without hanging the caller.
#include <winsock2.h>
#include <ws2tcpip.h>

#include "ZNProxy.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace std::chrono_literals;
// Waits are given a predicate, so a passing test goes on as soon as the state is reached and only
// a failing one uses up the whole bound.
constexpr auto kWait = 20s;  // bound of every wait here; the emulator is slow

// The event function has no context: the codes go into one recorder per process.
struct Events {
  // Guards codes, which the proxy's thread appends to while the test reads; thread_id is atomic
  // and needs no lock.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<int> codes;
  std::atomic<DWORD> thread_id{0};

  // The recorder outlives each proxy, so tests that loop over cases call this before the next
  // proxy exists; otherwise the codes of the last case would count for the next one.
  void clear() {
    std::lock_guard<std::mutex> l(mu);
    codes.clear();
  }
  // True once at least n codes have come since the last clear. It does not promise exactly n, so
  // callers compare the whole list afterwards to catch an extra event.
  bool wait_count(std::size_t n, std::chrono::milliseconds d = kWait) {
    std::unique_lock<std::mutex> l(mu);
    return cv.wait_for(l, d, [&] { return codes.size() >= n; });
  }
  // Returns a copy, so a comparison can run without the lock while a callback adds another code.
  std::vector<int> get() {
    std::lock_guard<std::mutex> l(mu);
    return codes;
  }
} g_events;

void __stdcall on_event(int code) {
  // Stored before the code is pushed, so a test whose wait_count has succeeded reads the id of a
  // thread that really delivered an event.
  g_events.thread_id = ::GetCurrentThreadId();
  std::lock_guard<std::mutex> l(g_events.mu);
  g_events.codes.push_back(code);
  g_events.cv.notify_all();
}

// Sole owner of a socket handle. The move operations rule out copying, so two objects cannot close
// the same handle.
struct Socket {
  SOCKET s = INVALID_SOCKET;
  Socket() = default;
  explicit Socket(SOCKET v) : s(v) {}
  Socket(Socket&& o) noexcept : s(std::exchange(o.s, INVALID_SOCKET)) {}
  Socket& operator=(Socket&& o) noexcept {
    // Closes the handle held so far, which would otherwise leak when a new one is moved in.
    reset();
    s = std::exchange(o.s, INVALID_SOCKET);
    return *this;
  }
  ~Socket() { reset(); }
  void reset() {
    if (s != INVALID_SOCKET) ::closesocket(s);
    s = INVALID_SOCKET;
  }
  // Gives the handle away without closing it; from then on the receiver has to close it.
  SOCKET release() { return std::exchange(s, INVALID_SOCKET); }
};

// Milliseconds for both directions. Zero means no limit in Winsock, which the upstream test uses
// to undo an earlier call.
void set_timeout(SOCKET s, DWORD ms) {
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
}

// Port 0 lets the system choose a free port, which port_of then reads back. A failure is returned
// as an empty Socket, not reported here.
Socket listen_loopback(unsigned short port = 0) {
  Socket s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::bind(s.s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(s.s, 4) != 0)
    s.reset();
  return s;
}

unsigned short port_of(SOCKET s) {
  sockaddr_in a{};
  int len = sizeof a;
  ::getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  return ntohs(a.sin_port);
}

// The 20 s limits on the new socket make a read from a hung tunnel fail the test instead of
// blocking it. A failed connect gives an empty Socket.
Socket connect_loopback(unsigned short port) {
  Socket s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (::connect(s.s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) s.reset();
  else set_timeout(s.s, 20000);
  return s;
}

// send may take only part of the data, so the loop continues at the first unsent byte. Empty data
// succeeds without a call.
bool send_all(SOCKET s, const std::string& data) {
  std::size_t off = 0;
  while (off < data.size()) {
    const int n = ::send(s, data.data() + off, static_cast<int>(data.size() - off), 0);
    if (n <= 0) return false;
    off += static_cast<std::size_t>(n);
  }
  return true;
}

// Exactly n bytes, or fewer when the peer closed or the receive timed out.
std::string recv_n(SOCKET s, std::size_t n) {
  std::string out;
  char buf[4096];
  while (out.size() < n) {
    // Asks for no more than is still missing, so bytes after the n wanted ones stay in the socket
    // for the next reader. The gateway relies on this when data follows directly on the 44-byte
    // request.
    const int got = ::recv(s, buf, static_cast<int>(std::min(sizeof buf, n - out.size())), 0);
    if (got <= 0) break;
    out.append(buf, static_cast<std::size_t>(got));
  }
  return out;
}

// 0: the peer closed in order; -1: anything else (data, reset, time-out).
int recv_end(SOCKET s) {
  char c;
  return ::recv(s, &c, 1, 0) == 0 ? 0 : -1;
}

// Lowest byte first, whatever the host's order: 2 gives 02 00 00 00 and 0x100 gives 00 01 00 00.
std::string u32le(unsigned v) {
  std::string s(4, '\0');
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// The request as the gateway expects it, written field by field.
std::string expected_request(const std::string& host, unsigned ts_port, unsigned agent_port,
                             const std::string& mac) {
  // The fields add up to 4 + 1 + 1 + 16 + 2 + 2 + 18 = 44 bytes, the number written into the fifth
  // byte and the number the fake gateway reads.
  std::string r = "RDPT";
  r += static_cast<char>(44);
  r += '\0';
  r += host + std::string(16 - host.size(), '\0');
  // Ports go low byte first: 3389 is 0x0D3D and is sent as 3D 0D.
  r += static_cast<char>(ts_port & 0xFF);
  r += static_cast<char>(ts_port >> 8);
  r += static_cast<char>(agent_port & 0xFF);
  r += static_cast<char>(agent_port >> 8);
  r += mac + std::string(18 - mac.size(), '\0');
  return r;
}

// One gateway connection at a time on its own thread: reads the 44-byte request, answers as
// told, and on an open answer sends `greeting` and echoes everything back until the tunnel
// closes (or closes itself first when `close_after_greeting`).
class FakeGateway {
 public:
  // value sends the four answer bytes, close hangs up once the request is read, and silent holds
  // the connection without a word. none sends no answer but still goes on to the greeting and the
  // echo.
  enum class Answer { value, close, silent, none };
  // This and the next three settings are read by the gateway thread without a lock, so they must
  // be set before start().
  Answer mode = Answer::value;
  unsigned answer = 0;
  std::string greeting;
  bool close_after_greeting = false;

  // The socket listens from construction on, so port is valid and a connection can queue up even
  // before start() runs.
  FakeGateway() : listener_(listen_loopback()) { port = port_of(listener_.s); }
  ~FakeGateway() {
    {
      std::lock_guard<std::mutex> l(mu_);
      // Has to be set before the wake-up connection below, because serve() checks it after accept
      // to tell that connection from a real one.
      quit_ = true;
    }
    cv_.notify_all();
    // A connection of our own ends an accept that still waits.
    Socket wake = connect_loopback(port);
    // Not joinable when start() was not called. Joining here keeps the thread from using members
    // that are about to be destroyed.
    if (thread_.joinable()) thread_.join();
  }

  // Call it at most once per gateway: assigning over a std::thread that is still joinable
  // terminates the process.
  void start() { thread_ = std::thread([this] { serve(); }); }

  // The request bytes once read (empty when none came in time).
  std::string wait_request() {
    std::unique_lock<std::mutex> l(mu_);
    cv_.wait_for(l, kWait, [&] { return got_request_; });
    return request_;
  }
  // True when serve() has reached one of its ends; false when the time ran out first.
  bool wait_done() {
    std::unique_lock<std::mutex> l(mu_);
    return cv_.wait_for(l, kWait, [&] { return done_; });
  }
  // Counts real connections only; the destructor's own one is left out.
  int accepted() {
    std::lock_guard<std::mutex> l(mu_);
    return accepted_;
  }
  std::string echoed() {
    std::lock_guard<std::mutex> l(mu_);
    return echoed_;
  }

  unsigned short port = 0;

 private:
  void serve() {
    Socket c(::accept(listener_.s, nullptr, nullptr));
    if (c.s == INVALID_SOCKET) return finish();
    {
      std::lock_guard<std::mutex> l(mu_);
      // Sets done_ directly because finish() would lock mu_ a second time, which a std::mutex does
      // not allow.
      if (quit_) {
        done_ = true;
        return;
      }
      ++accepted_;
    }
    set_timeout(c.s, 20000);
    // May be shorter than 44 bytes if the peer closes or stalls. It is published as it is, so the
    // test's comparison shows what did arrive.
    std::string req = recv_n(c.s, 44);
    {
      std::lock_guard<std::mutex> l(mu_);
      request_ = req;
      got_request_ = true;
    }
    cv_.notify_all();
    if (mode == Answer::close) return finish();
    if (mode == Answer::silent) {
      // Keep the connection open and quiet until the test ends.
      std::unique_lock<std::mutex> l(mu_);
      cv_.wait_for(l, kWait, [&] { return quit_; });
      l.unlock();
      return finish();
    }
    // An answer of 0 opens the tunnel; other values end the connection right after they are sent.
    // With none both checks are skipped and the data phase starts at once.
    if (mode == Answer::value && !send_all(c.s, u32le(answer))) return finish();
    if (mode == Answer::value && answer != 0) return finish();
    if (!greeting.empty()) send_all(c.s, greeting);
    if (close_after_greeting) {
      ::shutdown(c.s, SD_SEND);
      // After the half-close it waits for the peer to close too, so the greeting can be delivered
      // before the socket goes away.
      recv_end(c.s);
      return finish();
    }
    char buf[4096];
    for (;;) {
      const int n = ::recv(c.s, buf, sizeof buf, 0);
      if (n <= 0) break;
      {
        std::lock_guard<std::mutex> l(mu_);
        // Recorded before it is sent back, so once a test has received an echo the same bytes are
        // already in echoed().
        echoed_.append(buf, static_cast<std::size_t>(n));
      }
      if (!send_all(c.s, std::string(buf, static_cast<std::size_t>(n)))) break;
    }
    finish();
  }
  // Runs while serve() still holds its socket, so the connection itself closes just after done_
  // becomes true.
  void finish() {
    std::lock_guard<std::mutex> l(mu_);
    done_ = true;
    cv_.notify_all();
  }

  Socket listener_;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  std::string request_;
  std::string echoed_;
  bool got_request_ = false;
  bool done_ = false;
  bool quit_ = false;
  int accepted_ = 0;
};

// The defaults form a request the proxy accepts, so each test changes just the field it is about.
APPREQ_MSG make_request(const char* host = "10.1.2.3", unsigned ts_port = 3389,
                        unsigned agent_port = 9001, const char* mac = "00-11-22-33-44-55") {
  APPREQ_MSG r{};
  r.agent_port = agent_port;
  r.server_port = ts_port;
  // strncpy fills the rest of the field with zeros but adds no terminator to a text that takes up
  // the whole field.
  std::strncpy(r.inner_server, host, sizeof r.inner_server);
  std::strncpy(r.mac_address, mac, sizeof r.mac_address);
  r.notify = &on_event;
  return r;
}

class ZNProxyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test opens sockets of its own, so it needs Winsock before any gateway or listener is
    // built. The objects in a test body are destroyed before TearDown gives it back.
    WSADATA d;
    ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &d), 0);
    g_events.clear();
  }
  void TearDown() override { ::WSACleanup(); }

  // A tunnel set up for the gateway port, listening.
  void start(CZNProxy& p, unsigned short gateway_port, int timeout_s = 20,
             const wchar_t* host = L"127.0.0.1") {
    p.SetMode(0);
    p.SetGatewayIp(host);
    p.SetGatewayPort(gateway_port);
    // Port 0 again means a free port picked by the system, so tests ask GetListener()->GetPort()
    // where to connect.
    p.SetListenPort(0);
    p.SetTimeOut(timeout_s);
    // InitProxy checks the settings and StartProxy opens the listener, so they have to run in this
    // order. A failed ASSERT leaves only this helper, not the calling test.
    ASSERT_NE(p.InitProxy(), 0);
    ASSERT_NE(p.StartProxy(), 0);
    ASSERT_NE(p.GetListener()->GetPort(), 0);
  }
};

TEST_F(ZNProxyTest, OpenTunnelSendsTheRequestAndRelaysBothWays) {
  FakeGateway gw;
  gw.greeting = "first bytes of the inner server";
  gw.start();
  CZNProxy p;
  start(p, gw.port, 20, L"localhost");  // a name, resolved by the tunnel
  APPREQ_MSG req = make_request("192.168.10.200", 3390, 9002, "AA-BB-CC-DD-EE-FF");
  ASSERT_NE(p.Connect_Remote(&req), 0);
  std::memset(&req, 0, sizeof req);  // the tunnel keeps its own copy

  EXPECT_EQ(gw.wait_request(), expected_request("192.168.10.200", 3390, 9002, "AA-BB-CC-DD-EE-FF"));
  ASSERT_TRUE(g_events.wait_count(1));
  // READY comes before any local client has connected: it reports the gateway's answer, not a
  // complete relay.
  EXPECT_EQ(g_events.get(), std::vector<int>{ZNPROXY_READY});
  // Events arrive on another thread than the caller's, so a notify function has to do its own
  // locking.
  EXPECT_NE(g_events.thread_id.load(), ::GetCurrentThreadId());

  Socket local = connect_loopback(p.GetListener()->GetPort());
  ASSERT_NE(local.s, INVALID_SOCKET);
  EXPECT_EQ(recv_n(local.s, gw.greeting.size()), gw.greeting);
  // Larger than one relay chunk, so both directions go through several passes.
  std::string big(200000, '\0');
  // The factor 7 is odd, so the pattern runs through all 256 byte values (1, 8, 15 and so on) and
  // a lost or shifted piece shows up in the comparison.
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 7 + 1);
  // Writing needs its own thread because the gateway echoes while it reads. If this thread sent
  // all 200000 bytes before reading any, the buffers both ways could fill and every side would
  // block.
  std::thread writer([&] { send_all(local.s, big); });
  EXPECT_EQ(recv_n(local.s, big.size()), big);
  writer.join();

  ::shutdown(local.s, SD_SEND);  // the local side ends: the gateway sees the end, then us
  // The end travels to the gateway, whose loop stops and closes, and comes back as an orderly
  // close rather than a reset.
  EXPECT_EQ(recv_end(local.s), 0);
  EXPECT_TRUE(gw.wait_done());
  EXPECT_EQ(gw.echoed(), big);
  ASSERT_TRUE(g_events.wait_count(2));
  EXPECT_EQ(g_events.get(), (std::vector<int>{ZNPROXY_READY, ZNPROXY_CLOSED}));
}

TEST_F(ZNProxyTest, GatewayClosingEndsTheRelayAfterItsLastBytes) {
  FakeGateway gw;
  gw.greeting = "bye";
  gw.close_after_greeting = true;
  gw.start();
  CZNProxy p;
  start(p, gw.port);
  APPREQ_MSG req = make_request();
  ASSERT_NE(p.Connect_Remote(&req), 0);
  ASSERT_TRUE(g_events.wait_count(1));
  // The gateway may have sent its bytes and its end before this client connects; both must still
  // reach the client, in that order.
  Socket local = connect_loopback(p.GetListener()->GetPort());
  EXPECT_EQ(recv_n(local.s, 3), "bye");
  EXPECT_EQ(recv_end(local.s), 0);
  ASSERT_TRUE(g_events.wait_count(2));
  EXPECT_EQ(g_events.get(), (std::vector<int>{ZNPROXY_READY, ZNPROXY_CLOSED}));
}

struct AnswerCase {
  // Becomes the test's name suffix, so it must be unique and made of letters, digits and
  // underscores.
  const char* name;
  FakeGateway::Answer mode;
  unsigned answer;
  int timeout_s;
  int expected;
};

class GatewayAnswerTest : public ZNProxyTest, public ::testing::WithParamInterface<AnswerCase> {};

TEST_P(GatewayAnswerTest, ReportsTheAnswerAndNothingAfterIt) {
  const AnswerCase& c = GetParam();
  FakeGateway gw;
  gw.mode = c.mode;
  gw.answer = c.answer;
  gw.start();
  CZNProxy p;
  start(p, gw.port, c.timeout_s);
  APPREQ_MSG req = make_request();
  ASSERT_NE(p.Connect_Remote(&req), 0);
  ASSERT_TRUE(g_events.wait_count(1));
  EXPECT_EQ(g_events.get(), std::vector<int>{c.expected});
  // Stopping first means an event that trails the answer, such as a CLOSED, would be in the list
  // by the second comparison.
  p.StopProxy();
  EXPECT_EQ(g_events.get(), std::vector<int>{c.expected});
}

// Answer 0x100 has a zero low byte, so a proxy that looked at one byte alone would take it for an
// open tunnel. The silent gateway gets a time-out of 1 s because that case has to wait it out.
INSTANTIATE_TEST_SUITE_P(
    Answers, GatewayAnswerTest,
    ::testing::Values(
        AnswerCase{"unknown_inner_server", FakeGateway::Answer::value, 1, 20, ZNPROXY_BAD_HOST},
        AnswerCase{"refused", FakeGateway::Answer::value, 2, 20, ZNPROXY_REFUSED},
        AnswerCase{"unknown_answer", FakeGateway::Answer::value, 0x100, 20, ZNPROXY_REFUSED},
        AnswerCase{"closed_without_answer", FakeGateway::Answer::close, 0, 20,
                   ZNPROXY_WINSOCK_ERROR},
        AnswerCase{"no_answer_in_time", FakeGateway::Answer::silent, 0, 1,
                   ZNPROXY_WINSOCK_ERROR}),
    [](const auto& info) { return std::string(info.param.name); });

struct RequestCase {
  const char* name;
  APPREQ_MSG request;
};

APPREQ_MSG long_host() {
  APPREQ_MSG r = make_request();
  std::memset(r.inner_server, '1', sizeof r.inner_server);  // no room for the terminator
  return r;
}

class BadRequestTest : public ZNProxyTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(BadRequestTest, IsRefusedBeforeTheGatewayIsAsked) {
  FakeGateway gw;
  gw.start();
  CZNProxy p;
  start(p, gw.port);
  APPREQ_MSG req = GetParam().request;
  // A bad request still starts the tunnel; the refusal arrives as an event, not as the return
  // value.
  ASSERT_NE(p.Connect_Remote(&req), 0);
  ASSERT_TRUE(g_events.wait_count(1));
  EXPECT_EQ(g_events.get(), std::vector<int>{ZNPROXY_BAD_HOST});
  p.StopProxy();
  // Read after the stop, when no late connection attempt can raise the count any more.
  EXPECT_EQ(gw.accepted(), 0);
}

// 65536 is the first port that does not fit 16 bits and would be cut to 0; 70000 would be cut to
// 4464, which looks like a usable port.
INSTANTIATE_TEST_SUITE_P(
    Requests, BadRequestTest,
    ::testing::Values(RequestCase{"inner_server_too_long", long_host()},
                      RequestCase{"inner_server_empty", make_request("")},
                      RequestCase{"terminal_port_zero", make_request("10.0.0.1", 0)},
                      RequestCase{"terminal_port_too_large", make_request("10.0.0.1", 70000)},
                      RequestCase{"agent_port_too_large", make_request("10.0.0.1", 3389, 65536)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(ZNProxyTest, CardTextWithoutTerminatorIsCutToItsField) {
  FakeGateway gw;
  gw.mode = FakeGateway::Answer::value;
  // A refusal ends the tunnel without a local client; only the request bytes matter here.
  gw.answer = 2;
  gw.start();
  CZNProxy p;
  start(p, gw.port);
  APPREQ_MSG req = make_request();
  std::memset(req.mac_address, 'M', sizeof req.mac_address);
  ASSERT_NE(p.Connect_Remote(&req), 0);
  // The field on the wire has 18 bytes but carries 17 characters, so its last byte stays zero
  // however long the text was.
  EXPECT_EQ(gw.wait_request(), expected_request("10.1.2.3", 3389, 9001, std::string(17, 'M')));
  ASSERT_TRUE(g_events.wait_count(1));
}

TEST_F(ZNProxyTest, UnreachableGatewayIsAWinsockError) {
  // Binding and then closing a listener yields a port number on which nothing listens, so the
  // connect is refused.
  unsigned short closed_port;
  {
    Socket s = listen_loopback();
    closed_port = port_of(s.s);
  }
  CZNProxy p;
  start(p, closed_port);
  APPREQ_MSG req = make_request();
  ASSERT_NE(p.Connect_Remote(&req), 0);
  ASSERT_TRUE(g_events.wait_count(1));
  EXPECT_EQ(g_events.get(), std::vector<int>{ZNPROXY_WINSOCK_ERROR});
}

TEST_F(ZNProxyTest, ListenPortInUseFailsTheStart) {
  Socket taken = listen_loopback();
  ASSERT_NE(taken.s, INVALID_SOCKET);
  CZNProxy p;
  p.SetGatewayIp(L"127.0.0.1");
  p.SetGatewayPort(1);
  p.SetListenPort(port_of(taken.s));
  // Init accepts the port because it looks only at its value; that it is taken shows when
  // StartProxy tries to bind it.
  ASSERT_NE(p.InitProxy(), 0);
  EXPECT_EQ(p.StartProxy(), 0);
  // A port of 0 stands for "not listening", both after a failed start and after a stop.
  EXPECT_EQ(p.GetListener()->GetPort(), 0);
  APPREQ_MSG req = make_request();
  EXPECT_EQ(p.Connect_Remote(&req), 0);  // nothing listens, so nothing starts
}

TEST_F(ZNProxyTest, GivenListenPortIsUsed) {
  unsigned short port;
  {
    Socket s = listen_loopback();
    port = port_of(s.s);
  }
  CZNProxy p;
  p.SetGatewayIp(L"127.0.0.1");
  p.SetGatewayPort(1);
  p.SetListenPort(port);
  ASSERT_NE(p.InitProxy(), 0);
  ASSERT_NE(p.StartProxy(), 0);
  EXPECT_EQ(p.GetListener()->GetPort(), port);
  p.StopProxy();
  EXPECT_EQ(p.GetListener()->GetPort(), 0);
  // Binds the same number without address reuse, so it works only if the proxy has closed its
  // listener.
  Socket again = listen_loopback(port);  // the port was given back
  EXPECT_NE(again.s, INVALID_SOCKET);
}

struct SettingsCase {
  const char* name;
  int mode;
  const wchar_t* gateway;
  int gateway_port;
  int listen_port;
};

class SettingsTest : public ZNProxyTest, public ::testing::WithParamInterface<SettingsCase> {};

TEST_P(SettingsTest, InitRefusesUnusableSettings) {
  const SettingsCase& c = GetParam();
  CZNProxy p;
  p.SetMode(c.mode);
  p.SetGatewayIp(c.gateway);
  p.SetGatewayPort(c.gateway_port);
  p.SetListenPort(c.listen_port);
  EXPECT_EQ(p.InitProxy(), 0);
  // A start after a refused init has to fail as well; the settings are not used half-checked.
  EXPECT_EQ(p.StartProxy(), 0);
}

// Each row breaks one setting and keeps the others valid. Port 0 is refused for the gateway but
// allowed for listening, where it means any free port.
INSTANTIATE_TEST_SUITE_P(
    Settings, SettingsTest,
    ::testing::Values(SettingsCase{"other_mode", 1, L"127.0.0.1", 80, 0},
                      SettingsCase{"no_gateway", 0, L"", 80, 0},
                      SettingsCase{"null_gateway", 0, nullptr, 80, 0},
                      SettingsCase{"gateway_port_zero", 0, L"127.0.0.1", 0, 0},
                      SettingsCase{"gateway_port_too_large", 0, L"127.0.0.1", 65536, 0},
                      SettingsCase{"listen_port_negative", 0, L"127.0.0.1", 80, -1},
                      SettingsCase{"listen_port_too_large", 0, L"127.0.0.1", 80, 65536}),
    [](const auto& info) { return std::string(info.param.name); });

// An upstream as the connector makes it: its own event, set by the test.
struct Upstream {
  // Manual-reset and initially unset: once the test sets it, it stays set for every later wait.
  ZNProxyUpstream u{::CreateEventW(nullptr, TRUE, FALSE, nullptr), INVALID_SOCKET, 0, nullptr, 0};
  ~Upstream() { ::CloseHandle(u.ready); }
};

TEST_F(ZNProxyTest, UpstreamSocketCarriesTheTunnelWithItsEarlyBytes) {
  FakeGateway gw;
  gw.mode = FakeGateway::Answer::none;  // the answer came with the proxy's reply
  gw.start();
  CZNProxy p;
  // A gateway address that cannot be reached: the tunnel must not connect itself.
  start(p, 1);
  Upstream up;
  // Set before Connect_Remote, so the tunnel waits for the event instead of connecting to port 1.
  p.SetUpstream(&up.u);
  APPREQ_MSG req = make_request();
  ASSERT_NE(p.Connect_Remote(&req), 0);

  Socket s = connect_loopback(gw.port);
  ASSERT_NE(s.s, INVALID_SOCKET);
  // Takes off the 20 s limits that connect_loopback put on, so the tunnel receives a socket
  // without limits of the test's making.
  set_timeout(s.s, 0);
  // Nine bytes as if read along with the proxy's reply: the four-byte answer 0, then five bytes
  // that belong to the local client.
  const std::string early = u32le(0) + "early";
  up.u.socket = s.release();  // the tunnel takes it over
  // Points into early, which must stay alive and unchanged while the tunnel may read it. All
  // fields are filled before the event is set, as the event is what tells the tunnel to look at
  // them.
  up.u.received = reinterpret_cast<const unsigned char*>(early.data());
  up.u.received_size = static_cast<unsigned long>(early.size());
  ::SetEvent(up.u.ready);

  EXPECT_EQ(gw.wait_request(), expected_request("10.1.2.3", 3389, 9001, "00-11-22-33-44-55"));
  ASSERT_TRUE(g_events.wait_count(1));
  EXPECT_EQ(g_events.get(), std::vector<int>{ZNPROXY_READY});
  EXPECT_EQ(up.u.socket, INVALID_SOCKET);  // taken: the connector must not close it as well
  Socket local = connect_loopback(p.GetListener()->GetPort());
  // Only the five payload bytes arrive; the answer in front of them was consumed by the tunnel.
  EXPECT_EQ(recv_n(local.s, 5), "early");
  ASSERT_TRUE(send_all(local.s, "ping"));
  EXPECT_EQ(recv_n(local.s, 4), "ping");
  local.reset();
  ASSERT_TRUE(g_events.wait_count(2));
  EXPECT_EQ(g_events.get().back(), ZNPROXY_CLOSED);
  EXPECT_TRUE(gw.wait_done());
}

TEST_F(ZNProxyTest, UpstreamFailures) {
  // The first case reports an error through the event; the second leaves the event unset, so the 1
  // s time-out has to end the wait. Both must give the same code.
  struct Case {
    const char* name;
    bool set_ready;
    int error;
  } cases[] = {{"error_reported", true, WSAECONNREFUSED}, {"never_ready", false, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_events.clear();
    CZNProxy p;
    start(p, 1, 1);
    Upstream up;
    p.SetUpstream(&up.u);
    APPREQ_MSG req = make_request();
    ASSERT_NE(p.Connect_Remote(&req), 0);
    if (c.set_ready) {
      up.u.error = c.error;
      ::SetEvent(up.u.ready);
    }
    ASSERT_TRUE(g_events.wait_count(1));
    EXPECT_EQ(g_events.get(), std::vector<int>{ZNPROXY_WINSOCK_ERROR});
  }
}

TEST_F(ZNProxyTest, StopEndsEveryWaitPromptlyAndReportsNothing) {
  // What the tunnel waits for when stopped: an upstream, a silent gateway, a local client.
  for (const char* what : {"upstream", "gateway_answer", "local_client"}) {
    SCOPED_TRACE(what);
    g_events.clear();
    FakeGateway gw;
    gw.mode = std::string(what) == "gateway_answer" ? FakeGateway::Answer::silent
                                                    : FakeGateway::Answer::value;
    gw.start();
    Upstream up;
    auto p = std::make_unique<CZNProxy>();
    // The time-out of 300 s is far above the 10 s allowed below, so a passing run proves that the
    // stop ended the wait.
    start(*p, gw.port, 300);
    if (std::string(what) == "upstream") p->SetUpstream(&up.u);
    APPREQ_MSG req = make_request();
    ASSERT_NE(p->Connect_Remote(&req), 0);
    // Once the whole request has been read, the tunnel has nothing left to do but wait for the
    // answer.
    if (std::string(what) == "gateway_answer") {
      ASSERT_EQ(gw.wait_request().size(), 44u);
    }
    if (std::string(what) == "local_client") {
      ASSERT_TRUE(g_events.wait_count(1));
    }
    // One for the local-client case, which has already seen READY, and zero for the others. A stop
    // must not add a CLOSED to either.
    const std::size_t before = g_events.get().size();
    const auto t0 = std::chrono::steady_clock::now();
    p->StopProxy();
    p->StopProxy();  // twice is harmless
    p.reset();       // and so is the destructor's stop after it
    EXPECT_LT(std::chrono::steady_clock::now() - t0, 10s);
    EXPECT_EQ(g_events.get().size(), before);
  }
}

TEST_F(ZNProxyTest, NothingMovingForTheTimeOutClosesTheTunnel) {
  // No local client at all, and a local client that stays silent like its gateway.
  for (bool local_client : {false, true}) {
    SCOPED_TRACE(local_client ? "idle relay" : "no local client");
    g_events.clear();
    FakeGateway gw;
    gw.start();
    CZNProxy p;
    start(p, gw.port, 1);
    APPREQ_MSG req = make_request();
    ASSERT_NE(p.Connect_Remote(&req), 0);
    ASSERT_TRUE(g_events.wait_count(1));
    Socket local;
    // Connects straight after READY because the 1 s limit already runs while no client is there.
    if (local_client) local = connect_loopback(p.GetListener()->GetPort());
    ASSERT_TRUE(g_events.wait_count(2));
    EXPECT_EQ(g_events.get(), (std::vector<int>{ZNPROXY_READY, ZNPROXY_CLOSED}));
    EXPECT_TRUE(gw.wait_done());  // the gateway connection went with it
    if (local_client) {
      EXPECT_EQ(recv_end(local.s), 0);
    }
  }
}

TEST_F(ZNProxyTest, StopBeforeStartAndDestructionWithoutStart) {
  {
    CZNProxy p;
    p.StopProxy();
    EXPECT_EQ(p.GetListener()->GetPort(), 0);
    APPREQ_MSG req = make_request();
    EXPECT_EQ(p.Connect_Remote(&req), 0);  // not listening
  }
  // Started but never asked to connect: with no tunnel there is nothing to report, so the event
  // list stays empty.
  CZNProxy p;
  start(p, 1);
  p.StopProxy();
  p.StopProxy();
  EXPECT_EQ(g_events.get().size(), 0u);
}

}  // namespace
