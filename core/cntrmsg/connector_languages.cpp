/*
 * Keeps one set of input languages per connector window: apply replaces parts of it, of and
 * is_active look it up, and erase drops it, while the first-report flag survives every erase.
 */
#include "cntrmsg/connector_languages.h"

namespace zncore::cntr {

namespace {
std::uint16_t low16(std::uint32_t v) { return static_cast<std::uint16_t>(v & 0xffff); }
}  // namespace

bool ConnectorLanguages::apply(std::uint32_t window, const InputLanguageReportRecord& r) {
  Languages& l = by_window_[window];
  l.value = r.value;
  if (r.is_list) {
    l.list = r.languages;
    l.active.reset();
  } else {
    l.active = r.active;
  }
  const bool first = !reported_;
  reported_ = true;
  return first;
}

const ConnectorLanguages::Languages* ConnectorLanguages::of(std::uint32_t window) const {
  const auto it = by_window_.find(window);
  return it == by_window_.end() ? nullptr : &it->second;
}

bool ConnectorLanguages::is_active(std::uint32_t window, const InputLanguageEntry& e) const {
  const Languages* l = of(window);
  if (!l) return false;
  // A single report outranks the entries' flags: with active 0x00010409 an entry 0x0409 is the
  // active one, whatever its flag.
  if (l->active) return low16(*l->active) == low16(e.language);
  return e.flag != 0;
}

void ConnectorLanguages::erase(std::uint32_t window) { by_window_.erase(window); }

}  // namespace zncore::cntr
