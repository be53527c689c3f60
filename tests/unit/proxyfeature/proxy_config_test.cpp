// The proxy setting through a temporary Config.ini and the current user's registry: what is
// stored for each type, what the check refuses (and that nothing is stored then), the
// password's stored form, the system proxy read from the Internet settings, and when the
// connection code must go through a proxy.
#include "proxy_test_env.h"

#include "features/secrets/secret_store.h"

#include "ZNPublic.h"

using namespace znclient::proxy;
using namespace proxytest;
using zncore::proxy::proxy_kind;
using zncore::proxy::system_proxy_error;

namespace {

class ProxyConfig : public proxy_env {};

// The user and password come from the current user's registry, not from ini_, so both values are
// removed first. The other defaults rest on ini_ holding no proxy keys when the test starts. A
// missing delay loads as 20000 ms, not 0.
TEST_F(ProxyConfig, defaults_when_nothing_is_stored) {
  delete_reg_value(kUserKey, L"ProxyUser");
  delete_reg_value(kUserKey, L"ProxyPwd");
  const proxy_setting s = load_proxy_setting(ini_);
  EXPECT_EQ(s.type, 0);
  EXPECT_EQ(s.address, L"");
  EXPECT_EQ(s.port, L"");
  EXPECT_EQ(s.delay_ms, 20000);
  EXPECT_EQ(s.user, L"");
  EXPECT_EQ(s.password, L"");
}

struct round_trip_case {
  const char* name;
  int type;
  std::wstring address, port, user, password;
  std::wstring stored_address;
};
// GoogleTest finds this overload by argument type and prints the case name in failure messages
// instead of the struct's raw bytes.
void PrintTo(const round_trip_case& c, std::ostream* os) { *os << c.name; }

class StoreRoundTrip : public proxy_env, public ::testing::WithParamInterface<round_trip_case> {};

// The delay is written to ini_ before the store, and the setting handed over carries 0 in its
// place. Loading 7500 afterwards shows that the store leaves the key alone instead of writing the
// 0 over it.
TEST_P(StoreRoundTrip, loads_what_was_stored) {
  const round_trip_case& c = GetParam();
  set_ini(L"Delay", L"7500");
  ASSERT_EQ(store_proxy_setting(ini_, {c.type, c.address, c.port, 0, c.user, c.password}), store_result::none);
  const proxy_setting s = load_proxy_setting(ini_);
  EXPECT_EQ(s.type, c.type);
  EXPECT_EQ(s.address, c.stored_address);
  EXPECT_EQ(s.port, c.port);
  EXPECT_EQ(s.user, c.user);
  EXPECT_EQ(s.password, c.password);
  EXPECT_EQ(s.delay_ms, 7500);
  EXPECT_EQ(ini_value(L"Delay"), L"7500");  // never written by the store
}

INSTANTIATE_TEST_SUITE_P(
    types, StoreRoundTrip,
    ::testing::Values(round_trip_case{"socks", 1, L"proxy.example", L"1080", L"alice", L"s3cret", L"proxy.example"},
                      round_trip_case{"http_trimmed", 2, L"  10.0.0.8 \t", L"08080", L"", L"", L"10.0.0.8"},
                      round_trip_case{"http_user_no_password", 2, L"p", L"65535", L"bob", L"", L"p"}),
    [](const auto& i) { return std::string(i.param.name); });

// Types 0 and 3 change "Type" only: the address, port and credentials stay for later.
TEST_F(ProxyConfig, types_0_and_3_write_the_type_only) {
  // A full SOCKS setting goes in first, so that the loop has an address, port and credentials that
  // a wrong write would visibly change.
  ASSERT_EQ(store_proxy_setting(ini_, {1, L"kept.example", L"1080", 0, L"alice", L"s3cret"}), store_result::none);
  for (int type : {0, 3}) {
    SCOPED_TRACE(type);
    // The empty address and port 99999 would be refused for type 1 or 2. Getting none here shows
    // that types 0 and 3 skip those checks as well as the writes. The stored type goes from 1 to 0
    // to 3, so each pass sees a real change.
    ASSERT_EQ(store_proxy_setting(ini_, {type, L"", L"99999", 0, L"other", L"other"}), store_result::none);
    const proxy_setting s = load_proxy_setting(ini_);
    EXPECT_EQ(s.type, type);
    EXPECT_EQ(s.address, L"kept.example");
    EXPECT_EQ(s.port, L"1080");
    EXPECT_EQ(s.user, L"alice");
    EXPECT_EQ(s.password, L"s3cret");
  }
}

struct check_case {
  const char* name;
  std::wstring address, port;
  store_result expected;
};
void PrintTo(const check_case& c, std::ostream* os) { *os << c.name; }

class StoreCheck : public proxy_env, public ::testing::WithParamInterface<check_case> {};

// Both proxy types run against a stored HTTP setting. In a refused row nothing changes, so the
// second pass starts from the same "before.example" values as the first. In an accepted row the
// second pass overwrites what the first one stored, and the type read back tells the two apart.
TEST_P(StoreCheck, refuses_and_stores_nothing_or_stores) {
  const check_case& c = GetParam();
  ASSERT_EQ(store_proxy_setting(ini_, {2, L"before.example", L"3128", 0, L"old", L"oldpw"}), store_result::none);
  for (int type : {1, 2}) {
    SCOPED_TRACE(type);
    EXPECT_EQ(store_proxy_setting(ini_, {type, c.address, c.port, 0, L"new", L"newpw"}), c.expected);
    const proxy_setting s = load_proxy_setting(ini_);
    if (c.expected == store_result::none) {
      EXPECT_EQ(s.type, type);
      EXPECT_EQ(s.user, L"new");
    } else {
      // After a refused type 1 the stored type must still be 2, which catches a store that writes
      // the type before it checks the rest. For type 2 the type proves nothing, and the address,
      // port and credentials carry the test.
      EXPECT_EQ(s.type, 2);
      EXPECT_EQ(s.address, L"before.example");
      EXPECT_EQ(s.port, L"3128");
      EXPECT_EQ(s.user, L"old");
      EXPECT_EQ(s.password, L"oldpw");
    }
  }
}

// An empty address and one of spaces alone give different results, so the caller can tell them
// apart. The row with both fields bad expects empty_address, which fixes the order: address before
// port. The port rows sit on both sides of the limits: 0 and 65536 are refused, 1 and 65535
// accepted.
INSTANTIATE_TEST_SUITE_P(
    table, StoreCheck,
    ::testing::Values(check_case{"empty_address", L"", L"8080", store_result::empty_address},
                      check_case{"spaces_only", L"   ", L"8080", store_result::blank_address},
                      check_case{"empty_address_and_bad_port", L"", L"0", store_result::empty_address},
                      check_case{"port_0", L"p", L"0", store_result::bad_port},
                      check_case{"port_65536", L"p", L"65536", store_result::bad_port},
                      check_case{"port_abc", L"p", L"abc", store_result::bad_port},
                      check_case{"port_empty", L"p", L"", store_result::bad_port},
                      check_case{"port_negative", L"p", L"-1", store_result::bad_port},
                      check_case{"valid_1", L"p", L"1", store_result::none},
                      check_case{"valid_65535", L"p", L"65535", store_result::none}),
    [](const auto& i) { return std::string(i.param.name); });

// A SOCKS 5 user name goes on the wire only with a password of at least one byte; HTTP's
// Basic form takes an empty one.
TEST_F(ProxyConfig, socks_user_without_password_is_refused_and_nothing_stored) {
  ASSERT_EQ(store_proxy_setting(ini_, {2, L"before.example", L"3128", 0, L"old", L"oldpw"}), store_result::none);
  EXPECT_EQ(store_proxy_setting(ini_, {1, L"socks.example", L"1080", 0, L"alice", L""}),
            store_result::socks5_password_missing);
  proxy_setting s = load_proxy_setting(ini_);
  EXPECT_EQ(s.type, 2);
  EXPECT_EQ(s.address, L"before.example");
  EXPECT_EQ(s.user, L"old");
  EXPECT_EQ(s.password, L"oldpw");
  // the address and port are still checked first
  EXPECT_EQ(store_proxy_setting(ini_, {1, L"", L"1080", 0, L"alice", L""}), store_result::empty_address);
  // With no user name the missing password does not matter, and the same address and port are
  // accepted.
  EXPECT_EQ(store_proxy_setting(ini_, {1, L"socks.example", L"1080", 0, L"", L""}), store_result::none);
  s = load_proxy_setting(ini_);
  EXPECT_EQ(s.type, 1);
  // The empty user name replaces "old", so credentials of the earlier proxy do not carry over to
  // the new one.
  EXPECT_EQ(s.user, L"");
}

// The registry value is read directly as well as through load_proxy_setting, because the loader
// returns plain text and could not show which form was stored.
TEST_F(ProxyConfig, password_is_stored_protected_and_empty_when_empty) {
  ASSERT_EQ(store_proxy_setting(ini_, {1, L"p", L"1080", 0, L"alice", L"s3cret"}), store_result::none);
  const auto stored = reg_string(kUserKey, L"ProxyPwd");
  ASSERT_TRUE(stored);
  EXPECT_NE(*stored, L"s3cret");
  // The search also catches plain text embedded in a longer value, which the comparison above
  // would let through.
  EXPECT_EQ(stored->find(L"s3cret"), std::wstring::npos);
  EXPECT_TRUE(znclient::secrets::is_protected(*stored)) << "stored in the old form";
  EXPECT_EQ(load_proxy_setting(ini_).password, L"s3cret");
  EXPECT_EQ(reg_string(kUserKey, L"ProxyUser"), L"alice");
  // Nowhere in Config.ini either.
  {
    std::ifstream in(fs::path(ini_), std::ios::binary);
    std::string raw((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(raw.find("s3cret"), std::string::npos);
  }

  // (an HTTP proxy: a SOCKS 5 user name needs a password)
  ASSERT_EQ(store_proxy_setting(ini_, {2, L"p", L"1080", 0, L"alice", L""}), store_result::none);
  // An empty password is stored as an empty string, not as a protected form of nothing, and it
  // replaces the protected "s3cret" from the first half. The value still exists: a missing one
  // would not compare equal to L"".
  EXPECT_EQ(reg_string(kUserKey, L"ProxyPwd"), L"");
  EXPECT_EQ(load_proxy_setting(ini_).password, L"");
}

TEST_F(ProxyConfig, old_znl_password_is_read_and_rewritten_protected_on_save) {
  // The old form is put into the registry directly, since store_proxy_setting writes the protected
  // form.
  write_user_value(L"ProxyPwd", CZNDEncrypt::ZNl_Encrypt_str(L"legacy"));
  // The type must be 1 or 2 for the later save to reach the password. With type 0, the default,
  // the store would write the type alone and the old form would stay in the registry.
  CZNIni::WriteInt(kProxySection, L"Type", 2, ini_);
  proxy_setting s = load_proxy_setting(ini_);
  EXPECT_EQ(s.password, L"legacy");
  // Neither field is in ini_ yet, and the store would refuse the loaded setting with empty_address
  // before it wrote the password.
  s.address = L"p";
  s.port = L"3128";
  ASSERT_EQ(store_proxy_setting(ini_, s), store_result::none);
  const auto stored = reg_string(kUserKey, L"ProxyPwd");
  ASSERT_TRUE(stored);
  EXPECT_TRUE(znclient::secrets::is_protected(*stored));
  EXPECT_EQ(load_proxy_setting(ini_).password, L"legacy");
}

// ---- the system proxy through the Internet settings

struct system_case {
  const char* name;
  std::wstring server;
  system_proxy_error error;
  proxy_kind kind;
  std::string host;
  std::uint16_t port;
};
void PrintTo(const system_case& c, std::ostream* os) { *os << c.name; }

class SystemProxy : public proxy_env, public ::testing::WithParamInterface<system_case> {};

// The log text is tied to the error in both directions: it must appear for not_http_or_socks and
// must be absent for every other result, including no_host.
TEST_P(SystemProxy, reads_the_proxy_server_text) {
  const system_case& c = GetParam();
  set_reg_string(kInternetSettingsKey, L"ProxyServer", c.server);
  const auto p = read_system_proxy_setting();
  EXPECT_EQ(p.error, c.error);
  const bool logged = log_text().find("OnConnStatByStp|the stproxy is not http or socks") != std::string::npos;
  EXPECT_EQ(logged, c.error == system_proxy_error::not_http_or_socks);
  // A failed read has no endpoint to compare, so kind, host and port in the failing rows are only
  // fillers.
  if (c.error != system_proxy_error::none) return;
  EXPECT_EQ(p.endpoint.kind, c.kind);
  EXPECT_EQ(p.endpoint.host, c.host);
  EXPECT_EQ(p.endpoint.port, c.port);
}

INSTANTIATE_TEST_SUITE_P(
    table, SystemProxy,
    ::testing::Values(
        system_case{"http_among_others", L"ftp=f.example:21;http=h.example:8080;socks=s.example:1080",
                    system_proxy_error::none, proxy_kind::http, "h.example", 8080},
        system_case{"http_first", L"http=h.example:3128;https=x.example:443", system_proxy_error::none,
                    proxy_kind::http, "h.example", 3128},
        system_case{"socks_only", L"socks=s.example:1080", system_proxy_error::none, proxy_kind::socks5,
                    "s.example", 1080},
        system_case{"other_protocols_only", L"ftp=f.example:21;https=x.example:443",
                    system_proxy_error::not_http_or_socks, proxy_kind::http, "", 0},
        system_case{"bare_host_port", L"10.1.2.3:8888", system_proxy_error::none, proxy_kind::http, "10.1.2.3",
                    8888},
        system_case{"bare_host_no_port", L"10.1.2.3", system_proxy_error::no_host, proxy_kind::http, "", 0}),
    [](const auto& i) { return std::string(i.param.name); });

// A missing value differs from a text that lists other protocols: both are errors, but this one
// must leave the log without the message. The exact error code is left open.
TEST_F(ProxyConfig, missing_proxy_server_is_not_a_proxy_and_logs_nothing) {
  delete_reg_value(kInternetSettingsKey, L"ProxyServer");
  EXPECT_NE(read_system_proxy_setting().error, system_proxy_error::none);
  EXPECT_EQ(log_text().find("stproxy"), std::string::npos);
}

// An empty enable means that the registry value does not exist, which is a different case from a
// stored 0.
struct required_case {
  const char* name;
  int type;
  std::optional<DWORD> enable;
  bool required;
};
void PrintTo(const required_case& c, std::ostream* os) { *os << c.name; }

class ProxyRequired : public proxy_env, public ::testing::WithParamInterface<required_case> {};

TEST_P(ProxyRequired, decides_between_proxy_and_direct) {
  const required_case& c = GetParam();
  // The type goes straight into ini_ instead of through the store, so a row can use an unknown
  // type such as 7 and needs no valid address or port.
  set_ini(L"Type", std::to_wstring(c.type));
  if (c.enable)
    set_reg_dword(kInternetSettingsKey, L"ProxyEnable", *c.enable);
  else
    delete_reg_value(kInternetSettingsKey, L"ProxyEnable");
  // The server text is the same valid one in every row, so the type and the enable value alone
  // decide the result.
  set_reg_string(kInternetSettingsKey, L"ProxyServer", L"h.example:8080");
  EXPECT_EQ(proxy_required(ini_), c.required);
}

// Types 1 and 2 need the proxy even with ProxyEnable at 0, because that switch belongs to the
// system setting. Type 3 follows it, with any nonzero value such as 2 counting as on and a missing
// one as off. Types 0 and 7 connect directly although the switch is on.
INSTANTIATE_TEST_SUITE_P(
    table, ProxyRequired,
    ::testing::Values(required_case{"none", 0, 1, false}, required_case{"socks", 1, 0, true},
                      required_case{"http", 2, 0, true}, required_case{"system_enabled", 3, 1, true},
                      required_case{"system_enabled_2", 3, 2, true}, required_case{"system_disabled", 3, 0, false},
                      required_case{"system_enable_missing", 3, std::nullopt, false},
                      required_case{"unknown_type", 7, 1, false}),
    [](const auto& i) { return std::string(i.param.name); });

}  // namespace
