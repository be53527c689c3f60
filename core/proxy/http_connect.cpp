/*
 * Builds the CONNECT request text and parses the proxy's answer one byte at a time. feed() passes
 * bytes to take(), which judges each by the current part_ and calls end_of_line() at LF to check
 * the finished line and choose the next part. Either one returns false to stop feed(), at the
 * blank line or through fail(). All progress sits in the reader's members, so a call can resume in
 * the middle of a line.
 */
#include "proxy/http_connect.h"

#include <string>

#include "proxy/base64.h"

namespace zncore::proxy {

namespace {
bool is_digit(std::uint8_t c) { return c >= '0' && c <= '9'; }

// Control bytes other than tab: never inside a line of the answer.
bool is_control(std::uint8_t c) { return (c < 0x20 && c != '\t') || c == 0x7F; }

// Characters of a header name (RFC 9110 "token").
bool is_token(std::uint8_t c) {
  if (is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}
}  // namespace

std::optional<std::string> http_connect_request(std::string_view host, std::uint16_t port, std::string_view user,
                                                std::string_view password) {
  if (host.empty() || port == 0) return std::nullopt;
  for (const char ch : host) {
    // The unsigned cast matters: where char is signed, bytes from 0x80 up would be negative and
    // count as spaces.
    const auto c = static_cast<std::uint8_t>(ch);
    if (c <= ' ' || c == 0x7F) return std::nullopt;
  }
  const std::string authority = std::string(host) + ':' + std::to_string(port);
  std::string r = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n";
  // An empty user name leaves out the whole header, and any password with it.
  if (!user.empty()) {
    std::string credentials(user);
    credentials += ':';
    credentials += password;
    r += "Proxy-Authorization: Basic " + base64_encode(credentials) + "\r\n";
  }
  r += "\r\n";
  return r;
}

// Returns false so that callers can return its result directly as the signal to stop.
bool http_connect_reader::fail(http_connect_error e) {
  part_ = part::failed;
  error_ = e;
  return false;
}

bool http_connect_reader::end_of_line() {
  switch (part_) {
    case part::status: {
      // "HTTP/" digit "." digit SP 3digit, then nothing or SP and a reason phrase.
      const std::string_view s = status_line_;
      // The size test comes first and makes the fixed indexes valid; "HTTP/1.1 200" is exactly 12
      // characters.
      if (s.size() < 12 || s.substr(0, 5) != "HTTP/" || !is_digit(s[5]) || s[6] != '.' || !is_digit(s[7]) ||
          s[8] != ' ' || !is_digit(s[9]) || !is_digit(s[10]) || !is_digit(s[11]) || (s.size() > 12 && s[12] != ' '))
        return fail(http_connect_error::bad_status_line);
      const int code = (s[9] - '0') * 100 + (s[10] - '0') * 10 + (s[11] - '0');
      if (code < 100 || code > 599) return fail(http_connect_error::bad_status_line);
      // Stored before the checks below, so status_code() is also set after a refusal.
      status_ = code;
      status_line_.clear();
      status_line_.shrink_to_fit();
      if (code == 407) return fail(http_connect_error::auth_required);
      if (code / 100 != 2) return fail(http_connect_error::refused);
      part_ = part::line_start;
      return true;
    }
    case part::line_start:
      // LF with nothing before it on the line is the blank line; false stops feed() before the
      // tunnelled bytes.
      part_ = part::done;
      return false;
    case part::name:
      // The line ended before a colon was seen.
      return fail(http_connect_error::bad_header);
    case part::value:
      any_header_ = true;
      part_ = part::line_start;
      return true;
    case part::done:
    case part::failed:
      break;
  }
  return false;
}

bool http_connect_reader::take(std::uint8_t c) {
  // The byte that goes over the bound is counted too: with a bound of 16384, byte 16385 fails.
  ++used_;
  if (used_ > max_) return fail(http_connect_error::header_too_long);
  const http_connect_error bad =
      part_ == part::status ? http_connect_error::bad_status_line : http_connect_error::bad_header;
  // Tested before anything else, so a pending CR is settled even when it ended the previous feed()
  // call.
  if (cr_) {
    cr_ = false;
    return c == '\n' ? end_of_line() : fail(bad);
  }
  if (c == '\r') {
    cr_ = true;
    return true;
  }
  if (c == '\n') return end_of_line();
  if (is_control(c)) return fail(bad);
  switch (part_) {
    case part::status:
      status_line_ += static_cast<char>(c);
      return true;
    case part::line_start:
      if (c == ' ' || c == '\t') {
        // A folded line continues the header before it; the first line cannot be one.
        if (!any_header_) return fail(bad);
        part_ = part::value;
        return true;
      }
      if (!is_token(c)) return fail(bad);
      part_ = part::name;
      return true;
    case part::name:
      if (c == ':') {
        part_ = part::value;
        return true;
      }
      return is_token(c) ? true : fail(bad);
    case part::value:
      return true;
    case part::done:
    case part::failed:
      break;
  }
  return false;
}

std::size_t http_connect_reader::feed(std::span<const std::uint8_t> bytes) {
  std::size_t i = 0;
  // Without this test a finished reader would take and count one more byte on each call.
  if (!reading()) return 0;
  while (i < bytes.size()) {
    // The index moves before the result is tested, so the final LF or the failing byte is part of
    // the returned count.
    if (!take(bytes[i++])) break;
  }
  return i;
}

}  // namespace zncore::proxy
