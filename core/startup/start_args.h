// What the client makes of its command line before any window exists: the start mode, the
// desktop-shortcut arguments, the web start record and the load-test texts. No Windows
// here; the caller splits the command line and supplies the deciphering steps.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace zncore {

enum EClientStartMode : std::int32_t {
  EClientStartMode_Normal = 0,
  EClientStartMode_Shortcut = 1,
  EClientStartMode_Web = 2,
};

struct StartDecision {
  EClientStartMode mode = EClientStartMode_Normal;
  bool load_test = false;  // only with mode Normal
};

// `arg_count` counts the program path; -1 when the command line could not be split.
StartDecision decide_start_mode(int arg_count, int debug);

// The C runtime's text-to-integer reading: leading blanks, an optional sign, decimal digits
// up to the first other character; 0 when there are none. Saturates instead of overflowing.
std::int32_t text_to_int(std::u16string_view text);

// Argument 2 of a shortcut start: the list kind, plus 10 when no password was saved.
struct ShortcutType {
  std::int32_t type = 0;
  bool no_saved_password = false;  // the application's "shortcut flag"
};
ShortcutType parse_shortcut_type(std::u16string_view arg);

// The user name area of a shortcut start holds this many bytes.
inline constexpr std::size_t kShortcutUserAreaBytes = 1024;

// Hexadecimal digit pairs -> bytes -> UTF-16LE units up to the first zero unit. Empty when
// the text does not fit the area: more than 2046 digits, an odd count, a non-hex digit, or
// no zero unit inside the area.
std::optional<std::u16string> user_name_from_hex(std::u16string_view hex);

// ShortcutStartRecord (internal message type 41).
struct ShortcutStartRecord {
  std::int32_t type_code = 0;  // 0..5, carried as 16 bits
  std::u16string app_name;
  std::u16string user_name;
  std::u16string password;

  bool operator==(const ShortcutStartRecord&) const = default;
};

// WebStartRecord (internal message type 42); the comment gives the argument number.
struct WebStartRecord {
  std::u16string server;             // 3
  std::uint32_t port = 0;            // 4
  std::uint16_t connection_mode = 0; // 5, after the port rule: 0 direct, 1 gateway
  std::uint16_t mode2 = 0;           // 6
  std::uint32_t color_depth = 0;     // 7, 0 becomes 24
  std::u16string user;               // 8
  std::u16string password;           // 9, deciphered
  std::u16string app_value;          // 10
  std::uint32_t number11 = 0;        // 11
  std::uint32_t number12 = 0;        // 12
  std::u16string text13;             // 13
  std::u16string text14;             // 14
  std::u16string system_password;    // 15, deciphered
  std::array<std::uint8_t, 3> flags16 = {};  // 16, 17, 18
  std::u16string app_text;           // 19
  std::uint16_t number20 = 0;        // 20
  std::array<std::u16string, 6> texts21;     // 21 .. 26
  std::array<std::uint8_t, 3> flags27 = {};  // 27, 28, 29
  std::u16string mac_address;        // 30

  bool operator==(const WebStartRecord&) const = default;
};

// "DownloadGatewayServerPort" and "DownloadCoreServerPort" of section Temp.
struct WebPorts {
  std::int32_t gateway = 0;
  std::int32_t core = 0;
};

// Turns a non-empty password argument into the password; empty on failure.
using PasswordDecipher = std::function<std::u16string(std::u16string_view)>;

// Fills the record from args[3..30] (args[0] is the program); missing arguments are empty.
WebStartRecord web_record_from_args(std::span<const std::u16string> args, WebPorts ports,
                                    const PasswordDecipher& decipher);
// Server, port, argument 10, numbers 11 and 12 and argument 19 must be present.
bool web_record_complete(const WebStartRecord& r);
// Argument 31, the "SSOEnabled" value (0 when missing).
std::int32_t web_sso_enabled(std::span<const std::u16string> args);

// Load-test mode: n in decimal, right-padded with '0' to 12 characters, then '-' inserted
// at 2, 5, 8, 11 and 14: "12-00-00-00-00-00" for 12.
std::u16string load_test_address(std::int32_t n);
// client.exe "app" type "user" "password" "address": six arguments, a shortcut start.
std::u16string load_test_command_line(std::u16string_view exe, std::u16string_view app_name,
                                      std::u16string_view app_type, std::u16string_view user,
                                      std::u16string_view password, std::u16string_view address);

}  // namespace zncore
