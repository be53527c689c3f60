// Any bytes as a print or package message's parts: the document inflate with a claimed size,
// the document name, the user form table and a package file name. What comes out must keep
// to the claims: exactly the claimed size, names without a separator, drive or stream.
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "printing/print_rules.h"

namespace pr = zncore::printing;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size < 4) return 0;
  // small claims only, so the fuzzer does not spend its time allocating
  const std::uint32_t expected = (data[0] | (data[1] << 8) | ((data[2] & 0x0f) << 16));
  static std::vector<std::uint8_t> buf;
  std::uint32_t produced = 0;
  if (pr::inflate_document(data + 3, size - 3, expected, buf, produced) == pr::inflate_result::ok &&
      (produced != expected || buf.size() < expected))
    std::abort();

  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const std::string plain = pr::plain_document_name(text.substr(0, 29));
  if (plain.find_first_of("\\/:") != std::string::npos || plain == "." || plain == "..") std::abort();

  for (const pr::user_form& f : pr::parse_user_forms(text)) {
    const std::string line = pr::format_user_form(f);
    if (!line.empty() && pr::parse_user_forms(line).size() != 1) std::abort();
  }

  for (const std::string& c : pr::package_file_components(data[3] % 4, data[2] % 3, text.substr(4)))
    if (c.empty() || c == ".." || c.find_first_of("\\/:") != std::string::npos) std::abort();
  return 0;
}
