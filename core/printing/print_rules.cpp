/*
 * Decodes print packets, inflates their documents, and settles names, papers and package paths as
 * plain values, without touching a printer or the registry. Names from the server pass through
 * filestream::SplitReceivedName, and a refused one comes back empty, so callers must test for
 * that. The form functions work on a table parsed from text, whose lookups feed the paper
 * decisions. The download run is the one part with lasting state, and a mutex guards it: begin
 * sets the list, answer counts it down, and take_staged hands over the names.
 */
#include "printing/print_rules.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <new>
#include <utility>

#include "filestream/file_stream.h"

namespace zncore::printing {


bool read_print_data(bucket_pool& pool, bucket* head, protocol::SendPrintDataRecord& r) {
  // 4 length + 2 command + 4 session + 4 mode + 32 form name + 24 for six 32-bit sizes + 6 for
  // three 16-bit values + 29 file name + 4 file size = 109.
  constexpr std::size_t kFixed = 109;  // header and fields before the document
  const std::size_t total = protocol::chain_bytes(head);
  if (total < kFixed) return false;
  bucket_stream s(pool, head, stream_mode::read);
  const std::uint32_t length = s.read32();
  // The length field does not count its own four bytes: a chain of 200 bytes must say 196.
  if (s.read16() != protocol::eCmdSendPrintData || length != total - 4) return false;
  auto text = [&s](std::string& out, std::size_t n) {
    // Holds the longest field, so n must not exceed 32. A name that fills its field has no NUL,
    // hence the bounded scan below.
    char buf[32] = {};
    s.read_bytes(buf, n);
    std::size_t len = 0;
    while (len < n && buf[len] != '\0') ++len;
    out.assign(buf, len);
  };
  r.session = s.read32();
  r.paper_mode = s.read32();
  text(r.form_name.value, 32);
  r.form_width = static_cast<std::int32_t>(s.read32());
  r.form_height = static_cast<std::int32_t>(s.read32());
  r.area_top = static_cast<std::int32_t>(s.read32());
  r.area_left = static_cast<std::int32_t>(s.read32());
  r.area_bottom = static_cast<std::int32_t>(s.read32());
  r.area_right = static_cast<std::int32_t>(s.read32());
  r.paper_size = static_cast<std::int16_t>(s.read16());
  r.orientation = static_cast<std::int16_t>(s.read16());
  r.copies = static_cast<std::int16_t>(s.read16());
  text(r.file_name.value, 29);
  r.file_size = s.read32();
  // Cannot wrap, since chains shorter than kFixed were refused above.
  r.data.bytes.resize(total - kFixed);
  if (!r.data.bytes.empty()) s.read_bytes(r.data.bytes.data(), r.data.bytes.size());
  return !s.overrun();
}

const char* inflate_result_text(inflate_result r) {
  switch (r) {
    case inflate_result::ok: return "ok";
    case inflate_result::too_large: return "size beyond bound";
    case inflate_result::corrupt: return "not a complete zlib stream";
    case inflate_result::wrong_size: return "inflated size differs from FileSize";
    case inflate_result::no_memory: return "out of memory";
  }
  return "?";
}

inflate_result inflate_document(const std::uint8_t* src, std::size_t n, std::uint32_t expected,
                                std::vector<std::uint8_t>& out, std::uint32_t& produced) {
  produced = 0;
  if (expected > kMaxDocumentBytes) return inflate_result::too_large;
  // 100 compressed bytes may claim at most 100 * 1032 + 64 = 103264; a larger claim is refused
  // before memory is taken for it.
  if (static_cast<std::uint64_t>(expected) > static_cast<std::uint64_t>(n) * kMaxInflateRatio + 64)
    return inflate_result::too_large;
  try {
    // The buffer never shrinks, so bytes of an earlier document may follow this one; the
    // document's length is `expected`, not out.size().
    if (out.size() < expected) out.resize(expected);
  } catch (const std::bad_alloc&) {
    return inflate_result::no_memory;
  }
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return inflate_result::no_memory;
  // zlib counts in uInt; both sizes are below 4 GiB here (the packet and the bound).
  z.next_in = const_cast<Bytef*>(src);
  z.avail_in = static_cast<uInt>(n);
  z.next_out = out.data();
  z.avail_out = expected;
  // Z_FINISH asks for the whole stream in one call, as all input and the full output room are
  // already there.
  int rc = inflate(&z, Z_FINISH);
  produced = static_cast<std::uint32_t>(z.total_out);
  if (rc == Z_BUF_ERROR && z.avail_out == 0) {
    // Output full: the stream must end exactly here.
    std::uint8_t extra = 0;
    // One spare byte tells a stream that is done from one with more to give: only an untouched
    // spare byte counts as ok. `produced` was taken before, so it leaves this byte out.
    z.next_out = &extra;
    z.avail_out = 1;
    rc = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    if (rc == Z_STREAM_END && z.avail_out == 1) return inflate_result::ok;
    return rc == Z_STREAM_END || rc == Z_BUF_ERROR || rc == Z_OK ? inflate_result::wrong_size
                                                                  : inflate_result::corrupt;
  }
  inflateEnd(&z);
  if (rc == Z_STREAM_END) return produced == expected ? inflate_result::ok : inflate_result::wrong_size;
  // A truncated stream also lands here: its input ran out with output room left.
  return inflate_result::corrupt;
}

std::string plain_document_name(std::string_view file_name) {
  // The colon is a cut too, so a drive prefix goes even without a backslash: "C:a.pdf" leaves
  // "a.pdf".
  const auto cut = file_name.find_last_of("\\/:");
  std::string_view base = cut == std::string_view::npos ? file_name : file_name.substr(cut + 1);
  std::vector<std::string> parts;
  if (filestream::SplitReceivedName(base, {}, parts) != filestream::NameError::None || parts.size() != 1)
    return {};
  return parts[0];
}

std::string tempdoc_name(std::uint32_t counter, std::string_view file_name) {
  const std::string base = plain_document_name(file_name);
  char prefix[16];
  std::snprintf(prefix, sizeof prefix, "%u", static_cast<unsigned>(counter));
  // Counter 7 with "a.pdf" gives "7_a.pdf"; a refused name gives "7.pdf".
  return base.empty() ? std::string(prefix) + ".pdf" : std::string(prefix) + "_" + base;
}

// ---- user forms ----

std::vector<user_form> parse_user_forms(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    lines.push_back(line);
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  std::vector<user_form> forms;
  // Adding to i rather than subtracting from the size keeps tables under three lines from
  // wrapping; an incomplete last record is dropped.
  for (std::size_t i = 0; i + 2 < lines.size(); i += 3) {
    const std::string_view num = lines[i + 2];
    // Nine digits at most keep std::stoi within int, so it cannot throw.
    if (num.empty() || num.size() > 9) continue;
    bool digits = std::all_of(num.begin(), num.end(), [](char c) { return c >= '0' && c <= '9'; });
    if (!digits) continue;
    forms.push_back({std::string(lines[i]), std::string(lines[i + 1]), std::stoi(std::string(num))});
  }
  return forms;
}

int find_user_form(const std::vector<user_form>& forms, std::string_view printer, std::string_view form) {
  for (const user_form& f : forms)
    if (f.printer == printer && f.form == form) return f.paper;
  return 0;
}

bool paper_bound(const std::vector<user_form>& forms, std::string_view printer, int paper) {
  for (const user_form& f : forms)
    if (f.printer == printer && f.paper == paper) return true;
  return false;
}

std::string format_user_form(const user_form& f) {
  // The explicit length 3 is needed, as the NUL would otherwise end the search set.
  for (const std::string* s : {&f.printer, &f.form})
    if (s->find_first_of(std::string_view("\r\n\0", 3)) != std::string::npos) return {};
  return f.printer + "\n" + f.form + "\n" + std::to_string(f.paper) + "\n";
}

paper_change decide_paper(std::uint32_t paper_mode, int paper_size, int bound, int current, bool form_empty) {
  paper_change c;
  if (!paper_by_form(paper_mode)) {
    c.set_paper = true;
    c.paper = paper_size;
  } else if (bound > 0) {
    // If the user's set-up already has the bound paper, nothing is set. Bound 300 and current 9
    // set 300.
    c.set_paper = bound != current;
    c.paper = bound;
  } else {
    c.record_form = !form_empty && current > 0;
  }
  return c;
}

bool custom_form_passes(bool form_empty, bool printer_opened, int paper, int form_count, bool user_defined,
                        bool already_bound) {
  if (form_empty || !printer_opened) return true;
  if (paper <= 0 || form_count < 0) return true;
  // Numbers within the printer's own list pass only for user-made forms: with 120 forms, paper 9
  // fails unless user-defined, while 130 goes on to the binding check.
  if (paper <= form_count && !user_defined) return false;
  return !already_bound;
}

std::string centimetres(std::int32_t thousandths_mm) {
  char text[32];
  // 210000 thousandths of a millimetre print as "21.00cm".
  std::snprintf(text, sizeof text, "%.2fcm", thousandths_mm * 0.0001);
  return text;
}

// ---- packages ----

std::string package_folder(std::uint32_t type, std::uint32_t language) {
  const char* lang = language == 1 ? "_chs\\" : "_enu\\";
  switch (type) {
    case kSumatraType: return std::string("sumatrapdfrd") + lang;
    case kFoxitType: return std::string("foxitpdfrd") + lang;
    case kAdobeMini: return "minipdfreader\\";
    default: return {};
  }
}

std::vector<std::string> confined_components(std::string_view name) {
  std::vector<std::string> parts;
  if (filestream::SplitReceivedName(name, {}, parts) != filestream::NameError::None) parts.clear();
  return parts;
}

std::vector<std::string> package_file_components(std::uint32_t type, std::uint32_t language,
                                                 std::string_view listed_name) {
  // Checked alone first, because the folder put in front could make an absolute name look
  // relative.
  if (confined_components(listed_name).empty()) return {};
  return confined_components(package_folder(type, language) + std::string(listed_name));
}

std::string join_components(const std::vector<std::string>& c, char separator) {
  std::string out;
  for (const std::string& p : c) {
    if (!out.empty()) out += separator;
    out += p;
  }
  return out;
}

// ---- download run ----

std::size_t download_run::begin(std::vector<std::string> names) {
  std::lock_guard<std::mutex> g(lock_);
  std::sort(names.begin(), names.end());
  // Duplicates must go: one answer removes one entry, so a name listed twice would keep the run
  // waiting for a second answer.
  names.erase(std::unique(names.begin(), names.end()), names.end());
  asked_ = std::move(names);
  pending_ = asked_.size();
  failed_ = false;
  // An empty list starts no run, and current() then reports succeeded.
  active_ = pending_ > 0;
  return pending_;
}

download_run::state download_run::answer(const std::string& name, bool ok) {
  std::lock_guard<std::mutex> g(lock_);
  auto it = std::find(asked_.begin(), asked_.end(), name);
  if (!active_ || it == asked_.end()) return state::ignored;
  // Erasing the name makes a repeated answer ignored and keeps pending_ equal to the size of
  // asked_.
  asked_.erase(it);
  --pending_;
  if (ok) staged_.push_back(name);
  else failed_ = true;
  // A failure does not end the run early: three names with the second failing give running,
  // running, failed.
  if (pending_ > 0) return state::running;
  active_ = false;
  return failed_ ? state::failed : state::succeeded;
}

bool download_run::expects(const std::string& name) const {
  std::lock_guard<std::mutex> g(lock_);
  // The lock is released on return, so the reply may be outdated by the time answer() is called,
  // which checks again.
  return active_ && std::find(asked_.begin(), asked_.end(), name) != asked_.end();
}

download_run::state download_run::current() const {
  std::lock_guard<std::mutex> g(lock_);
  if (active_) return state::running;
  return failed_ ? state::failed : state::succeeded;
}

std::size_t download_run::pending() const {
  std::lock_guard<std::mutex> g(lock_);
  return pending_;
}

std::vector<std::string> download_run::take_staged() {
  std::lock_guard<std::mutex> g(lock_);
  // Names stay across begin() until taken here, so runs without a take in between share one list.
  return std::exchange(staged_, {});
}

}  // namespace zncore::printing
