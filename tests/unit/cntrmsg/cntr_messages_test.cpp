// Browser-connector blocks: each kind against hand-written bytes in both directions, the
// optional and type-dependent fields, and blocks that lie about themselves.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "cntrmsg/cntr_messages.h"

using namespace zncore::cntr;
using Bytes = std::vector<std::uint8_t>;

namespace {

// Little builder for expected blocks, so each test reads as the wire layout.
struct wire {
  Bytes b;
  wire& u8(std::uint8_t v) { b.push_back(v); return *this; }
  wire& u16(std::uint16_t v) { u8(v & 0xff); return u8(v >> 8); }
  wire& u32(std::uint32_t v) { u16(v & 0xffff); return u16(v >> 16); }
  wire& w(std::u16string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    for (char16_t c : s) u16(c);
    return *this;
  }
  wire& n(std::string_view s) {
    u32(static_cast<std::uint32_t>(s.size()));
    for (char c : s) u8(static_cast<std::uint8_t>(c));
    return *this;
  }
  Bytes done() const {
    wire t = *this;
    t.u32(static_cast<std::uint32_t>(b.size()));
    return t.b;
  }
};

void put32(Bytes& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Fixes the trailer of a block made by hand after it was cut or extended.
Bytes retrail(Bytes b) {
  if (b.size() >= 4) put32(b, b.size() - 4, static_cast<std::uint32_t>(b.size() - 4));
  return b;
}

ConnectorParamsRecord sample_params(std::uint16_t app_type) {
  ConnectorParamsRecord p;
  p.platform_user = u"\u5f20\u4e09";
  p.mac_address = u"00-11-22-33-44-55";
  p.connection_mode = 1;
  p.server_address = u"10.0.0.1";
  p.gateway_port = 5000;
  p.ts_port = 3389;
  p.domain = u"CORP";
  p.user_name = u"ts-user";
  p.password = u"p@ss";
  p.redirect_drives = 1;
  p.redirect_ports = 0;
  p.redirect_printers = 1;
  p.color_depth = 16;
  p.user_start = 0;
  p.startup_path = u"C:\\start.exe";
  p.app_type = app_type;
  p.short_name = u"Notes";
  p.full_name = u"C:\\notes.exe";
  p.inner_server = u"192.168.1.7";
  p.agent_port = 7000;
  if (app_type == kAppApplication) {
    p.parameter = u"-x";
    p.working_dir = u"C:\\w";
  }
  p.start_program = u"C:\\start.exe \"a\"";
  return p;
}

// The bytes of sample_params up to and including field 20.
wire params_head(std::uint16_t app_type) {
  wire w;
  w.u16(36).w(u"\u5f20\u4e09").w(u"00-11-22-33-44-55").u16(1).w(u"10.0.0.1").u32(5000).u32(3389)
      .w(u"CORP").w(u"ts-user").w(u"p@ss").u8(1).u8(0).u8(1).u32(16).u8(0).w(u"C:\\start.exe")
      .u16(app_type).w(u"Notes").w(u"C:\\notes.exe").w(u"192.168.1.7").u32(7000);
  return w;
}

}  // namespace

// Each record against its exact bytes: encoded to them, and decoded from them.
TEST(CntrMessages, RecordsMatchHandWrittenBytes) {
  struct Case {
    const char* what;
    std::optional<block> encoded;
    Bytes expected;
    std::function<bool(const Bytes&)> decodes_back;
  };
  const FocusMessageRecord focus{646, 0x41, 0xffffffff, u"ab", 1, 2, 0xffff};
  const InputLanguageReportRecord single{0x1234, 7, false, 0x0804, {}};
  const InputLanguageReportRecord list{0x1234, 7, true, 0, {{0x0409, u"EN", 1}, {0x0804, u"", 0}}};
  const AppStartRecord app0{0, u"C:\\a.exe", u"", u"C:\\", u"a.exe", u"a.ico"};
  const AppStartRecord file{2, u"\\\\s\\f.txt", u"", u"", u"", u""};
  const AppStartRecord desk{5, u"", u"", u"", u"", u""};
  const ConnectorRegisterRecord reg{u"192.168.1.7", 0x000a0b0c};
  const Bytes fwd{1, 0, 0xff};
  const std::vector<Case> cases = {
      {"set input language", encode(ValueRecord{6, 0x04090409}),
       wire().u16(6).u32(0x04090409).done(),
       [](const Bytes& b) { return decode_value(b) == ValueRecord{6, 0x04090409}; }},
      {"avoid misprint", encode(ValueRecord{15, 4}), wire().u16(15).u32(4).done(),
       [](const Bytes& b) { return decode_value(b) == ValueRecord{15, 4}; }},
      {"show vp monitor", encode(CommandRecord{158}), Bytes{158, 0, 2, 0, 0, 0},
       [](const Bytes& b) { return decode_command(b) == CommandRecord{158}; }},
      {"log off", encode(CommandRecord{10}), Bytes{10, 0, 2, 0, 0, 0},
       [](const Bytes& b) { return decode_command(b) == CommandRecord{10}; }},
      {"focus message", encode(focus),
       wire().u16(26).u32(646).u32(0x41).u32(0xffffffff).w(u"ab").u16(1).u16(2).u16(0xffff).done(),
       [&](const Bytes& b) { return decode_focus_message(b) == focus; }},
      {"register", encode(reg), wire().u16(37).w(u"192.168.1.7").u32(0x000a0b0c).done(),
       [&](const Bytes& b) { return decode_register(b) == reg; }},
      {"status -2", encode(ConnectorStatusRecord{-2}), wire().u16(38).u32(0xfffffffe).done(),
       [](const Bytes& b) { return decode_status(b) == ConnectorStatusRecord{-2}; }},
      {"language report, single", encode(single),
       wire().u16(39).u32(0x1234).u32(7).u8(0).u32(0x0804).done(),
       [&](const Bytes& b) { return decode_language_report(b) == single; }},
      {"language report, list", encode(list),
       wire().u16(39).u32(0x1234).u32(7).u8(1).u32(0x0409).w(u"EN").u8(1).u32(0x0804).w(u"").u8(0)
           .done(),
       [&](const Bytes& b) { return decode_language_report(b) == list; }},
      {"app start, application with icon pair", encode(app0),
       wire().u16(40).u16(0).w(u"C:\\a.exe").w(u"").w(u"C:\\").w(u"a.exe").w(u"a.ico").done(),
       [&](const Bytes& b) { return decode_app_start(b) == app0; }},
      {"app start, file", encode(file), wire().u16(40).u16(2).w(u"\\\\s\\f.txt").done(),
       [&](const Bytes& b) { return decode_app_start(b) == file; }},
      {"app start, desktop holds only the type", encode(desk), wire().u16(40).u16(5).done(),
       [&](const Bytes& b) { return decode_app_start(b) == desk; }},
      {"ime text, narrow bytes", encode(ImeTextRecord{"\xc4\xe3"}),
       wire().u16(131).n("\xc4\xe3").done(),
       [](const Bytes& b) { return decode_ime_text(b) == ImeTextRecord{"\xc4\xe3"}; }},
      {"plug-in report, fields as the plug-in wrote them", encode_forwarded(133, fwd),
       wire().u16(133).u8(1).u8(0).u8(0xff).done(),
       [](const Bytes& b) { return checked_type(b) == 133; }},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(c.encoded) << c.what;
    EXPECT_EQ(*c.encoded, c.expected) << c.what;
    EXPECT_TRUE(c.decodes_back(c.expected)) << c.what;
    EXPECT_EQ(checked_type(c.expected), c.expected[0] | (c.expected[1] << 8)) << c.what;
  }
}

// Fields 21 and 22 travel only for applications, 24 and 25 only as a non-empty pair.
TEST(CntrMessages, ParamsFieldsDependOnTypeAndPair) {
  ConnectorParamsRecord app = sample_params(kAppApplication);
  app.exe_name = u"notes.exe";
  app.icon_name = u"notes.ico";
  const Bytes app_bytes = params_head(0)
                              .w(u"-x").w(u"C:\\w").w(u"C:\\start.exe \"a\"")
                              .w(u"notes.exe").w(u"notes.ico").done();
  EXPECT_EQ(encode(app), app_bytes);
  EXPECT_EQ(decode_params(app_bytes), app);

  // a file carries no parameter nor working directory: field 23 follows field 20
  const ConnectorParamsRecord file = sample_params(kAppFile);
  const Bytes file_bytes = params_head(2).w(u"C:\\start.exe \"a\"").done();
  EXPECT_EQ(encode(file), file_bytes);
  EXPECT_EQ(decode_params(file_bytes), file);

  // one of the pair alone is not written
  ConnectorParamsRecord half = sample_params(kAppApplication);
  half.exe_name = u"notes.exe";
  ConnectorParamsRecord without = half;
  without.exe_name.clear();
  const std::optional<block> half_bytes = encode(half);
  ASSERT_TRUE(half_bytes);
  EXPECT_EQ(*half_bytes, *encode(without));
  EXPECT_EQ(decode_params(*half_bytes), without);  // an older browser's record decodes fully

  // the defaults are the values a receiver resets to
  const ConnectorParamsRecord reset;
  EXPECT_EQ(reset.color_depth, 24u);
  EXPECT_EQ(reset.user_start, 1);
  EXPECT_EQ(reset.app_type, 0);
}

// Records that outgrow their kind's buffer are not encoded, and types outside a kind refused.
TEST(CntrMessages, EncodersRefuseWhatDoesNotFit) {
  ConnectorParamsRecord big = sample_params(kAppApplication);
  big.start_program = std::u16string(2100, u'x');
  EXPECT_FALSE(encode(big));
  big.start_program = std::u16string(1900, u'x');
  EXPECT_TRUE(encode(big));
  EXPECT_FALSE(encode(ConnectorRegisterRecord{std::u16string(800, u'a'), 1}));
  EXPECT_FALSE(encode(CommandRecord{6}));
  EXPECT_FALSE(encode(ValueRecord{7, 1}));
  EXPECT_FALSE(encode(ImeTextRecord{std::string(1600, 'a')}));
  // a plug-in report fills at most the report buffer, and only its own two types pass
  EXPECT_TRUE(encode_forwarded(132, Bytes(kReportBlockBytes - 6, 0)));
  EXPECT_FALSE(encode_forwarded(132, Bytes(kReportBlockBytes - 5, 0)));
  for (std::uint16_t t : {36, 37, 39, 134}) EXPECT_FALSE(encode_forwarded(t, Bytes{1})) << t;
}

TEST(CntrMessages, HostileBlocksAreRefused) {
  const Bytes reg = *encode(ConnectorRegisterRecord{u"srv", 5});
  struct Case {
    const char* what;
    Bytes b;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}});
  cases.push_back({"five bytes", {37, 0, 1, 0, 0}});
  cases.push_back({"type and trailer only", retrail({37, 0, 0, 0, 0, 0})});
  {
    Bytes b = reg;
    put32(b, 2, 0x7fffffff);
    cases.push_back({"text count beyond any block", b});
  }
  {
    Bytes b = reg;
    put32(b, 2, 6);  // 12 bytes of text, which would swallow the window and the trailer
    cases.push_back({"text count past the trailer", b});
  }
  cases.push_back({"cut inside the window field", retrail(Bytes(reg.begin(), reg.end() - 2))});
  {
    Bytes b(kSmallBlockBytes + 4, 0);
    b[0] = 37;
    cases.push_back({"over the bound of its type", retrail(b)});
  }
  {
    Bytes b = reg;
    b[0] = 41;  // a client hand-off type, not part of this exchange
    cases.push_back({"type outside the exchange", b});
  }
  for (const Case& c : cases) {
    EXPECT_FALSE(decode_register(c.b)) << c.what;
    EXPECT_FALSE(decode_status(c.b)) << c.what;
    EXPECT_FALSE(decode_params(c.b)) << c.what;
  }
  EXPECT_FALSE(checked_type(Bytes{8, 0, 2, 0, 0, 0}));   // type 8 is not in the exchange
  EXPECT_FALSE(checked_type(Bytes{41, 0, 2, 0, 0, 0}));

  // a decoder takes only its own type
  EXPECT_FALSE(decode_status(reg));
  EXPECT_FALSE(decode_command(*encode(ValueRecord{6, 1})));
  EXPECT_FALSE(decode_value(*encode(CommandRecord{7})));

  // a list flag other than 0 or 1
  EXPECT_FALSE(decode_language_report(wire().u16(39).u32(1).u32(2).u8(2).u32(3).done()));
  // a narrow text count beyond the block
  EXPECT_FALSE(decode_ime_text(wire().u16(131).u32(50).u8('a').done()));
}

// Every cut of each record's block is refused (a longer prefix is never mistaken for a
// shorter record), whatever the type-dependent fields.
TEST(CntrMessages, EveryCutIsRefused) {
  ConnectorParamsRecord p = sample_params(kAppApplication);
  p.exe_name = u"e";
  p.icon_name = u"i";
  const std::vector<std::pair<const char*, Bytes>> blocks = {
      {"params", *encode(p)},
      {"app start", *encode(AppStartRecord{0, u"f", u"p", u"w", u"e", u"i"})},
      {"focus", *encode(FocusMessageRecord{1, 2, 3, u"t", 4, 5, 6})},
      {"report", *encode(InputLanguageReportRecord{1, 2, false, 3, {}})},
  };
  for (const auto& [what, full] : blocks) {
    for (std::size_t n = 0; n < full.size(); ++n) {
      const Bytes b = retrail(Bytes(full.begin(), full.begin() + n));
      const bool any = decode_params(b) || decode_app_start(b) || decode_focus_message(b) ||
                       decode_language_report(b);
      // The only prefix that may decode is params or app start without the optional pair.
      if (any) {
        EXPECT_TRUE(decode_params(b) ? decode_params(b)->exe_name.empty()
                                     : decode_app_start(b)->exe_name.empty())
            << what << " cut at " << n;
      }
    }
  }
}

// The trailer is taken off unread and whatever follows the last field is left alone: a
// peer that counts its trailer differently or adds a field still gets through, and every
// bound stays (the size bound of the type, each count inside the bytes before the trailer).
TEST(CntrMessages, TrailerValueAndTrailingBytesAreNotChecked) {
  ConnectorParamsRecord with_pair = sample_params(kAppApplication);
  with_pair.exe_name = u"notes.exe";
  with_pair.icon_name = u"notes.ico";
  const ConnectorParamsRecord file = sample_params(kAppFile);
  const AppStartRecord app{0, u"C:\\a.exe", u"-p", u"C:\\", u"a.exe", u"a.ico"};
  const AppStartRecord desk{5, u"", u"", u"", u"", u""};
  const InputLanguageReportRecord list{1, 2, true, 0, {{0x0409, u"EN", 1}}};
  const InputLanguageReportRecord single{1, 2, false, 0x0804, {}};
  const FocusMessageRecord focus{646, 1, 2, u"x", 3, 4, 5};
  const ConnectorRegisterRecord reg{u"srv", 5};
  struct Case {
    const char* what;
    Bytes b;
    std::function<bool(const Bytes&)> decodes_as_encoded;
  };
  const std::vector<Case> records = {
      {"params with the pair", *encode(with_pair), [&](const Bytes& b) { return decode_params(b) == with_pair; }},
      {"params of a file, no pair", *encode(file), [&](const Bytes& b) { return decode_params(b) == file; }},
      {"app start with the pair", *encode(app), [&](const Bytes& b) { return decode_app_start(b) == app; }},
      {"app start of a desktop", *encode(desk), [&](const Bytes& b) { return decode_app_start(b) == desk; }},
      {"language list", *encode(list), [&](const Bytes& b) { return decode_language_report(b) == list; }},
      {"single language", *encode(single), [&](const Bytes& b) { return decode_language_report(b) == single; }},
      {"focus message", *encode(focus), [&](const Bytes& b) { return decode_focus_message(b) == focus; }},
      {"register", *encode(reg), [&](const Bytes& b) { return decode_register(b) == reg; }},
      {"status", *encode(ConnectorStatusRecord{-1}),
       [](const Bytes& b) { return decode_status(b) == ConnectorStatusRecord{-1}; }},
      {"value", *encode(ValueRecord{15, 4}), [](const Bytes& b) { return decode_value(b) == ValueRecord{15, 4}; }},
      {"command", *encode(CommandRecord{7}), [](const Bytes& b) { return decode_command(b) == CommandRecord{7}; }},
      {"ime text", *encode(ImeTextRecord{"ab"}),
       [](const Bytes& b) { return decode_ime_text(b) == ImeTextRecord{"ab"}; }},
  };
  for (const Case& c : records) {
    for (std::uint32_t trailer : {0u, static_cast<std::uint32_t>(c.b.size()), 0xffffffffu}) {
      Bytes b = c.b;
      put32(b, b.size() - 4, trailer);
      EXPECT_TRUE(c.decodes_as_encoded(b)) << c.what << ", trailer " << trailer;
    }
    for (const Bytes& extra : {Bytes{0}, Bytes{1, 2, 3}, Bytes{0xff, 0xff, 0xff, 0xff, 0x41}}) {
      Bytes b = c.b;
      b.insert(b.end() - 4, extra.begin(), extra.end());
      EXPECT_TRUE(c.decodes_as_encoded(b)) << c.what << ", " << extra.size() << " bytes more";
      EXPECT_TRUE(c.decodes_as_encoded(retrail(b))) << c.what << ", " << extra.size() << " bytes more, retrailed";
    }
    EXPECT_EQ(checked_type(c.b), c.b[0] | (c.b[1] << 8)) << c.what;
  }

  // The optional pair counts only whole and with both texts: anything less leaves it empty
  // and the record stands on its mandatory fields.
  const Bytes head = params_head(2).w(u"C:\\start.exe \"a\"").b;
  for (const Bytes& tail : {wire().w(u"x.exe").b, wire().w(u"x.exe").w(u"").b, wire().w(u"").w(u"i.ico").b,
                            wire().w(u"x.exe").u32(40).b}) {
    Bytes b = head;
    b.insert(b.end(), tail.begin(), tail.end());
    EXPECT_EQ(decode_params(wire{b}.done()), file) << tail.size();
  }
  EXPECT_EQ(decode_app_start(wire().u16(40).u16(5).w(u"").w(u"i.ico").done()), desk);
  // A list entry cut short is not an entry.
  const auto cut = decode_language_report(wire().u16(39).u32(1).u32(2).u8(1).u32(0x0409).w(u"EN").u8(1)
                                              .u32(3).w(u"a").done());
  EXPECT_EQ(cut, list);

  // The bounds stay: the size bound of the type, the room for type and trailer, and a
  // mandatory field that would reach into the trailer.
  Bytes over(kSmallBlockBytes + 1, 0);
  over[0] = 38;
  EXPECT_FALSE(checked_type(over));
  EXPECT_FALSE(decode_status(over));
  Bytes params_over = *encode(with_pair);
  params_over.insert(params_over.end() - 4, kParamsBlockBytes - params_over.size() + 1, 0);
  EXPECT_FALSE(decode_params(params_over));
  EXPECT_FALSE(decode_status(Bytes{38, 0, 0, 0, 0}));
  EXPECT_FALSE(decode_status(Bytes{38, 0, 1, 2, 0, 0, 0}));  // three bytes of a 32-bit field
  Bytes reg_b = *encode(reg);
  put32(reg_b, 2, 4);  // 8 bytes of text: the window field would be the trailer
  EXPECT_FALSE(decode_register(reg_b));
}
