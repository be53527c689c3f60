// Server records: every record survives encode and decode, hand-written packets decode to the
// values the layout says, short packets fail at every length, and counts from the wire never
// size an allocation.
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "alloc_probe.h"
#include "chain_util.h"
#include "protocol/packet.h"

using namespace zncore;
using namespace zncore::protocol;
using ztest::bytes;

namespace {

// Pairs a filled record with the one fact the cut test cannot work out for itself: whether a
// shorter packet may still decode.
template <typename R>
struct sample {
  R rec;
  bool open_tail;  // the last field runs to the end of the packet
};

// R has to be named by the caller, while the type of the fill function is deduced. The session has
// four different bytes, so a wrong byte order or a lost byte shows up. It is set before fill runs,
// and a fill function may change other common fields too, as some samples do with the command.
template <typename R>
sample<R> make(bool open_tail, auto fill) {
  R r;
  r.session = 0x01020304;
  fill(r);
  return {r, open_tail};
}

// Holds one entry for each of six section kinds, with a group of two applications and several
// empty texts among them. The name flags are optional because the logon reply sample includes them
// and the refresh reply sample does not.
catalogue sample_catalogue(bool with_names) {
  catalogue c;
  c.entries.push_back({kSectionApplication, "Calc", "Calculator", "calc.ico", {}});
  c.entries.push_back({kSectionGroup, "Office", "Suite", "", {{"Word", "Editor", "word.ico"}, {"Sheet", "", "s.ico"}}});
  c.entries.push_back({kSectionFile, "doc", "a file", "f.ico", {}});
  c.entries.push_back({kSectionFolder, "dir", "", "", {}});
  c.entries.push_back({kSectionWebLink, "web", "http://x", "", {}});
  c.entries.push_back({kSectionDesktop, "desk", "full", "", {}});
  if (with_names) c.name_flags = {{"bob", 1}, {"eve", 0}};
  return c;
}

// Contains a zero byte and 0xff, so code that treats binary data as zero-terminated text would
// lose part of it.
const blob kBlob{0x00, 0xff, 0x10};
const std::string kLong(1500, 'L');  // crosses a bucket boundary

// A tuple, because each record type is a type of its own. Types whose layout depends on the result
// appear once per layout, such as the logon reply with results 0, 11, 17 and 4. A new record or
// layout has to be added here, with the right open_tail value, to be covered by the round-trip and
// cut tests.
auto all_samples() {
  return std::make_tuple(
      make<LogonRecord>(false, [](auto& r) {
        r.logon_way = 3, r.user_name = "ann", r.password = "c1", r.second_credential = "c2",
        r.mac_address = "00-11-22-33-44-55", r.client_version = "6.0";
      }),
      make<RefreshAppsRecord>(false, [](auto& r) { r.user_name = "u", r.password = "p", r.logon_way = 1, r.mac_address = "m"; }),
      make<LogonRepRecord>(true, [](auto& r) {
        r.result = 0, r.flag_a = 1, r.flag_d = 1, r.shared_value = 7, r.idle_limit_ms = 600000,
        r.session_options = {1, 0, 1}, r.display_text = kLong, r.kept_bytes = kBlob, r.apps = sample_catalogue(true);
      }),
      make<LogonRepRecord>(true, [](auto& r) { r.result = 11, r.texts.items = {"why", "", "more"}; }),
      make<LogonRepRecord>(false, [](auto& r) { r.result = 17, r.new_session = 99, r.message = "taken"; }),
      make<LogonRepRecord>(false, [](auto& r) { r.result = 4, r.detail_code = 0xdeadbeef; }),
      make<RefreshAppsRepRecord>(true, [](auto& r) { r.result = 0, r.apps = sample_catalogue(false); }),
      make<RefreshAppsRepRecord>(false, [](auto& r) { r.result = 3; }),
      make<GetIconRecord>(false, [](auto& r) { r.kind = 1, r.file_name = "calc.ico"; }),
      make<IconFileRecord>(true, [](auto& r) { r.file_name = "i.ico", r.contents.bytes = blob(2000, 0x42); }),
      make<IconFileRecord>(true, [](auto& r) { r.command = eCmdIconFile123, r.file_name = "j.ico", r.contents.bytes = kBlob; }),
      make<IconEndRecord>(false, [](auto&) {}),
      make<StartAppRecord>(false, [](auto& r) {
        r.entry_name = "Calc", r.mode = 2, r.user_name = "ann", r.password = "c", r.mac_address = kBlob, r.logon_way = 1, r.flag = 1;
      }),
      make<StartAppRepRecord>(false, [](auto& r) {
        // Neighbouring fields of the same type get different values, so a decoder that reads them
        // in another order than the encoder writes them is caught by the comparison.
        r.result = 0, r.text1 = "a", r.value1 = 1, r.value2 = 2, r.text2 = "b", r.text3 = "c", r.data = kBlob, r.text4 = "d",
        r.value3 = 3, r.text5 = "e", r.byte1 = 4, r.byte2 = 5, r.byte3 = 6, r.text6 = "f", r.text7 = "g";
      }),
      make<GetOnlineUsersRecord>(false, [](auto&) {}),
      make<OnlineUsersRecord>(false, [](auto& r) { r.users = {{1, "a", 0}, {2, "bb", 1}}; }),
      make<GetFileRecord>(false, [](auto& r) { r.text = "ZNSmartUpdate.exe"; }),
      make<FileRecord>(true, [](auto& r) { r.file_name = "connector.exe", r.contents.bytes = blob(3000, 0x7f); }),
      make<UpdateDoneRecord>(false, [](auto&) {}),
      make<ModifyPwdRecord>(false, [](auto& r) {
        r.user_name = "u", r.old_password = "o", r.new_password = "n", r.logon_way = 3, r.mac_address = "m";
      }),
      make<ModifyPwdFailRecord>(false, [](auto&) {}),
      make<ModifyPwdSuccRecord>(false, [](auto&) {}),
      make<WebLogonRecord>(false, [](auto& r) { r.logon_way = 0, r.user_name = "u", r.password = "plain", r.client_version = "6.0", r.mac_address = "m"; }),
      make<WebLogonRepRecord>(false, [](auto& r) {
        r.result = 0, r.address_change = 1, r.value1 = 1, r.value2 = 2, r.text1 = "t", r.adapters = {"a", "b"}, r.value3 = 3, r.text2 = "u";
      }),
      make<WebLogonRepRecord>(false, [](auto& r) { r.result = 17, r.new_session = 5, r.message = "m"; }),
      make<WebLogonRepRecord>(false, [](auto& r) { r.result = 3; }),
      make<HeartbeatRecord>(false, [](auto& r) { r.first = 1; }),
      make<LogoffRecord>(false, [](auto& r) { r.user_name = "ann"; }),
      make<Message113Record>(false, [](auto& r) { r.value = 1, r.text1 = "a", r.text2 = "b"; }),
      make<AssistRequestRecord>(false, [](auto& r) { r.target = 1, r.user_name = "bob", r.kind = 1; }),
      make<AssistAnswerRecord>(false, [](auto& r) { r.first = 7, r.second = 2; }),
      make<Message116Record>(false, [](auto& r) { r.first = 1, r.second = 2; }),
      make<Message117Record>(false, [](auto& r) { r.value = 1, r.entries = {{"x", 1}, {"y", 0}}; }),
      make<Message118Record>(false, [](auto& r) { r.value = 1, r.flag = 1, r.text1 = "a", r.text2 = "b"; }),
      make<Message119Record>(false, [](auto& r) { r.value = 1, r.flag = 0, r.text = "a"; }),
      make<Message120Record>(false, [](auto& r) { r.value = 120; }),
      make<Message121Record>(false, [](auto& r) { r.value = 121; }),
      make<Message122Record>(false, [](auto& r) { r.value = 122; }),
      make<ConnectorNoticeRecord>(true, [](auto& r) { r.body.bytes = kBlob; }),
      make<GatewayHelloRecord>(false, [](auto&) {}),
      make<SecurityModeRecord>(false, [](auto& r) { r.value = 1; }),
      make<ScreenStartRecord>(true, [](auto& r) { r.target = 1, r.image_header.bytes = blob(40, 1); }),
      make<ScreenUpdateRecord>(true, [](auto& r) { r.target = 1, r.top = 2, r.left = 3, r.width = 4, r.height = 5, r.pixels.bytes = kBlob; }),
      make<GetNoticesRecord>(false, [](auto& r) { r.text = "2026-01-01"; }),
      make<NoticesRecord>(true, [](auto& r) { r.notices.items = {{"t1", "s1", "x1"}, {"t2", "", "x2"}}; }),
      make<ForceLogoffRecord>(false, [](auto&) {}),
      make<ForceLogoffRecord>(false, [](auto& r) { r.command = eCmdForceLogoff160; }),
      make<SendPrintDataRecord>(true, [](auto& r) {
        r.paper_mode = 3, r.form_name.value = "A4 custom", r.form_width = 210000, r.form_height = -1, r.area_top = 1,
        r.area_left = 2, r.area_bottom = 3, r.area_right = 4, r.paper_size = 9, r.orientation = 2, r.copies = -2,
        r.file_name.value = std::string(29, 'n'), r.file_size = 1234, r.data.bytes = kBlob;
      }),
      make<DownPdfRdRecord>(false, [](auto& r) { r.first = 1, r.second = 2; }),
      make<DownPdfRdListRecord>(true, [](auto& r) { r.package_type = 1, r.language = 2, r.file_names.items = {"a.dll", "b\\c.exe"}; }),
      make<DownPdfRdFileRecord>(false, [](auto& r) { r.text = "pkg\\a.dll"; }),
      make<DownPdfRdSuccRecord>(true, [](auto& r) { r.file_name = "a", r.file_size = 10, r.compressed_len = 3, r.data.bytes = kBlob; }),
      make<DownPdfRdFailRecord>(false, [](auto& r) { r.text = "a"; }),
      make<PrintStatusRecord>(false, [](auto& r) { r.file_name.value = "doc.pdf", r.state = 2; }),
      make<DownloadFileRecord>(false, [](auto& r) { r.task_id = 1, r.agent_host = "10.0.0.1", r.agent_port = 36990, r.path = "c:\\x\\"; }),
      make<UploadFileRecord>(false, [](auto& r) { r.task_id = 2, r.agent_host = "10.0.0.2", r.agent_port = 1, r.path = "d:\\"; }),
      make<ProxyCallRecord>(true, [](auto& r) { r.request = 9, r.library = "p.dll", r.argument = "arg", r.blocks.items = {kBlob, {}}; }),
      make<ProxyCallRepRecord>(true, [](auto& r) { r.request = 9, r.blocks.items = {{0xff, 0xff, 0xff, 0xff}}; }),
      make<FingerAuthRecord>(false, [](auto& r) { r.text = "u", r.data = kBlob; }),
      make<FingerAuthRepRecord>(false, [](auto& r) { r.value = 1; }),
      make<FingerRegisterRecord>(true, [](auto& r) { r.user_name = "u", r.samples.items = {{"a1", 2, "c1"}, {"", 0, "c2"}}; }),
      make<FingerRegisterRepRecord>(true, [](auto& r) { r.results.items = {{"L1", 1}, {"R2", 0}}; }),
      make<CountdownCloseRecord>(false, [](auto& r) { r.text = "closing"; }),
      make<DelFingerRecord>(false, [](auto& r) { r.text = "u", r.data = kBlob; }),
      make<DelFingerRepRecord>(false, [](auto& r) { r.value = 1, r.data = kBlob; }),
      make<UploadResultRecord>(false, [](auto& r) { r.first = 2, r.second = 1; }),
      make<VersionRecord>(false, [](auto& r) { r.text = "6.1"; }),
      make<VersionRepRecord>(true, [](auto& r) { r.address_change = 1, r.update = 1, r.update_text = "new", r.adapters = {"x", "yy", ""}; }));
}

// Unpacks the tuple and calls f on the samples one after another in tuple order. f has to be
// generic, since it is instantiated anew for each record type.
template <typename F>
void for_each_sample(F f) {
  std::apply([&](const auto&... s) { (f(s), ...); }, all_samples());
}

// Splits the bytes into buckets of the given size and decodes them from a pool of its own. The
// result is returned rather than checked, because many callers expect a failure. The pool count
// makes sure that a failed decode gives back its buckets as well.
template <typename R>
bool decode_bytes(const bytes& b, R& out, std::size_t per_bucket = kBucketDataSize) {
  bucket_pool pool;
  bucket* head = ztest::make_chain(pool, b, per_bucket);
  bool ok;
  {
    // The inner block ends the reader before the chain it reads from is released.
    bucket_stream s(pool, head, stream_mode::read);
    ok = decode_packet(s, out);
  }
  release_chain(pool, head);
  EXPECT_EQ(pool.handed_out(), 0u);
  return ok;
}

// Returns a flat copy of the encoded packet, so tests can compare it, cut it or change single
// bytes after the chain has gone back to its pool.
template <typename R>
bytes encode_bytes(const R& r) {
  bucket_pool pool;
  bucket* head = build_packet(pool, r);
  bytes b = ztest::chain_to_bytes(head);
  release_chain(pool, head);
  return b;
}

}  // namespace

// Checks both directions on the same chain: the header must agree with the record, the decoder
// must use up the packet to its end, and the result must equal the original. A mistake made alike
// in encode and decode passes here; the tests with hand-written bytes exist to catch those.
TEST(Records, EveryRecordSurvivesEncodeAndDecode) {
  for_each_sample([](const auto& s) {
    using R = std::decay_t<decltype(s.rec)>;
    bucket_pool pool;
    bucket* head = build_packet(pool, s.rec);
    const auto h = peek_header(pool, head);
    // On failure this leaves the lambda, not the test, so the remaining samples still run.
    ASSERT_TRUE(h);
    // The length field does not count its own four bytes.
    EXPECT_EQ(h->length, chain_bytes(head) - 4);
    EXPECT_EQ(h->command, s.rec.command);
    EXPECT_EQ(h->session, s.rec.session);
    R back;
    {
      bucket_stream in(pool, head, stream_mode::read);
      EXPECT_TRUE(decode_packet(in, back)) << s.rec.command;
      // Decoding with success is not enough: bytes left over would mean that the encoder wrote a
      // field the decoder does not know.
      EXPECT_TRUE(in.at_end()) << s.rec.command;
    }
    EXPECT_EQ(back, s.rec) << s.rec.command;
    release_chain(pool, head);
    // The same bytes split into small buckets decode the same way.
    R small;
    // With 7 bytes per bucket even the 10-byte header is split. The session number, bytes 6 to 9,
    // breaks after its first byte, so reads across a bucket border are tested in every record.
    EXPECT_TRUE(decode_bytes(encode_bytes(s.rec), small, 7)) << s.rec.command;
    EXPECT_EQ(small, s.rec) << s.rec.command;
  });
}

// Cuts each sample at every length from zero to one byte short of the whole. Records with a closed
// layout must refuse each cut. Records with an open tail may accept some, for instance a blob that
// lost its last byte, but must then differ from the original.
TEST(Records, ShortPacketsFailAtEveryLength) {
  for_each_sample([](const auto& s) {
    using R = std::decay_t<decltype(s.rec)>;
    const bytes full = encode_bytes(s.rec);
    for (std::size_t len = 0; len < full.size(); ++len) {
      bytes cut(full.begin(), full.begin() + static_cast<std::ptrdiff_t>(len));
      // A length field that matches the cut, so the fields themselves must notice.
      for (std::size_t i = 0; i < 4 && len >= 4; ++i) cut[i] = static_cast<std::uint8_t>((len - 4) >> (8 * i));
      R back;
      // Buckets of 5 bytes make most cuts fall inside or just behind a bucket border, where a
      // reader has to look for a next bucket that is not there.
      const bool ok = decode_bytes(cut, back, 5);
      // A record whose last field runs to the end may decode a shorter tail, never the whole.
      if (s.open_tail && ok)
        EXPECT_NE(back, s.rec) << s.rec.command << " at " << len;
      else
        EXPECT_FALSE(ok) << s.rec.command << " at " << len;
    }
  });
}

// The fields of this packet are complete and correct, so a wrong length is the sole reason for it
// to be refused. The unchanged bytes are decoded at the end to show that.
TEST(Records, LengthFieldMustMatchTheChain) {
  LogoffRecord r;
  r.user_name = "ann";
  const bytes good = encode_bytes(r);
  // Adding 0xff to a byte wraps round and takes one away. The packet has 17 bytes and length 13,
  // so the two passes try 14 and 12.
  for (const std::uint8_t delta : {1, 0xff}) {  // one more, one less
    bytes b = good;
    b[0] = static_cast<std::uint8_t>(b[0] + delta);
    LogoffRecord back;
    EXPECT_FALSE(decode_bytes(b, back)) << int(delta);
  }
  LogoffRecord back;
  EXPECT_TRUE(decode_bytes(good, back));
}

// A stream works in one direction. Encoding into a reader and decoding from a writer have to
// return false, and so does decoding a packet into a record with another command.
TEST(Records, ModeAndCommandAreChecked) {
  bucket_pool pool;
  LogonRecord r;
  bucket* head = build_packet(pool, r);
  {
    bucket_stream in(pool, head, stream_mode::read);
    EXPECT_FALSE(r.encode(in));
    VersionRecord other;
    EXPECT_FALSE(decode_packet(in, other));  // a logon packet is no version packet
  }
  {
    bucket_stream out(pool, nullptr, stream_mode::write);
    EXPECT_FALSE(r.decode(out));
    // The writer started without a chain, so whatever it holds by now is reached through its own
    // head.
    release_chain(pool, out.head());
  }
  release_chain(pool, head);
}

// Pins the exact bytes, which a round trip cannot do. Numbers are stored low byte first, and a
// text is a four-byte length followed by its characters without a closing zero. After the length
// field come 2 + 4 + 2 + 7 + 6 + 4 + 21 + 7 = 53 bytes, which is 0x35.
TEST(Records, LogonRequestBytes) {
  LogonRecord r;
  r.logon_way = 3;
  r.user_name = "ann";
  r.password = "xy";
  // An empty text still takes its four length bytes; leaving them out would shift the fields
  // behind it.
  r.second_credential = "";
  r.mac_address = "00-11-22-33-44-55";
  r.client_version = "6.0";
  const bytes expected = {
      0x35, 0x00, 0x00, 0x00,                    // 53 bytes follow
      0x1b, 0x00,                                // command 27
      0x00, 0x00, 0x00, 0x00,                    // session 0
      0x03, 0x00,                                // logon way
      0x03, 0x00, 0x00, 0x00, 'a', 'n', 'n',     // user name
      0x02, 0x00, 0x00, 0x00, 'x', 'y',          // ciphered password
      0x00, 0x00, 0x00, 0x00,                    // second credential
      0x11, 0x00, 0x00, 0x00, '0', '0', '-', '1', '1', '-', '2', '2', '-', '3', '3', '-', '4', '4', '-', '5', '5',
      0x03, 0x00, 0x00, 0x00, '6', '.', '0',     // version
  };
  EXPECT_EQ(encode_bytes(r), expected);
}

// Decodes a full successful reply written by hand. The fixed fields come first, then sections that
// each begin with a two-byte tag and run to the end of the packet without a count in front.
TEST(Records, LogonReplyBytes) {
  bytes p = {
      0x00, 0x00, 0x00, 0x00,  // length, patched below (the decoder does not use it)
      0x1d, 0x00,              // command 29
      0x45, 0x23, 0x01, 0x00,  // session 0x12345
      0x00, 0x00,              // result 0
      0x01, 0x00, 0x01, 0x01,  // flags A B C D
      0x0d, 0x0c, 0x0b, 0x0a,  // kept value
      0xc0, 0x27, 0x09, 0x00,  // idle limit 600000 ms
      0x01, 0x02, 0x03,        // session options
      0x02, 0x00, 0x00, 0x00, 'H', 'i',
      0x02, 0x00, 0x00, 0x00, 0xde, 0xad,
      // tag 0: application
      0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 'C', 0x00, 0x00, 0x00, 0x00, 0x05, 0x00, 0x00, 0x00, 'c', '.', 'i', 'c', 'o',
      // tag 1: group with one application
      0x01, 0x00, 0x01, 0x00, 0x00, 0x00, 'G', 0x01, 0x00, 0x00, 0x00, 'g', 0x01, 0x00, 0x00, 0x00,
      0x01, 0x00, 0x00, 0x00, 'W', 0x01, 0x00, 0x00, 0x00, 'w', 0x05, 0x00, 0x00, 0x00, 'w', '.', 'i', 'c', 'o',
      // tag 9: unknown, no body
      0x09, 0x00,
      // tag 4: web link
      0x04, 0x00, 0x01, 0x00, 0x00, 0x00, 'L', 0x01, 0x00, 0x00, 0x00, 'u',
      // tag 6: one name with its flag
      0x06, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00, 0x00, 'b', 'o', 'b', 0x01,
  };
  // One byte is enough for the length: the packet has 122 bytes, so the value is 118. A longer
  // sample above 259 bytes would need the second byte too.
  p[0] = static_cast<std::uint8_t>(p.size() - 4);
  LogonRepRecord r;
  ASSERT_TRUE(decode_bytes(p, r));
  EXPECT_EQ(r.session, 0x12345u);
  EXPECT_EQ(r.result, 0);
  EXPECT_EQ((std::array<int, 4>{r.flag_a, r.flag_b, r.flag_c, r.flag_d}), (std::array<int, 4>{1, 0, 1, 1}));
  // The bytes 0d 0c 0b 0a are read low byte first, which puts 0a at the top.
  EXPECT_EQ(r.shared_value, 0x0a0b0c0du);
  EXPECT_EQ(r.idle_limit_ms, 600000u);
  EXPECT_EQ(r.session_options, (std::array<std::uint8_t, 3>{1, 2, 3}));
  EXPECT_EQ(r.display_text, "Hi");
  EXPECT_EQ(r.kept_bytes, (blob{0xde, 0xad}));
  // Five tags lead to three entries: the unknown tag 9 is skipped and counted, and tag 6 fills the
  // name flags instead of the entry list.
  ASSERT_EQ(r.apps.entries.size(), 3u);
  EXPECT_EQ(r.apps.entries[0], (catalogue_entry{0, "C", "", "c.ico", {}}));
  // The group keeps its application as a member, so W does not appear as an entry of its own.
  EXPECT_EQ(r.apps.entries[1], (catalogue_entry{1, "G", "g", "", {{"W", "w", "w.ico"}}}));
  EXPECT_EQ(r.apps.entries[2], (catalogue_entry{4, "L", "u", "", {}}));
  EXPECT_EQ(r.apps.name_flags, (std::vector<name_flag>{{"bob", 1}}));
  EXPECT_EQ(r.apps.skipped_tags, 1u);
}

// The result decides what follows it in the body. Results 4 and 32 are followed by a detail code,
// result 17 by a new session and a message: 0x2a gives session 42, then comes the text "x". Fields
// that a layout lacks must keep their defaults, so the cases check those as well.
TEST(Records, FailedReplyLayoutsDependOnTheResult) {
  struct Case {
    bytes body;
    std::uint16_t result;
    std::uint32_t detail, new_session;
    std::string message;
  };
  const Case cases[] = {
      {{0x04, 0x00, 0x07, 0x00, 0x00, 0x00}, 4, 7, 0, ""},
      {{0x11, 0x00, 0x2a, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 'x'}, 17, 0, 42, "x"},
      {{0x20, 0x00, 0xff, 0xff, 0xff, 0xff}, 32, 0xffffffff, 0, ""},
  };
  for (const Case& c : cases) {
    LogonRepRecord r;
    ASSERT_TRUE(decode_bytes(ztest::packet(eCmdLogonRep, 0, c.body), r)) << c.result;
    EXPECT_EQ(r.result, c.result);
    EXPECT_EQ(r.detail_code, c.detail);
    EXPECT_EQ(r.new_session, c.new_session);
    EXPECT_EQ(r.message, c.message);
  }
}

// Each packet is well formed up to a count or length that promises far more than it holds.
// Decoding has to fail, and it has to do so without first reserving memory for the promised number
// of items.
TEST(Records, HugeCountsFailWithoutAllocating) {
  struct Case {
    const char* what;
    std::uint16_t command;
    bytes body;
  };
  // Appends the count and then 16 filler bytes, so there is something to read behind it. A decoder
  // that checks merely for an empty rest would not pass.
  auto with_count = [](bytes prefix, std::uint32_t n) {
    ztest::put32(prefix, n);
    prefix.insert(prefix.end(), 16, 0x01);
    return prefix;
  };
  // Each prefix walks the decoder right up to the count. For the web logon these are 15 bytes:
  // result 2, address change 1, two values of 4 each and an empty text of 4. For the name table
  // they are 27, ending in tag 6. A change to a layout has to be repeated here, or the decoder
  // fails earlier and the count goes untested.
  const Case cases[] = {
      {"online users", eCmdOnlineUsers, with_count({}, 0xffffffff)},
      {"message 117", eCmdMessage117, with_count({1, 0, 0, 0}, 0x7fffffff)},
      {"web logon adapters", eCmdWebLogonRep,
       with_count({0, 0, 1, 1, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0}, 0x40000000)},
      {"text length", eCmdGetFile, with_count({}, 0xfffffff0)},
      {"catalogue group", eCmdRefreshAppsRep, with_count({0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0}, 0xffffffff)},
      {"name table", eCmdLogonRep,
       with_count({0, 0, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0, 0, 6, 0}, 0xffffffff)},
  };
  for (const Case& c : cases) {
    const bytes p = ztest::packet(c.command, 0, c.body);
    // Reset after the packet is built, so its own allocations are not measured, just those made
    // while decoding.
    ztest::reset_largest_allocation();
    // Starts as true so that a case whose command is missing from the switch fails the check below
    // instead of passing unnoticed.
    bool ok = true;
    // The record type has to be known at compile time, so the command picks the decoder through
    // one branch per type.
    switch (c.command) {
      case eCmdOnlineUsers: { OnlineUsersRecord r; ok = decode_bytes(p, r); break; }
      case eCmdMessage117: { Message117Record r; ok = decode_bytes(p, r); break; }
      case eCmdWebLogonRep: { WebLogonRepRecord r; ok = decode_bytes(p, r); break; }
      case eCmdGetFile: { GetFileRecord r; ok = decode_bytes(p, r); break; }
      case eCmdRefreshAppsRep: { RefreshAppsRepRecord r; ok = decode_bytes(p, r); break; }
      case eCmdLogonRep: { LogonRepRecord r; ok = decode_bytes(p, r); break; }
    }
    EXPECT_FALSE(ok) << c.what;
    // Pool bookkeeping and short strings only; nothing sized by the count.
    EXPECT_LT(ztest::largest_allocation(), 4096u) << c.what;
  }
}

// Compares the two small packets built by helper functions with their exact bytes. Both heartbeats
// have length 10: command 2, session 4 and a flag stored in 4 bytes. The logoff has 13, because
// its name adds a length field and three letters in place of the flag.
TEST(Records, HeartbeatAndLogoffPackets) {
  bucket_pool pool;
  struct Case {
    bucket* head;
    bytes expected;
  };
  const Case cases[] = {
      {build_heartbeat(pool, 0x11223344, true), {0x0a, 0, 0, 0, 0x6f, 0, 0x44, 0x33, 0x22, 0x11, 1, 0, 0, 0}},
      {build_heartbeat(pool, 5, false), {0x0a, 0, 0, 0, 0x6f, 0, 5, 0, 0, 0, 0, 0, 0, 0}},
      {build_logoff(pool, 5, "ann"), {0x0d, 0, 0, 0, 0x70, 0, 5, 0, 0, 0, 3, 0, 0, 0, 'a', 'n', 'n'}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ztest::chain_to_bytes(c.head), c.expected);
    // The chains are built in the case table and owned by the test, so each one is released here
    // before the pool is counted.
    release_chain(pool, c.head);
  }
  EXPECT_EQ(pool.handed_out(), 0u);
}

// A fixed text has no length in front of it and takes 29 bytes whatever its value. The 40 letters
// lose their last 11, and the packet has 10 + 29 + 4 = 43 bytes. The short name in the sample list
// covers the padded case.
TEST(Records, FixedTextsArePaddedAndCut) {
  PrintStatusRecord r;
  r.file_name.value = std::string(40, 'x');  // longer than the 29-byte field
  r.state = 1;
  const bytes b = encode_bytes(r);
  ASSERT_EQ(b.size(), 10u + 29 + 4);
  PrintStatusRecord back;
  ASSERT_TRUE(decode_bytes(b, back));
  EXPECT_EQ(back.file_name.value, std::string(29, 'x'));
  // The state follows the fixed text directly, so it would be read wrongly if the text were
  // written with more or fewer bytes than its field.
  EXPECT_EQ(back.state, 1u);
}

// Hand-written server bytes for the records whose layouts were once read wrongly: the counted
// list of the version reply (several texts, then the end) and the per-finger order of the
// registration result.
TEST(Records, CountedAndPerEntryLayoutsFromBytes) {
  {
    // The number of adapter texts is stored in front of them. One of the three is empty, which
    // must count as an entry and must not end the list early.
    bytes body;
    ztest::put32(body, 1);  // address change
    body.push_back(1);      // update
    ztest::put_text(body, "7.0");
    ztest::put32(body, 3);  // three texts
    ztest::put_text(body, "eth0");
    ztest::put_text(body, "");
    ztest::put_text(body, "wlan 2");
    VersionRepRecord r;
    ASSERT_TRUE(decode_bytes(ztest::packet(eCmdVersionRep, 5, body), r));
    EXPECT_EQ(r.address_change, 1u);
    EXPECT_EQ(r.update, 1);
    EXPECT_EQ(r.update_text, "7.0");
    EXPECT_EQ(r.adapters, (std::vector<std::string>{"eth0", "", "wlan 2"}));
    // A count larger than the texts that follow is no reply.
    body[12] = 4;
    VersionRepRecord more;
    EXPECT_FALSE(decode_bytes(ztest::packet(eCmdVersionRep, 5, body), more));
  }
  {
    // Each finger has its name and its number side by side, and no count comes first, so the list
    // ends with the packet. A decoder that read the names first and the numbers afterwards would
    // take the 1 behind "L1" for a text length.
    bytes body;
    ztest::put_text(body, "L1");
    ztest::put32(body, 1);
    ztest::put_text(body, "R3");
    ztest::put32(body, 0);
    FingerRegisterRepRecord r;
    ASSERT_TRUE(decode_bytes(ztest::packet(eCmdFingerRegisterRep, 0, body), r));
    EXPECT_EQ(r.results.items, (std::vector<finger_result>{{"L1", 1}, {"R3", 0}}));
  }
  {
    // Tests the encoder here, since the request goes the other way. Each sample is a text, a
    // number and a text; the user name stands once in front, and no count separates it from the
    // samples.
    FingerRegisterRecord r;
    r.user_name = "ann";
    r.samples.items = {{"A", 7, "C"}};
    bytes body;
    ztest::put_text(body, "ann");
    ztest::put_text(body, "A");
    ztest::put32(body, 7);
    ztest::put_text(body, "C");
    EXPECT_EQ(encode_bytes(r), ztest::packet(eCmdFingerRegister, 0, body));
  }
}
