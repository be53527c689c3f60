// The client's proxy setting as text: the system's "ProxyServer" value (Internet settings)
// read into a proxy kind, host and port, and the check the proxy settings dialog makes
// before it stores an address and port.
//
// "ProxyServer" is either "host:port" for every protocol or per-protocol entries
// "http=host:port;https=host:port;socks=host:port". The client only tunnels through an HTTP
// proxy (preferred) or a SOCKS 5 one; a text with entries for other protocols only is
// refused, and the caller logs kNotHttpOrSocksLog. An entry is found by "http=" or "socks="
// anywhere in the text.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zncore::proxy {

enum class proxy_kind { socks5, http };

struct proxy_endpoint {
  proxy_kind kind = proxy_kind::http;
  std::string host;
  std::uint16_t port = 0;
};

inline constexpr std::string_view kNotHttpOrSocksLog = "OnConnStatByStp|the stproxy is not http or socks";

enum class system_proxy_error {
  none,
  not_http_or_socks,  // per-protocol entries, none for http or socks
  no_host,            // nothing before the ':' (or no ':' at all)
  bad_port,           // not decimal 1..65535
};

struct system_proxy {
  system_proxy_error error = system_proxy_error::none;
  proxy_endpoint endpoint;  // when error is none
};

system_proxy read_system_proxy(std::string_view proxy_server);

// Decimal digits only, 1..65535; leading zeros are fine, signs and spaces are not.
std::optional<std::uint16_t> parse_port(std::string_view text) noexcept;

// Spaces, tabs and line breaks off both ends.
std::string_view trim_spaces(std::string_view text) noexcept;

// What the settings dialog refuses, in the order it checks; each has its own message.
enum class setting_error {
  none,
  empty_address,  // nothing typed
  blank_address,  // only spaces
  bad_port,       // after trimming spaces, not decimal 1..65535
  socks5_password_missing,  // a SOCKS 5 user name with an empty password
};

setting_error check_proxy_setting(std::string_view address, std::string_view port) noexcept;

// SOCKS 5 sends a user name only together with a password of 1 to 255 bytes (RFC 1929), so a
// user name without a password cannot be used there; HTTP's Basic form carries an empty one.
setting_error check_proxy_credentials(proxy_kind kind, std::string_view user, std::string_view password) noexcept;

// "Type" of the client's setting: 1 SOCKS 5, 2 HTTP, 3 the system's Internet settings. Only
// 1 and 2, and 3 while the system's proxy is enabled, go through a proxy; 0 and any value
// this client does not know connect directly.
bool setting_uses_proxy(int type, bool system_proxy_enabled) noexcept;

}  // namespace zncore::proxy
