// SOCKS 5 negotiation: the exact bytes sent, the same outcome for every split of the proxy's
// answers (tunnelled data after the reply left alone), each malformed byte failing where it
// stands, and the lengths refused before anything is sent.
#include <gtest/gtest.h>

#include <string>

#include "proxy/socks5.h"
#include "split_util.h"

using namespace zncore::proxy;
using namespace proxy_test;

namespace {

struct outcome {
  bytes sent;       // everything the client put on the wire, greeting included
  socks5_action last = socks5_action::wait;
  socks5_error error = socks5_error::none;
  std::size_t taken = 0;  // proxy bytes the client consumed
  socks5_bound bound;
};

// Plays a negotiation with the proxy's bytes cut into `in`: each piece is fed, and fed
// again from where the client stopped, as the socket layer will do.
outcome play(const socks5_target& target, const pieces& in) {
  socks5_client c(target);
  outcome o;
  socks5_step s = c.start();
  o.sent = s.bytes;
  o.last = s.action;
  for (std::span<const std::uint8_t> p : in) {
    if (o.last == socks5_action::done || o.last == socks5_action::failed) break;
    while (!p.empty()) {
      s = c.feed(p);
      EXPECT_LE(s.used, p.size());
      if (s.action == socks5_action::wait) {
        EXPECT_EQ(s.used, p.size()) << "waiting with input left";
      } else {
        EXPECT_GT(s.used, 0u);
      }
      o.taken += s.used;
      o.sent.insert(o.sent.end(), s.bytes.begin(), s.bytes.end());
      o.last = s.action;
      p = p.subspan(s.used);
      if (s.action == socks5_action::done || s.action == socks5_action::failed || s.used == 0) break;
    }
  }
  o.error = c.error();
  o.bound = c.bound();
  EXPECT_EQ(c.done(), o.last == socks5_action::done);
  EXPECT_EQ(c.failed(), o.last == socks5_action::failed);
  return o;
}

outcome play_whole(const socks5_target& target, const bytes& in) {
  return play(target, {std::span<const std::uint8_t>(in)});
}

const bytes kGreetingNoAuth = {0x05, 0x01, 0x00};
const bytes kGreetingAuth = {0x05, 0x02, 0x00, 0x02};

bytes connect_request(const std::string& host, std::uint16_t port) {
  bytes b = {0x05, 0x01, 0x00, 0x03, static_cast<std::uint8_t>(host.size())};
  b.insert(b.end(), host.begin(), host.end());
  b.push_back(static_cast<std::uint8_t>(port >> 8));
  b.push_back(static_cast<std::uint8_t>(port));
  return b;
}

bytes auth_request(const std::string& user, const std::string& password) {
  bytes b = {0x01, static_cast<std::uint8_t>(user.size())};
  b.insert(b.end(), user.begin(), user.end());
  b.push_back(static_cast<std::uint8_t>(password.size()));
  b.insert(b.end(), password.begin(), password.end());
  return b;
}

const bytes kReplyIPv4 = {0x05, 0x00, 0x00, 0x01, 10, 0, 0, 1, 0x1F, 0x90};

TEST(Socks5, ExactBytesOnTheWire) {
  // The port goes big-endian; the target always by name (type 3).
  socks5_client plain({"srv.example", 0x1F90, "", "ignored without a user"});
  EXPECT_EQ(plain.start().bytes, kGreetingNoAuth);
  socks5_step s = plain.feed(bytes{0x05, 0x00});
  EXPECT_EQ(s.action, socks5_action::send);
  EXPECT_EQ(s.bytes, (cat({{0x05, 0x01, 0x00, 0x03, 11}, to_bytes("srv.example"), {0x1F, 0x90}})));

  socks5_client authed({"h", 443, "user", "secret"});
  EXPECT_EQ(authed.start().bytes, kGreetingAuth);
  s = authed.feed(bytes{0x05, 0x02});
  EXPECT_EQ(s.action, socks5_action::send);
  EXPECT_EQ(s.bytes, (cat({{0x01, 4}, to_bytes("user"), {6}, to_bytes("secret")})));
  s = authed.feed(bytes{0x01, 0x00});
  EXPECT_EQ(s.bytes, (bytes{0x05, 0x01, 0x00, 0x03, 1, 'h', 0x01, 0xBB}));
}

struct good_case {
  const char* name;
  socks5_target target;
  bytes answers;    // everything the proxy sends, up to the end of the reply
  bytes expected;   // everything the client sends
  socks5_bound bound;
};

TEST(Socks5, EverySplitNegotiatesTheSame) {
  const std::string long_name(255, 'n');
  const bytes tunnel = {0x16, 0x03, 0x01, 0x05, 0x00};  // data the target sent at once
  const std::vector<good_case> cases = {
      {"no authentication, IPv4 bound",
       {"srv.example", 8080, "", ""},
       cat({{0x05, 0x00}, kReplyIPv4}),
       cat({kGreetingNoAuth, connect_request("srv.example", 8080)}),
       {1, {10, 0, 0, 1}, 8080}},
      {"user and password, domain bound",
       {"srv.example", 443, "alice", "pw"},
       cat({{0x05, 0x02}, {0x01, 0x00}, {0x05, 0x00, 0x00, 0x03, 5}, to_bytes("relay"), {0x00, 0x50}}),
       cat({kGreetingAuth, auth_request("alice", "pw"), connect_request("srv.example", 443)}),
       {3, to_bytes("relay"), 80}},
      {"user offered, proxy needs none",
       {"srv.example", 443, "alice", "pw"},
       cat({{0x05, 0x00}, kReplyIPv4}),
       cat({kGreetingAuth, connect_request("srv.example", 443)}),
       {1, {10, 0, 0, 1}, 8080}},
      {"one-byte names, IPv6 bound",
       {"t", 1, "u", "p"},
       cat({{0x05, 0x02}, {0x01, 0x00}, {0x05, 0x00, 0x00, 0x04},
            {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, {0xFF, 0xFF}}),
       cat({kGreetingAuth, auth_request("u", "p"), connect_request("t", 1)}),
       {4, {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, 65535}},
      {"longest names, longest bound name",
       {long_name, 65535, long_name, long_name},
       cat({{0x05, 0x02}, {0x01, 0x00}, {0x05, 0x00, 0x00, 0x03, 255}, to_bytes(long_name), {0x12, 0x34}}),
       cat({kGreetingAuth, auth_request(long_name, long_name), connect_request(long_name, 65535)}),
       {3, to_bytes(long_name), 0x1234}},
  };
  for (const good_case& c : cases) {
    SCOPED_TRACE(c.name);
    const bytes in = cat({c.answers, tunnel});
    int splits = 0;
    for_each_split(in, [&](const pieces& p) {
      ++splits;
      const outcome o = play(c.target, p);
      ASSERT_EQ(o.last, socks5_action::done);
      ASSERT_EQ(o.error, socks5_error::none);
      ASSERT_EQ(o.sent, c.expected);
      ASSERT_EQ(o.taken, c.answers.size()) << "tunnelled data taken";
      ASSERT_EQ(o.bound.type, c.bound.type);
      ASSERT_EQ(o.bound.address, c.bound.address);
      ASSERT_EQ(o.bound.port, c.bound.port);
    });
    EXPECT_GT(splits, 1);
  }
}

TEST(Socks5, IncompleteAnswersKeepWaiting) {
  // Every proper prefix of a good exchange: neither done nor failed.
  const socks5_target target{"srv.example", 443, "alice", "pw"};
  const bytes in = cat({{0x05, 0x02}, {0x01, 0x00}, {0x05, 0x00, 0x00, 0x03, 3}, to_bytes("abc"), {0x00, 0x50}});
  for (std::size_t n = 0; n < in.size(); ++n) {
    const bytes prefix(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(n));
    const outcome o = play_whole(target, prefix);
    EXPECT_NE(o.last, socks5_action::done) << n;
    EXPECT_NE(o.last, socks5_action::failed) << n;
    EXPECT_EQ(o.taken, n);
  }
}

struct bad_case {
  const char* name;
  bool with_user;
  bytes answers;  // ends with the first bad byte
  socks5_error error;
};

TEST(Socks5, MalformedAnswersFailOnTheirFirstBadByte) {
  const bytes method_ok = {0x05, 0x00};
  const bytes auth_ok = {0x05, 0x02, 0x01, 0x00};
  const std::vector<bad_case> cases = {
      {"method reply version 4", false, {0x04}, socks5_error::bad_version},
      {"method reply version 0", true, {0x00}, socks5_error::bad_version},
      {"no acceptable method", true, {0x05, 0xFF}, socks5_error::no_acceptable_method},
      {"user/password chosen but not offered", false, {0x05, 0x02}, socks5_error::unexpected_method},
      {"GSSAPI chosen", true, {0x05, 0x01}, socks5_error::unexpected_method},
      {"auth reply version 5", true, {0x05, 0x02, 0x05}, socks5_error::bad_version},
      {"auth refused", true, {0x05, 0x02, 0x01, 0x01}, socks5_error::auth_rejected},
      {"auth refused with FF", true, {0x05, 0x02, 0x01, 0xFF}, socks5_error::auth_rejected},
      {"reply version 4", false, cat({method_ok, {0x04}}), socks5_error::bad_version},
      {"reply version after auth", true, cat({auth_ok, {0x00}}), socks5_error::bad_version},
      {"reserved byte set", false, cat({method_ok, {0x05, 0x00, 0x01}}), socks5_error::bad_reserved},
      {"address type 0", false, cat({method_ok, {0x05, 0x00, 0x00, 0x00}}), socks5_error::bad_address_type},
      {"address type 2", true, cat({auth_ok, {0x05, 0x00, 0x00, 0x02}}), socks5_error::bad_address_type},
      {"address type 5", false, cat({method_ok, {0x05, 0x00, 0x00, 0x05}}), socks5_error::bad_address_type},
      {"empty bound name", false, cat({method_ok, {0x05, 0x00, 0x00, 0x03, 0x00}}),
       socks5_error::bad_bound_address},
      {"reply code 9", false, cat({method_ok, {0x05, 0x09}}), socks5_error::unknown_reply},
      {"reply code FF", false, cat({method_ok, {0x05, 0xFF}}), socks5_error::unknown_reply},
  };
  const bytes trailing = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05};
  for (const bad_case& c : cases) {
    SCOPED_TRACE(c.name);
    const socks5_target target{"srv.example", 443, c.with_user ? "alice" : "", "pw"};
    for_each_split(cat({c.answers, trailing}), [&](const pieces& p) {
      const outcome o = play(target, p);
      ASSERT_EQ(o.last, socks5_action::failed);
      ASSERT_EQ(o.error, c.error);
      ASSERT_EQ(o.taken, c.answers.size()) << "read past the bad byte";
    });
  }
}

TEST(Socks5, ReplyCodesGiveTheirReasons) {
  const socks5_error expected[] = {
      socks5_error::general_failure,   socks5_error::not_allowed,         socks5_error::network_unreachable,
      socks5_error::host_unreachable,  socks5_error::connection_refused,  socks5_error::ttl_expired,
      socks5_error::command_not_supported, socks5_error::address_type_not_supported,
  };
  for (std::uint8_t code = 1; code <= 8; ++code) {
    SCOPED_TRACE(static_cast<int>(code));
    EXPECT_EQ(socks5_reply_error(code), expected[code - 1]);
    // The whole reply arrives, but the code alone decides.
    const outcome o =
        play_whole({"srv.example", 443, "", ""}, {0x05, 0x00, 0x05, code, 0x00, 0x01, 1, 2, 3, 4, 0, 80});
    EXPECT_EQ(o.error, expected[code - 1]);
    EXPECT_NE(socks5_error_text(o.error), socks5_error_text(socks5_error::unknown_reply));
  }
  EXPECT_EQ(socks5_reply_error(0), socks5_error::none);
}

struct refusal_case {
  const char* name;
  socks5_target target;
  socks5_error error;
};

TEST(Socks5, LengthsAreRefusedBeforeAnythingIsSent) {
  const std::string n255(255, 'a');
  const std::string n256(256, 'a');
  const std::vector<refusal_case> cases = {
      {"host 256 bytes", {n256, 443, "", ""}, socks5_error::bad_target},
      {"host empty", {"", 443, "", ""}, socks5_error::bad_target},
      {"port 0", {"h", 0, "", ""}, socks5_error::bad_target},
      {"user 256 bytes", {"h", 443, n256, "pw"}, socks5_error::user_too_long},
      {"password 256 bytes", {"h", 443, "u", n256}, socks5_error::password_too_long},
      // the sub-negotiation has no form for an empty password
      {"user without a password", {"h", 443, "u", ""}, socks5_error::password_missing},
      {"password without a user", {"h", 443, "", "pw"}, socks5_error::none},
      {"all at 255 bytes", {n255, 443, n255, n255}, socks5_error::none},
  };
  for (const refusal_case& c : cases) {
    SCOPED_TRACE(c.name);
    socks5_client client(c.target);
    const socks5_step s = client.start();
    EXPECT_EQ(client.error(), c.error);
    if (c.error == socks5_error::none) {
      EXPECT_EQ(s.action, socks5_action::send);
    } else {
      EXPECT_EQ(s.action, socks5_action::failed);
      EXPECT_TRUE(s.bytes.empty());
      EXPECT_TRUE(client.failed());
      // A refused negotiation stays refused.
      EXPECT_EQ(client.feed(bytes{0x05, 0x00}).action, socks5_action::failed);
    }
  }
}

TEST(Socks5, EndsAreFinal) {
  // Before start(): out of order, nothing taken.
  socks5_client early({"h", 1, "", ""});
  const socks5_step s = early.feed(bytes{0x05, 0x00});
  EXPECT_EQ(s.action, socks5_action::failed);
  EXPECT_EQ(s.used, 0u);
  EXPECT_EQ(early.error(), socks5_error::out_of_order);

  // After done, later bytes are the caller's.
  socks5_client c({"h", 1, "", ""});
  c.start();
  c.feed(bytes{0x05, 0x00});
  ASSERT_EQ(c.feed(kReplyIPv4).action, socks5_action::done);
  const socks5_step after = c.feed(bytes{0x05, 0x01});
  EXPECT_EQ(after.action, socks5_action::done);
  EXPECT_EQ(after.used, 0u);
  EXPECT_TRUE(after.bytes.empty());

  // After a failure nothing more is taken.
  socks5_client f({"h", 1, "", ""});
  f.start();
  f.feed(bytes{0x05, 0xFF});
  const socks5_step again = f.feed(bytes{0x05, 0x00});
  EXPECT_EQ(again.action, socks5_action::failed);
  EXPECT_EQ(again.used, 0u);
  EXPECT_EQ(f.error(), socks5_error::no_acceptable_method);
}

}  // namespace
