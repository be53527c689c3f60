// The connector's command line, as the browser builds it and the connector reads it:
//   <identifier> <browser window> <language> <session number> <single sign-on>
// separated by single blanks. The identifier is an address, so it holds no blank.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace zncore::cntr {

struct ConnectorArgs {
  std::u16string identifier;
  std::uint32_t browser_window = 0;
  int language = 0;
  std::uint32_t session_number = 0;
  int single_sign_on = 0;  // 1 or 0
  bool operator==(const ConnectorArgs&) const = default;
};

// "connector.exe " followed by the five arguments.
std::u16string connector_command_line(const ConnectorArgs& a);

// Reads the arguments that follow the program name (the text after "connector.exe ").
// Nothing when the identifier is missing or any given number is not an unsigned decimal
// that fits; missing arguments after the identifier keep their defaults.
std::optional<ConnectorArgs> parse_connector_args(std::u16string_view args);

}  // namespace zncore::cntr
