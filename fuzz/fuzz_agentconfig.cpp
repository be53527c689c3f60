// Any text as an agent configuration file: parse it and look keys up.
#include <cstdlib>
#include <string>
#include <string_view>

#include "agentconfig/config_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  zncore::ConfEntries entries;
  entries.FeedText(text);
  std::string value;
  for (const auto& e : entries.entries()) {
    if (e.key.empty() || e.key.find('\n') != std::string::npos) std::abort();
    if (!entries.Lookup(e.section, e.key, value)) std::abort();  // every key finds itself
  }
  entries.Lookup("", "", value);
  entries.Lookup("Base", "SSO", value);
  return 0;
}
