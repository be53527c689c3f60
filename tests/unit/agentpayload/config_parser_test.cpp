// The agent configuration file parser: what a line becomes, sections, and the lookup order.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "agentconfig/config_parser.h"

using zncore::ConfEntries;

namespace {

// Starts from an empty parser each time, so no section or entry carries over from an earlier text.
ConfEntries Parse(std::string_view text) {
  ConfEntries entries;
  entries.FeedText(text);
  return entries;
}

struct Found {
  bool found;
  std::string value;
};

// Presets the value with a marker, so a test can tell a lookup that left its output alone from one
// that stored an empty string.
Found Lookup(const ConfEntries& entries, std::string_view section, std::string_view key) {
  std::string value = "<untouched>";
  bool found = entries.Lookup(section, key, value);
  return {found, value};
}

}  // namespace

TEST(ConfParser, OneLine) {
  struct Case {
    const char* line;
    const char* key;  // null: no entry
    const char* value;
  };
  // The first equals sign splits the line, so a=b=c keeps b=c as its value. A semicolon or a
  // double slash ends the line wherever it stands, which is why the URL shrinks to http: and a;b
  // to a.
  const Case cases[] = {
      {"  Key = Value ;comment\n", "Key", "Value"},
      {"Key=Value\r\n", "Key", "Value"},
      {"Key=Value", "Key", "Value"},
      {"k=", "k", ""},
      {"k =   ", "k", ""},
      {"Url=http://host/path", "Url", "http:"},
      {"Pw=a;b", "Pw", "a"},
      {"a=b=c", "a", "b=c"},
      {"key with blanks = v w ", "key with blanks", "v w"},
      {"\tk=v", "\tk", "v"},  // only spaces are blanks
      {"=value", nullptr, nullptr},
      {"   = value", nullptr, nullptr},
      {"no equals sign", nullptr, nullptr},
      {"k", nullptr, nullptr},
      {"=", nullptr, nullptr},
      {"; k=v", nullptr, nullptr},
      {"// k=v", nullptr, nullptr},
      {"", nullptr, nullptr},
      {"[k=v]", nullptr, nullptr},  // a header, not an entry
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    ConfEntries entries = Parse(c.line);
    if (!c.key) {
      EXPECT_TRUE(entries.empty());
      continue;
    }
    // Stops the test here on a wrong count, since the checks below index the first entry.
    ASSERT_EQ(entries.entries().size(), 1u);
    EXPECT_EQ(entries.entries()[0].key, c.key);
    EXPECT_EQ(entries.entries()[0].value, c.value);
    EXPECT_EQ(entries.entries()[0].section, "");
  }
}

TEST(ConfParser, Sections) {
  // Five entries result, one per key line. The [X] header leaves the section as it was, but the
  // empty brackets do set it, back to no name, so c lands where top began.
  ConfEntries entries = Parse(
      "top=0\n"
      "[Base]\n"
      "SSOEnabled=1\n"
      "[ Spaced ] ; comment\n"
      "a=2\n"
      "[X]\n"  // one character: ignored, still in Spaced
      "b=3\n"
      "[]\n"
      "c=4\n");
  std::vector<std::string> sections;
  for (const auto& e : entries.entries()) sections.push_back(e.section);
  EXPECT_THAT(sections, ::testing::ElementsAre("", "Base", "Spaced", "Spaced", ""));

  EXPECT_EQ(Lookup(entries, "Base", "SSOEnabled").value, "1");
  EXPECT_EQ(Lookup(entries, "Base", "SSO").value, "1") << "the key is compared as a prefix";
  EXPECT_EQ(Lookup(entries, "base", "ssoenabled").value, "1") << "case-insensitive";
  // The prefix rule works one way: the stored key may be longer than the one asked for, not
  // shorter.
  EXPECT_FALSE(Lookup(entries, "Base", "SSOEnabledX").found);
}

TEST(ConfParser, OnlyCommentsAndHeadersGiveNothing) {
  ConfEntries entries = Parse("; comment\n[Base]\n// more\n\n   \n[Other]\n");
  EXPECT_TRUE(entries.empty());
  Found f = Lookup(entries, "Base", "Key");
  EXPECT_FALSE(f.found);
  EXPECT_EQ(f.value, "<untouched>");
}

TEST(ConfParser, LaterLineOfTheSectionWinsElseFirstLineAnywhere) {
  ConfEntries entries = Parse(
      "[Aa]\n"
      "Port=1\n"
      "[Bb]\n"
      "Port=2\n"
      "Port=3\n"
      "[Cc]\n"
      "Port=4\n"
      "Name=c\n");
  struct Case {
    const char* section;
    const char* key;
    bool found;
    const char* value;
  };
  // Inside a matching section the last hit wins, so Bb gives 3 and not 2. Without a hit there, the
  // first matching line of the whole file is taken, so Dd gives 1. The empty section counts as a
  // match everywhere, which makes the last Port, 4, the winner. Prefix matching holds in the
  // fallback as well.
  const Case cases[] = {
      {"Bb", "Port", true, "3"},     // last line of the section
      {"Aa", "Port", true, "1"},
      {"Cc", "Port", true, "4"},
      {"Dd", "Port", true, "1"},     // no such section: first line of the file with the key
      {"Dd", "Name", true, "c"},
      {"", "Port", true, "4"},      // an empty section matches every section
      {"Aa", "Nam", true, "c"},      // found in another section only
      {"Aa", "Missing", false, "<untouched>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.section) + "/" + c.key);
    Found f = Lookup(entries, c.section, c.key);
    EXPECT_EQ(f.found, c.found);
    EXPECT_EQ(f.value, c.value);
  }
}

TEST(ConfParser, LongLinesArriveAsSeveralChunks) {
  // 1023 bytes fill the reader's buffer; the rest of the line is a line of its own.
  std::string first = "a=" + std::string(1021, 'x');
  // The first chunk is 2 + 1021 = 1023 characters and has no line end. What follows it, b=c, is
  // therefore parsed as a new entry and not as more of a's value.
  ConfEntries entries = Parse(first + "b=c\nd=e\n");
  ASSERT_EQ(entries.entries().size(), 3u);
  EXPECT_EQ(entries.entries()[0].value, std::string(1021, 'x'));
  EXPECT_EQ(entries.entries()[1].key, "b");
  EXPECT_EQ(entries.entries()[2].key, "d");
}

TEST(ConfParser, ChunkEndsAtNulAndClearStartsOver) {
  ConfEntries entries;
  // The explicit length of 8 carries the bytes after the NUL into the view; without it the view
  // would stop at k=v and the case would test nothing.
  entries.FeedLine(std::string_view("k=v\0x=y\n", 8));
  // Sets a current section, so that the check after clear has something to be forgotten.
  entries.FeedLine("[S]\n");
  ASSERT_EQ(entries.entries().size(), 1u);
  EXPECT_EQ(entries.entries()[0].value, "v");
  entries.clear();
  entries.FeedLine("k2=v2\n");
  ASSERT_EQ(entries.entries().size(), 1u);
  EXPECT_EQ(entries.entries()[0].section, "") << "clear also forgets the current section";
}
