/*
 * Turns a launch answer into a text id, composes the command a session runs first, keeps the
 * identifier-to-window table and reads time-out texts. These parts do not call one another, and
 * the table is the only one with state. Each table method takes the mutex itself, and that mutex
 * is not recursive, so no method may call another while it holds the lock.
 */
#include "cntrmsg/launch_rules.h"

namespace zncore::cntr {

std::uint32_t launch_gate_text(const LaunchAnswerFacts& a) {
  switch (a.status) {
    case 0:
      // Status 0 is the one status that can pass, and it still needs all four facts: with
      // agent_port 0 the result is 10449.
      return a.inner_server && a.ts_port != 0 && a.agent_port != 0 && a.startup_path ? 0 : 10449;
    case 1: return 20324;
    case 2: return 20261;
    case 3: return 20288;
    case 4: return 20291;
    case 5: return 20294;
    case 6: return 20297;
    case 7: return 20300;
    case 10: return 10475;
    case 11: return 10537;
    default: return 20264;
  }
}

namespace {

std::u16string quoted(const std::u16string& s) { return u"\"" + s + u"\""; }

std::u16string without_trailing_backslashes(std::u16string s, bool trim) {
  // Under the usual Windows argument rules a backslash right before the closing quote escapes it,
  // so all trailing ones go: "C:\" becomes "C:".
  if (trim)
    while (!s.empty() && s.back() == u'\\') s.pop_back();
  return s;
}

}  // namespace

StartProgram compose_start_program(const StartProgramInput& in) {
  StartProgram out;
  std::u16string& c = out.command;
  c = in.startup_path + u" " + quoted(in.platform_user) + u" " + quoted(in.mac_address) + u" " +
      (in.avoid_misprint ? u"1" : u"0") + u" " + (in.user_start ? u"1" : u"0") + u" ";
  switch (in.type) {
    case 0:
    case 1: {
      // Type 1 is written as 0 too. The parameter and the directory each follow a 1, or a lone 0
      // stands for them: no parameter and the directory C:\w end the command in 0 1 "C:\w".
      c += u"0 " + quoted(in.full_name) + u" ";
      c += in.parameter.empty() ? u"0 " : u"1 " + quoted(in.parameter) + u" ";
      const std::u16string dir = without_trailing_backslashes(in.working_dir, in.trim_backslashes);
      c += dir.empty() ? u"0 " : u"1 " + quoted(dir) + u" ";
      break;
    }
    case 2:
      c += u"2 " + quoted(in.full_name) + u" ";
      break;
    case 3: {
      // The array has no terminator, so the length has to be given.
      const std::u16string options(in.folder_options, 3);
      out.folder_items = quoted(u"-" + without_trailing_backslashes(in.full_name, in.trim_backslashes)) + u" " +
                         quoted(u"-" + options) + u" " + quoted(u"-" + in.short_name);
      c += u"3 " + out.folder_items;
      break;
    }
    case 4:
      // Types 4 and 5 end the command without the trailing blank that the other types leave.
      c += u"4 " + quoted(in.full_name);
      break;
    default:
      c += u"5";
      break;
  }
  return out;
}

std::size_t ConnectorTable::count(const std::u16string& id) const {
  std::lock_guard g(mu_);
  return map_.count(id);
}

std::uint32_t ConnectorTable::window_of(const std::u16string& id) const {
  std::lock_guard g(mu_);
  const auto it = map_.find(id);
  return it == map_.end() ? 0 : it->second;
}

void ConnectorTable::insert(const std::u16string& id, std::uint32_t window) {
  std::lock_guard g(mu_);
  map_[id] = window;
}

void ConnectorTable::erase(const std::u16string& id) {
  std::lock_guard g(mu_);
  map_.erase(id);
}

std::u16string ConnectorTable::erase_window(std::uint32_t window) {
  std::lock_guard g(mu_);
  for (auto it = map_.begin(); it != map_.end(); ++it) {
    if (it->second == window) {
      // Copied first, because erasing the entry destroys the key.
      std::u16string id = it->first;
      map_.erase(it);
      return id;
    }
  }
  return {};
}

bool ConnectorTable::has_window(std::uint32_t window) const {
  std::lock_guard g(mu_);
  for (const auto& [id, w] : map_)
    if (w == window) return true;
  return false;
}

std::size_t ConnectorTable::size() const {
  std::lock_guard g(mu_);
  return map_.size();
}

std::vector<std::uint32_t> ConnectorTable::windows() const {
  std::lock_guard g(mu_);
  std::vector<std::uint32_t> out;
  for (const auto& [id, w] : map_) out.push_back(w);
  return out;
}

namespace {
constexpr std::uint64_t kIntMax = 0x7fffffff;

bool is_digit(char16_t c) { return c >= u'0' && c <= u'9'; }
}  // namespace

ShownTimeout shown_connector_timeout(std::u16string_view stored) {
  std::size_t i = 0;
  while (i < stored.size() && (stored[i] == u' ' || stored[i] == u'\t')) ++i;
  bool negative = false;
  if (i < stored.size() && (stored[i] == u'-' || stored[i] == u'+')) negative = stored[i++] == u'-';
  std::uint64_t n = 0;
  bool any = false;
  for (; i < stored.size() && is_digit(stored[i]); ++i) {
    any = true;
    n = n * 10 + static_cast<std::uint64_t>(stored[i] - u'0');
    // Stopping here keeps n far below 64-bit overflow, however many digits follow.
    if (n > kIntMax) break;
  }
  // Reading ended at the first non-digit, so "120000 ms" gives 120000 without a rewrite, while
  // "90000" gives the minimum and asks for one.
  if (!any || negative || n < kMinConnectorTimeout || n > kIntMax) return {kMinConnectorTimeout, true};
  return {static_cast<std::uint32_t>(n), false};
}

std::optional<std::uint32_t> accepted_connector_timeout(std::u16string_view typed) {
  if (typed.empty()) return std::nullopt;
  std::uint64_t n = 0;
  for (char16_t c : typed) {
    // Stricter than the stored text: a blank or a sign, as in "+120000", is refused.
    if (!is_digit(c)) return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(c - u'0');
    if (n > kIntMax) return std::nullopt;
  }
  if (n < kMinConnectorTimeout) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

}  // namespace zncore::cntr
