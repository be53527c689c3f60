// The input languages each connector's session reported (block type 39), kept by the browser
// for its input-language tray: a list report replaces that connector's list, a single report
// marks one language as the active one. Only the low 16 bits of an identifier name the
// language, so two reports that differ above them mean the same language.
#pragma once
#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include "cntrmsg/cntr_messages.h"

namespace zncore::cntr {

class ConnectorLanguages {
 public:
  struct Languages {
    std::vector<InputLanguageEntry> list;
    // Set by a single report; a list report clears it, and then the entries' own flags say
    // which language is active.
    std::optional<std::uint32_t> active;
    std::uint32_t value = 0;  // the plug-in's value that came with the last report
  };

  // Takes a report of the connector `window`; true when it is the first report of any
  // connector since this table was made (the browser adds its tray icon then).
  bool apply(std::uint32_t window, const InputLanguageReportRecord& r);
  // Nothing when that connector has reported nothing.
  const Languages* of(std::uint32_t window) const;
  // Whether the entry is the active language of that connector.
  bool is_active(std::uint32_t window, const InputLanguageEntry& e) const;
  // A connector that closed takes its languages with it.
  void erase(std::uint32_t window);

 private:
  std::map<std::uint32_t, Languages> by_window_;
  bool reported_ = false;
};

}  // namespace zncore::cntr
