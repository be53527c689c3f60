// The blocks the browser and its connectors exchange with WM_COPYDATA (dwData 0):
//   16-bit type, fields in order, 32-bit trailer = number of bytes before it.
// Integers are little-endian in their own width; a wide text is a 32-bit count of UTF-16
// units and the units; a narrow text a 32-bit byte count and the bytes (ANSI code page).
//
// Encoders write into a buffer of the record kind's fixed capacity and give nothing back when
// the record does not fit, so a receiver can bound every block by the same capacity. Decoders
// take a received block as it is: the size is checked against that bound before anything is
// copied, the last four bytes are taken off as the trailer (peers do not agree on its value,
// so it is not read), and every count is checked against the bytes left before the trailer.
// Optional trailing fields are read only while bytes remain; bytes after the last field a
// decoder knows are left alone, so a newer peer's additions pass. A block whose mandatory
// fields do not fit gives std::nullopt and no partial record.
#pragma once
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace zncore::cntr {

using block = std::vector<std::uint8_t>;

// Block types.
inline constexpr std::uint16_t kSetInputLanguage = 6;
inline constexpr std::uint16_t kShowInputDialog = 7;
inline constexpr std::uint16_t kDisconnectSession = 9;
inline constexpr std::uint16_t kLogoffSession = 10;
inline constexpr std::uint16_t kShowLangBar = 13;
inline constexpr std::uint16_t kAddPrinterDriver = 14;
inline constexpr std::uint16_t kAvoidMisprintSet = 15;
inline constexpr std::uint16_t kFocusMessage = 26;
inline constexpr std::uint16_t kConnectorParams = 36;
inline constexpr std::uint16_t kConnectorRegister = 37;
inline constexpr std::uint16_t kConnectorStatus = 38;
inline constexpr std::uint16_t kInputLanguageReport = 39;
inline constexpr std::uint16_t kAppStart = 40;
inline constexpr std::uint16_t kImeText = 131;
// Reports of the session plug-in for the browser's local input method, forwarded by the
// connector as the plug-in wrote them (WM_USER+39); their fields are the plug-in's.
inline constexpr std::uint16_t kPluginImeReport = 132;
inline constexpr std::uint16_t kPluginImeState = 133;
inline constexpr std::uint16_t kShowVpMonitor = 158;

// Capacities of the buffers each kind is written into; also the receivers' size bounds.
inline constexpr std::size_t kSmallBlockBytes = 1600;    // 37, 38 and the browser's simple requests
inline constexpr std::size_t kParamsBlockBytes = 4096;   // 36 and 40
inline constexpr std::size_t kReportBlockBytes = 30720;  // 39
// Type and trailer.
inline constexpr std::size_t kMinBlockBytes = 6;

// The largest block a receiver accepts for a type (0 for a type outside the exchange).
std::size_t capacity_of(std::uint16_t type);
// Whether the type is one of the requests without fields (7, 9, 10, 13, 14, 158).
bool is_command_type(std::uint16_t type);
// Whether the type is one of the requests with one 32-bit value (6, 15).
bool is_value_type(std::uint16_t type);

// The type of a block that holds a type and a trailer and whose size is within the bound of
// that type; nothing for any other block (every type outside the exchange among them).
std::optional<std::uint16_t> checked_type(std::span<const std::uint8_t> b);

// Application types (field 16 of the parameters, field 1 of an application start).
inline constexpr std::uint16_t kAppApplication = 0;
inline constexpr std::uint16_t kAppGroupApplication = 1;
inline constexpr std::uint16_t kAppFile = 2;
inline constexpr std::uint16_t kAppFolder = 3;
inline constexpr std::uint16_t kAppWebLink = 4;
inline constexpr std::uint16_t kAppDesktop = 5;

struct CommandRecord {
  std::uint16_t type = 0;
  bool operator==(const CommandRecord&) const = default;
};

struct ValueRecord {
  std::uint16_t type = 0;
  std::uint32_t value = 0;
  bool operator==(const ValueRecord&) const = default;
};

struct FocusMessageRecord {
  std::uint32_t message = 0;
  std::uint32_t wparam = 0;
  std::uint32_t lparam = 0;
  std::u16string text;
  std::uint16_t v1 = 0, v2 = 0, v3 = 0;
  bool operator==(const FocusMessageRecord&) const = default;
};

// The parameters of a connector. The defaults are the values a receiver resets to.
struct ConnectorParamsRecord {
  std::u16string platform_user;     // 1
  std::u16string mac_address;       // 2
  std::uint16_t connection_mode = 0;  // 3: 1 gateway, 0 direct
  std::u16string server_address;    // 4
  std::uint32_t gateway_port = 0;   // 5
  std::uint32_t ts_port = 0;        // 6
  std::u16string domain;            // 7
  std::u16string user_name;         // 8
  std::u16string password;          // 9: plain text, never logged
  std::uint8_t redirect_drives = 0;   // 10
  std::uint8_t redirect_ports = 0;    // 11
  std::uint8_t redirect_printers = 0; // 12
  std::uint32_t color_depth = 24;   // 13
  std::uint8_t user_start = 1;      // 14
  std::u16string startup_path;      // 15
  std::uint16_t app_type = 0;       // 16
  std::u16string short_name;        // 17
  std::u16string full_name;         // 18
  std::u16string inner_server;      // 19
  std::uint32_t agent_port = 0;     // 20
  std::u16string parameter;         // 21, type 0 only
  std::u16string working_dir;       // 22, type 0 only
  std::u16string start_program;     // 23
  std::u16string exe_name;          // 24, only with 25
  std::u16string icon_name;         // 25, only with 24
  bool operator==(const ConnectorParamsRecord&) const = default;
};

struct ConnectorRegisterRecord {
  std::u16string identifier;
  std::uint32_t window = 0;
  bool operator==(const ConnectorRegisterRecord&) const = default;
};

inline constexpr std::int32_t kStatusConnecting = 1;
inline constexpr std::int32_t kStatusConnected = 2;
inline constexpr std::int32_t kStatusLoggedOn = 3;
inline constexpr std::int32_t kStatusAppShown = -1;
inline constexpr std::int32_t kStatusPreconnectReady = -2;

struct ConnectorStatusRecord {
  std::int32_t code = 0;
  bool operator==(const ConnectorStatusRecord&) const = default;
};

struct InputLanguageEntry {
  std::uint32_t language = 0;
  std::u16string name;
  std::uint8_t flag = 0;
  bool operator==(const InputLanguageEntry&) const = default;
};

// With is_list false only `active` travels, with is_list true only `languages`.
struct InputLanguageReportRecord {
  std::uint32_t window = 0;
  std::uint32_t value = 0;
  bool is_list = false;
  std::uint32_t active = 0;
  std::vector<InputLanguageEntry> languages;
  bool operator==(const InputLanguageReportRecord&) const = default;
};

struct AppStartRecord {
  std::uint16_t app_type = 0;
  std::u16string full_name;    // type 0; for 2, 3, 4 the file, folder or link
  std::u16string parameter;    // type 0 only
  std::u16string working_dir;  // type 0 only
  std::u16string exe_name;     // only with icon_name
  std::u16string icon_name;
  bool operator==(const AppStartRecord&) const = default;
};

struct ImeTextRecord {
  std::string text;  // ANSI code page bytes
  bool operator==(const ImeTextRecord&) const = default;
};

// Encoders: nothing when the record does not fit its kind's capacity (or a command or value
// record carries a type that is not one).
std::optional<block> encode(const CommandRecord& r);
std::optional<block> encode(const ValueRecord& r);
std::optional<block> encode(const FocusMessageRecord& r);
std::optional<block> encode(const ConnectorParamsRecord& r);
std::optional<block> encode(const ConnectorRegisterRecord& r);
std::optional<block> encode(const ConnectorStatusRecord& r);
std::optional<block> encode(const InputLanguageReportRecord& r);
std::optional<block> encode(const AppStartRecord& r);
std::optional<block> encode(const ImeTextRecord& r);
// A plug-in report (132 or 133) around fields the plug-in encoded: type, the fields as they
// are, trailer. Nothing for another type or fields beyond the report capacity.
std::optional<block> encode_forwarded(std::uint16_t type, std::span<const std::uint8_t> fields);
// Whether a block type is one of the plug-in's forwarded reports.
bool is_forwarded_type(std::uint16_t type);

std::optional<CommandRecord> decode_command(std::span<const std::uint8_t> b);
std::optional<ValueRecord> decode_value(std::span<const std::uint8_t> b);
std::optional<FocusMessageRecord> decode_focus_message(std::span<const std::uint8_t> b);
std::optional<ConnectorParamsRecord> decode_params(std::span<const std::uint8_t> b);
std::optional<ConnectorRegisterRecord> decode_register(std::span<const std::uint8_t> b);
std::optional<ConnectorStatusRecord> decode_status(std::span<const std::uint8_t> b);
std::optional<InputLanguageReportRecord> decode_language_report(std::span<const std::uint8_t> b);
std::optional<AppStartRecord> decode_app_start(std::span<const std::uint8_t> b);
std::optional<ImeTextRecord> decode_ime_text(std::span<const std::uint8_t> b);

}  // namespace zncore::cntr
