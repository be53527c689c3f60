// Catalogue sections: unknown tags cost two bytes and nothing else, the name table belongs to
// the logon reply only, and a section cut short fails the whole reply.
#include <gtest/gtest.h>

#include "chain_util.h"
#include "protocol/packet.h"

using namespace zncore;
using namespace zncore::protocol;
using ztest::bytes;

namespace {

bool decode_sections(const bytes& sections, catalogue_kind kind, catalogue& out) {
  bucket_pool pool;
  bucket* head = ztest::make_chain(pool, sections, 3);
  bool ok;
  {
    bucket_stream s(pool, head, stream_mode::read);
    ok = decode_catalogue(s, out, kind);
  }
  release_chain(pool, head);
  return ok;
}

bytes app_section(std::uint16_t tag, const char* name) {
  bytes b;
  ztest::put16(b, tag);
  ztest::put_text(b, name);
  ztest::put_text(b, "d");
  if (tag == kSectionApplication || tag == kSectionFile) ztest::put_text(b, "i.ico");
  if (tag == kSectionGroup) ztest::put32(b, 0);
  return b;
}

bytes cat(std::initializer_list<bytes> parts) {
  bytes b;
  for (const bytes& p : parts) b.insert(b.end(), p.begin(), p.end());
  return b;
}

}  // namespace

TEST(Catalogue, UnknownTagsAreSkippedWithoutABody) {
  struct Case {
    const char* what;
    bytes sections;
    std::vector<std::string> names;
    std::uint32_t skipped;
  };
  const Case cases[] = {
      {"empty", {}, {}, 0},
      {"unknown between", cat({app_section(0, "a"), {7, 0}, {0xff, 0xff}, app_section(5, "b")}), {"a", "b"}, 2},
      {"unknown first and last", cat({{0x10, 0x00}, app_section(3, "a"), {0x08, 0x00}}), {"a"}, 2},
      {"every known tag", cat({app_section(0, "a"), app_section(1, "b"), app_section(2, "c"), app_section(3, "d"),
                               app_section(4, "e"), app_section(5, "f")}),
       {"a", "b", "c", "d", "e", "f"}, 0},
  };
  for (const Case& c : cases) {
    catalogue out;
    ASSERT_TRUE(decode_sections(c.sections, catalogue_kind::refresh_reply, out)) << c.what;
    std::vector<std::string> names;
    for (const auto& e : out.entries) names.push_back(e.name);
    EXPECT_EQ(names, c.names) << c.what;
    EXPECT_EQ(out.skipped_tags, c.skipped) << c.what;
  }
}

TEST(Catalogue, NameTableOnlyInTheLogonReply) {
  // The logon reply reads a count after tag 6; the refresh reply reads the next tag.
  catalogue logon, refresh;
  ASSERT_TRUE(decode_sections(cat({{6, 0, 0, 0, 0, 0}, app_section(4, "w")}), catalogue_kind::logon_reply, logon));
  EXPECT_EQ(logon.skipped_tags, 0u);
  ASSERT_EQ(logon.entries.size(), 1u);
  ASSERT_TRUE(decode_sections(cat({{6, 0}, app_section(4, "w")}), catalogue_kind::refresh_reply, refresh));
  EXPECT_EQ(refresh.skipped_tags, 1u);
  EXPECT_EQ(refresh.entries, logon.entries);
  // Read as a logon reply, the same bytes give a count that cannot fit.
  catalogue bad;
  EXPECT_FALSE(decode_sections(cat({{6, 0}, app_section(4, "w")}), catalogue_kind::logon_reply, bad));

  // Two tables collect into one.
  bytes two = {6, 0, 1, 0, 0, 0};
  ztest::put_text(two, "a");
  two.push_back(1);
  two.insert(two.end(), {6, 0, 1, 0, 0, 0});
  ztest::put_text(two, "b");
  two.push_back(0);
  catalogue names;
  ASSERT_TRUE(decode_sections(two, catalogue_kind::logon_reply, names));
  EXPECT_EQ(names.name_flags, (std::vector<name_flag>{{"a", 1}, {"b", 0}}));
}

TEST(Catalogue, CutSectionsFail) {
  const bytes full = cat({app_section(0, "a"), app_section(1, "g")});
  for (std::size_t len = 1; len < full.size(); ++len) {
    // Cuts that end on a section boundary are complete catalogues.
    if (len == app_section(0, "a").size()) continue;
    catalogue out;
    EXPECT_FALSE(decode_sections(bytes(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len)),
                                 catalogue_kind::logon_reply, out))
        << len;
  }
}

TEST(Catalogue, LogonReplyWithoutSectionsIsAnEmptyList) {
  LogonRepRecord r;
  r.session = 3;
  bucket_pool pool;
  bucket* head = build_packet(pool, r);
  LogonRepRecord back;
  back.apps.entries.push_back({});  // must be cleared
  {
    bucket_stream s(pool, head, stream_mode::read);
    ASSERT_TRUE(decode_packet(s, back));
  }
  EXPECT_TRUE(back.apps.entries.empty());
  EXPECT_TRUE(back.apps.name_flags.empty());
  release_chain(pool, head);
}
