// The asynchronous socket kit under Wine. The proxy is a strict fake on its own thread with
// blocking Winsock: it checks every byte the kit sends against what the protocol allows and
// answers from a script, so the error paths (malformed answers, refusals, a proxy that
// closes or resets) and the tunnelled bytes that arrive with the answer are exact. The kit's
// notifications run on this thread's message loop, pumped with a bounded wait.
#include <gtest/gtest.h>

#include "win/asyncsock/async_socket.h"

#include "../support/fake_proxy.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

using namespace znwin;
using namespace zntest;
using zncore::proxy::proxy_kind;

namespace {

// 05 01 00 03 LEN host PORT
bytes socks_connect(std::string_view host, std::uint16_t port) {
  // The length goes into one byte, so the host may have at most 255 bytes. For target.example (14
  // bytes) and port 443 the result is 05 01 00 03 0E, the name, then 01 BB.
  bytes r{5, 1, 0, 3, static_cast<std::uint8_t>(host.size())};
  r.insert(r.end(), host.begin(), host.end());
  // The port goes high byte first, as SOCKS wants it: 443 gives 1 (443 >> 8) and then 187 (443 &
  // 0xff).
  r.push_back(static_cast<std::uint8_t>(port >> 8));
  r.push_back(static_cast<std::uint8_t>(port & 0xff));
  return r;
}

// Records every notification in order.
class recorder : public async_socket {
 public:
  // One pair of kind letter and error code per notification: r read, w write, o out-of-band, a
  // accept, c connect, x close. The tests compare its size to prove that nothing extra arrived.
  std::vector<std::pair<char, int>> events;
  // Empty until on_connect has run, so a wait can tell "no answer yet" from success, which is 0.
  std::optional<int> connect_error;
  std::function<void()> after_connect;  // runs inside on_connect
  // Grows over the whole life of the object and is not cleared between notifications, so later
  // checks count from the start.
  std::string received;

  bool got(char kind) const {
    for (auto& e : events)
      if (e.first == kind) return true;
    return false;
  }
  int count(char kind) const {
    int n = 0;
    for (auto& e : events) n += e.first == kind;
    return n;
  }

 protected:
  // One notification may stand for more than one buffer of data, so this reads until receive()
  // returns zero or less. The reason for stopping is not recorded here; a close shows up through
  // on_close.
  void on_receive(int e) override {
    events.push_back({'r', e});
    char buf[4096];
    for (;;) {
      int n = receive(buf, sizeof buf);
      if (n <= 0) break;
      received.append(buf, static_cast<std::size_t>(n));
    }
  }
  void on_send(int e) override { events.push_back({'w', e}); }
  void on_out_of_band(int e) override { events.push_back({'o', e}); }
  void on_accept(int e) override { events.push_back({'a', e}); }
  void on_connect(int e) override {
    events.push_back({'c', e});
    connect_error = e;
    // The hook runs last, so it finds the event and connect_error already set. The test for an
    // empty function is needed because calling one throws std::bad_function_call.
    if (after_connect) after_connect();
  }
  void on_close(int e) override { events.push_back({'x', e}); }
};

proxy_layer layer(proxy_kind kind, std::uint16_t port, std::string user = {}, std::string pass = {}) {
  return proxy_layer{kind, "127.0.0.1", port, std::move(user), std::move(pass)};
}

// Starts a proxied connect to target.example:443 and waits for its notification.
void connect_through(recorder& s, const proxy_layer& l) {
  ASSERT_TRUE(s.create());
  // The layer has to be in place before connect(); once a connect has started, set_proxy_layer()
  // fails with WSAEISCONN.
  ASSERT_TRUE(s.set_proxy_layer(l));
  // False together with WSAEWOULDBLOCK means that the connect has started. How it ends, refusals
  // included, comes later through on_connect, which runs while pump_until dispatches messages.
  EXPECT_FALSE(s.connect("target.example", 443));
  ASSERT_EQ(::WSAGetLastError(), WSAEWOULDBLOCK);
  ASSERT_TRUE(pump_until([&] { return s.connect_error.has_value(); })) << "no connect notification";
}

// Overlapped send and receive on a handed-over socket: the caller's way of using it.
std::string overlapped_echo(SOCKET s, const std::string& text) {
  // WSACreateEvent makes a manual-reset event. The send and the receives below share it, so its
  // signal has to be cleared before the next receive reuses it.
  unique_handle ev(::WSACreateEvent());
  WSABUF wb{static_cast<ULONG>(text.size()), const_cast<char*>(text.data())};
  WSAOVERLAPPED ov{};
  ov.hEvent = ev.get();
  DWORD n = 0, flags = 0;
  // A nonzero return with WSA_IO_PENDING is no failure: the send is under way, and the call below
  // waits for it to finish.
  if (::WSASend(s, &wb, 1, &n, 0, &ov, nullptr) != 0 && ::WSAGetLastError() != WSA_IO_PENDING) return "<send failed>";
  if (!::WSAGetOverlappedResult(s, &ov, &n, TRUE, &flags)) return "<send failed>";
  std::string got;
  // TCP keeps no message borders, so the 23 bytes of the ping may come back as 10 and then 13. The
  // loop ends when as many bytes as were sent have arrived.
  while (got.size() < text.size()) {
    char buf[256];
    WSABUF rb{sizeof buf, buf};
    // The structure still holds the result of the operation before, so it is cleared for the new
    // one. That also wipes hEvent, which is why the event is set again.
    ov = WSAOVERLAPPED{};
    ov.hEvent = ev.get();
    ::WSAResetEvent(ev.get());
    // WSARecv both reads and writes flags, so a value left by the last receive must not go into
    // the next one.
    flags = 0;
    // A zero return means that the receive finished at once and n is already filled in; only the
    // pending case has to wait and fetch the count.
    if (::WSARecv(s, &rb, 1, &n, &flags, &ov, nullptr) != 0) {
      if (::WSAGetLastError() != WSA_IO_PENDING) return "<recv failed>";
      if (::WaitForSingleObject(ev.get(), kWaitMs) != WAIT_OBJECT_0) return "<recv timed out>";
      if (!::WSAGetOverlappedResult(s, &ov, &n, FALSE, &flags)) return "<recv failed>";
    }
    // Zero bytes means that the peer closed in order. The marker is added to what came so far, so
    // a failed comparison shows how much of the echo was missing.
    if (n == 0) return got + "<closed>";
    got.append(buf, n);
  }
  return got;
}

// ---- tunnels that stand: exact bytes on the wire, tunnelled bytes kept through the hand-over

struct tunnel_case {
  // Becomes the last part of the gtest name, so it must be unique in the list and use letters,
  // digits and underscores only.
  const char* name;
  proxy_kind kind;
  std::string user, password;
  std::vector<step> script;  // ends with echo
};

// Added last, so the proxy starts to echo after its scripted answers, and the same connection can
// then be tested in both directions.
std::vector<step> with_echo(std::vector<step> s) {
  s.push_back(echoes());
  return s;
}

// Holds a zero byte and 0xff, values outside plain text. Each script in tunnel_cases sends it in
// the same reply as the proxy's final answer, so the kit has to find the exact end of that answer.
const bytes kTunnelled = b("early bytes\x00\xff from the target");

std::vector<tunnel_case> tunnel_cases() {
  const bytes req = socks_connect("target.example", 443);
  // Left without the blank line that ends the headers: the case without credentials adds it, and
  // the one with credentials puts its Proxy-Authorization line before it.
  const std::string http_req = "CONNECT target.example:443 HTTP/1.1\r\nHost: target.example:443\r\n";
  // The SOCKS greeting depends on the credentials: 5 1 0 offers no authentication alone, 5 2 0 2
  // offers it and user/password. In socks5_bound_by_name the answer has 4 + 1 + 4 + 2 = 11 bytes
  // where an IPv4 one has 10. A kit that took a fixed 10 bytes would leave the last port byte, 80,
  // in front of the tunnelled bytes.
  return {
      {"socks5_no_auth", proxy_kind::socks5, "", "",
       with_echo({expect({5, 1, 0}), reply({5, 0}), expect(req), reply(cat(kSocksOk, kTunnelled))})},
      {"socks5_user_password", proxy_kind::socks5, "alice", "s3cret",
       with_echo({expect({5, 2, 0, 2}), reply({5, 2}), expect(cat({1, 5}, cat(b("alice"), cat({6}, b("s3cret"))))),
                  reply({1, 0}), expect(req), reply(cat(kSocksOk, kTunnelled))})},
      // The proxy may pick no authentication although credentials were offered.
      {"socks5_user_offered_not_asked", proxy_kind::socks5, "alice", "s3cret",
       with_echo({expect({5, 2, 0, 2}), reply({5, 0}), expect(req), reply(cat(kSocksOk, kTunnelled))})},
      // A domain-name bound address: the reply is longer than the IPv4 one.
      {"socks5_bound_by_name", proxy_kind::socks5, "", "",
       with_echo({expect({5, 1, 0}), reply({5, 0}), expect(req),
                  reply(cat({5, 0, 0, 3, 4, 'p', 'r', 'x', 'y', 0, 80}, kTunnelled))})},
      {"http_no_auth", proxy_kind::http, "", "",
       with_echo({expect(b(http_req + "\r\n")),
                  reply(cat(b("HTTP/1.1 200 Connection established\r\nVia: fake\r\n\r\n"), kTunnelled))})},
      {"http_basic", proxy_kind::http, "alice", "s3cret",
       with_echo({expect(b(http_req + "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n")),
                  reply(cat(b("HTTP/1.0 200 OK\r\n\r\n"), kTunnelled))})},
  };
}

// gtest finds this by argument-dependent lookup and prints the case name for the parameter;
// without it a failure would show the raw bytes of the structure.
void PrintTo(const tunnel_case& c, std::ostream* os) { *os << c.name; }

class tunnel : public ::testing::TestWithParam<tunnel_case> {};

TEST_P(tunnel, stands_then_hands_over_the_socket_with_the_tunnelled_bytes) {
  const tunnel_case& c = GetParam();
  // Declared before the recorder and the taken socket, so it is destroyed after them and both
  // client-side owners are gone by then.
  fake_proxy proxy(c.script);
  recorder s;
  handed_over_socket taken;
  // The hand-over happens inside on_connect, before the kit can report the tunnelled bytes with a
  // read notification. They must therefore turn up in taken.received, and the event list must stay
  // at one entry.
  s.after_connect = [&] { taken = s.hand_over(); };
  connect_through(s, layer(c.kind, proxy.port(), c.user, c.password));
  ASSERT_EQ(*s.connect_error, 0) << s.failure_reason();
  EXPECT_EQ(proxy.mismatch(), "");
  // Nothing of the owner's but the connect while the tunnel was built.
  EXPECT_EQ(s.events.size(), 1u);
  ASSERT_TRUE(taken.socket);
  // These bytes were read from the socket together with the proxy's answer and are no longer in
  // it, so a new owner has to use them before it reads the socket.
  EXPECT_EQ(taken.received, kTunnelled);
  // The recorder has given the socket up, so taken is now its owner.
  EXPECT_EQ(s.handle(), INVALID_SOCKET);
  // Blocking again and no longer selected: overlapped I/O works and no notification follows.
  EXPECT_EQ(overlapped_echo(taken.socket.get(), "ping through the tunnel"), "ping through the tunnel");
  // The condition never holds, so this pumps for the full 200 ms and gives a stray notification
  // the time to show up.
  pump_until([] { return false; }, 200);
  EXPECT_EQ(s.events.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(kinds, tunnel, ::testing::ValuesIn(tunnel_cases()),
                         [](const auto& i) { return std::string(i.param.name); });

// Without a hand-over the tunnelled bytes come first from receive(), announced by a read
// notification, and the write notification a direct connect gives follows the connect.
TEST(tunnel_owner, reads_the_tunnelled_bytes_through_the_kit) {
  fake_proxy proxy(with_echo({expect({5, 1, 0}), reply({5, 0}), expect(socks_connect("target.example", 443)),
                              reply(cat(kSocksOk, kTunnelled))}));
  recorder s;
  connect_through(s, layer(proxy_kind::socks5, proxy.port()));
  ASSERT_EQ(*s.connect_error, 0) << s.failure_reason();
  // The bytes and the write notification are separate messages, so the wait covers both and asks
  // for no order between them.
  ASSERT_TRUE(pump_until([&] { return s.received.size() >= kTunnelled.size() && s.got('w'); }));
  EXPECT_EQ(b(s.received), kTunnelled);
  EXPECT_TRUE(s.connected());
  EXPECT_EQ(s.send("echo me", 7), 7);
  // received still starts with the tunnelled bytes, so the 7 echoed bytes are counted and compared
  // behind them.
  ASSERT_TRUE(pump_until([&] { return s.received.size() >= kTunnelled.size() + 7; }));
  EXPECT_EQ(s.received.substr(kTunnelled.size()), "echo me");
}

// A target that speaks and hangs up at once: the answer, its bytes and the close may come
// in one read; the owner still gets the connect, the bytes and then the close.
TEST(tunnel_owner, target_that_sends_and_closes_at_once) {
  for (proxy_kind kind : {proxy_kind::socks5, proxy_kind::http}) {
    SCOPED_TRACE(kind == proxy_kind::http ? "http" : "socks5");
    std::vector<step> script;
    if (kind == proxy_kind::socks5)
      script = {expect({5, 1, 0}), reply({5, 0}), expect(socks_connect("target.example", 443)),
                reply(cat(kSocksOk, kTunnelled)), closes()};
    else
      script = {expect(b("CONNECT target.example:443 HTTP/1.1\r\nHost: target.example:443\r\n\r\n")),
                reply(cat(b("HTTP/1.1 200 OK\r\n\r\n"), kTunnelled)), closes()};
    fake_proxy proxy(script);
    recorder s;
    connect_through(s, layer(kind, proxy.port()));
    ASSERT_EQ(*s.connect_error, 0) << s.failure_reason();
    // The close is the last thing the owner should hear, so the bytes checked below must have been
    // delivered by now and need no wait of their own.
    ASSERT_TRUE(pump_until([&] { return s.got('x'); })) << "no close notification";
    EXPECT_EQ(b(s.received), kTunnelled);
    EXPECT_EQ(s.count('c'), 1);
    EXPECT_EQ(s.count('x'), 1);
  }
}

// ---- tunnels that fail: one connect notification with the reason, nothing else

struct failure_case {
  const char* name;
  proxy_kind kind;
  std::string user, password;
  std::vector<step> script;
  std::vector<int> errors;  // accepted codes (a reset may surface as either)
  // Text that must occur somewhere in failure_reason(); the rest of the wording is left open.
  const char* reason_part;
};

// Some scripts stop as soon as the outcome is clear: http_502_without_headers_end sends no blank
// line and socks5_bad_address_type only four bytes. The kit has to decide from those, since
// waiting for the rest would run into the timeout of connect_through.
std::vector<failure_case> failure_cases() {
  const bytes req = socks_connect("target.example", 443);
  const bytes http_req = b("CONNECT target.example:443 HTTP/1.1\r\nHost: target.example:443\r\n\r\n");
  const bytes auth = cat({1, 5}, cat(b("alice"), cat({5}, b("wrong"))));
  using P = proxy_kind;
  // The codes fall into groups. An answer that breaks the protocol gives kProxyBadReply, and
  // refused credentials (method 0xff, a nonzero password status, HTTP 401 or 407) give
  // kProxyAuthRefused. A refused target gives a Winsock code: SOCKS reply 5 and HTTP 403 or 502
  // become WSAECONNREFUSED, SOCKS reply 4 becomes WSAEHOSTUNREACH. A close before the answer is
  // complete gives WSAECONNABORTED.
  return {
      {"socks5_not_a_socks_server", P::socks5, "", "", {expect({5, 1, 0}), reply({4, 0})}, {kProxyBadReply}, "SOCKS 5"},
      {"socks5_wants_credentials", P::socks5, "", "", {expect({5, 1, 0}), reply({5, 0xff})}, {kProxyAuthRefused}, ""},
      {"socks5_method_not_offered", P::socks5, "", "", {expect({5, 1, 0}), reply({5, 2})}, {kProxyBadReply}, ""},
      {"socks5_password_refused", P::socks5, "alice", "wrong",
       {expect({5, 2, 0, 2}), reply({5, 2}), expect(auth), reply({1, 1})}, {kProxyAuthRefused}, ""},
      {"socks5_target_refused", P::socks5, "", "",
       {expect({5, 1, 0}), reply({5, 0}), expect(req), reply({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})}, {WSAECONNREFUSED}, ""},
      {"socks5_host_unreachable", P::socks5, "", "",
       {expect({5, 1, 0}), reply({5, 0}), expect(req), reply({5, 4, 0, 1, 0, 0, 0, 0, 0, 0})}, {WSAEHOSTUNREACH}, ""},
      {"socks5_bad_reserved_byte", P::socks5, "", "",
       {expect({5, 1, 0}), reply({5, 0}), expect(req), reply({5, 0, 7, 1, 0, 0, 0, 0, 0, 0})}, {kProxyBadReply}, ""},
      {"socks5_bad_address_type", P::socks5, "", "",
       {expect({5, 1, 0}), reply({5, 0}), expect(req), reply({5, 0, 0, 9})}, {kProxyBadReply}, ""},
      {"socks5_closes_before_method", P::socks5, "", "", {expect({5, 1, 0}), closes()}, {WSAECONNABORTED}, "closed"},
      {"socks5_closes_mid_reply", P::socks5, "", "",
       {expect({5, 1, 0}), reply({5, 0}), expect(req), reply({5, 0, 0, 1, 127}), closes()}, {WSAECONNABORTED}, "closed"},
      {"socks5_resets", P::socks5, "", "", {expect({5, 1, 0}), resets()}, {WSAECONNRESET, WSAECONNABORTED}, ""},
      {"http_407", P::http, "", "",
       {expect(http_req), reply(b("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic\r\n\r\n"))},
       {kProxyAuthRefused}, "407"},
      {"http_401_wrong_credentials", P::http, "alice", "wrong",
       {expect(b("CONNECT target.example:443 HTTP/1.1\r\nHost: target.example:443\r\n"
                 "Proxy-Authorization: Basic YWxpY2U6d3Jvbmc=\r\n\r\n")),
        reply(b("HTTP/1.1 401 Unauthorized\r\n\r\n"))},
       {kProxyAuthRefused}, "401"},
      {"http_403", P::http, "", "", {expect(http_req), reply(b("HTTP/1.1 403 Forbidden\r\n\r\n"))}, {WSAECONNREFUSED}, "403"},
      {"http_502_without_headers_end", P::http, "", "", {expect(http_req), reply(b("HTTP/1.1 502 Bad Gateway\r\n"))},
       {WSAECONNREFUSED}, "502"},
      {"http_not_http", P::http, "", "", {expect(http_req), reply(b("SSH-2.0-x\r\n\r\n"))}, {kProxyBadReply}, "status"},
      {"http_bad_header", P::http, "", "", {expect(http_req), reply(b("HTTP/1.1 200 OK\r\nno colon here\r\n\r\n"))},
       {kProxyBadReply}, "header"},
      // The refusal and the close come together: the refusal is the reason, not the close.
      {"socks5_refused_then_closes", P::socks5, "", "",
       {expect({5, 1, 0}), reply({5, 0}), expect(req), reply({5, 5, 0, 1, 0, 0, 0, 0, 0, 0}), closes()},
       {WSAECONNREFUSED}, "refused"},
      {"http_403_then_closes", P::http, "", "",
       {expect(http_req), reply(b("HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n")), closes()},
       {WSAECONNREFUSED}, "403"},
      {"http_closes_before_answer", P::http, "", "", {expect(http_req), closes()}, {WSAECONNABORTED}, "closed"},
      {"http_closes_mid_headers", P::http, "", "", {expect(http_req), reply(b("HTTP/1.1 200 OK\r\nVia: x\r\n")), closes()},
       {WSAECONNABORTED}, "closed"},
  };
}

void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class tunnel_failure : public ::testing::TestWithParam<failure_case> {};

TEST_P(tunnel_failure, reports_one_connect_notification_with_a_code_and_reason) {
  const failure_case& c = GetParam();
  fake_proxy proxy(c.script);
  recorder s;
  connect_through(s, layer(c.kind, proxy.port(), c.user, c.password));
  EXPECT_EQ(proxy.mismatch(), "");
  EXPECT_NE(std::find(c.errors.begin(), c.errors.end(), *s.connect_error), c.errors.end())
      << "code " << *s.connect_error << ", reason: " << s.failure_reason();
  EXPECT_FALSE(s.failure_reason().empty());
  EXPECT_NE(s.failure_reason().find(c.reason_part), std::string::npos) << s.failure_reason();
  EXPECT_FALSE(s.connected());
  // Both calls on the failed connection come before the last pump, so the count at the end also
  // shows that they cause no notification.
  EXPECT_FALSE(s.hand_over().socket);
  char buf[8];
  EXPECT_EQ(s.receive(buf, sizeof buf), SOCKET_ERROR);
  // Whatever the proxy does afterwards, the owner hears nothing more.
  pump_until([] { return false; }, 300);
  ASSERT_EQ(s.events.size(), 1u) << "second notification: " << s.events.back().first;
}

INSTANTIATE_TEST_SUITE_P(kinds, tunnel_failure, ::testing::ValuesIn(failure_cases()),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- what fails before anything goes on the wire

TEST(proxy_layer_setup, refuses_what_the_protocols_cannot_carry) {
  struct row {
    const char* name;
    proxy_kind kind;
    std::string target, user;
    std::uint16_t port;
  };
  // 256 is one more than the one-byte SOCKS length can hold. A space in the target would split the
  // HTTP request line into too many fields.
  const row rows[] = {
      {"http target with a space", proxy_kind::http, "a b", "", 80},
      {"http port 0", proxy_kind::http, "host", "", 0},
      {"socks name over 255 bytes", proxy_kind::socks5, std::string(256, 'h'), "", 80},
      {"socks user over 255 bytes", proxy_kind::socks5, "host", std::string(256, 'u'), 80},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    recorder s;
    ASSERT_TRUE(s.create());
    // The layer itself is accepted, even with the long user name; the limits are checked in
    // connect(). Nothing has to listen on port 1080, because the call fails before it gets that
    // far.
    ASSERT_TRUE(s.set_proxy_layer(layer(r.kind, 1080, r.user, "p")));
    // WSAEINVAL instead of WSAEWOULDBLOCK means that the call itself failed, so there is no
    // notification to wait for.
    EXPECT_FALSE(s.connect(r.target, r.port));
    EXPECT_EQ(::WSAGetLastError(), WSAEINVAL);
    EXPECT_FALSE(s.failure_reason().empty());
  }
}

TEST(proxy_layer_setup, cannot_be_placed_once_connecting) {
  std::uint16_t port = 0;
  unique_socket listener = blocking_listener(port);
  recorder s;
  ASSERT_TRUE(s.create());
  s.connect("127.0.0.1", port);
  const bool placed = s.set_proxy_layer(layer(proxy_kind::http, port));
  // Saved at once, because any later call on this thread may change the last error before it is
  // compared.
  const int error = ::WSAGetLastError();
  EXPECT_FALSE(placed);
  EXPECT_EQ(error, WSAEISCONN);
}

TEST(proxy_layer_setup, unreachable_proxy_fails_with_the_connect_error) {
  recorder s;
  // connect_through expects the call to start normally, so even an unreachable proxy is reported
  // through the notification, with the error of the connection to the proxy.
  connect_through(s, layer(proxy_kind::socks5, closed_port()));
  EXPECT_EQ(*s.connect_error, WSAECONNREFUSED);
  EXPECT_NE(s.failure_reason().find("proxy"), std::string::npos) << s.failure_reason();
  pump_until([] { return false; }, 200);
  EXPECT_EQ(s.events.size(), 1u);
}

// Destroyed while the proxy has not answered: no crash, the connection goes away, and a
// message already queued for the dead object is harmless.
TEST(proxy_layer_setup, destroyed_mid_negotiation) {
  // The script has no answer, so the negotiation stays stuck after the greeting.
  fake_proxy proxy({expect({5, 1, 0})});
  {
    recorder s;
    ASSERT_TRUE(s.create());
    ASSERT_TRUE(s.set_proxy_layer(layer(proxy_kind::socks5, proxy.port())));
    s.connect("target.example", 443);
    // Once the proxy has read the greeting, the recorder is certain to be in mid-negotiation when
    // the block ends and destroys it.
    ASSERT_TRUE(pump_until([&] { return proxy.finished(); }));
  }
  EXPECT_EQ(proxy.mismatch(), "");
  // Besides waiting for the proxy to see the close, this pump dispatches what is still queued for
  // the destroyed recorder.
  EXPECT_TRUE(pump_until([&] { return proxy.peer_closed(); }));
}

// ---- direct connections (no layer)

TEST(direct, connects_exchanges_and_hears_the_close) {
  fake_proxy peer({expect(b("hello")), reply(b("world")), closes()});
  recorder s;
  ASSERT_TRUE(s.create());
  EXPECT_FALSE(s.connect("127.0.0.1", peer.port()));
  ASSERT_EQ(::WSAGetLastError(), WSAEWOULDBLOCK);
  ASSERT_TRUE(pump_until([&] { return s.connect_error.has_value(); }));
  ASSERT_EQ(*s.connect_error, 0);
  EXPECT_TRUE(s.connected());
  EXPECT_EQ(s.send("hello", 5), 5);
  // The peer closes after its answer, so once the close is recorded "world" must be complete.
  ASSERT_TRUE(pump_until([&] { return s.got('x'); }));
  EXPECT_EQ(s.received, "world");
  EXPECT_EQ(peer.mismatch(), "");
  EXPECT_EQ(s.count('c'), 1);
}

TEST(direct, by_host_name) {
  fake_proxy peer({expect(b("x"))});
  recorder s;
  ASSERT_TRUE(s.create());
  s.connect("localhost", peer.port());
  ASSERT_TRUE(pump_until([&] { return s.connect_error.has_value(); }));
  EXPECT_EQ(*s.connect_error, 0);
}

TEST(direct, closed_port_is_refused) {
  recorder s;
  ASSERT_TRUE(s.create());
  EXPECT_FALSE(s.connect("127.0.0.1", closed_port()));
  ASSERT_EQ(::WSAGetLastError(), WSAEWOULDBLOCK);
  ASSERT_TRUE(pump_until([&] { return s.connect_error.has_value(); }));
  EXPECT_EQ(*s.connect_error, WSAECONNREFUSED);
  EXPECT_FALSE(s.connected());
}

TEST(direct, chosen_notifications_only) {
  fake_proxy peer({closes()});
  recorder s;
  // FD_READ and FD_WRITE are left out, so on_receive and on_send must stay silent although the
  // connection stands.
  ASSERT_TRUE(s.create(FD_CONNECT | FD_CLOSE));
  s.connect("127.0.0.1", peer.port());
  ASSERT_TRUE(pump_until([&] { return s.got('x'); }));
  EXPECT_FALSE(s.got('r'));
  EXPECT_FALSE(s.got('w'));
}

TEST(direct, hand_over_without_layer_keeps_unread_bytes_in_the_socket) {
  fake_proxy peer({reply(b("first")), echoes()});
  recorder s;
  // With FD_CONNECT alone no read notification can take "first" out of the socket before the
  // hand-over.
  ASSERT_TRUE(s.create(FD_CONNECT));
  s.connect("127.0.0.1", peer.port());
  ASSERT_TRUE(pump_until([&] { return s.connect_error.has_value(); }));
  ASSERT_EQ(*s.connect_error, 0);
  handed_over_socket h = s.hand_over();
  ASSERT_TRUE(h.socket);
  // Without a layer the kit has no proxy answer to read, so it holds no bytes back and they are
  // all still in the socket.
  EXPECT_TRUE(h.received.empty());
  char buf[5];
  int got = 0;
  while (got < 5) {
    // Relies on hand_over() making the socket blocking again. The length 5 - got keeps a split
    // arrival inside the buffer and leaves later bytes unread.
    int n = ::recv(h.socket.get(), buf + got, 5 - got, 0);  // blocking
    ASSERT_GT(n, 0);
    got += n;
  }
  EXPECT_EQ(std::string(buf, 5), "first");
}

TEST(server_side, accept_notification_and_accepted_socket) {
  recorder server;
  ASSERT_TRUE(server.create());
  // Port 0 lets the system choose a free port; local_port() then tells the client where to
  // connect.
  ASSERT_TRUE(server.listen("127.0.0.1", 0));
  ASSERT_NE(server.local_port(), 0);
  recorder client, accepted;
  ASSERT_TRUE(client.create());
  client.connect("127.0.0.1", server.local_port());
  // Both ends are on this thread, and either notification may come first, so the wait covers both.
  ASSERT_TRUE(pump_until([&] { return server.got('a') && client.connect_error.has_value(); }));
  EXPECT_EQ(*client.connect_error, 0);
  // accepted had no create() call; accept() gives it the new socket, and from then on it gets
  // notifications of its own.
  ASSERT_TRUE(server.accept(accepted));
  EXPECT_EQ(client.send("abc", 3), 3);
  ASSERT_TRUE(pump_until([&] { return accepted.received == "abc"; }));
  client.close();
  EXPECT_TRUE(pump_until([&] { return accepted.got('x'); }));
  EXPECT_FALSE(client.got('x'));  // closed by its owner: no notification
}

TEST(server_side, out_of_band_notification) {
  recorder server;
  ASSERT_TRUE(server.create());
  ASSERT_TRUE(server.listen("127.0.0.1", 0));
  recorder client, accepted;
  ASSERT_TRUE(client.create());
  client.connect("127.0.0.1", server.local_port());
  ASSERT_TRUE(pump_until([&] { return server.got('a') && client.connect_error.has_value(); }));
  ASSERT_TRUE(server.accept(accepted));
  // Sent with plain Winsock on the kit's handle, because the byte needs the MSG_OOB flag.
  ASSERT_EQ(::send(client.handle(), "!", 1, MSG_OOB), 1);
  EXPECT_TRUE(pump_until([&] { return accepted.got('o'); }));
}

}  // namespace
