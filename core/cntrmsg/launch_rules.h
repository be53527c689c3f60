// The browser's rules for starting applications on connectors: which launch answers may
// start one, the command a session runs first, and the table of running connectors.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zncore::cntr {

// What the launch gate needs of a launch answer.
struct LaunchAnswerFacts {
  std::uint16_t status = 0;
  bool inner_server = false;  // non-empty
  std::uint32_t ts_port = 0;
  std::uint32_t agent_port = 0;
  bool startup_path = false;  // non-empty
};

// 0 when the answer may start a connector; otherwise the id of the text that says why not.
std::uint32_t launch_gate_text(const LaunchAnswerFacts& a);

// The command line the session runs first when the application is not started through the
// plug-in. Items are separated by single blanks; quoted items are not escaped (the texts
// come from the platform's catalogue, not from the user).
struct StartProgramInput {
  std::u16string startup_path;
  std::u16string platform_user;
  std::u16string mac_address;
  bool avoid_misprint = false;
  bool user_start = true;
  int type = 0;  // of the current start: 0..5, 1 an application of a group
  std::u16string full_name;
  std::u16string parameter;
  std::u16string working_dir;
  std::u16string short_name;             // type 3
  char16_t folder_options[3] = {u'0', u'0', u'0'};  // type 3
  bool trim_backslashes = true;          // a web start keeps them
};

struct StartProgram {
  std::u16string command;
  // For type 3 the three folder items that also replace the full application name.
  std::u16string folder_items;
};

StartProgram compose_start_program(const StartProgramInput& in);

// The connector settings dialog's time-out: a connector waits at least this long for its
// application. The value travels as profile text that connectors read as a signed integer.
inline constexpr std::uint32_t kMinConnectorTimeout = 120000;

// What the dialog shows for the stored text (its leading number; anything below the minimum
// or beyond a signed 32-bit integer shows the minimum), and whether the profile must be
// rewritten with it.
struct ShownTimeout {
  std::uint32_t value = kMinConnectorTimeout;
  bool rewrite = false;
};
ShownTimeout shown_connector_timeout(std::u16string_view stored);

// The typed time-out when it may be saved: digits only, at least the minimum and within a
// signed 32-bit integer; nothing otherwise (the dialog warns and stays open).
std::optional<std::uint32_t> accepted_connector_timeout(std::u16string_view typed);

// Identifier (inner server address) -> connector window, under its own lock: the browser's
// thread changes it, and a connector's report may be checked against it from the same
// thread while another start is prepared.
class ConnectorTable {
 public:
  std::size_t count(const std::u16string& id) const;
  std::uint32_t window_of(const std::u16string& id) const;  // 0 when absent
  // Replaces any entry of the identifier.
  void insert(const std::u16string& id, std::uint32_t window);
  void erase(const std::u16string& id);
  // Erases the entry of that window; its identifier, or empty when none had it.
  std::u16string erase_window(std::uint32_t window);
  bool has_window(std::uint32_t window) const;
  std::size_t size() const;
  std::vector<std::uint32_t> windows() const;

 private:
  mutable std::mutex mu_;
  std::map<std::u16string, std::uint32_t> map_;
};

}  // namespace zncore::cntr
