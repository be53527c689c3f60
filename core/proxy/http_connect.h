// HTTP/1.1 CONNECT tunnelling through a proxy, without the socket: the request the client
// sends, and a reader of the proxy's answer.
//
// The reader takes the answer in any split and stops at the blank line that ends the
// headers: bytes after it are already tunnelled data, so feed() reports how many bytes of
// each call it took and the caller keeps the rest. Any 2xx status opens the tunnel; other
// statuses fail as soon as the status line is read (407 on its own, so the caller can say
// the proxy wants credentials). Interim 1xx answers are not expected to CONNECT and fail
// like any other status. The header block is bounded; bare LF line ends are accepted, a
// CR anywhere but before LF is not. Header values are not interpreted.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zncore::proxy {

// Proxies answer CONNECT with a handful of short headers; more than this is not a proxy.
inline constexpr std::size_t kHttpMaxResponseHeaderBytes = 16 * 1024;

// "CONNECT host:port HTTP/1.1", "Host: host:port", and with a user name
// "Proxy-Authorization: Basic base64(user:password)", each ended by CRLF, then CRLF.
// Empty when the host is empty or holds a space or a control byte (it would break the
// request line or start a header of its own), or the port is 0.
std::optional<std::string> http_connect_request(std::string_view host, std::uint16_t port,
                                                std::string_view user = {}, std::string_view password = {});

enum class http_connect_error {
  none,
  header_too_long,  // no blank line within the bound
  bad_status_line,  // not "HTTP/d.d ddd[ reason]" with a status 100..599
  bad_header,       // a header line without a name and colon, or a stray control byte
  refused,          // a status outside 2xx other than 407: status_code()
  auth_required,    // 407
};

class http_connect_reader {
 public:
  explicit http_connect_reader(std::size_t max_header_bytes = kHttpMaxResponseHeaderBytes) noexcept
      : max_(max_header_bytes) {}

  // Takes bytes up to the end of the headers, or up to the byte that failed; returns how
  // many. Nothing once done or failed.
  std::size_t feed(std::span<const std::uint8_t> bytes);

  bool reading() const noexcept { return part_ != part::done && part_ != part::failed; }
  bool done() const noexcept { return part_ == part::done; }
  bool failed() const noexcept { return part_ == part::failed; }
  http_connect_error error() const noexcept { return error_; }
  // Once the status line is read; 0 before.
  int status_code() const noexcept { return status_; }
  // Bytes taken over all calls.
  std::size_t header_bytes() const noexcept { return used_; }

 private:
  enum class part { status, line_start, name, value, done, failed };
  bool take(std::uint8_t c);
  bool end_of_line();
  bool fail(http_connect_error e);

  std::size_t max_;
  part part_ = part::status;
  http_connect_error error_ = http_connect_error::none;
  std::string status_line_;
  bool cr_ = false;          // the last byte was CR: only LF may follow
  bool any_header_ = false;  // a header line was read (a folded line may continue it)
  int status_ = 0;
  std::size_t used_ = 0;
};

}  // namespace zncore::proxy
