// Start mode by argument count and "Debug", shortcut arguments, the web start record from an
// argument vector, and the load-test texts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "startup/start_args.h"

using namespace zncore;

TEST(StartMode, ByArgumentCountAndDebug) {
  // Up to four arguments, or a count of -1, is a normal start; five is a shortcut; seven and more
  // is a web start. Six is a shortcut only with Debug 2, otherwise normal. The load test needs
  // both a normal start and Debug 2, so five arguments with Debug 2 do not set it.
  struct Case {
    int args;
    int debug;
    EClientStartMode mode;
    bool load_test;
  };
  const Case cases[] = {
      {1, 0, EClientStartMode_Normal, false},   {1, 2, EClientStartMode_Normal, true},
      {-1, 0, EClientStartMode_Normal, false},  {-1, 2, EClientStartMode_Normal, true},
      {4, 2, EClientStartMode_Normal, true},    {4, 1, EClientStartMode_Normal, false},
      {5, 0, EClientStartMode_Shortcut, false}, {5, 2, EClientStartMode_Shortcut, false},
      {6, 0, EClientStartMode_Normal, false},   {6, 1, EClientStartMode_Normal, false},
      {6, 2, EClientStartMode_Shortcut, false}, {7, 0, EClientStartMode_Web, false},
      {32, 2, EClientStartMode_Web, false},
  };
  for (const Case& c : cases) {
    const StartDecision d = decide_start_mode(c.args, c.debug);
    EXPECT_EQ(d.mode, c.mode) << c.args << " args, Debug " << c.debug;
    EXPECT_EQ(d.load_test, c.load_test) << c.args << " args, Debug " << c.debug;
  }
}

TEST(StartArgs, TextToIntReadsLikeTheRuntime) {
  struct Case {
    std::u16string text;
    std::int32_t value;
  };
  // Leading blanks and a sign are accepted, and reading stops at the first character that is not a
  // digit. Numbers too large for 32 bits stop at the limit instead of wrapping. The lowest value
  // is written as a subtraction because 2147483648 does not fit an int.
  const Case cases[] = {{u"", 0},        {u"abc", 0},         {u"42", 42},
                        {u"  -7x", -7},  {u"+13", 13},        {u"3.9", 3},
                        {u"99999999999", 2147483647},         {u"-99999999999", -2147483647 - 1}};
  for (const Case& c : cases) EXPECT_EQ(text_to_int(c.text), c.value);
}

TEST(ShortcutArgs, TypeCodeTenAndMoreSetsTheFlag) {
  struct Case {
    std::u16string arg;
    std::int32_t type;
    bool flag;
  };
  // From 10 upwards the flag is set and 10 is taken off: 13 gives type 3 with no_saved_password.
  const Case cases[] = {{u"0", 0, false}, {u"5", 5, false}, {u"9", 9, false},
                        {u"10", 0, true}, {u"13", 3, true}, {u"15", 5, true}, {u"", 0, false}};
  for (const Case& c : cases) {
    const ShortcutType t = parse_shortcut_type(c.arg);
    EXPECT_EQ(t.type, c.type) << std::string(c.arg.begin(), c.arg.end());
    EXPECT_EQ(t.no_saved_password, c.flag);
  }
}

TEST(ShortcutArgs, UserNameFromHexPairs) {
  // "ab" then a CJK unit, little-endian; mixed case digits; stops at the first zero unit
  EXPECT_EQ(user_name_from_hex(u"610062002d4e"), std::u16string(u"ab\u4e2d"));
  // The unit 4300 after the zero unit would be a C, and it must not show up in the name.
  EXPECT_EQ(user_name_from_hex(u"6100620000004300"), std::u16string(u"ab"));
  // The first pair is the low byte, so 4E then 2D reads as 0x2D4E, the reverse of how the digits
  // look.
  EXPECT_EQ(user_name_from_hex(u"4E2D"), std::u16string(u"\u2d4e"));
  EXPECT_EQ(user_name_from_hex(u""), std::u16string());
  // an odd byte count is completed by the zero-filled area
  EXPECT_EQ(user_name_from_hex(u"41"), std::u16string(u"A"));
}

TEST(ShortcutArgs, UserNameThatDoesNotFitIsRefused) {
  const std::u16string unit = u"4100";  // 'A'
  std::u16string longest;
  for (int i = 0; i < 511; ++i) longest += unit;  // 1022 bytes, zero unit after them
  // 511 units of four digits are 2044 digits, or 1022 bytes. Together with the zero unit they fill
  // 1024 bytes.
  ASSERT_EQ(longest.size(), 2044u);
  // The result is an optional, which is why the accepted names are read through it and the refused
  // ones are tested as false.
  EXPECT_EQ(user_name_from_hex(longest)->size(), 511u);
  // 1023 bytes: the last unit takes the one free byte and is not zero
  EXPECT_FALSE(user_name_from_hex(longest + u"41"));
  // ... unless that byte is zero
  EXPECT_EQ(user_name_from_hex(longest + u"00")->size(), 511u);
  EXPECT_FALSE(user_name_from_hex(longest + u"4100"));  // 2048 digits
  EXPECT_FALSE(user_name_from_hex(u"410"));             // odd digit count
  EXPECT_FALSE(user_name_from_hex(u"4g00"));            // not hexadecimal
  EXPECT_FALSE(user_name_from_hex(u" 41"));
}

namespace {
// Arguments 0..31 of a complete web start, each distinguishable.
std::vector<std::u16string> web_args() {
  // Most texts carry their own index, such as app10 at 10, so a field filled from the wrong
  // argument is recognised by its value. Flags stand at 16 to 18 and 27 to 29, the hardware
  // address at 30 and the single sign-on flag at 31. Changing the order breaks the tests that
  // patch arguments by index.
  std::vector<std::u16string> a = {
      u"client.exe", u"0",   u"0",     u"srv.example", u"36988", u"0",    u"3",  u"16",
      u"alice",      u"p9",  u"app10", u"11",          u"12",    u"t13",  u"t14", u"p15",
      u"1",          u"0",   u"7",     u"text19",      u"20",    u"t21",  u"t22", u"t23",
      u"t24",        u"t25", u"t26",   u"0",           u"1",     u"0",    u"00-11-22-33-44-55",
      u"1"};
  return a;
}
// The added prefix shows which fields went through the decipher function, without depending on a
// real cipher.
std::u16string fake_decipher(std::u16string_view s) { return u"plain:" + std::u16string(s); }
}  // namespace

TEST(WebStart, FillsEveryFieldFromItsArgument) {
  const auto args = web_args();
  const WebStartRecord r = web_record_from_args(args, {}, fake_decipher);
  EXPECT_EQ(r.server, u"srv.example");
  EXPECT_EQ(r.port, 36988u);
  EXPECT_EQ(r.connection_mode, 0);
  EXPECT_EQ(r.mode2, 3);
  EXPECT_EQ(r.color_depth, 16u);
  EXPECT_EQ(r.user, u"alice");
  // Of the text fields only this one and system_password carry the prefix; all others must arrive
  // as given.
  EXPECT_EQ(r.password, u"plain:p9");
  EXPECT_EQ(r.app_value, u"app10");
  EXPECT_EQ(r.number11, 11u);
  EXPECT_EQ(r.number12, 12u);
  EXPECT_EQ(r.text13, u"t13");
  EXPECT_EQ(r.text14, u"t14");
  EXPECT_EQ(r.system_password, u"plain:p15");
  EXPECT_EQ(r.flags16, (std::array<std::uint8_t, 3>{1, 0, 1}));  // "7" is non-zero: 1
  EXPECT_EQ(r.app_text, u"text19");
  EXPECT_EQ(r.number20, 20);
  EXPECT_EQ(r.texts21[0], u"t21");
  EXPECT_EQ(r.texts21[5], u"t26");
  EXPECT_EQ(r.flags27, (std::array<std::uint8_t, 3>{0, 1, 0}));
  EXPECT_EQ(r.mac_address, u"00-11-22-33-44-55");
  EXPECT_TRUE(web_record_complete(r));
  // Read from the argument vector directly, not from the record.
  EXPECT_EQ(web_sso_enabled(args), 1);
}

TEST(WebStart, PortRuleAndColourDepth) {
  struct Case {
    std::u16string port;
    std::u16string arg5;
    WebPorts ports;
    std::uint16_t mode;
  };
  // A port equal to the gateway port gives mode 1, else one equal to the core port gives 0, else
  // argument 5 decides. In the last row 36988 matches neither 5000 nor 6000, so the 1 in argument
  // 5 is used.
  const Case cases[] = {
      {u"5000", u"0", {5000, 0}, 1},     // gateway port wins over argument 5
      {u"5000", u"0", {5000, 5000}, 1},  // gateway checked first
      {u"36988", u"1", {5000, 36988}, 0},
      {u"36988", u"1", {0, 0}, 1},       // both 0: argument 5 decides
      {u"36988", u"0", {0, 0}, 0},
      {u"36988", u"1", {5000, 6000}, 1},
  };
  for (const Case& c : cases) {
    auto args = web_args();
    args[4] = c.port;
    args[5] = c.arg5;
    EXPECT_EQ(web_record_from_args(args, c.ports, fake_decipher).connection_mode, c.mode)
        << "gateway " << c.ports.gateway << " core " << c.ports.core;
  }
  auto args = web_args();
  // A colour depth of 0 is replaced by 24.
  args[7] = u"0";
  EXPECT_EQ(web_record_from_args(args, {}, fake_decipher).color_depth, 24u);
}

TEST(WebStart, EmptyPasswordArgumentsAreNotDeciphered) {
  auto args = web_args();
  args[9] = u"";
  args[15] = u"";
  // The counter proves that the function is not called at all; the returned x would also show up
  // in the two fields.
  int calls = 0;
  const WebStartRecord r = web_record_from_args(args, {}, [&](std::u16string_view) {
    ++calls;
    return std::u16string(u"x");
  });
  EXPECT_EQ(calls, 0);
  EXPECT_TRUE(r.password.empty());
  EXPECT_TRUE(r.system_password.empty());
}

TEST(WebStart, RecordChecks) {
  struct Case {
    std::size_t arg;
    std::u16string value;
  };
  // Each row spoils one argument of an otherwise complete start, so the refusal can only come from
  // that one. The port text x reads as 0 and fails like a real 0.
  const Case failing[] = {{3, u""}, {4, u"0"}, {4, u"x"}, {10, u""},
                          {11, u"0"}, {12, u"0"}, {19, u""}};
  for (const Case& c : failing) {
    auto args = web_args();
    args[c.arg] = c.value;
    EXPECT_FALSE(web_record_complete(web_record_from_args(args, {}, fake_decipher)))
        << "argument " << c.arg;
  }
  // fields that are only passed on may be empty
  auto args = web_args();
  // These indexes include numbers as well as texts: an empty argument 20 reads as 0 and is still
  // accepted.
  for (std::size_t i : {5u, 6u, 8u, 9u, 13u, 14u, 15u, 20u, 21u, 26u, 30u}) args[i] = u"";
  EXPECT_TRUE(web_record_complete(web_record_from_args(args, {}, fake_decipher)));
}

TEST(WebStart, MissingArgumentsAreEmptyAndFailTheCheck) {
  auto args = web_args();
  // the last checked field is argument 19: up to it the check fails, from 20 on it passes
  for (std::size_t n : {7u, 12u, 19u, 20u, 31u}) {
    std::vector<std::u16string> few(args.begin(), args.begin() + n);
    const WebStartRecord r = web_record_from_args(few, {}, fake_decipher);
    EXPECT_EQ(web_record_complete(r), n >= 20) << n << " arguments";
    EXPECT_EQ(web_sso_enabled(few), 0);
    // The hardware address is argument 30, present only when n is 31.
    if (n < 31) {
      EXPECT_TRUE(r.mac_address.empty());
    }
  }
  EXPECT_TRUE(web_record_from_args(std::vector<std::u16string>{}, {}, fake_decipher).server.empty());
}

TEST(LoadTest, AddressText) {
  struct Case {
    std::int32_t n;
    std::u16string text;
  };
  // The decimal digits are written from the left and filled up with zeros to twelve, then split in
  // pairs: 2147483647 becomes 214748364700 and so 21-47-48-36-47-00.
  const Case cases[] = {{1, u"10-00-00-00-00-00"},
                        {12, u"12-00-00-00-00-00"},
                        {123456, u"12-34-56-00-00-00"},
                        {2147483647, u"21-47-48-36-47-00"},
                        {0, u"00-00-00-00-00-00"}};
  for (const Case& c : cases) EXPECT_EQ(load_test_address(c.n), c.text) << c.n;
}

TEST(LoadTest, ChildCommandLineHasSixArguments) {
  // The count includes the program itself. Six arguments are taken as a shortcut start only with
  // Debug 2, as the start mode test shows. The quotes keep a name with a blank, such as Note pad,
  // in one argument.
  EXPECT_EQ(load_test_command_line(u"C:\\p\\client.exe", u"Note pad", u"2", u"4d6d", u"4e4f",
                                   u"10-00-00-00-00-00"),
            u"C:\\p\\client.exe \"Note pad\" 2 \"4d6d\" \"4e4f\" \"10-00-00-00-00-00\"");
}
