// The proxied connection against a strict fake proxy on 127.0.0.1 (its own thread, blocking
// Winsock, a script of exact bytes): which proxy and credentials the stored setting gives,
// the outcome through the event (a waiting thread takes the socket) and through WM_USER+81
// to an owner window, the failures, and a pending attempt replaced by a new request. The
// kit's notifications run on this thread's message loop, pumped with a bounded wait.
#include "proxy_test_env.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <thread>

#include "features/proxy/proxied_connection.h"

#include "../support/fake_proxy.h"

using namespace znclient::proxy;
using namespace proxytest;
using namespace zntest;

namespace {

const std::wstring kServer = L"server.example";
constexpr std::uint16_t kServerPort = 36988;

bytes socks_connect() {
  bytes r{5, 1, 0, 3, 14};
  const std::string host = "server.example";
  r.insert(r.end(), host.begin(), host.end());
  r.push_back(kServerPort >> 8);
  r.push_back(kServerPort & 0xff);
  return r;
}
const std::string kHttpRequest = "CONNECT server.example:36988 HTTP/1.1\r\nHost: server.example:36988\r\n";

// An owner window of this thread; the pump records WM_USER+81 posted to it.
struct owner_window {
  znwin::unique_hwnd hwnd{::CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr)};
  std::vector<WPARAM> outcomes;
};

// Runs this thread's messages until pred() holds, recording WM_USER+81 posted to `owner`.
bool pump_until(const std::function<bool()>& pred, owner_window* owner = nullptr, DWORD ms = kWaitMs) {
  return zntest::pump_until(pred, ms, [owner](const MSG& m) {
    if (owner && m.hwnd == owner->hwnd.get() && m.message == WM_PROXY_CONNECTED) owner->outcomes.push_back(m.wParam);
  });
}

// The connection code's thread: waits on the outcome and takes the socket.
class waiter {
 public:
  waiter(std::shared_ptr<proxied_outcome> o, DWORD ms, HANDLE cancel = nullptr) : o_(std::move(o)) {
    thread_ = std::thread([this, ms, cancel] {
      const ULONGLONG start = ::GetTickCount64();
      taken = wait_for_proxied_socket(*o_, ms, cancel);
      waited_ms = ::GetTickCount64() - start;
      done = true;
    });
  }
  ~waiter() { thread_.join(); }
  std::atomic<bool> done{false};
  znwin::handed_over_socket taken;
  ULONGLONG waited_ms = 0;

 private:
  std::shared_ptr<proxied_outcome> o_;
  std::thread thread_;
};

std::string blocking_echo(SOCKET s, const std::string& text) {
  if (::send(s, text.data(), static_cast<int>(text.size()), 0) != static_cast<int>(text.size())) return "<send failed>";
  std::string got;
  DWORD timeout = kWaitMs;
  ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout);
  while (got.size() < text.size()) {
    char buf[256];
    int n = ::recv(s, buf, sizeof buf, 0);
    if (n <= 0) return got + "<closed>";
    got.append(buf, static_cast<std::size_t>(n));
  }
  return got;
}

class ProxiedConnection : public proxy_env {
 protected:
  // A stored SOCKS or HTTP setting pointing at `port`.
  void store(int type, std::uint16_t port, const std::wstring& user = L"", const std::wstring& password = L"") {
    ASSERT_EQ(store_proxy_setting(ini_, {type, L"127.0.0.1", std::to_wstring(port), 0, user, password}),
              store_result::none);
  }
  void system(const std::wstring& server) {
    ASSERT_EQ(store_proxy_setting(ini_, {kSystemProxy, L"", L"", 0, L"", L""}), store_result::none);
    set_reg_string(kInternetSettingsKey, L"ProxyServer", server);
    set_reg_dword(kInternetSettingsKey, L"ProxyEnable", 1);
  }
  proxied_connection_slot slot_;
};

// ---- tunnels that stand: the setting decides kind and credentials

struct success_case {
  const char* name;
  int type;  // 3: the system proxy below, with a user stored that it must not use
  std::wstring user, password;
  std::wstring system_text;  // "%d" for the fake's port
  std::vector<step> script;
};
void PrintTo(const success_case& c, std::ostream* os) { *os << c.name; }

std::vector<success_case> success_cases() {
  return {
      {"socks_without_user_no_auth", 1, L"", L"",
       L"",
       {expect({5, 1, 0}), reply({5, 0}), expect(socks_connect()), reply(kSocksOk), echoes()}},
      {"socks_user_password", 1, L"alice", L"s3cret",
       L"",
       {expect({5, 2, 0, 2}), reply({5, 2}), expect(cat({1, 5}, cat(b("alice"), cat({6}, b("s3cret"))))),
        reply({1, 0}), expect(socks_connect()), reply(kSocksOk), echoes()}},
      {"http_no_auth", 2, L"", L"", L"",
       {expect(b(kHttpRequest + "\r\n")), reply(b("HTTP/1.1 200 Connection established\r\n\r\n")), echoes()}},
      {"http_basic", 2, L"alice", L"s3cret", L"",
       {expect(b(kHttpRequest + "Proxy-Authorization: Basic YWxpY2U6czNjcmV0\r\n\r\n")),
        reply(b("HTTP/1.1 200 OK\r\n\r\n")), echoes()}},
      {"system_http_entry_without_auth", 3, L"alice", L"s3cret", L"ftp=127.0.0.1:1;http=127.0.0.1:%d;socks=127.0.0.1:2",
       {expect(b(kHttpRequest + "\r\n")), reply(b("HTTP/1.1 200 OK\r\n\r\n")), echoes()}},
      {"system_socks_only", 3, L"alice", L"s3cret", L"socks=127.0.0.1:%d",
       {expect({5, 1, 0}), reply({5, 0}), expect(socks_connect()), reply(kSocksOk), echoes()}},
      {"system_bare_host_port_is_http", 3, L"alice", L"s3cret", L"127.0.0.1:%d",
       {expect(b(kHttpRequest + "\r\n")), reply(b("HTTP/1.1 200 OK\r\n\r\n")), echoes()}},
  };
}

std::wstring with_port(std::wstring text, std::uint16_t port) {
  const auto at = text.find(L"%d");
  if (at != std::wstring::npos) text.replace(at, 2, std::to_wstring(port));
  return text;
}

class ProxiedSuccess : public ProxiedConnection, public ::testing::WithParamInterface<success_case> {
 protected:
  void prepare(fake_proxy& proxy) {
    const success_case& c = GetParam();
    if (c.type == 3) {
      // stored credentials that only types 1 and 2 may use
      ASSERT_EQ(store_proxy_setting(ini_, {1, L"127.0.0.1", L"1", 0, c.user, c.password}), store_result::none);
      system(with_port(c.system_text, proxy.port()));
    } else {
      store(c.type, proxy.port(), c.user, c.password);
    }
  }
};

TEST_P(ProxiedSuccess, through_the_event_the_waiting_thread_takes_the_socket) {
  fake_proxy proxy(GetParam().script);
  prepare(proxy);
  set_ini(L"Delay", L"12000");
  proxied_connection& c = slot_.open(nullptr, ini_, kServer, kServerPort);
  ASSERT_NE(c.event(), nullptr);
  EXPECT_EQ(c.wait_ms(), 12000u);
  waiter w(c.shared(), c.wait_ms());
  ASSERT_TRUE(pump_until([&] { return w.done.load(); }));
  EXPECT_EQ(proxy.mismatch(), "");
  EXPECT_EQ(c.outcome(), 1);
  ASSERT_TRUE(w.taken.socket);
  EXPECT_EQ(blocking_echo(w.taken.socket.get(), "hello server"), "hello server");
}

TEST_P(ProxiedSuccess, through_the_owner_window) {
  fake_proxy proxy(GetParam().script);
  prepare(proxy);
  owner_window owner;
  ASSERT_TRUE(owner.hwnd);
  proxied_connection& c = slot_.open(owner.hwnd.get(), ini_, kServer, kServerPort);
  EXPECT_EQ(c.event(), nullptr);
  ASSERT_TRUE(pump_until([&] { return !owner.outcomes.empty(); }, &owner));
  EXPECT_EQ(proxy.mismatch(), "");
  EXPECT_EQ(owner.outcomes, std::vector<WPARAM>{1});
  EXPECT_EQ(c.outcome(), 1);
  EXPECT_TRUE(c.connected());
  slot_.reset();  // the kit's socket closes: the fake's echo ends
}

INSTANTIATE_TEST_SUITE_P(settings, ProxiedSuccess, ::testing::ValuesIn(success_cases()),
                         [](const auto& i) { return std::string(i.param.name); });

// ---- failures: outcome 0, told at once, no socket

struct failure_case {
  const char* name;
  std::function<void(ProxiedConnection&, std::uint16_t proxy_port)> setup;
  std::vector<step> script;
};
void PrintTo(const failure_case& c, std::ostream* os) { *os << c.name; }

class ProxiedFailure : public ProxiedConnection, public ::testing::WithParamInterface<failure_case> {
 public:
  using ProxiedConnection::store;
  using ProxiedConnection::system;
  using proxy_env::set_ini;
};

std::vector<failure_case> failure_cases() {
  return {
      {"socks_auth_refused",
       [](ProxiedConnection& t, std::uint16_t p) { static_cast<ProxiedFailure&>(t).store(1, p, L"alice", L"wrong"); },
       {expect({5, 2, 0, 2}), reply({5, 2}), expect(cat({1, 5}, cat(b("alice"), cat({5}, b("wrong"))))),
        reply({1, 1})}},
      {"socks_no_acceptable_method",
       [](ProxiedConnection& t, std::uint16_t p) { static_cast<ProxiedFailure&>(t).store(1, p); },
       {expect({5, 1, 0}), reply({5, 0xff})}},
      {"http_407", [](ProxiedConnection& t, std::uint16_t p) { static_cast<ProxiedFailure&>(t).store(2, p); },
       {expect(b(kHttpRequest + "\r\n")), reply(b("HTTP/1.1 407 Proxy Authentication Required\r\n\r\n"))}},
      {"closed_proxy_port",
       [](ProxiedConnection& t, std::uint16_t) { static_cast<ProxiedFailure&>(t).store(1, closed_port()); }, {}},
      {"system_other_protocols_only",
       [](ProxiedConnection& t, std::uint16_t p) {
         static_cast<ProxiedFailure&>(t).system(L"ftp=127.0.0.1:" + std::to_wstring(p));
       },
       {}},
      {"stored_port_unusable",
       [](ProxiedConnection& t, std::uint16_t p) {
         auto& f = static_cast<ProxiedFailure&>(t);
         f.store(1, p);
         f.set_ini(L"Port", L"0");
       },
       {}},
  };
}

TEST_P(ProxiedFailure, through_the_event) {
  fake_proxy proxy(GetParam().script);
  GetParam().setup(*this, proxy.port());
  proxied_connection& c = slot_.open(nullptr, ini_, kServer, kServerPort);
  waiter w(c.shared(), 20000);
  ASSERT_TRUE(pump_until([&] { return w.done.load(); }));
  EXPECT_EQ(proxy.mismatch(), "");
  EXPECT_LT(w.waited_ms, 10000u) << "the event was not set";
  EXPECT_EQ(c.outcome(), 0);
  EXPECT_FALSE(w.taken.socket);
  EXPECT_FALSE(c.connected());
  if (std::string(GetParam().name) == "system_other_protocols_only") {
    EXPECT_NE(log_text().find("OnConnStatByStp|the stproxy is not http or socks"), std::string::npos);
  }
}

TEST_P(ProxiedFailure, through_the_owner_window) {
  fake_proxy proxy(GetParam().script);
  GetParam().setup(*this, proxy.port());
  owner_window owner;
  proxied_connection& c = slot_.open(owner.hwnd.get(), ini_, kServer, kServerPort);
  ASSERT_TRUE(pump_until([&] { return !owner.outcomes.empty(); }, &owner));
  pump_until([] { return false; }, &owner, 200);  // nothing more follows
  EXPECT_EQ(owner.outcomes, std::vector<WPARAM>{0});
  EXPECT_EQ(c.outcome(), 0);
  EXPECT_EQ(proxy.mismatch(), "");
}

INSTANTIATE_TEST_SUITE_P(table, ProxiedFailure, ::testing::ValuesIn(failure_cases()),
                         [](const auto& i) { return std::string(i.param.name); });

// A setting stored before the dialog refused it: a SOCKS 5 user name with an empty password is
// a failure told at once, and the proxy never sees a connection.
TEST_F(ProxiedConnection, socks_user_without_password_fails_without_connecting) {
  fake_proxy proxy({});
  set_ini(L"Type", L"1");
  set_ini(L"Addr", L"127.0.0.1");
  set_ini(L"Port", std::to_wstring(proxy.port()));
  set_reg_string(kUserKey, L"ProxyUser", L"alice");
  set_reg_string(kUserKey, L"ProxyPwd", L"");
  proxied_connection& c = slot_.open(nullptr, ini_, kServer, kServerPort);
  waiter w(c.shared(), 20000);
  ASSERT_TRUE(pump_until([&] { return w.done.load(); }));
  EXPECT_LT(w.waited_ms, 10000u) << "the event was not set";
  EXPECT_EQ(c.outcome(), 0);
  EXPECT_FALSE(w.taken.socket);
  pump_until([] { return false; }, nullptr, 300);
  EXPECT_FALSE(proxy.finished()) << "the proxy was connected to";
  EXPECT_NE(log_text().find("proxied_connection::start|the SOCKS 5 proxy user has no password"), std::string::npos);
}

// ---- one object at a time

// A proxy that never answers holds the first attempt; the next request closes it, wakes its
// waiter with outcome 0 and connects on its own.
TEST_F(ProxiedConnection, a_new_request_replaces_the_pending_one) {
  fake_proxy silent({expect({5, 1, 0})});
  store(1, silent.port());
  proxied_connection& first = slot_.open(nullptr, ini_, kServer, kServerPort);
  std::shared_ptr<proxied_outcome> first_outcome = first.shared();
  waiter first_waiter(first_outcome, 20000);
  // let the greeting reach the silent proxy
  pump_until([] { return false; }, nullptr, 300);

  fake_proxy answering({expect({5, 1, 0}), reply({5, 0}), expect(socks_connect()), reply(kSocksOk), echoes()});
  store(1, answering.port());
  proxied_connection& second = slot_.open(nullptr, ini_, kServer, kServerPort);
  waiter second_waiter(second.shared(), 12000);
  ASSERT_TRUE(pump_until([&] { return first_waiter.done.load() && second_waiter.done.load(); }));

  EXPECT_LT(first_waiter.waited_ms, 10000u);
  EXPECT_EQ(first_outcome->connected.load(), 0);
  EXPECT_FALSE(first_waiter.taken.socket);
  EXPECT_TRUE(pump_until([&] { return silent.peer_closed(); }));
  EXPECT_EQ(silent.mismatch(), "");

  EXPECT_EQ(slot_.current(), &second);
  EXPECT_EQ(second.outcome(), 1);
  ASSERT_TRUE(second_waiter.taken.socket);
  EXPECT_EQ(blocking_echo(second_waiter.taken.socket.get(), "second"), "second");
  EXPECT_EQ(answering.mismatch(), "");
}

// The connection code gives up after its wait when the proxy never answers.
TEST_F(ProxiedConnection, no_answer_within_the_wait_is_a_failure) {
  fake_proxy silent({expect({5, 1, 0})});
  store(1, silent.port());
  set_ini(L"Delay", L"400");
  proxied_connection& c = slot_.open(nullptr, ini_, kServer, kServerPort);
  ASSERT_EQ(c.wait_ms(), 400u);
  waiter w(c.shared(), c.wait_ms());
  ASSERT_TRUE(pump_until([&] { return w.done.load(); }));
  EXPECT_GE(w.waited_ms, 350u);
  EXPECT_FALSE(w.taken.socket);
  EXPECT_EQ(c.outcome(), 0);
  slot_.reset();
}

// The connection stopping ends the wait at once, the proxy still silent.
TEST_F(ProxiedConnection, cancel_ends_the_wait_before_the_proxy_answers) {
  fake_proxy silent({expect({5, 1, 0})});
  store(1, silent.port());
  znwin::unique_handle cancel(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
  proxied_connection& c = slot_.open(nullptr, ini_, kServer, kServerPort);
  waiter w(c.shared(), 600000, cancel.get());
  ::SetEvent(cancel.get());
  ASSERT_TRUE(pump_until([&] { return w.done.load(); }));
  EXPECT_FALSE(w.taken.socket);
  slot_.reset();
}

}  // namespace
