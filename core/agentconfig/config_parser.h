// Parser of the agent library's sectioned key=value configuration file, fed one chunk at a
// time exactly as the file reader gets it (fgets into 1024 bytes, so a longer line arrives as
// several chunks, each parsed as a line of its own).
//
// Comments start at "//" or ";" anywhere on a line, values included. Lookups compare the
// given section and key as case-insensitive prefixes, and the later line in the file wins
// within a section (see ConfEntries::Lookup).
#pragma once
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zncore {

// Size of the line buffer the reader uses; a chunk holds at most kConfLineBuffer - 1 bytes.
inline constexpr std::size_t kConfLineBuffer = 1024;

struct ConfEntry {
  std::string section;
  std::string key;
  std::string value;
};

class ConfEntries {
 public:
  // One chunk of the file; it ends at its first NUL, as a C string would.
  void FeedLine(std::string_view chunk);

  // The whole text, cut into chunks the way the file reader cuts it.
  void FeedText(std::string_view text);

  bool empty() const { return entries_.empty(); }
  void clear();
  // In file order.
  const std::vector<ConfEntry>& entries() const { return entries_; }

  // Walks from the last line of the file to the first. An entry matches when the given key
  // (section) equals the start of the entry's key (section), ignoring ASCII case. Every key
  // match sets `value`; the walk stops at the first entry that also matches the section. So
  // the result is the last matching line of the section, else the first line of the file with
  // the key in any section. True when any entry matched the key.
  bool Lookup(std::string_view section, std::string_view key, std::string& value) const;

 private:
  std::vector<ConfEntry> entries_;
  std::string section_;  // current section while parsing; "" before the first header
};

}  // namespace zncore
