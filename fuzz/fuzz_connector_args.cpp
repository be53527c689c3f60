// The connector's command line as the connector reads it (the text after the program name,
// UTF-16 units from the input's byte pairs): never read outside the text, and whatever is
// accepted is written back by the browser's builder as a line that reads the same.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cntrmsg/connector_args.h"

using namespace zncore::cntr;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::u16string args(size / 2, u'\0');
  for (std::size_t i = 0; i < args.size(); ++i)
    args[i] = static_cast<char16_t>(data[2 * i] | (data[2 * i + 1] << 8));
  const auto a = parse_connector_args(args);
  if (!a) return 0;
  if (a->identifier.empty() || a->language < 0 || a->language > 2 || (a->single_sign_on != 0 && a->single_sign_on != 1))
    std::abort();
  const std::u16string line = connector_command_line(*a);
  const std::u16string prefix = u"connector.exe ";
  if (line.compare(0, prefix.size(), prefix) != 0) std::abort();
  if (parse_connector_args(std::u16string_view(line).substr(prefix.size())) != a) std::abort();
  return 0;
}
