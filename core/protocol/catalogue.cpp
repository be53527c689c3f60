/*
 * Writes and reads the tagged sections of a catalogue. Tags carry no body length, so the writer
 * and the reader must agree field by field on each tag's body, or the reader takes body bytes for
 * tags. Reading goes on until the packet ends or the field reader fails.
 */
#include "protocol/catalogue.h"

namespace zncore::protocol {

void write_catalogue(field_writer& w, const catalogue& c, catalogue_kind kind) {
  for (const catalogue_entry& e : c.entries) {
    w(e.tag);
    w(e.name);
    w(e.description);
    if (e.tag == kSectionApplication || e.tag == kSectionFile) w(e.icon_file);
    if (e.tag == kSectionGroup) w(e.apps);
  }
  if (kind == catalogue_kind::logon_reply && !c.name_flags.empty()) {
    w(std::uint16_t{kSectionNameFlags});
    w(c.name_flags);
  }
}

bool read_catalogue(field_reader& r, catalogue& c, catalogue_kind kind) {
  // Cleared first, so after a failure it holds just the sections read whole before it.
  c = catalogue{};
  while (r.ok() && !r.at_end()) {
    std::uint16_t tag = 0;
    r(tag);
    if (!r.ok()) break;
    switch (tag) {
      case kSectionApplication:
      case kSectionFile:
      case kSectionGroup:
      case kSectionFolder:
      case kSectionWebLink:
      case kSectionDesktop: {
        catalogue_entry e;
        e.tag = tag;
        r(e.name);
        r(e.description);
        if (tag == kSectionApplication || tag == kSectionFile) r(e.icon_file);
        if (tag == kSectionGroup) r(e.apps);
        if (r.ok()) c.entries.push_back(std::move(e));
        break;
      }
      case kSectionNameFlags:
        if (kind == catalogue_kind::logon_reply) {
          std::vector<name_flag> table;
          r(table);
          if (r.ok()) c.name_flags.insert(c.name_flags.end(), table.begin(), table.end());
          break;
        }
        // In a refresh reply this tag counts as unknown, and its body is not consumed.
        [[fallthrough]];
      default:
        ++c.skipped_tags;
        break;
    }
  }
  return r.ok();
}

bool decode_catalogue(bucket_stream& s, catalogue& c, catalogue_kind kind) {
  if (s.mode() != stream_mode::read) return false;
  field_reader r(s);
  return read_catalogue(r, c, kind);
}

}  // namespace zncore::protocol
