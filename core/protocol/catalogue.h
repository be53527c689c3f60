// Catalogue sections of eCmdLogonRep and eCmdRefreshAppsRep: (16-bit tag, body) pairs up to
// the end of the packet. A tag without a known body is skipped without reading anything, and
// the next 16-bit is taken as the next tag; each costs two bytes, so the loop ends with the
// packet.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/fields.h"

namespace zncore::protocol {

enum class catalogue_kind { logon_reply, refresh_reply };

enum section_tag : std::uint16_t {
  kSectionApplication = 0,  // name, description, icon file name
  kSectionGroup = 1,        // name, description, then its applications
  kSectionFile = 2,         // name, description, icon file name
  kSectionFolder = 3,       // name, description
  kSectionWebLink = 4,
  kSectionDesktop = 5,
  kSectionNameFlags = 6,    // logon reply only: (text, byte) table for messaging
};

struct catalogue_app {
  std::string name, description, icon_file;
  template <typename S, typename V>
  static void visit(S& r, V& v) {
    v(r.name), v(r.description), v(r.icon_file);
  }
  bool operator==(const catalogue_app&) const = default;
};

// One section of tags 0 to 5; icon_file is used by tags 0 and 2, apps by tag 1.
struct catalogue_entry {
  std::uint16_t tag = kSectionApplication;
  std::string name, description, icon_file;
  std::vector<catalogue_app> apps;
  bool operator==(const catalogue_entry&) const = default;
};

struct name_flag {
  std::string name;
  std::uint8_t flag = 0;
  template <typename S, typename V>
  static void visit(S& r, V& v) {
    v(r.name), v(r.flag);
  }
  bool operator==(const name_flag&) const = default;
};

struct catalogue {
  std::vector<catalogue_entry> entries;  // in packet order
  std::vector<name_flag> name_flags;     // all tag 6 sections together
  std::uint32_t skipped_tags = 0;        // unknown tags passed over (not part of equality)
  bool operator==(const catalogue& o) const { return entries == o.entries && name_flags == o.name_flags; }
};

// Writes the entries in order, then one tag 6 section when there are name flags and the
// kind allows it.
void write_catalogue(field_writer& w, const catalogue& c, catalogue_kind kind);
// Reads sections up to the end of the packet; false on a truncated section or a count that
// cannot fit in the packet.
bool read_catalogue(field_reader& r, catalogue& c, catalogue_kind kind);
// Stream forms (the stream stands right after the record's fixed fields).
bool decode_catalogue(bucket_stream& s, catalogue& c, catalogue_kind kind);

// Record field lists call these so one list serves the writer, the reader and the counter.
inline void visit_catalogue(field_writer& w, const catalogue& c, catalogue_kind k) { write_catalogue(w, c, k); }
inline void visit_catalogue(field_reader& r, catalogue& c, catalogue_kind k) {
  if (r.ok() && !read_catalogue(r, c, k)) r.fail();
}
inline void visit_catalogue(min_size_counter&, const catalogue&, catalogue_kind) {}

}  // namespace zncore::protocol
