// The checks that stand between a print or package message and the files it makes.
#include "printing/print_rules.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "protocol/packet.h"

namespace pr = zncore::printing;

namespace {

std::vector<std::uint8_t> deflate_bytes(const std::vector<std::uint8_t>& plain) {
  uLongf n = compressBound(static_cast<uLong>(plain.size()));
  std::vector<std::uint8_t> out(n);
  EXPECT_EQ(compress(out.data(), &n, plain.data(), static_cast<uLong>(plain.size())), Z_OK);
  out.resize(n);
  return out;
}

std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>((i * 31 + seed * 7 + (i >> 9)) & 0xff);
  return v;
}

}  // namespace

TEST(InflateDocument, ExactSizeOnlyAndTheBufferIsKept) {
  const auto doc = pattern(200000, 1);
  const auto z = deflate_bytes(doc);
  std::vector<std::uint8_t> buf;
  std::uint32_t produced = 0;
  ASSERT_EQ(pr::inflate_document(z.data(), z.size(), 200000, buf, produced), pr::inflate_result::ok);
  EXPECT_TRUE(std::equal(doc.begin(), doc.end(), buf.begin()));

  // A smaller document after a larger one: the buffer keeps its size, the bytes are right.
  const auto small = pattern(1000, 2);
  const auto zs = deflate_bytes(small);
  ASSERT_EQ(pr::inflate_document(zs.data(), zs.size(), 1000, buf, produced), pr::inflate_result::ok);
  EXPECT_GE(buf.size(), 200000u);
  EXPECT_TRUE(std::equal(small.begin(), small.end(), buf.begin()));

  // The server's FileSize claims more than the stream holds: without the check the rest of
  // the older document would be written behind it.
  EXPECT_EQ(pr::inflate_document(zs.data(), zs.size(), 1500, buf, produced), pr::inflate_result::wrong_size);
  EXPECT_EQ(produced, 1000u);
  // ... or less.
  EXPECT_EQ(pr::inflate_document(zs.data(), zs.size(), 999, buf, produced), pr::inflate_result::wrong_size);
}

TEST(InflateDocument, RefusesBrokenAndOversizedStreams) {
  const auto doc = pattern(5000, 3);
  auto z = deflate_bytes(doc);
  std::vector<std::uint8_t> buf;
  std::uint32_t produced = 0;
  struct Case {
    std::vector<std::uint8_t> bytes;
    std::uint32_t expected;
    pr::inflate_result result;
  };
  auto flipped = z;
  flipped[z.size() / 2] ^= 0x55;
  const Case cases[] = {
      {{}, 10, pr::inflate_result::corrupt},
      {{'%', 'P', 'D', 'F'}, 4, pr::inflate_result::corrupt},  // not compressed at all
      {std::vector<std::uint8_t>(z.begin(), z.end() - 6), 5000, pr::inflate_result::corrupt},  // cut short
      {flipped, 5000, pr::inflate_result::corrupt},
      {z, pr::kMaxDocumentBytes + 1, pr::inflate_result::too_large},
      // more than zlib could ever give from these few bytes: refused before allocating
      {z, static_cast<std::uint32_t>(z.size() * 2000), pr::inflate_result::too_large},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pr::inflate_document(c.bytes.data(), c.bytes.size(), c.expected, buf, produced), c.result)
        << c.bytes.size() << " bytes, expected " << c.expected;
  }
  EXPECT_LT(buf.size(), 1000000u);
}

TEST(InflateDocument, IncompressibleDocumentLargerWhenCompressed) {
  std::vector<std::uint8_t> noise(65536);
  std::uint32_t x = 12345;
  for (auto& b : noise) b = static_cast<std::uint8_t>((x = x * 1103515245 + 12345) >> 24);
  const auto z = deflate_bytes(noise);
  ASSERT_GT(z.size(), noise.size());
  std::vector<std::uint8_t> buf;
  std::uint32_t produced = 0;
  EXPECT_EQ(pr::inflate_document(z.data(), z.size(), 65536, buf, produced), pr::inflate_result::ok);
  EXPECT_TRUE(std::equal(noise.begin(), noise.end(), buf.begin()));
}

TEST(DocumentNames, OnlyAPlainLastComponentAndOurCounterInFront) {
  struct Case {
    const char* in;
    const char* plain;
  };
  const Case cases[] = {
      {"report.pdf", "report.pdf"},
      {"C:\\Windows\\system.ini", "system.ini"},
      {"..\\..\\boot.ini", "boot.ini"},
      {"a/b/c.pdf", "c.pdf"},
      {"D:evil.pdf", "evil.pdf"},
      {"x.pdf:stream", "stream"},
      {"..", ""},
      {"CON", ""},
      {"nul.pdf", ""},
      {"COM1", ""},
      {"dot.", ""},
      {"a*b.pdf", ""},
      {"", ""},
      {"tab\tname", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(pr::plain_document_name(c.in), c.plain) << c.in;
  EXPECT_EQ(pr::tempdoc_name(7, "report.pdf"), "7_report.pdf");
  EXPECT_EQ(pr::tempdoc_name(8, "..\\CON"), "8.pdf");
  // 29 bytes, the whole field
  const std::string full(29, 'n');
  EXPECT_EQ(pr::tempdoc_name(1, full), "1_" + full);
}

TEST(UserForms, LookupFirstMatchAndBoundPapers) {
  const std::string text =
      "PDF\r\nInvoice\r\n260\r\n"
      "PDF\r\nLabel\r\nx1\r\n"        // a broken record is skipped whole
      "Laser\r\nInvoice\r\n270\r\n"
      "PDF\r\nInvoice\r\n280\r\n"     // later records never win
      "PDF\r\nhalf";                  // an incomplete tail is no record
  const auto forms = pr::parse_user_forms(text);
  ASSERT_EQ(forms.size(), 3u);
  EXPECT_EQ(pr::find_user_form(forms, "PDF", "Invoice"), 260);
  EXPECT_EQ(pr::find_user_form(forms, "Laser", "Invoice"), 270);
  EXPECT_EQ(pr::find_user_form(forms, "PDF", "Label"), 0);
  EXPECT_EQ(pr::find_user_form(forms, "pdf", "Invoice"), 0);  // names compare exactly
  EXPECT_TRUE(pr::paper_bound(forms, "PDF", 280));
  EXPECT_FALSE(pr::paper_bound(forms, "PDF", 270));

  // Written and read back; a name with a line break would shift every later record.
  const pr::user_form f{"Office Printer", "Form 32 chars wide..............", 300};
  EXPECT_EQ(pr::parse_user_forms(pr::format_user_form(f)), std::vector<pr::user_form>{f});
  EXPECT_EQ(pr::format_user_form({"PDF", "two\nlines", 1}), "");
  EXPECT_EQ(pr::format_user_form({"P\r", "x", 1}), "");
}

TEST(Paper, ByNumberByFormAndTheRecordToKeep) {
  struct Case {
    std::uint32_t mode;
    int size, bound, current;
    bool form_empty;
    bool set;
    int paper;
    bool record;
  };
  const Case cases[] = {
      {1, 9, 0, 1, false, true, 9, false},     // by number: always set, never a dialog record
      {2, 11, 260, 1, false, true, 11, false},
      {0, 9, 260, 1, false, true, 260, false},  // the table binds the form
      {3, 9, 260, 1, false, true, 260, false},  // mode 3 is mode 0
      {0, 9, 260, 260, false, false, 260, false},  // already that paper: left unmarked
      {0, 9, 0, 270, false, false, 0, true},    // unknown form: remember what the user set up
      {0, 9, 0, 270, true, false, 0, false},    // no form name: nothing to remember
      {0, 9, 0, 0, false, false, 0, false},     // no readable paper: no useless record
  };
  for (const Case& c : cases) {
    const pr::paper_change p = pr::decide_paper(c.mode, c.size, c.bound, c.current, c.form_empty);
    EXPECT_EQ(p.set_paper, c.set) << c.mode << "/" << c.bound;
    if (c.set) {
      EXPECT_EQ(p.paper, c.paper);
    }
    EXPECT_EQ(p.record_form, c.record) << c.mode << "/" << c.bound;
  }
}

TEST(Paper, CustomFormCheck) {
  // form empty / printer closed / unreadable paper / no form list pass at once
  EXPECT_TRUE(pr::custom_form_passes(true, true, 9, 100, false, false));
  EXPECT_TRUE(pr::custom_form_passes(false, false, 9, 100, false, false));
  EXPECT_TRUE(pr::custom_form_passes(false, true, 0, 100, false, false));
  EXPECT_TRUE(pr::custom_form_passes(false, true, 9, -1, false, false));
  // a built-in paper is no custom form
  EXPECT_FALSE(pr::custom_form_passes(false, true, 9, 100, false, false));
  EXPECT_TRUE(pr::custom_form_passes(false, true, 120, 130, true, false));
  // a paper beyond the list (a driver's own number) passes unless already bound
  EXPECT_TRUE(pr::custom_form_passes(false, true, 260, 100, false, false));
  EXPECT_FALSE(pr::custom_form_passes(false, true, 260, 100, false, true));
  EXPECT_EQ(pr::centimetres(210000), "21.00cm");
  EXPECT_EQ(pr::centimetres(-5000), "-0.50cm");
}

TEST(Packages, FoldersByTypeAndLanguage) {
  EXPECT_EQ(pr::package_folder(1, 0), "foxitpdfrd_enu\\");
  EXPECT_EQ(pr::package_folder(1, 1), "foxitpdfrd_chs\\");
  EXPECT_EQ(pr::package_folder(1, 2), "foxitpdfrd_enu\\");  // traditional Chinese has no package
  EXPECT_EQ(pr::package_folder(0, 1), "sumatrapdfrd_chs\\");
  EXPECT_EQ(pr::package_folder(2, 1), "minipdfreader\\");
  EXPECT_EQ(pr::package_folder(9, 0), "");
  EXPECT_EQ(pr::join_components(pr::package_file_components(1, 0, "lang\\de\\x.dll")),
            "foxitpdfrd_enu\\lang\\de\\x.dll");
  EXPECT_EQ(pr::join_components(pr::package_file_components(9, 0, "x.dll")), "x.dll");
}

TEST(Packages, HostileNamesAreRefused) {
  const char* hostile[] = {
      "..\\client.exe", "a\\..\\..\\b", "C:\\Windows\\x.dll", "\\root.dll", "\\\\host\\share\\x",
      "C:x.dll", "AcroRd32.exe:payload", "lpt1\\a", "aux.txt", "con", "x\\nul", "bad.", "dir \\x",
      "a*b", "a?b", "a|b", "a<b", "", "\\\\?\\C:\\x", "/etc/passwd", "..", "...",
  };
  for (const char* name : hostile) {
    EXPECT_TRUE(pr::confined_components(name).empty()) << name;
    EXPECT_TRUE(pr::package_file_components(1, 0, name).empty()) << name;
  }
  EXPECT_EQ(pr::confined_components("foxitpdfrd_enu\\FoxitReader.exe"),
            (std::vector<std::string>{"foxitpdfrd_enu", "FoxitReader.exe"}));
}

TEST(DownloadRun, FailureAnywhereFailsTheRunAndOnlyAskedNamesCount) {
  pr::download_run run;
  ASSERT_EQ(run.begin({"p\\a", "p\\b", "p\\c"}), 3u);
  EXPECT_TRUE(run.expects("p\\b"));
  EXPECT_FALSE(run.expects("p\\z"));
  EXPECT_EQ(run.answer("p\\a", true), pr::download_run::state::running);
  EXPECT_EQ(run.answer("p\\z", true), pr::download_run::state::ignored);  // never asked for
  EXPECT_EQ(run.answer("p\\b", false), pr::download_run::state::running);
  EXPECT_EQ(run.answer("p\\a", true), pr::download_run::state::ignored);  // answered already
  EXPECT_EQ(run.answer("p\\c", true), pr::download_run::state::failed);   // the second failed
  EXPECT_EQ(run.answer("p\\c", true), pr::download_run::state::ignored);  // after the end
  EXPECT_EQ(run.take_staged(), (std::vector<std::string>{"p\\a", "p\\c"}));
  EXPECT_TRUE(run.take_staged().empty());

  // the retry succeeds
  ASSERT_EQ(run.begin({"p\\b", "p\\b"}), 1u);
  EXPECT_EQ(run.answer("p\\b", true), pr::download_run::state::succeeded);
  EXPECT_EQ(run.current(), pr::download_run::state::succeeded);
}

TEST(PrintData, ReadInPiecesAsTheGenericDecoderReadsIt) {
  zncore::bucket_pool pool;
  zncore::protocol::SendPrintDataRecord in;
  in.session = 77;
  in.paper_mode = 3;
  in.form_name.value = std::string(32, 'F');  // the whole field, no NUL
  in.form_width = -1;
  in.form_height = 297000;
  in.area_top = 1, in.area_left = 2, in.area_bottom = 3, in.area_right = 4;
  in.paper_size = -9, in.orientation = 2, in.copies = 3;
  in.file_name.value = std::string(29, 'n');
  in.file_size = 123456;
  for (std::size_t size : {0u, 1u, 915u, 916u, 5000u}) {  // around the first bucket's end
    in.data.bytes = pattern(size, 4);
    zncore::bucket* chain = zncore::protocol::build_packet(pool, in);
    zncore::protocol::SendPrintDataRecord generic, fast;
    zncore::bucket_stream s(pool, chain, zncore::stream_mode::read);
    ASSERT_TRUE(zncore::protocol::decode_packet(s, generic));
    ASSERT_TRUE(pr::read_print_data(pool, chain, fast)) << size;
    EXPECT_EQ(fast, generic) << size;
    EXPECT_EQ(fast, in) << size;
    zncore::release_chain(pool, chain);
  }
  // too short for the fixed fields, or another command: refused
  zncore::protocol::PrintStatusRecord other;
  zncore::bucket* chain = zncore::protocol::build_packet(pool, other);
  zncore::protocol::SendPrintDataRecord r;
  EXPECT_FALSE(pr::read_print_data(pool, chain, r));
  zncore::release_chain(pool, chain);
}
