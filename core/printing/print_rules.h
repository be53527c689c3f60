// What the print and reader-download messages carry, made safe to use before the Windows side
// touches a file, a printer or the registry: the document's inflate with its size checks, the
// local name of a document, the user form table, the paper decision for the default printer,
// the reader packages' folders and received names, and the state of one download run.
//
// The server's FileSize is a claim: it is checked against the compressed length before any
// buffer is grown, and a document that does not inflate to exactly that size is refused (a
// short one would otherwise be printed with the rest of an older document behind it).
#pragma once
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/records.h"

namespace zncore::printing {

// Command 135 read straight from its chain: the same fields and checks as decode_packet, but
// the document is copied in whole pieces instead of byte by byte (it is megabytes long).
bool read_print_data(bucket_pool& pool, bucket* head, protocol::SendPrintDataRecord& r);

// ---- documents ----

// No document or package file above this is accepted.
inline constexpr std::uint32_t kMaxDocumentBytes = 512u * 1024 * 1024;
// zlib cannot expand one input byte to more than about 1032 output bytes.
inline constexpr std::uint64_t kMaxInflateRatio = 1032;

enum class inflate_result {
  ok,
  too_large,   // FileSize above the bound, or more than the compressed bytes can give
  corrupt,     // not one complete zlib stream
  wrong_size,  // the stream ends before FileSize, or holds more than it
  no_memory,
};
const char* inflate_result_text(inflate_result r);

// Inflates one zlib stream of `n` bytes into `out`, which must come out exactly `expected`
// bytes long. `out` only grows (its capacity is kept for the next job); on failure its
// contents are unspecified and `produced` tells how many bytes the stream gave.
inflate_result inflate_document(const std::uint8_t* src, std::size_t n, std::uint32_t expected,
                                std::vector<std::uint8_t>& out, std::uint32_t& produced);

// The last component of the server's document name, if it is a name a file may have on
// Windows (no device name, stream, wildcard, control character, trailing dot or space);
// empty otherwise.
std::string plain_document_name(std::string_view file_name);

// The name a received document gets in "tempdoc": our own counter in front, so two jobs of
// the same name never overwrite each other and the server alone never picks the name.
std::string tempdoc_name(std::uint32_t counter, std::string_view file_name);

// ---- the user form table ("userform.ini": printer, form, paper number; three lines each) ----

struct user_form {
  std::string printer, form;
  int paper = 0;
  bool operator==(const user_form&) const = default;
};

// Every complete record of the text ("\n" or "\r\n"); a record whose number is not a decimal
// number is skipped with its three lines.
std::vector<user_form> parse_user_forms(std::string_view text);
// The paper number of the first record for this printer and form; 0 when there is none.
int find_user_form(const std::vector<user_form>& forms, std::string_view printer, std::string_view form);
// True when some record of this printer already binds this paper number.
bool paper_bound(const std::vector<user_form>& forms, std::string_view printer, int paper);
// The record's three lines; empty when a name holds a line break or a NUL (it would shift
// every later record of the table).
std::string format_user_form(const user_form& f);

// ---- the default printer's paper ----

// Paper by form name for modes 0 and 3, by number otherwise.
inline bool paper_by_form(std::uint32_t paper_mode) { return paper_mode == 0 || paper_mode == 3; }

struct paper_change {
  bool set_paper = false;    // mark the paper size as set (else unmark it)
  int paper = 0;             // the value when set
  bool record_form = false;  // append (printer, form, current paper) to the table
};
// `bound` is the number the table gave for the form (0 for none), `current` the paper of the
// settings after the user's set-up.
paper_change decide_paper(std::uint32_t paper_mode, int paper_size, int bound, int current,
                          bool form_empty);

// The set-up dialog's check of a custom form: `paper` the printer's current paper number (0
// when unreadable), `form_count` its forms (-1 when they could not be listed), `user_defined`
// whether form number paper-1 is one the user made, `already_bound` whether the table binds
// that paper on this printer.
bool custom_form_passes(bool form_empty, bool printer_opened, int paper, int form_count,
                        bool user_defined, bool already_bound);

// "%.2fcm" of thousandths of a millimetre.
std::string centimetres(std::int32_t thousandths_mm);

// ---- reader packages ----

enum package_type : std::uint32_t { kSumatraType = 0, kFoxitType = 1, kAdobeMini = 2 };

// "foxitpdfrd_chs\" and the like; empty for an unknown type.
std::string package_folder(std::uint32_t type, std::uint32_t language);

// The path relative to the program folder of a listed file, as components; empty when the
// listed name or the result is not a confined relative name (absolute, drive, "..", device,
// stream, bad character).
std::vector<std::string> package_file_components(std::uint32_t type, std::uint32_t language,
                                                 std::string_view listed_name);
// A received file's name (already relative to the program folder) as components; empty when
// it is not confined.
std::vector<std::string> confined_components(std::string_view name);
std::string join_components(const std::vector<std::string>& c, char separator = '\\');

// One download run: the files asked for, each received one staged under a temporary name, and
// the outcome once the last answer came. Thread-safe.
class download_run {
 public:
  enum class state { ignored, running, succeeded, failed };
  // A new list: the run restarts (staged files of an unfinished run are handed back by
  // take_staged()). Returns the count asked for.
  std::size_t begin(std::vector<std::string> names);
  // A file arrived complete and is staged (ok) or failed (refused name, bad inflate, write
  // failure, the server's failure). Names not asked for, answered already or arriving after
  // the run ended give `ignored` (nothing may be written for them); the last answer gives
  // succeeded or failed, exactly once.
  state answer(const std::string& name, bool ok);
  // Whether a file of this name is still awaited (only such a file may be written).
  bool expects(const std::string& name) const;
  state current() const;
  std::size_t pending() const;
  // The names staged so far, emptied.
  std::vector<std::string> take_staged();

 private:
  mutable std::mutex lock_;
  std::vector<std::string> asked_;
  std::vector<std::string> staged_;
  std::size_t pending_ = 0;
  bool failed_ = false;
  bool active_ = false;
};

}  // namespace zncore::printing
