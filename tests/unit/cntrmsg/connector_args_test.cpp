// The connector's command line: what the browser writes is what the connector reads, and
// command lines that do not hold sound numbers are refused.
#include <gtest/gtest.h>

#include "cntrmsg/connector_args.h"

using namespace zncore::cntr;

TEST(ConnectorArgs, BuiltAndRead) {
  const ConnectorArgs a{u"192.168.1.7", 4294967295u, 2, 77, 1};
  const std::u16string line = connector_command_line(a);
  EXPECT_EQ(line, u"connector.exe 192.168.1.7 4294967295 2 77 1");
  EXPECT_EQ(parse_connector_args(line.substr(14)), a);
  // any single sign-on value but 1 is off
  EXPECT_EQ(connector_command_line({u"s", 1, 0, 0, 5}), u"connector.exe s 1 0 0 0");
}

TEST(ConnectorArgs, Refused) {
  const struct {
    std::u16string_view args;
    bool ok;
  } cases[] = {
      {u"", false},
      {u"   ", false},
      {u"srv", true},                    // only the identifier: the rest keeps defaults
      {u"srv 12 x 1 0", false},           // a language that is no number
      {u"srv 4294967296 0 1 0", false},   // a window beyond 32 bits
      {u"srv -5 0 1 0", false},
      {u"srv 1 0 1 0 extra", false},
      {u"srv  1  0  1  0", true},         // runs of blanks are one separator
  };
  for (const auto& c : cases)
    EXPECT_EQ(parse_connector_args(c.args).has_value(), c.ok) << std::string(c.args.begin(), c.args.end());
  EXPECT_EQ(parse_connector_args(u"srv 9 7 3 1")->language, 0);  // unknown languages are English
}
