// The site settings an installer package hands to the program folder's Config.ini: which
// value goes to which section and key, and the check each value must pass before it is
// written. The values come from the package's public properties, typed by an administrator
// on a command line or a deployment tool, so nothing is written unless every given value is
// well formed; a value not given (empty) leaves the file's own value alone.
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace zncore::deploy {

// In the order the installer passes them.
enum class Property { Server, Port, Connection, Language, PlatformKey, WebKey };
inline constexpr std::size_t kPropertyCount = 6;

struct ConfigValue {
  const char* section;
  const char* key;
  std::string value;
};

struct ConfigPlan {
  bool ok = false;
  std::string error;  // the property and why, when !ok
  std::vector<ConfigValue> writes;
};

// The installer's name of a property ("SERVER", ...).
const char* property_name(Property p);

// Checks one given (non-empty) value.
bool valid_value(Property p, std::string_view value);

// The writes for the given values; nothing at all when one of them is malformed.
ConfigPlan plan_config(const std::array<std::string, kPropertyCount>& values);

}  // namespace zncore::deploy
