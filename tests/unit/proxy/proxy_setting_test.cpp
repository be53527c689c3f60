// The system proxy text ("ProxyServer"), the settings dialog's checks and which "Type" goes through a proxy.
#include <gtest/gtest.h>

#include <string>

#include "proxy/proxy_setting.h"

using namespace zncore::proxy;

namespace {

TEST(SystemProxy, ReadsTheEntryTheClientCanUse) {
  const struct {
    std::string_view text;
    system_proxy_error error;
    proxy_kind kind;
    std::string_view host;
    std::uint16_t port;
  } cases[] = {
      // http= wins wherever it stands, and only its own entry is read.
      {"http=web.corp:8080;https=sec.corp:8443;socks=sock.corp:1080", system_proxy_error::none, proxy_kind::http,
       "web.corp", 8080},
      {"socks=sock.corp:1080;https=sec.corp:8443;http=web.corp:3128", system_proxy_error::none, proxy_kind::http,
       "web.corp", 3128},
      {"http=web.corp:80", system_proxy_error::none, proxy_kind::http, "web.corp", 80},
      // "https=" is not "http=".
      {"https=sec.corp:8443;socks=sock.corp:1080", system_proxy_error::none, proxy_kind::socks5, "sock.corp", 1080},
      {"socks=10.0.0.9:1080", system_proxy_error::none, proxy_kind::socks5, "10.0.0.9", 1080},
      {"ftp=f.corp:21;socks=sock.corp:1080;gopher=g:70", system_proxy_error::none, proxy_kind::socks5, "sock.corp",
       1080},
      {"https=sec.corp:8443;ftp=f.corp:21", system_proxy_error::not_http_or_socks, proxy_kind::http, "", 0},
      {"=", system_proxy_error::not_http_or_socks, proxy_kind::http, "", 0},
      // A bare host and port is an HTTP proxy for everything.
      {"proxy.corp:3128", system_proxy_error::none, proxy_kind::http, "proxy.corp", 3128},
      {"192.168.1.1:65535", system_proxy_error::none, proxy_kind::http, "192.168.1.1", 65535},
      {"proxy.corp:1", system_proxy_error::none, proxy_kind::http, "proxy.corp", 1},
      {"[fe80::1]:8080", system_proxy_error::none, proxy_kind::http, "fe80::1", 8080},
      {"http=[::1]:3128;https=x:1", system_proxy_error::none, proxy_kind::http, "::1", 3128},
      {" http=web.corp : 8080 ;https=x:1", system_proxy_error::none, proxy_kind::http, "web.corp", 8080},
      // Unusable host or port.
      {"proxy.corp:0", system_proxy_error::bad_port, proxy_kind::http, "", 0},
      {"proxy.corp:65536", system_proxy_error::bad_port, proxy_kind::http, "", 0},
      {"proxy.corp:99999999999999999999", system_proxy_error::bad_port, proxy_kind::http, "", 0},
      {"proxy.corp:", system_proxy_error::bad_port, proxy_kind::http, "", 0},
      {"proxy.corp:80a", system_proxy_error::bad_port, proxy_kind::http, "", 0},
      {"proxy.corp:-80", system_proxy_error::bad_port, proxy_kind::http, "", 0},
      {"proxy.corp:+80", system_proxy_error::bad_port, proxy_kind::http, "", 0},
      {"http=web.corp:8080:1", system_proxy_error::bad_port, proxy_kind::http, "", 0},
      {"socks=sock.corp:0x438", system_proxy_error::bad_port, proxy_kind::http, "", 0},
      {"http=web.corp;socks=sock.corp:1080", system_proxy_error::no_host, proxy_kind::http, "", 0},
      {"http=:8080", system_proxy_error::no_host, proxy_kind::http, "", 0},
      {"http=", system_proxy_error::no_host, proxy_kind::http, "", 0},
      {"proxy.corp", system_proxy_error::no_host, proxy_kind::http, "", 0},
      {"", system_proxy_error::no_host, proxy_kind::http, "", 0},
      {"[::1]8080", system_proxy_error::no_host, proxy_kind::http, "", 0},
      {"[]:8080", system_proxy_error::no_host, proxy_kind::http, "", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    const system_proxy r = read_system_proxy(c.text);
    EXPECT_EQ(r.error, c.error);
    if (c.error != system_proxy_error::none) continue;
    EXPECT_EQ(r.endpoint.kind, c.kind);
    EXPECT_EQ(r.endpoint.host, c.host);
    EXPECT_EQ(r.endpoint.port, c.port);
  }
}

TEST(ProxySetting, DialogCheckOrderAndBounds) {
  const struct {
    std::string_view address;
    std::string_view port;
    setting_error error;
  } cases[] = {
      {"proxy.corp", "8080", setting_error::none},
      {"  proxy.corp  ", " 1 ", setting_error::none},
      {"p", "65535", setting_error::none},
      {"p", "00080", setting_error::none},
      // Address first, then port: each fault has its own message.
      {"", "0", setting_error::empty_address},
      {"", "8080", setting_error::empty_address},
      {"   ", "0", setting_error::blank_address},
      {" \t ", "8080", setting_error::blank_address},
      {"p", "0", setting_error::bad_port},
      {"p", "65536", setting_error::bad_port},
      {"p", "", setting_error::bad_port},
      {"p", "   ", setting_error::bad_port},
      {"p", "-1", setting_error::bad_port},
      {"p", "80x", setting_error::bad_port},
      {"p", "8 0", setting_error::bad_port},
      {"p", "4294967377", setting_error::bad_port},  // 2^32 + 81: must not wrap to 81
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_proxy_setting(c.address, c.port), c.error)
        << "address '" << c.address << "' port '" << c.port << "'";
  }
  EXPECT_EQ(trim_spaces("  proxy.corp \t"), "proxy.corp");
}

TEST(ProxySetting, Socks5UserNeedsAPassword) {
  const struct {
    proxy_kind kind;
    std::string_view user, password;
    setting_error error;
  } cases[] = {
      {proxy_kind::socks5, "alice", "", setting_error::socks5_password_missing},
      {proxy_kind::socks5, "alice", "s", setting_error::none},
      {proxy_kind::socks5, "", "", setting_error::none},        // no authentication offered
      {proxy_kind::socks5, "", "stale", setting_error::none},   // the password is not sent
      {proxy_kind::http, "alice", "", setting_error::none},     // Basic carries "alice:"
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_proxy_credentials(c.kind, c.user, c.password), c.error)
        << (c.kind == proxy_kind::socks5 ? "socks5" : "http") << " user '" << c.user << "' password '" << c.password
        << "'";
  }
}

TEST(ProxySetting, OnlyKnownTypesGoThroughAProxy) {
  const struct {
    int type;
    bool system_enabled;
    bool proxied;
  } cases[] = {
      {0, false, false}, {0, true, false},   {1, false, true},  {2, false, true},  {3, true, true},
      {3, false, false}, {4, true, false},   {-1, true, false}, {99, true, false}, {-2147483647 - 1, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(setting_uses_proxy(c.type, c.system_enabled), c.proxied)
        << "type " << c.type << " system proxy " << (c.system_enabled ? "on" : "off");
  }
}

}  // namespace
