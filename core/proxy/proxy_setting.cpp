/*
 * Turns proxy settings held as text into a checked endpoint, and validates what a user typed.
 * read_system_proxy() picks one entry, entry_after() cuts it out and read_endpoint() splits it
 * into host and port. The dialog check shares trim_spaces() and parse_port() with that path, so
 * both accept the same ports. Nothing here keeps state, and failures come back as enum values.
 */
#include "proxy/proxy_setting.h"

#include <charconv>

namespace zncore::proxy {

namespace {
// host:port with spaces around either part tolerated. An IPv6 literal comes bracketed,
// "[::1]:8080", and is handed on without the brackets; otherwise the first ':' splits.
system_proxy read_endpoint(std::string_view text, proxy_kind kind) {
  system_proxy r;
  text = trim_spaces(text);
  std::string_view host;
  std::string_view port;
  if (!text.empty() && text.front() == '[') {
    const std::size_t close = text.find(']');
    // For "[::1]:8080" close is 4, so the host is the 3 characters from index 1 and the port
    // starts at index 6. A literal without a colon right after the bracket is refused.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':') {
      r.error = system_proxy_error::no_host;
      return r;
    }
    host = text.substr(1, close - 1);
    port = text.substr(close + 2);
  } else {
    // An IPv6 literal without brackets, such as "::1:8080", splits at index 0 and ends as no_host.
    const std::size_t colon = text.find(':');
    if (colon == std::string_view::npos) {
      r.error = system_proxy_error::no_host;
      return r;
    }
    host = trim_spaces(text.substr(0, colon));
    port = text.substr(colon + 1);
  }
  if (host.empty()) {
    r.error = system_proxy_error::no_host;
    return r;
  }
  const std::optional<std::uint16_t> p = parse_port(trim_spaces(port));
  if (!p) {
    r.error = system_proxy_error::bad_port;
    return r;
  }
  r.endpoint = {kind, std::string(host), *p};
  return r;
}

// The entry after `key` up to the next ';' or the end.
std::string_view entry_after(std::string_view text, std::size_t key_at, std::size_t key_size) {
  const std::string_view rest = text.substr(key_at + key_size);
  // Without a ';' find() gives npos, and substr() then keeps the whole rest.
  return rest.substr(0, rest.find(';'));
}
}  // namespace

std::string_view trim_spaces(std::string_view text) noexcept {
  constexpr std::string_view spaces = " \t\r\n\v\f";
  const std::size_t first = text.find_first_not_of(spaces);
  // Blank text must leave here, since the length below needs a real first and last position.
  if (first == std::string_view::npos) return {};
  return text.substr(first, text.find_last_not_of(spaces) - first + 1);
}

std::optional<std::uint16_t> parse_port(std::string_view text) noexcept {
  // The empty test guards front(); the digit test refuses a leading sign or space.
  if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
  unsigned long value = 0;
  const auto r = std::from_chars(text.data(), text.data() + text.size(), value);
  // The end pointer check refuses trailing text such as "80a". The range is tested before the
  // cast, which would otherwise turn 65616 into 80.
  if (r.ec != std::errc() || r.ptr != text.data() + text.size() || value < 1 || value > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(value);
}

system_proxy read_system_proxy(std::string_view text) {
  constexpr std::string_view http = "http=";
  constexpr std::string_view socks = "socks=";
  // The http entry wins wherever it stands: "socks=a:1080;http=b:8080" gives b:8080. If it is
  // malformed, its error is returned and socks is not tried.
  if (const std::size_t at = text.find(http); at != std::string_view::npos)
    return read_endpoint(entry_after(text, at, http.size()), proxy_kind::http);
  if (const std::size_t at = text.find(socks); at != std::string_view::npos)
    return read_endpoint(entry_after(text, at, socks.size()), proxy_kind::socks5);
  // Reached by text such as "https=b:443", since "https=" does not contain "http=".
  if (text.find('=') != std::string_view::npos) {
    system_proxy r;
    r.error = system_proxy_error::not_http_or_socks;
    return r;
  }
  return read_endpoint(text, proxy_kind::http);
}

setting_error check_proxy_setting(std::string_view address, std::string_view port) noexcept {
  if (address.empty()) return setting_error::empty_address;
  if (trim_spaces(address).empty()) return setting_error::blank_address;
  // Trimmed first because parse_port() itself refuses spaces, so " 8080 " passes here.
  if (!parse_port(trim_spaces(port))) return setting_error::bad_port;
  return setting_error::none;
}

setting_error check_proxy_credentials(proxy_kind kind, std::string_view user, std::string_view password) noexcept {
  if (kind == proxy_kind::socks5 && !user.empty() && password.empty()) return setting_error::socks5_password_missing;
  return setting_error::none;
}

bool setting_uses_proxy(int type, bool system_proxy_enabled) noexcept {
  // The system flag counts only for type 3; types 1 and 2 ignore it.
  return type == 1 || type == 2 || (type == 3 && system_proxy_enabled);
}

}  // namespace zncore::proxy
