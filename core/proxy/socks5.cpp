/*
 * Runs the client side of a SOCKS 5 negotiation as a byte-driven state machine that never touches
 * a socket. start() checks the target and yields the greeting, then feed() hands input to take()
 * one byte at a time. take() collects the current message in msg_, moves state_ through method,
 * optional auth and reply to done, and fills the step that feed() returns. An error goes through
 * fail(), which parks the machine in a state it does not leave. The caller must send the bytes of
 * a send step before feeding the rest of its input.
 */
#include "proxy/socks5.h"

namespace zncore::proxy {

namespace {
constexpr std::uint8_t kVersion = 5;
constexpr std::uint8_t kAuthVersion = 1;
constexpr std::uint8_t kMethodNone = 0x00;
constexpr std::uint8_t kMethodUserPassword = 0x02;
constexpr std::uint8_t kNoAcceptableMethod = 0xFF;
constexpr std::uint8_t kCommandConnect = 1;
constexpr std::uint8_t kTypeIPv4 = 1;
constexpr std::uint8_t kTypeDomain = 3;
constexpr std::uint8_t kTypeIPv6 = 4;
// VER REP RSV ATYP, then the address and the port.
constexpr std::size_t kReplyHead = 4;

// The length is narrowed to one byte, so s must hold at most 255 bytes; a 256-byte name would be
// announced as length 0. start() enforces this for host, user and password before any message that
// uses them is built.
void put_name(std::vector<std::uint8_t>& out, std::string_view s) {
  out.push_back(static_cast<std::uint8_t>(s.size()));
  out.insert(out.end(), s.begin(), s.end());
}
}  // namespace

// There is no default case, so a value outside the enumeration drops to the final return. The
// views point at string literals and stay valid for the whole run.
std::string_view socks5_error_text(socks5_error e) noexcept {
  switch (e) {
    case socks5_error::none: return "no error";
    case socks5_error::bad_target: return "target host empty or too long, or port 0";
    case socks5_error::user_too_long: return "user name too long";
    case socks5_error::password_too_long: return "password too long";
    case socks5_error::password_missing: return "a user name needs a password";
    case socks5_error::out_of_order: return "negotiation used out of order";
    case socks5_error::bad_version: return "not a SOCKS 5 answer";
    case socks5_error::no_acceptable_method: return "no acceptable authentication method";
    case socks5_error::unexpected_method: return "proxy chose a method not offered";
    case socks5_error::auth_rejected: return "user name or password rejected";
    case socks5_error::general_failure: return "general SOCKS server failure";
    case socks5_error::not_allowed: return "connection not allowed by ruleset";
    case socks5_error::network_unreachable: return "network unreachable";
    case socks5_error::host_unreachable: return "host unreachable";
    case socks5_error::connection_refused: return "connection refused";
    case socks5_error::ttl_expired: return "TTL expired";
    case socks5_error::command_not_supported: return "command not supported";
    case socks5_error::address_type_not_supported: return "address type not supported";
    case socks5_error::unknown_reply: return "unknown reply code";
    case socks5_error::bad_reserved: return "reserved byte not zero";
    case socks5_error::bad_address_type: return "bad bound address type";
    case socks5_error::bad_bound_address: return "empty bound domain name";
  }
  return "unknown error";
}

socks5_error socks5_reply_error(std::uint8_t code) noexcept {
  switch (code) {
    case 0: return socks5_error::none;
    case 1: return socks5_error::general_failure;
    case 2: return socks5_error::not_allowed;
    case 3: return socks5_error::network_unreachable;
    case 4: return socks5_error::host_unreachable;
    case 5: return socks5_error::connection_refused;
    case 6: return socks5_error::ttl_expired;
    case 7: return socks5_error::command_not_supported;
    case 8: return socks5_error::address_type_not_supported;
    default: return socks5_error::unknown_reply;
  }
}

// Builds a fresh step, so bytes collected for sending are not handed out with a failure. The count
// that take() passes here is provisional, since feed() overwrites it.
socks5_step socks5_client::fail(socks5_error e, std::size_t used) {
  state_ = state::failed;
  error_ = e;
  socks5_step step;
  step.action = socks5_action::failed;
  step.used = used;
  return step;
}

// Works only from idle. A second call, even after the tunnel stands, turns the negotiation into a
// failed one.
socks5_step socks5_client::start() {
  if (state_ != state::idle) return fail(socks5_error::out_of_order, 0);
  if (t_.host.empty() || t_.host.size() > kSocks5MaxNameBytes || t_.port == 0)
    return fail(socks5_error::bad_target, 0);
  if (t_.user.size() > kSocks5MaxNameBytes) return fail(socks5_error::user_too_long, 0);
  if (t_.password.size() > kSocks5MaxNameBytes) return fail(socks5_error::password_too_long, 0);
  // The reverse case passes: a password without a user name is ignored, because only the method
  // without authentication is then offered.
  if (!t_.user.empty() && t_.password.empty()) return fail(socks5_error::password_missing, 0);
  socks5_step step;
  step.action = socks5_action::send;
  if (t_.user.empty())
    step.bytes = {kVersion, 1, kMethodNone};
  else
    step.bytes = {kVersion, 2, kMethodNone, kMethodUserPassword};
  state_ = state::method;
  have_ = 0;
  need_ = 2;
  return step;
}

// The port goes high byte first: host "proxy.test" with port 443 gives 05 01 00 03 0A, the ten
// name bytes, then 01 BB.
socks5_step socks5_client::connect_request() const {
  socks5_step step;
  step.action = socks5_action::send;
  step.bytes = {kVersion, kCommandConnect, 0, kTypeDomain};
  put_name(step.bytes, t_.host);
  step.bytes.push_back(static_cast<std::uint8_t>(t_.port >> 8));
  step.bytes.push_back(static_cast<std::uint8_t>(t_.port));
  return step;
}

// Returns true to ask for another byte of the same message, and false once step holds something
// the caller must act on. The byte is stored before it is checked, so have_ already counts it:
// have_ == 1 means b is the first byte.
bool socks5_client::take(std::uint8_t b, socks5_step& step) {
  msg_[have_++] = b;
  switch (state_) {
    case state::method:
      if (have_ == 1) {
        if (b != kVersion) step = fail(socks5_error::bad_version, 0);
        return b == kVersion;
      }
      // Method 02 is accepted only when a user name was set, as it was not offered otherwise.
      if (b == kMethodNone) {
        step = connect_request();
        state_ = state::reply;
      } else if (b == kMethodUserPassword && !t_.user.empty()) {
        step.action = socks5_action::send;
        step.bytes = {kAuthVersion};
        put_name(step.bytes, t_.user);
        put_name(step.bytes, t_.password);
        state_ = state::auth;
      } else {
        step = fail(b == kNoAcceptableMethod ? socks5_error::no_acceptable_method : socks5_error::unexpected_method,
                    0);
        return false;
      }
      // The next message starts again at msg_[0]. Returning false stops feed() here, so bytes
      // already received behind this answer wait until the new request has been sent.
      have_ = 0;
      need_ = state_ == state::auth ? 2 : kReplyHead;
      return false;

    case state::auth:
      if (have_ == 1) {
        if (b != kAuthVersion) step = fail(socks5_error::bad_version, 0);
        return b == kAuthVersion;
      }
      // Zero is the one status that counts as success; any other value ends the negotiation.
      if (b != 0) {
        step = fail(socks5_error::auth_rejected, 0);
        return false;
      }
      step = connect_request();
      state_ = state::reply;
      have_ = 0;
      need_ = kReplyHead;
      return false;

    case state::reply:
      if (have_ == 1 && b != kVersion) {
        step = fail(socks5_error::bad_version, 0);
        return false;
      }
      // A refusal ends the negotiation at the second byte, so the address and port that may follow
      // are not consumed.
      if (have_ == 2 && b != 0) {
        step = fail(socks5_reply_error(b), 0);
        return false;
      }
      if (have_ == 3 && b != 0) {
        step = fail(socks5_error::bad_reserved, 0);
        return false;
      }
      // The address type fixes the total length: 4 + 4 + 2 = 10 bytes for IPv4 and 4 + 16 + 2 = 22
      // for IPv6. For a domain name need_ is only provisional, one byte further on.
      if (have_ == kReplyHead) {
        if (b == kTypeIPv4) {
          need_ = kReplyHead + 4 + 2;
        } else if (b == kTypeIPv6) {
          need_ = kReplyHead + 16 + 2;
        } else if (b == kTypeDomain) {
          need_ = kReplyHead + 1;  // the name's length byte decides the rest
        } else {
          step = fail(socks5_error::bad_address_type, 0);
          return false;
        }
        return true;
      }
      // The type must be tested too, because for IPv4 and IPv6 the fifth byte is already part of
      // the address and may well be 0.
      if (have_ == kReplyHead + 1 && msg_[3] == kTypeDomain) {
        if (b == 0) {
          step = fail(socks5_error::bad_bound_address, 0);
          return false;
        }
        // A name of 9 bytes gives 4 + 1 + 9 + 2 = 16. The largest length, 255, gives 262, exactly
        // the size of msg_.
        need_ = kReplyHead + 1 + b + 2;
        return true;
      }
      if (have_ < need_) return true;
      {
        // The address starts at offset 5 for a domain name, past its length byte, and at 4
        // otherwise. It ends two bytes before need_, where the port follows high byte first: 1F 90
        // becomes 8080.
        const std::size_t first = kReplyHead + (msg_[3] == kTypeDomain ? 1 : 0);
        bound_.type = msg_[3];
        bound_.address.assign(msg_ + first, msg_ + need_ - 2);
        bound_.port = static_cast<std::uint16_t>((msg_[need_ - 2] << 8) | msg_[need_ - 1]);
      }
      state_ = state::done;
      step.action = socks5_action::done;
      return false;

    case state::idle:
    case state::done:
    case state::failed:
      break;
  }
  return false;
}

// Empty input during a negotiation returns wait with used at 0. Once done, used stays 0 as well,
// so the whole input is tunnelled data that the caller keeps.
socks5_step socks5_client::feed(std::span<const std::uint8_t> bytes) {
  socks5_step step;
  switch (state_) {
    case state::idle:
      return fail(socks5_error::out_of_order, 0);
    case state::done:
      step.action = socks5_action::done;
      return step;
    case state::failed:
      step.action = socks5_action::failed;
      return step;
    default:
      break;
  }
  std::size_t i = 0;
  while (i < bytes.size()) {
    // The index advances before the byte is judged, so used includes the byte that completed or
    // broke the message.
    if (!take(bytes[i++], step)) break;
  }
  step.used = i;
  return step;
}

}  // namespace zncore::proxy
