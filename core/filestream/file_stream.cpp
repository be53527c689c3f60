// File stream records, the receiver's name check and the incremental decoder.
#include "filestream/file_stream.h"

#include <algorithm>
#include <cstring>

namespace zncore::filestream {

namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

// Changes ASCII letters only, so the comparison does not depend on the locale.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

bool IsAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (Upper(a[i]) != Upper(b[i])) return false;
  return true;
}

// Windows opens the device for these whatever the extension or folder.
bool IsDeviceName(std::string_view component) {
  // The part before the first dot decides, less its trailing blanks: "con .log" is a device name
  // too.
  std::string_view base = component.substr(0, component.find('.'));
  while (!base.empty() && base.back() == ' ') base.remove_suffix(1);
  for (std::string_view device : {"CON", "PRN", "AUX", "NUL", "CONIN$", "CONOUT$"})
    if (EqualsNoCase(base, device)) return true;
  if (base.size() == 4 && (EqualsNoCase(base.substr(0, 3), "COM") ||
                           EqualsNoCase(base.substr(0, 3), "LPT"))) {
    // Unsigned, because a plain char may be negative and would then never equal 0xB9.
    const unsigned char digit = static_cast<unsigned char>(base[3]);
    // Superscript 1, 2, 3 of the ANSI code page count as digits too.
    return (digit >= '0' && digit <= '9') || digit == 0xB9 || digit == 0xB2 || digit == 0xB3;
  }
  return false;
}

// The order of the checks picks the error: "C:x" is Drive rather than a bad colon, and ".." is
// DotDot rather than a trailing dot. SplitReceivedName skips empty components, which would come
// out as DotDot here.
NameError CheckComponent(std::string_view c) {
  if (c.size() >= 2 && c[1] == ':' && IsAsciiLetter(c[0])) return NameError::Drive;
  if (c.find_first_not_of('.') == std::string_view::npos) return NameError::DotDot;
  for (char ch : c) {
    const unsigned char u = static_cast<unsigned char>(ch);
    if (u < 0x20 || std::strchr("<>:\"|?*", ch) != nullptr) return NameError::BadComponent;
  }
  // Windows drops trailing dots and spaces, so the file would land under another name.
  if (c.back() == '.' || c.back() == ' ') return NameError::BadComponent;
  if (IsDeviceName(c)) return NameError::BadComponent;
  return NameError::None;
}

void PutLE32(Bytes& out, std::uint32_t v) {
  out.push_back(static_cast<unsigned char>(v));
  out.push_back(static_cast<unsigned char>(v >> 8));
  out.push_back(static_cast<unsigned char>(v >> 16));
  out.push_back(static_cast<unsigned char>(v >> 24));
}

// Each byte is widened before its shift; as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
std::uint32_t GetLE32(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

bool SendableName(std::string_view name) {
  return !name.empty() && name.size() <= kMaxNameBytes - 1 &&
         name.find('\0') == std::string_view::npos;
}

void PutRecord(std::uint32_t size, std::uint32_t attributes, std::uint32_t blockSize,
               std::string_view name, Bytes& out) {
  // The count includes the NUL, and the length word covers the four fields and the name but not
  // itself: for "a.txt" n is 6 and the length word is 22.
  const auto n = static_cast<std::uint32_t>(name.size() + 1);
  PutLE32(out, kRecordHeaderBytes + n);
  PutLE32(out, size);
  PutLE32(out, attributes);
  PutLE32(out, blockSize);
  PutLE32(out, n);
  out.insert(out.end(), name.begin(), name.end());
  out.push_back(0);
}

}  // namespace

const char* NameErrorText(NameError e) {
  switch (e) {
    case NameError::None: return "ok";
    case NameError::Empty: return "empty name";
    case NameError::TooLong: return "name too long";
    case NameError::HasNul: return "NUL in name";
    case NameError::Absolute: return "absolute name";
    case NameError::Unc: return "UNC name";
    case NameError::Drive: return "drive in name";
    case NameError::DotDot: return "dot component";
    case NameError::BadComponent: return "bad component";
    case NameError::OutsideTarget: return "outside the target";
  }
  return "?";
}

// Strips the target from the front, then checks the rest component by component: target "C:\dl"
// and name "C:\dl\sub\a.txt" give sub and a.txt. The parts gather in a local list that is moved
// out at the end, so a failure halfway leaves the caller's list empty.
NameError SplitReceivedName(std::string_view name, std::string_view target,
                            std::vector<std::string>& components) {
  components.clear();
  if (name.find('\0') != std::string_view::npos) return NameError::HasNul;
  if (name.size() > kMaxNameBytes - 1) return NameError::TooLong;

  std::string_view rest = name;
  if (!target.empty()) {
    // Keeps name[i] in range below. A target that ends in a separator needs it in the name as
    // well: "C:\dl" is too short for "C:\dl\".
    if (name.size() < target.size()) return NameError::OutsideTarget;
    for (std::size_t i = 0; i < target.size(); ++i) {
      const bool same = IsSeparator(target[i]) ? IsSeparator(name[i]) : name[i] == target[i];
      if (!same) return NameError::OutsideTarget;
    }
    rest.remove_prefix(target.size());
    // "C:\dlx" is not below "C:\dl".
    if (!rest.empty() && !IsSeparator(target.back()) && !IsSeparator(rest.front()))
      return NameError::OutsideTarget;
    // The sender joins with "\" even after a target ending in one.
    while (!rest.empty() && IsSeparator(rest.front())) rest.remove_prefix(1);
    if (rest.empty()) return NameError::None;
  } else {
    if (rest.empty()) return NameError::Empty;
    // Must come before the single-separator test, which would report such a name as Absolute.
    if (rest.size() >= 2 && IsSeparator(rest[0]) && IsSeparator(rest[1])) return NameError::Unc;
    if (IsSeparator(rest[0])) return NameError::Absolute;
  }

  std::vector<std::string> out;
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !IsSeparator(rest[end])) ++end;
    std::string_view c = rest.substr(0, end);
    // Takes the separator along when there is one, so "sub\" gives just sub.
    rest.remove_prefix(end == rest.size() ? end : end + 1);
    if (c.empty()) continue;  // "a\\b" is "a\b" to Windows
    if (NameError e = CheckComponent(c); e != NameError::None) return e;
    out.emplace_back(c);
  }
  if (out.empty()) return NameError::Empty;
  components = std::move(out);
  return NameError::None;
}

// The last comparison refuses "a.txt\", which splits into the one component a.txt but is not equal
// to it.
bool IsPlainName(std::string_view name) {
  std::vector<std::string> parts;
  return SplitReceivedName(name, {}, parts) == NameError::None && parts.size() == 1 && parts[0] == name;
}

bool AppendDirectoryRecord(std::string_view name, std::uint32_t attributes, Bytes& out) {
  if (!SendableName(name) || (attributes & kAttrDirectory) == 0) return false;
  PutRecord(0, attributes, 0, name, out);
  return true;
}

bool AppendFileRecord(std::string_view name, std::uint32_t attributes, std::uint64_t size,
                      Bytes& out) {
  // The size is compared while it still has 64 bits; after the narrowing below, a file of 4 GiB
  // would look empty.
  if (!SendableName(name) || (attributes & kAttrDirectory) != 0 || size >= kEndMarker)
    return false;
  const auto size32 = static_cast<std::uint32_t>(size);
  // A file of 5000 bytes gets block size 1024, one of 300 bytes gets 300, and an empty one gets 0,
  // which the decoder accepts for an empty file.
  PutRecord(size32, attributes, std::min(size32, kBlockBytes), name, out);
  return true;
}

// The caller repeats this, moving on by the returned count: 2500 bytes go out as 1024, 1024 and
// 452. With nothing available it returns 0 and does not touch data.
std::size_t AppendContentPiece(const unsigned char* data, std::size_t available, Bytes& out) {
  const std::size_t n = std::min<std::size_t>(available, kBlockBytes);
  if (n != 0) out.insert(out.end(), data, data + n);
  return n;
}

// The empty name still brings its NUL, so the record has 17 bytes, the shortest the decoder
// accepts.
void AppendEndRecord(std::uint32_t code, Bytes& out) { PutRecord(kEndMarker, 0, code, "", out); }

const char* StreamErrorText(StreamError e) {
  switch (e) {
    case StreamError::None: return "ok";
    case StreamError::RecordTooShort: return "record too short";
    case StreamError::RecordTooLong: return "record too long";
    case StreamError::NameLengthMismatch: return "name length mismatch";
    case StreamError::NameNotTerminated: return "name not terminated";
    case StreamError::BadName: return "bad name";
    case StreamError::DirectoryWithSize: return "directory with size";
    case StreamError::BadBlockSize: return "bad block size";
    case StreamError::Truncated: return "truncated";
    case StreamError::Sink: return "stopped by receiver";
  }
  return "?";
}

// The sink is held by reference and must outlive the decoder.
FileStreamDecoder::FileStreamDecoder(FileStreamSink& sink, std::string target)
    : sink_(sink), target_(std::move(target)) {}

// The state changes before the sink is told, so a sink that calls Feed or Finish from OnError
// finds the decoder already stopped and gets no second error.
void FileStreamDecoder::Fail(StreamError e) {
  state_ = State::Failed;
  error_ = e;
  sink_.OnError(e);
}

std::size_t FileStreamDecoder::Wanted() const {
  if (state_ != State::Reading) return 0;
  return field_ == Field::Content ? blockLeft_ : need_ - have_;
}

void FileStreamDecoder::Finish() {
  // Even a stream that ends neatly between two files is truncated, as the end record is still due.
  // After Done or Failed this does nothing.
  if (state_ == State::Reading) Fail(StreamError::Truncated);
}

// Runs through Length, Record and, for a non-empty file, Content, then back to Length. The
// position is kept in the members, so the input may be cut anywhere, even into single bytes.
// Length word and record are collected in the same buffer one after the other, while content goes
// to the sink directly.
std::size_t FileStreamDecoder::Feed(const unsigned char* data, std::size_t n) {
  std::size_t used = 0;
  while (used < n && state_ == State::Reading) {
    if (field_ == Field::Content) {
      // Never zero, so the loop always moves on: Content is entered with at least one byte due,
      // and blockLeft_ is refilled as long as bytes remain.
      const std::size_t take = std::min<std::size_t>(blockLeft_, n - used);
      const bool ok = sink_.OnContent(data + used, take);
      // Content that the sink refuses still counts as taken.
      used += take;
      if (!ok) {
        Fail(StreamError::Sink);
        break;
      }
      remaining_ -= static_cast<std::uint32_t>(take);
      blockLeft_ -= static_cast<std::uint32_t>(take);
      if (blockLeft_ != 0) continue;
      if (remaining_ != 0) {
        // Blocks are not framed on the wire; they limit a single OnContent call and what Wanted
        // reports. Size 1500 with block size 1024 gives blocks of 1024 and 476.
        blockLeft_ = std::min<std::uint32_t>(remaining_, blockSize_);
        continue;
      }
      // The decoder is set for the next length word before the sink hears of the file's end.
      field_ = Field::Length;
      have_ = 0;
      need_ = 4;
      if (!sink_.OnFileEnd()) Fail(StreamError::Sink);
      continue;
    }

    const std::size_t take = std::min(need_ - have_, n - used);
    std::memcpy(record_ + have_, data + used, take);
    have_ += take;
    used += take;
    if (have_ < need_) break;

    if (field_ == Field::Length) {
      const std::uint32_t length = GetLE32(record_);
      // need_ takes this value below, so the bound is what keeps the memcpy above inside record_.
      if (length > kMaxRecordBytes) {
        Fail(StreamError::RecordTooLong);
      } else if (length < kRecordHeaderBytes + 1) {
        // With at least 17 bytes, RecordComplete can read the four fields and the last name byte
        // without further length checks.
        Fail(StreamError::RecordTooShort);
      } else {
        field_ = Field::Record;
        have_ = 0;
        need_ = length;
      }
    } else {
      // The result is not needed: a failure or the end record has changed state_, which ends the
      // loop.
      RecordComplete();
    }
  }
  return used;
}

// Runs once need_ bytes are in record_, and need_ is still the record's length until the end. The
// sink learns of an entry after all checks have passed, and the next field is chosen after it has
// agreed.
bool FileStreamDecoder::RecordComplete() {
  const std::uint32_t size = GetLE32(record_);
  const std::uint32_t attributes = GetLE32(record_ + 4);
  const std::uint32_t block = GetLE32(record_ + 8);
  const std::uint32_t nameLength = GetLE32(record_ + 12);
  if (nameLength != need_ - kRecordHeaderBytes) {
    Fail(StreamError::NameLengthMismatch);
    return false;
  }
  if (record_[need_ - 1] != 0) {
    Fail(StreamError::NameNotTerminated);
    return false;
  }

  if (size == kEndMarker) {
    // Known by its size alone; its other fields are not checked.
    code_ = block;
    // Set before the call, and it ends Feed's loop, so bytes after the end record are left to the
    // caller.
    state_ = State::Done;
    sink_.OnStreamEnd(block);
    return true;
  }

  FileEntry entry;
  entry.directory = (attributes & kAttrDirectory) != 0;
  entry.size = size;
  entry.attributes = attributes;
  if (entry.directory) {
    if (size != 0) {
      Fail(StreamError::DirectoryWithSize);
      return false;
    }
  } else if (block > kBlockBytes || (size != 0 && block == 0)) {
    // A block size of 0 with content to come would leave blockLeft_ at 0, and Feed would make no
    // progress.
    Fail(StreamError::BadBlockSize);
    return false;
  }
  // A directory's block size is never used; keep what fits the 16-bit field.
  entry.blockSize = static_cast<std::uint16_t>(std::min(block, kBlockBytes));
  // Copied by length and not as a C string, so a NUL inside the name survives for
  // SplitReceivedName to refuse.
  entry.name.assign(reinterpret_cast<const char*>(record_ + kRecordHeaderBytes), nameLength - 1);
  nameError_ = SplitReceivedName(entry.name, target_, entry.path);
  if (nameError_ != NameError::None) {
    Fail(StreamError::BadName);
    return false;
  }
  if (!sink_.OnEntry(entry)) {
    Fail(StreamError::Sink);
    return false;
  }

  have_ = 0;
  need_ = 4;
  if (entry.directory || size == 0) {
    field_ = Field::Length;
    // An empty file has no content phase, so its end is reported here; a directory gets no
    // OnFileEnd.
    if (!entry.directory && !sink_.OnFileEnd()) {
      Fail(StreamError::Sink);
      return false;
    }
    return true;
  }
  field_ = Field::Content;
  remaining_ = size;
  blockSize_ = entry.blockSize;
  blockLeft_ = std::min<std::uint32_t>(size, blockSize_);
  return true;
}

}  // namespace zncore::filestream
