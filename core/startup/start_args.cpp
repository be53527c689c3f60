/*
 * Interprets the program's start arguments: the argument count decides the start mode, and the
 * texts become a shortcut type, a user name or a web start record. Reading is lenient, because
 * text_to_int() and arg_at() turn malformed or absent arguments into zero or empty text.
 * web_record_complete() is therefore the separate check to run on a record built by
 * web_record_from_args(). The last two functions go the other way and compose the address and
 * command line for load-test clients.
 */
#include "startup/start_args.h"

#include <limits>

namespace zncore {

// Six arguments mean a shortcut only with debug at 2; otherwise they fall through to the normal
// mode. load_test needs debug 2 and fewer than five arguments.
StartDecision decide_start_mode(int arg_count, int debug) {
  StartDecision d;
  if (arg_count == 5 || (arg_count == 6 && debug == 2)) {
    d.mode = EClientStartMode_Shortcut;
  } else if (arg_count > 6) {
    d.mode = EClientStartMode_Web;
  } else {
    d.mode = EClientStartMode_Normal;
    d.load_test = debug == 2 && arg_count < 5;
  }
  return d;
}

// Skips leading white space, takes one optional sign and stops at the first non-digit: "12ab"
// gives 12, and text without digits gives 0.
std::int32_t text_to_int(std::u16string_view text) {
  std::size_t i = 0;
  while (i < text.size() && (text[i] == u' ' || (text[i] >= u'\t' && text[i] <= u'\r'))) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) negative = text[i++] == u'-';
  std::int64_t v = 0;
  constexpr std::int64_t kLimit = std::int64_t{std::numeric_limits<std::int32_t>::max()} + 1;
  for (; i < text.size() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
    v = v * 10 + (text[i] - u'0');
    // Clamping at 2147483648 on each digit keeps v far from 64-bit overflow however long the text
    // is. The limit lies one above the largest int32 so that the smallest, -2147483648, comes out
    // exactly; the positive side is cut to 2147483647.
    if (v > kLimit) v = kLimit;
  }
  if (negative) return static_cast<std::int32_t>(-v);
  return v >= kLimit ? std::numeric_limits<std::int32_t>::max() : static_cast<std::int32_t>(v);
}

ShortcutType parse_shortcut_type(std::u16string_view arg) {
  ShortcutType t;
  t.type = text_to_int(arg);
  // Ten is taken off once: "12" gives type 2 with no_saved_password set.
  if (t.type >= 10) {
    t.no_saved_password = true;
    t.type -= 10;
  }
  return t;
}

namespace {
int hex_digit(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}
}  // namespace

// Two digits make a byte and two bytes a UTF-16 unit, low byte first: "41006200" gives "Ab". Empty
// input gives an empty name, while a bad digit rejects the whole text, even behind a terminating
// zero unit.
std::optional<std::u16string> user_name_from_hex(std::u16string_view hex) {
  // the last two bytes of the area stay free for the terminating unit
  if (hex.size() % 2 != 0 || hex.size() > (kShortcutUserAreaBytes - 1) * 2) return std::nullopt;
  std::uint8_t area[kShortcutUserAreaBytes] = {};
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    const int hi = hex_digit(hex[i]);
    const int lo = hex_digit(hex[i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    area[i / 2] = static_cast<std::uint8_t>(hi * 16 + lo);
  }
  std::u16string name;
  // The area starts zeroed, so shorter input ends at the first untouched unit, and a lone last
  // byte is paired with a zero.
  for (std::size_t i = 0; i < kShortcutUserAreaBytes; i += 2) {
    const char16_t unit = static_cast<char16_t>(area[i] | (area[i + 1] << 8));
    if (unit == 0) return name;
    name.push_back(unit);
  }
  return std::nullopt;  // 1023 bytes whose last unit is not zero
}

namespace {
// The fallback is static because a reference is returned; a temporary would dangle.
const std::u16string& arg_at(std::span<const std::u16string> args, std::size_t i) {
  static const std::u16string kEmpty;
  return i < args.size() ? args[i] : kEmpty;
}
std::uint8_t flag_at(std::span<const std::u16string> args, std::size_t i) {
  return text_to_int(arg_at(args, i)) != 0 ? 1 : 0;
}
// An empty argument is not passed to the decipher, and without a decipher the result is empty
// rather than the raw argument.
std::u16string password_at(std::span<const std::u16string> args, std::size_t i,
                           const PasswordDecipher& decipher) {
  const std::u16string& a = arg_at(args, i);
  if (a.empty() || !decipher) return {};
  return decipher(a);
}
}  // namespace

WebStartRecord web_record_from_args(std::span<const std::u16string> args, WebPorts ports,
                                    const PasswordDecipher& decipher) {
  auto num = [&](std::size_t i) { return text_to_int(arg_at(args, i)); };
  WebStartRecord r;
  r.server = arg_at(args, 3);
  const std::int32_t port = num(4);
  r.port = static_cast<std::uint32_t>(port);
  // A known port overrides the mode given in argument 5, and the gateway is tested first, so it
  // wins if both ports are equal. The tests against 0 keep an unset port from matching a missing
  // port argument, which also reads as 0.
  if (ports.gateway != 0 && ports.gateway == port) {
    r.connection_mode = 1;
  } else if (ports.core != 0 && ports.core == port) {
    r.connection_mode = 0;
  } else {
    r.connection_mode = static_cast<std::uint16_t>(num(5));
  }
  r.mode2 = static_cast<std::uint16_t>(num(6));
  r.color_depth = static_cast<std::uint32_t>(num(7));
  // This also covers an absent or non-numeric argument.
  if (r.color_depth == 0) r.color_depth = 24;
  r.user = arg_at(args, 8);
  r.password = password_at(args, 9, decipher);
  r.app_value = arg_at(args, 10);
  r.number11 = static_cast<std::uint32_t>(num(11));
  r.number12 = static_cast<std::uint32_t>(num(12));
  r.text13 = arg_at(args, 13);
  r.text14 = arg_at(args, 14);
  r.system_password = password_at(args, 15, decipher);
  for (std::size_t i = 0; i < 3; ++i) r.flags16[i] = flag_at(args, 16 + i);
  r.app_text = arg_at(args, 19);
  r.number20 = static_cast<std::uint16_t>(num(20));
  for (std::size_t i = 0; i < 6; ++i) r.texts21[i] = arg_at(args, 21 + i);
  for (std::size_t i = 0; i < 3; ++i) r.flags27[i] = flag_at(args, 27 + i);
  r.mac_address = arg_at(args, 30);
  return r;
}

// User name and passwords may be empty; a record without them still counts as complete.
bool web_record_complete(const WebStartRecord& r) {
  return !r.server.empty() && r.port != 0 && !r.app_value.empty() && r.number11 != 0 &&
         r.number12 != 0 && !r.app_text.empty();
}

std::int32_t web_sso_enabled(std::span<const std::u16string> args) {
  return text_to_int(arg_at(args, 31));
}

std::u16string load_test_address(std::int32_t n) {
  const std::string digits = std::to_string(n);
  std::u16string s(digits.begin(), digits.end());
  if (s.size() < 12) s.append(12 - s.size(), u'0');
  // Each position already counts the dashes inserted before it. For 7 the padded digits
  // 700000000000 become 70-00-00-00-00-00. An int32 has at most 11 characters with its sign, so
  // the text has 12 before this step.
  for (std::size_t pos : {2, 5, 8, 11, 14}) s.insert(pos, 1, u'-');
  return s;
}

// exe and app_type go in as they come, without quotes; the other values are quoted, which keeps an
// empty one in its place as "".
std::u16string load_test_command_line(std::u16string_view exe, std::u16string_view app_name,
                                      std::u16string_view app_type, std::u16string_view user,
                                      std::u16string_view password, std::u16string_view address) {
  std::u16string s(exe);
  auto quoted = [&s](std::u16string_view v) {
    s += u" \"";
    s += v;
    s += u'"';
  };
  quoted(app_name);
  s += u' ';
  s += app_type;
  quoted(user);
  quoted(password);
  quoted(address);
  return s;
}

}  // namespace zncore
