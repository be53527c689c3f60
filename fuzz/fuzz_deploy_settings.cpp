// Any six property values (the input cut at '\n'), as the installer hands them over.
// A plan that succeeds writes exactly the given values, each passing its own check, to a
// known key; one that fails writes nothing and names only the property in its message.
#include <array>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "deployment/deploy_settings.h"

using namespace zncore::deploy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::array<std::string, kPropertyCount> values;
  std::size_t field = 0;
  for (std::size_t i = 0; i < size && field < kPropertyCount; ++i) {
    if (data[i] == '\n') ++field;
    else values[field].push_back(static_cast<char>(data[i]));
  }
  const ConfigPlan plan = plan_config(values);
  std::size_t given = 0;
  for (const auto& v : values) given += v.empty() ? 0 : 1;
  if (plan.ok) {
    if (plan.writes.size() != given || !plan.error.empty()) std::abort();
    std::size_t w = 0;
    for (std::size_t i = 0; i < kPropertyCount; ++i) {
      if (values[i].empty()) continue;
      if (plan.writes[w].value != values[i] || !valid_value(static_cast<Property>(i), values[i]))
        std::abort();
      ++w;
    }
  } else {
    // the message is the property's name and a fixed text, nothing of the value
    if (!plan.writes.empty()) std::abort();
    bool named = false;
    for (std::size_t i = 0; i < kPropertyCount; ++i)
      named |= plan.error == std::string(property_name(static_cast<Property>(i))) + " is not a valid value";
    if (!named) std::abort();
  }
  return 0;
}
