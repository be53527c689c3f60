/*
 * Builds the command line that starts a connector and parses such arguments back into a record.
 * Both directions use the same order: identifier, browser window, language, session number, single
 * sign-on.
 */
#include "cntrmsg/connector_args.h"

#include <vector>

namespace zncore::cntr {

namespace {

std::u16string decimal(std::uint32_t v) {
  std::u16string s;
  // The body runs at least once, so 0 gives "0".
  do {
    s.insert(s.begin(), static_cast<char16_t>(u'0' + v % 10));
    v /= 10;
  } while (v != 0);
  return s;
}

std::optional<std::uint32_t> number(std::u16string_view s) {
  // Ten digits hold any 32-bit value and cannot overflow the 64-bit sum.
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char16_t c : s) {
    if (c < u'0' || c > u'9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - u'0');
  }
  if (v > 0xffffffffu) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::u16string connector_command_line(const ConnectorArgs& a) {
  return u"connector.exe " + a.identifier + u" " + decimal(a.browser_window) + u" " +
         decimal(static_cast<std::uint32_t>(a.language)) + u" " + decimal(a.session_number) +
         u" " + decimal(a.single_sign_on == 1 ? 1u : 0u);
}

std::optional<ConnectorArgs> parse_connector_args(std::u16string_view args) {
  std::vector<std::u16string_view> parts;
  std::size_t i = 0;
  while (i < args.size()) {
    while (i < args.size() && (args[i] == u' ' || args[i] == u'\t')) ++i;
    const std::size_t start = i;
    while (i < args.size() && args[i] != u' ' && args[i] != u'\t') ++i;
    if (i > start) parts.push_back(args.substr(start, i - start));
  }
  // Only the identifier is required; missing values keep their defaults. The program name must
  // already be removed, as it would make a sixth part.
  if (parts.empty() || parts.size() > 5) return std::nullopt;
  ConnectorArgs a;
  a.identifier = std::u16string(parts[0]);
  // Indexed by k - 1; the null slots are language and single sign-on, which the branches below
  // handle.
  std::uint32_t* targets[] = {&a.browser_window, nullptr, &a.session_number, nullptr};
  for (std::size_t k = 1; k < parts.size(); ++k) {
    const std::optional<std::uint32_t> v = number(parts[k]);
    if (!v) return std::nullopt;
    if (k == 2) a.language = static_cast<int>(*v > 2 ? 0 : *v);
    else if (k == 4) a.single_sign_on = *v == 1 ? 1 : 0;
    else *targets[k - 1] = *v;
  }
  return a;
}

}  // namespace zncore::cntr
