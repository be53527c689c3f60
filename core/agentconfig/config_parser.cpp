/*
 * Turns configuration text into an ordered list of section, key and value entries and answers
 * lookups from it. FeedText cuts the text into reader-sized chunks and hands them to FeedLine,
 * which strips each one and either switches the current section or appends an entry under it. The
 * section name carries over between calls, so chunks have to arrive in file order. Lookup walks
 * the stored list backwards, which lets later lines win.
 */
#include "agentconfig/config_parser.h"

#include <algorithm>
#include <new>

#include "agentpayload/agent_log.h"

namespace zncore {
namespace {

std::string_view StripLeading(std::string_view s) {
  std::size_t i = s.find_first_not_of(' ');
  return i == std::string_view::npos ? std::string_view{} : s.substr(i);
}

std::string_view StripTrailing(std::string_view s) {
  std::size_t i = s.find_last_not_of(' ');
  return i == std::string_view::npos ? std::string_view{} : s.substr(0, i + 1);
}

std::string_view Strip(std::string_view s) { return StripTrailing(StripLeading(s)); }

std::string_view CutAt(std::string_view s, std::string_view mark) {
  std::size_t i = s.find(mark);
  return i == std::string_view::npos ? s : s.substr(0, i);
}

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// True when `given` equals the start of `entry`, ignoring ASCII case.
bool PrefixMatch(std::string_view given, std::string_view entry) {
  // The given text may be shorter than the entry but not longer: "port" matches "PortNumber", not
  // the reverse. The test also keeps std::equal from reading past the end of `entry`.
  if (given.size() > entry.size()) return false;
  return std::equal(given.begin(), given.end(), entry.begin(),
                    [](char a, char b) { return Fold(a) == Fold(b); });
}

}  // namespace

void ConfEntries::FeedLine(std::string_view chunk) {
  std::string_view line = CutAt(chunk, std::string_view("\0", 1));
  line = line.find("\r\n") != std::string_view::npos ? CutAt(line, "\r\n") : CutAt(line, "\n");
  line = CutAt(line, "//");
  line = CutAt(line, ";");
  line = Strip(line);
  if (line.size() < 2) return;

  if (line.front() == '[' && line.back() == ']') {
    std::string_view name = Strip(line.substr(1, line.size() - 2));
    if (name.size() != 1) section_ = std::string(name);  // one-character names are ignored
    return;
  }

  // Only the first '=' splits, so "a=b=c" gives key "a" and value "b=c".
  std::size_t eq = line.find('=');
  if (eq == std::string_view::npos) return;
  std::string_view key = StripTrailing(line.substr(0, eq));
  if (key.empty()) return;
  try {
    entries_.push_back(
        ConfEntry{section_, std::string(key), std::string(StripLeading(line.substr(eq + 1)))});
  } catch (const std::bad_alloc&) {
    AgentLog("ReadConfig : new CONF_T bytes failed");  // the line is dropped
  }
}

void ConfEntries::FeedText(std::string_view text) {
  while (!text.empty()) {
    // 1500 bytes without a newline go out as 1023 and then 477. `take` is at least 1 here, so the
    // loop ends.
    std::size_t take = std::min(text.size(), kConfLineBuffer - 1);
    std::size_t nl = text.substr(0, take).find('\n');
    if (nl != std::string_view::npos) take = nl + 1;
    FeedLine(text.substr(0, take));
    text.remove_prefix(take);
  }
}

void ConfEntries::clear() {
  entries_.clear();
  section_.clear();
}

bool ConfEntries::Lookup(std::string_view section, std::string_view key, std::string& value) const {
  bool found = false;
  for (auto it = entries_.rbegin(); it != entries_.rend(); ++it) {
    if (!PrefixMatch(key, it->key)) continue;
    value = it->value;
    found = true;
    if (PrefixMatch(section, it->section)) break;
  }
  return found;
}

}  // namespace zncore
