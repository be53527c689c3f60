// SOCKS version 5 client negotiation (RFC 1928, user/password by RFC 1929), without the
// socket: start() gives the greeting, feed() takes what the proxy sent, in any split, and
// says what to send next, to keep waiting, that the tunnel stands, or why it failed.
//
//   greeting  05 01 00  (05 02 00 02 when a user name is given)
//   auth      01 ULEN user PLEN password            only when the proxy chose 02
//   connect   05 01 00 03 LEN host PORT             the target always goes by name
//
// feed() consumes the bytes of one proxy message at most and reports how many it took: the
// caller sends what it is told and feeds the rest again. After the CONNECT reply the rest is
// tunnelled data and belongs to the caller. Each byte is checked as it arrives, so a
// malformed reply fails on its first bad byte and nothing is read past the message; a
// failure is final. Lengths are checked in start(), before anything goes on the wire.
#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zncore::proxy {

// One length byte each on the wire.
inline constexpr std::size_t kSocks5MaxNameBytes = 255;

enum class socks5_error {
  none,
  bad_target,              // target host empty or over 255 bytes, or port 0
  user_too_long,           // over 255 bytes
  password_too_long,       // over 255 bytes
  password_missing,        // a user name with an empty password (RFC 1929 wants 1..255 bytes)
  out_of_order,            // feed() before start(), or start() twice
  bad_version,             // version byte not 5 (not 1 in the authentication reply)
  no_acceptable_method,    // the proxy answered FF to our methods
  unexpected_method,       // the proxy chose a method we did not offer
  auth_rejected,           // user name and password refused
  // reply codes 1..8
  general_failure,
  not_allowed,
  network_unreachable,
  host_unreachable,
  connection_refused,
  ttl_expired,
  command_not_supported,
  address_type_not_supported,
  unknown_reply,           // reply code above 8
  bad_reserved,            // reserved byte of the reply not 0
  bad_address_type,        // bound address type not 1, 3 or 4
  bad_bound_address,       // a bound domain name of length 0
};

// Short English text for the log line of a failed negotiation.
std::string_view socks5_error_text(socks5_error e) noexcept;
// The reason for a non-zero reply code.
socks5_error socks5_reply_error(std::uint8_t code) noexcept;

enum class socks5_action {
  send,    // put `bytes` on the wire, then feed what comes back
  wait,    // all input taken, the message is not complete
  done,    // the tunnel stands; bytes after `used` are tunnelled data
  failed,  // see error()
};

struct socks5_step {
  socks5_action action = socks5_action::wait;
  std::vector<std::uint8_t> bytes;  // for send
  std::size_t used = 0;             // input bytes taken by this call
};

// The address the proxy bound for the connection, as it came in the reply.
struct socks5_bound {
  std::uint8_t type = 0;              // 1 IPv4, 3 domain name, 4 IPv6
  std::vector<std::uint8_t> address;  // 4 or 16 bytes, or the name
  std::uint16_t port = 0;
};

struct socks5_target {
  std::string host;
  std::uint16_t port = 0;
  std::string user;  // empty: no authentication offered
  std::string password;
};

class socks5_client {
 public:
  explicit socks5_client(socks5_target target) : t_(std::move(target)) {}

  // The greeting, or failed when a length is out of bounds (nothing is to be sent then).
  socks5_step start();
  socks5_step feed(std::span<const std::uint8_t> bytes);

  socks5_error error() const noexcept { return error_; }
  bool done() const noexcept { return state_ == state::done; }
  bool failed() const noexcept { return state_ == state::failed; }
  // Filled once done().
  const socks5_bound& bound() const noexcept { return bound_; }

 private:
  enum class state { idle, method, auth, reply, done, failed };
  socks5_step fail(socks5_error e, std::size_t used);
  // Takes one byte of the current message; false ends the message (complete or failed).
  bool take(std::uint8_t b, socks5_step& step);
  socks5_step connect_request() const;

  socks5_target t_;
  state state_ = state::idle;
  socks5_error error_ = socks5_error::none;
  // The message being read: its bytes so far and its total length once known.
  std::uint8_t msg_[4 + 1 + kSocks5MaxNameBytes + 2] = {};
  std::size_t have_ = 0;
  std::size_t need_ = 0;
  socks5_bound bound_;
};

}  // namespace zncore::proxy
