#include "deployment/deploy_settings.h"

namespace zncore::deploy {
namespace {

struct Target {
  const char* name;
  const char* section;
  const char* key;
};
constexpr Target kTargets[kPropertyCount] = {
    {"SERVER", "ZNClient", "Server"},         {"PORT", "ZNClient", "Port"},
    {"CONNECTION", "ZNClient", "ConnectionMode"}, {"LANGUAGE", "ZNClient", "Language"},
    {"PLATFORMKEY", "Security", "PlatformKey"}, {"WEBKEY", "Security", "WebKey"},
};

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A host name or dotted address: letters, digits, '.', '-', '_', at most 255 characters.
bool valid_host(std::string_view v) {
  if (v.size() > 255) return false;
  for (const char c : v) {
    const bool ok = is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool valid_port(std::string_view v) {
  if (v.size() > 5) return false;
  unsigned n = 0;
  for (const char c : v) {
    if (!is_digit(c)) return false;
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  return n >= 1 && n <= 65535;
}

// The cipher library's key: exactly 32 printable ASCII characters, no blank at either end
// (the profile reader would drop it). A double quote cannot cross the installer's command
// line intact, so it is refused rather than written cut.
bool valid_key(std::string_view v) {
  if (v.size() != 32 || v.front() == ' ' || v.back() == ' ') return false;
  for (const char c : v)
    if (c < 0x20 || c > 0x7e || c == '"') return false;
  return true;
}

}  // namespace

const char* property_name(Property p) { return kTargets[static_cast<std::size_t>(p)].name; }

bool valid_value(Property p, std::string_view v) {
  if (v.empty()) return false;
  switch (p) {
    case Property::Server: return valid_host(v);
    case Property::Port: return valid_port(v);
    case Property::Connection: return v == "0" || v == "1";
    case Property::Language: return v == "0" || v == "1" || v == "2";
    case Property::PlatformKey:
    case Property::WebKey: return valid_key(v);
  }
  return false;
}

ConfigPlan plan_config(const std::array<std::string, kPropertyCount>& values) {
  ConfigPlan plan;
  for (std::size_t i = 0; i < kPropertyCount; ++i) {
    if (values[i].empty()) continue;
    const auto p = static_cast<Property>(i);
    if (!valid_value(p, values[i])) {
      plan.writes.clear();
      // the keys are secrets: their value never goes into the message
      plan.error = std::string(kTargets[i].name) + " is not a valid value";
      return plan;
    }
    plan.writes.push_back({kTargets[i].section, kTargets[i].key, values[i]});
  }
  plan.ok = true;
  return plan;
}

}  // namespace zncore::deploy
