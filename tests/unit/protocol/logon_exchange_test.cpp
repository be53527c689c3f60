// The logon exchange: what goes out after each server answer, what the browser is told to do,
// and which session number the later packets carry.
#include <gtest/gtest.h>

#include <algorithm>

#include "../buffers/diag_capture.h"
#include "chain_util.h"
#include "protocol/logon_exchange.h"

using namespace zncore;
using namespace zncore::protocol;

namespace {

// The current mac_address is also the first entry of adapter_macs, so an address change has to
// skip one entry before it finds another. The encipher function wraps its text visibly: "secret"
// becomes "E(secret)", which lets a test tell a field that went through it from one sent as given.
exchange_settings settings(connection_kind kind = connection_kind::direct, std::uint16_t way = 0) {
  exchange_settings s;
  s.connection = kind;
  s.logon_way = way;
  s.user_name = "ann";
  s.password = "secret";
  s.second_credential = "pin";
  s.mac_address = "00-00-00-00-00-01";
  s.adapter_macs = {"00-00-00-00-00-01", "00-00-00-00-00-02", "00-00-00-00-00-03"};
  s.encipher = [](std::string_view t) { return "E(" + std::string(t) + ")"; };
  return s;
}

// Reduces the steps to their kinds in order, so one vector comparison checks how many steps there
// are, what they are and which comes first.
std::vector<step_kind> kinds(const std::vector<step>& steps) {
  std::vector<step_kind> k;
  for (const step& s : steps) k.push_back(s.kind);
  return k;
}

// Returns the first sent packet of type R as a reference into the vector, so the vector must
// outlive it and must not be reassigned while it is in use. If there is none, the failure is
// recorded without ending the test and a default R is returned, so the field checks that follow
// still read a valid object.
template <typename R>
const R& sent(const std::vector<step>& steps) {
  for (const step& s : steps)
    if (s.kind == step_kind::send && std::holds_alternative<R>(s.packet)) return std::get<R>(s.packet);
  ADD_FAILURE() << "nothing of that kind was sent";
  static R none;
  return none;
}

// The first flag makes the exchange look for another adapter address, the second makes it ask
// about an update. With both off, the reply leads straight to the logon packet, or to the key
// check when the logon way is the USB key.
VersionRepRecord version_rep(bool mac_change, bool update) {
  VersionRepRecord r;
  r.address_change = mac_change ? 1 : 0;
  r.update = update ? 1 : 0;
  return r;
}

// The second argument fills the session number of the packet header. A successful reply hands over
// the session there, while a moved session (result 17) comes in new_session, which a test sets
// itself.
LogonRepRecord logon_rep(std::uint16_t result, std::uint32_t header_session = 0) {
  LogonRepRecord r;
  r.result = result;
  r.session = header_session;
  return r;
}

}  // namespace

// Walks the shortest path: version request, version reply, logon request, logon reply. No session
// exists until the last reply, so the first packet has to carry 0.
TEST(LogonExchange, DirectLogonCarriesTheSessionAfterwards) {
  logon_exchange x(settings());
  auto steps = x.connected();
  ASSERT_EQ(kinds(steps), std::vector{step_kind::send});
  EXPECT_EQ(sent<VersionRecord>(steps).text, "6.1");
  EXPECT_EQ(sent<VersionRecord>(steps).session, 0u);

  steps = x.version_rep(version_rep(false, false));
  ASSERT_EQ(kinds(steps), std::vector{step_kind::send});
  // This reference points into steps, so steps must keep its value until the last check of l.
  const LogonRecord& l = sent<LogonRecord>(steps);
  EXPECT_EQ(l.user_name, "ann");
  EXPECT_EQ(l.password, "E(secret)");
  EXPECT_EQ(l.second_credential, "E(pin)");
  EXPECT_EQ(l.mac_address, "00-00-00-00-00-01");
  // The logon names client version 6.0 although the version request before it said 6.1. The two
  // values are separate, and a change to one must not be copied to the other.
  EXPECT_EQ(l.client_version, "6.0");

  // The session comes from the header of the successful reply; the exchange held none before.
  EXPECT_EQ(kinds(x.logon_rep(logon_rep(0, 0x4711))), std::vector{step_kind::logged_on});
  EXPECT_EQ(x.state(), exchange_state::logged_on);
  EXPECT_EQ(x.session(), 0x4711u);

  // The next heartbeat carries it; a reconnection sends nothing.
  bucket_pool pool;
  bucket* hb = build_heartbeat(pool, x.session(), false);
  EXPECT_EQ(peek_header(pool, hb)->session, 0x4711u);
  release_chain(pool, hb);
  EXPECT_TRUE(x.connected().empty());
}

// The search takes the first adapter whose address differs from the current one, wherever the
// current one stands in the list. With 09 before 01 and 01 in use, 09 is chosen. If the list is
// empty or holds just the current address, the address stays, no mac_changed step appears and
// nothing is logged, but the logon still goes out.
TEST(LogonExchange, AddressChangePicksTheFirstOtherAdapter) {
  struct Case {
    std::vector<std::string> adapters;
    std::string expected;
    bool changed;
  };
  const Case cases[] = {
      {{"00-00-00-00-00-01", "00-00-00-00-00-02", "00-00-00-00-00-03"}, "00-00-00-00-00-02", true},
      {{"00-00-00-00-00-09", "00-00-00-00-00-01"}, "00-00-00-00-00-09", true},
      {{"00-00-00-00-00-01"}, "00-00-00-00-00-01", false},
      {{}, "00-00-00-00-00-01", false},
  };
  for (const Case& c : cases) {
    // A new capture for each case, made before the version reply is handled, so the report count
    // below belongs to this case alone.
    diag_capture log;
    auto s = settings();
    s.adapter_macs = c.adapters;
    logon_exchange x(s);
    // The version reply counts only after the connection step, which puts the exchange into the
    // state that waits for it.
    x.connected();
    const auto steps = x.version_rep(version_rep(true, false));
    EXPECT_EQ(sent<LogonRecord>(steps).mac_address, c.expected);
    EXPECT_EQ(x.mac_address(), c.expected);
    if (c.changed) {
      // The address change has to come before the send, so whoever carries out the steps in order
      // knows the new address by the time the logon that names it leaves.
      ASSERT_EQ(kinds(steps), (std::vector{step_kind::mac_changed, step_kind::send}));
      EXPECT_EQ(steps[0].text, c.expected);
      ASSERT_EQ(log.reports().size(), 1u);
      EXPECT_EQ(log.reports()[0].first, "OnTaskRecvd|vpn enabled|old mac:00-00-00-00-00-01; new mac:" + c.expected);
    } else {
      EXPECT_EQ(kinds(steps), std::vector{step_kind::send});
      EXPECT_TRUE(log.reports().empty());
    }
  }
}

// An update stops the normal logon and waits for the user. Yes prepares the updater and then
// requests its file, no logs off and exits. A successful logon reply after either answer must
// yield no steps, which shows that the exchange has left the logon path for good.
TEST(LogonExchange, UpdateQuestion) {
  for (bool yes : {true, false}) {
    logon_exchange x(settings());
    x.connected();
    auto steps = x.version_rep(version_rep(false, true));
    ASSERT_EQ(kinds(steps), std::vector{step_kind::ask_update});
    EXPECT_EQ(steps[0].resource_key, "IDS_VANT_CLIENT_QUESTION_009");
    steps = x.update_answer(yes);
    if (yes) {
      // Preparation comes before the request, so the updater step is carried out before the file
      // is asked for.
      ASSERT_EQ(kinds(steps), (std::vector{step_kind::prepare_updater, step_kind::send}));
      EXPECT_EQ(sent<GetFileRecord>(steps).text, "ZNSmartUpdate.exe");
      EXPECT_EQ(x.state(), exchange_state::updating);
    } else {
      EXPECT_EQ(kinds(steps), std::vector{step_kind::logoff_and_exit});
      EXPECT_EQ(x.state(), exchange_state::exiting);
    }
    // No logon follows either answer.
    EXPECT_TRUE(x.logon_rep(logon_rep(0, 1)).empty());
  }
}

// Behind a gateway the hello goes out first and the version request has to wait for the security
// mode. Mode 0 releases it at once; mode 1 runs the check first and releases it if the check
// passes. A failed check ends in the failed state with an error text and no version request.
TEST(LogonExchange, GatewaySecurityModeAndCheck) {
  struct Case {
    std::uint32_t mode;
    bool check_ok;
    std::vector<step_kind> after_mode, after_check;
  };
  const Case cases[] = {
      {0, true, {step_kind::send}, {}},
      {1, true, {step_kind::run_security_check}, {step_kind::send}},
      {1, false, {step_kind::run_security_check}, {step_kind::show_error}},
  };
  for (const Case& c : cases) {
    logon_exchange x(settings(connection_kind::gateway));
    auto steps = x.connected();
    // The returned record is not needed; the call is here because it reports a failure when no
    // hello was sent.
    sent<GatewayHelloRecord>(steps);
    SecurityModeRecord m;
    m.value = c.mode;
    const auto after_mode = x.security_mode(m);
    EXPECT_EQ(kinds(after_mode), c.after_mode);
    // With mode 0 no check was asked for, so its result is not reported and the list stays empty,
    // which is what the first case expects.
    const auto after_check = c.mode ? x.security_check_done(c.check_ok) : std::vector<step>{};
    EXPECT_EQ(kinds(after_check), c.after_check);
    if (c.check_ok) {
      // The version request is found in the steps of the check or, when there was none, in those
      // of the mode reply.
      EXPECT_EQ(sent<VersionRecord>(c.mode ? after_check : after_mode).text, "6.1");
      EXPECT_EQ(x.state(), exchange_state::awaiting_version_rep);
    } else {
      EXPECT_EQ(after_check[0].resource_key, "IDS_CONNECT_ERROR_2_27_REASON");
      EXPECT_EQ(x.state(), exchange_state::failed);
    }
  }
}

// With this logon way the version reply leads to a key check instead of a logon packet. A good key
// releases the logon, which still names the key as its way; a bad one shows the text chosen by the
// answer code, for example 20 for the missing driver.
TEST(LogonExchange, UsbKeyIsVerifiedBeforeTheLogon) {
  struct Case {
    bool ok;
    int answer;
    const char* key;
  };
  const Case cases[] = {{true, 0, ""},
                        {false, 10, "IDS_IKEY_LOADUKLIBERR"},
                        {false, 20, "IDS_IKEY_NODRIVER"},
                        {false, 30, "IDS_IKEY_NOCOMPONENTS"},
                        {false, 40, "IDS_IKEY_VALIDATEFAILED"}};
  for (const Case& c : cases) {
    logon_exchange x(settings(connection_kind::direct, kLogonWayUsbKey));
    x.connected();
    EXPECT_EQ(kinds(x.version_rep(version_rep(false, false))), std::vector{step_kind::verify_usb_key});
    const auto steps = x.usb_key_verified(c.ok, c.answer);
    if (c.ok) {
      EXPECT_EQ(sent<LogonRecord>(steps).logon_way, kLogonWayUsbKey);
    } else {
      ASSERT_EQ(kinds(steps), std::vector{step_kind::show_error});
      EXPECT_EQ(steps[0].resource_key, c.key);
    }
  }
}

// Runs each refusal through the full path up to the logon reply. A refusal shows an error, asks
// for a new password (11) or ends the logon stage without a message, and none of the cases may
// reach the logged-on state.
TEST(LogonExchange, RefusedLogons) {
  struct Case {
    std::uint16_t result;
    std::vector<step_kind> steps;
    const char* key;
    std::uint32_t session;
  };
  const Case cases[] = {
      {1, {step_kind::show_error}, "IDS_CONNECT_ERROR_2_REASON", 0},
      {4, {step_kind::show_error}, "IDS_CONNECT_ERROR_2_10_REASON", 0},
      {9, {step_kind::show_error}, "IDS_CONNECT_ERROR_2_2_REASON", 0},
      {11, {step_kind::change_password}, "", 0},
      {14, {step_kind::show_error}, "IDS_CONNECT_ERROR_2_18_REASON", 0},
      {17, {step_kind::show_error}, "IDS_CONNECT_ERROR_2_26_REASON", 77},
      {18, {step_kind::show_error}, "IDS_CONNECT_ERROR_2_19_REASON", 0},
      {25, {step_kind::show_error}, "IDS_CONNECT_ERROR_2_29_REASON", 0},
      {31, {step_kind::show_error}, "IDS_CONNECT_ERROR_2_50_REASON", 0},
      // no text: the logon stage still ends, without a message
      {2, {step_kind::end_logon}, "", 0},  {5, {step_kind::end_logon}, "", 0},
      {13, {step_kind::end_logon}, "", 0}, {15, {step_kind::end_logon}, "", 0},
      {16, {step_kind::end_logon}, "", 0}, {32, {step_kind::end_logon}, "", 0},
      {0xffff, {step_kind::end_logon}, "", 0},
  };
  for (const Case& c : cases) {
    diag_capture log;
    logon_exchange x(settings());
    x.connected();
    x.version_rep(version_rep(false, false));
    // Three different numbers tell the sources of the session apart: 0 means it was left alone, 5
    // would come from the header and 77 from new_session. A refusal must not take the header
    // number; with result 17 the expected value is 77.
    LogonRepRecord r = logon_rep(c.result, 5);
    r.new_session = 77;
    r.detail_code = 1234;
    const auto steps = x.logon_rep(r);
    EXPECT_EQ(kinds(steps), c.steps) << c.result;
    if (!steps.empty()) {
      EXPECT_EQ(steps[0].resource_key, c.key) << c.result;
    }
    EXPECT_EQ(x.session(), c.session) << c.result;
    EXPECT_NE(x.state(), exchange_state::logged_on);
    // The detail code is set in each case, but just result 4 may report it, so the other cases
    // also prove that it is not logged by mistake.
    const bool logs = c.result == 4;
    ASSERT_EQ(log.reports().size(), logs ? 1u : 0u) << c.result;
    if (logs) {
      EXPECT_EQ(log.reports()[0].first, "Logon fails, data-base exception[error code:1234].");
    }
  }
}

TEST(LogonExchange, WebLogon) {
  auto s = settings();
  s.web_start = true;
  logon_exchange x(s);
  auto steps = x.connected();
  ASSERT_EQ(kinds(steps), std::vector{step_kind::send});
  const WebLogonRecord& w = sent<WebLogonRecord>(steps);
  EXPECT_EQ(w.password, "secret");  // the web start value, not enciphered
  EXPECT_EQ(w.client_version, "6.0");

  diag_capture log;
  WebLogonRepRecord ok;
  ok.session = 0x99;
  ok.address_change = 1;
  steps = x.web_logon_rep(ok);
  ASSERT_EQ(kinds(steps), (std::vector{step_kind::mac_changed, step_kind::web_logged_on}));
  EXPECT_EQ(x.session(), 0x99u);
  ASSERT_EQ(log.reports().size(), 1u);
  EXPECT_EQ(log.reports()[0].first,
            "process_web_logon_rep|vpn enabled|old mac:00-00-00-00-00-01; new mac:00-00-00-00-00-02");

  // A later web start warns first because a logon happened before.
  x.restart_web(s);
  steps = x.connected();
  ASSERT_EQ(kinds(steps), (std::vector{step_kind::warn_relogon, step_kind::send}));
  EXPECT_EQ(steps[0].resource_key, "IDS_VANT_CLIENT_INFORMATION_001");
  EXPECT_EQ(sent<WebLogonRecord>(steps).session, 0x99u);

  // once every session was ended from the tray, the next web start warns of nothing
  x.web_logon_rep(ok);
  x.forget_logon();
  x.restart_web(s);
  EXPECT_EQ(kinds(x.connected()), std::vector{step_kind::send});
}

// The web logon has its own table of texts. Results 18 and 31 end the stage without a message
// here, although they show an error after the interactive logon, so the two tables must not be
// merged.
TEST(LogonExchange, RefusedWebLogons) {
  struct Case {
    std::uint16_t result;
    std::vector<step_kind> steps;
    const char* key;
  };
  const Case cases[] = {
      {3, {step_kind::show_error}, "IDS_CONNECT_ERROR_2_1_REASON"},
      {4, {step_kind::show_error}, "IDS_CONNECT_ERROR_2_10_REASON"},
      {27, {step_kind::show_error}, "IDS_CONNECT_ERROR_2_40_REASON"},
      {30, {step_kind::show_error}, "IDS_CONNECT_ERROR_2_43_REASON"},
      {11, {step_kind::change_password}, ""},
      {17, {step_kind::show_error}, "IDS_CONNECT_ERROR_2_26_REASON"},
      {1, {step_kind::end_logon}, ""},  // shows a text after the interactive logon only
      {18, {step_kind::end_logon}, ""},
      {31, {step_kind::end_logon}, ""},
      {2, {step_kind::end_logon}, ""},
  };
  for (const Case& c : cases) {
    auto s = settings();
    s.web_start = true;
    logon_exchange x(s);
    x.connected();
    WebLogonRepRecord r;
    r.result = c.result;
    r.new_session = 8;
    const auto steps = x.web_logon_rep(r);
    EXPECT_EQ(kinds(steps), c.steps) << c.result;
    if (!steps.empty()) {
      EXPECT_EQ(steps[0].resource_key, c.key) << c.result;
    }
    // Result 17 takes over new_session here too; the other refusals carry the same 8 and must
    // leave the session at 0.
    EXPECT_EQ(x.session(), c.result == 17 ? 8u : 0u) << c.result;
  }
}

// Drives the exchange through received(), which decodes a packet and hands it to the matching
// step, rather than by calling the steps directly. The caller keeps ownership of the chain and
// releases it after the call, and the final pool count confirms that nothing stayed behind.
TEST(LogonExchange, ReceivedPacketsDriveTheExchange) {
  bucket_pool pool;
  logon_exchange x(settings());
  auto steps = x.connected();
  bucket* out = build_packet(pool, steps[0].packet);
  EXPECT_EQ(peek_header(pool, out)->command, eCmdVersion);
  release_chain(pool, out);

  // Answers out of turn and other commands change nothing.
  bucket* early = build_packet(pool, logon_rep(0, 3));
  // A logon reply is ignored while the version reply is due. Had it been accepted, the exchange
  // would be logged on with session 3 and the version reply below would yield no logon packet.
  EXPECT_TRUE(x.received(pool, early).empty());
  release_chain(pool, early);
  bucket* other = build_heartbeat(pool, 0, true);
  EXPECT_TRUE(x.received(pool, other).empty());
  release_chain(pool, other);

  bucket* vr = build_packet(pool, version_rep(false, false));
  steps = x.received(pool, vr);
  release_chain(pool, vr);
  EXPECT_EQ(kinds(steps), std::vector{step_kind::send});

  // The whole reply logs on.
  LogonRepRecord rep = logon_rep(0, 0x55);
  rep.display_text = "Ann";
  rep.apps.entries.push_back({kSectionApplication, "Calc", "", "calc.ico", {}});
  bucket* full = build_packet(pool, rep);
  EXPECT_EQ(kinds(x.received(pool, full)), std::vector{step_kind::logged_on});
  release_chain(pool, full);
  EXPECT_EQ(x.session(), 0x55u);
  EXPECT_EQ(pool.handed_out(), 0u);
}

namespace {

// An exchange waiting for a reply of this command.
logon_exchange awaiting(std::uint16_t command) {
  auto s = settings();
  // A web logon reply is awaited only by an exchange that was started from the web.
  s.web_start = command == eCmdWebLogonRep;
  logon_exchange x(s);
  x.connected();
  // A logon reply is due only after the version reply has been handled, so that step is played
  // first.
  if (command == eCmdLogonRep) x.version_rep(version_rep(false, false));
  return x;
}

// Encodes in a pool of its own and returns a flat copy, so the bytes outlive the chain and can be
// cut and split again at will.
template <typename R>
ztest::bytes packet_bytes(const R& r) {
  bucket_pool pool;
  bucket* head = build_packet(pool, r);
  ztest::bytes b = ztest::chain_to_bytes(head);
  release_chain(pool, head);
  return b;
}

}  // namespace

// A reply cut at any point never leaves the logon waiting without a word: with its result
// (the version reply: its flags) read and no success, it is handled with the values read so
// far, like the whole reply; otherwise the logon fails with the generic logon text.
TEST(LogonExchange, CutRepliesNeverStallTheLogon) {
  LogonRepRecord ok = logon_rep(0, 0x55);
  ok.display_text = "Ann";
  ok.apps.entries.push_back({kSectionApplication, "Calc", "", "calc.ico", {}});
  LogonRepRecord db = logon_rep(4);
  db.detail_code = 7;
  LogonRepRecord moved = logon_rep(17);
  moved.new_session = 9, moved.message = "elsewhere";
  VersionRepRecord ver = version_rep(true, false);
  ver.update_text = "none";
  ver.adapters = {"a", "b", "c"};
  VersionRepRecord upd = version_rep(false, true);
  WebLogonRepRecord web;
  web.result = 0, web.text1 = "t", web.adapters = {"x", "y"}, web.text2 = "u";
  WebLogonRepRecord web_bad;
  web_bad.result = 3;

  // The success flag marks replies that would log on. Cut short, these must fail even when the
  // result was read, because the session and application data cannot be relied on.
  struct Case {
    const char* name;
    ztest::bytes whole;
    std::uint16_t command;
    std::size_t deciding;  // body bytes after the session number the handler needs
    bool success;
  };
  const Case cases[] = {
      {"logon ok", packet_bytes(ok), eCmdLogonRep, 2, true},
      {"logon db error", packet_bytes(db), eCmdLogonRep, 2, false},
      {"logon moved", packet_bytes(moved), eCmdLogonRep, 2, false},
      {"version mac change", packet_bytes(ver), eCmdVersionRep, 5, false},
      {"version update", packet_bytes(upd), eCmdVersionRep, 5, false},
      {"web ok", packet_bytes(web), eCmdWebLogonRep, 2, true},
      {"web refused", packet_bytes(web_bad), eCmdWebLogonRep, 2, false},
  };
  for (const Case& c : cases) {
    bucket_pool pool;
    std::vector<step_kind> whole_kinds;
    {
      // The uncut reply sets the standard: its step kinds are what a cut but still usable reply
      // has to produce.
      logon_exchange x = awaiting(c.command);
      bucket* head = ztest::make_chain(pool, c.whole);
      whole_kinds = kinds(x.received(pool, head));
      release_chain(pool, head);
      ASSERT_FALSE(whole_kinds.empty()) << c.name;
    }
    // Starts with a bare header and stops one byte short of the whole. The header stays complete,
    // so the command can still be recognised.
    for (std::size_t len = kPacketHeaderBytes; len < c.whole.size(); ++len) {
      ztest::bytes cut(c.whole.begin(), c.whole.begin() + static_cast<std::ptrdiff_t>(len));
      // Rewrites the length field, low byte first, to fit the cut: 12 bytes in total give 8. The
      // decoder then has to notice the missing fields themselves, not just a wrong length.
      for (std::size_t i = 0; i < 4; ++i) cut[i] = static_cast<std::uint8_t>((len - 4) >> (8 * i));
      diag_capture log;
      logon_exchange x = awaiting(c.command);
      bucket* head = ztest::make_chain(pool, cut, 5);
      const auto steps = x.received(pool, head);
      release_chain(pool, head);
      // No report means the cut packet decoded as complete. For the first case this happens at 38
      // bytes, right before the catalogue, which is then simply empty.
      if (log.reports().empty()) {
        // Cut between two catalogue sections: a whole, shorter reply.
        EXPECT_FALSE(steps.empty()) << c.name << " cut at " << len;
        continue;
      }
      // A logon reply needs 10 header bytes and 2 result bytes, so a refusal is usable from 12 on.
      // A version reply needs 4 and 1 bytes for its two flags, so from 15 on.
      const bool usable = !c.success && len >= kPacketHeaderBytes + c.deciding;
      if (usable) {
        EXPECT_EQ(kinds(steps), whole_kinds) << c.name << " cut at " << len;
      } else {
        ASSERT_EQ(kinds(steps), std::vector{step_kind::show_error}) << c.name << " cut at " << len;
        EXPECT_EQ(steps[0].resource_key, "IDS_CONNECT_ERROR_2_REASON") << c.name;
        EXPECT_EQ(x.state(), exchange_state::failed) << c.name;
        EXPECT_EQ(x.session(), 0u) << c.name;
      }
      // The report names the command in decimal, for example 29 for the logon reply.
      const std::string line = "OnTaskRecvd|decode fails|command:" + std::to_string(c.command);
      EXPECT_TRUE(std::any_of(log.reports().begin(), log.reports().end(),
                              [&](const auto& r) { return r.first == line; }))
          << c.name << " cut at " << len;
    }
    EXPECT_EQ(pool.handed_out(), 0u) << c.name;
  }

  // A cut reply that comes out of turn changes nothing.
  bucket_pool pool;
  // This exchange waits for the version reply, so a logon reply is out of turn.
  logon_exchange x = awaiting(eCmdVersionRep);
  ztest::bytes b = packet_bytes(ok);
  // 12 bytes hold the header and a complete result of 0. The length becomes 8, and changing the
  // low byte is enough because the whole packet is shorter than 256 bytes.
  b.resize(12);
  b[0] = 8;
  bucket* head = ztest::make_chain(pool, b);
  EXPECT_TRUE(x.received(pool, head).empty());
  release_chain(pool, head);
  EXPECT_EQ(x.state(), exchange_state::awaiting_version_rep);
}

// A session the server moved (result 17) is carried by the next logon's packets until its
// reply gives the number anew.
TEST(LogonExchange, MovedSessionIsCarriedByTheNextLogon) {
  logon_exchange first(settings());
  first.connected();
  first.version_rep(version_rep(false, false));
  LogonRepRecord moved = logon_rep(17);
  moved.new_session = 0x4242;
  first.logon_rep(moved);
  ASSERT_EQ(first.session(), 0x4242u);

  // The moved number passes from one exchange to the next through the settings; the two objects
  // share nothing else.
  exchange_settings s = settings();
  s.session = first.session();
  logon_exchange next(s);
  // The temporary step vector lives until the comparison is finished, so reading the session
  // through the returned reference is valid here.
  EXPECT_EQ(sent<VersionRecord>(next.connected()).session, 0x4242u);
  EXPECT_EQ(sent<LogonRecord>(next.version_rep(version_rep(false, false))).session, 0x4242u);
  // The header number of a successful reply replaces the one that was carried over.
  next.logon_rep(logon_rep(0, 0x5000));
  EXPECT_EQ(next.session(), 0x5000u);
}
