// The file stream of the two transfer tasks (44 and 45): after the task request the connection
// carries records in one direction, each a little-endian 32-bit length R and R bytes of record
// (size, attributes, block size, N, then N bytes of NUL-terminated name); a file record is
// followed by exactly `size` bytes of unframed content, and the stream ends with the record whose
// size is 0xFFFFFFFF and whose block-size word carries the sender's result code.
//
// Names on the wire are full target paths of the receiving side (the target the receiver asked
// for, then "\" and the relative path). The decoder therefore checks every name against the
// receiver's own target and hands on only the relative components below it; a name that leaves
// that tree fails the receipt before the receiver learns of the entry, so nothing is written.
//
// The decoder keeps one record (at most kMaxRecordBytes) in a fixed buffer and passes content
// straight from the caller's bytes to the sink, so it never holds more than that.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace zncore::filestream {

inline constexpr std::uint32_t kEndMarker = 0xFFFFFFFF;
inline constexpr std::uint32_t kAttrDirectory = 0x10;
// Senders send content in pieces of at most this; receivers read it through a buffer this big.
inline constexpr std::uint32_t kBlockBytes = 1024;
inline constexpr std::uint32_t kRecordHeaderBytes = 16;
// N, the NUL included. Far beyond what the receiving side's ANSI path calls accept.
inline constexpr std::uint32_t kMaxNameBytes = 1024;
inline constexpr std::uint32_t kMaxRecordBytes = kRecordHeaderBytes + kMaxNameBytes;

using Bytes = std::vector<unsigned char>;

// ---- names ----

enum class NameError {
  None,
  Empty,          // nothing at all, or nothing where a file name is needed
  TooLong,        // longer than kMaxNameBytes - 1
  HasNul,         // a NUL before the end
  Absolute,       // leading "\" or "/"
  Unc,            // leading "\\" (also "\\?\" and "\\.\")
  Drive,          // "C:" and the like
  DotDot,         // a component of dots only ("." , "..", "...")
  BadComponent,   // a character Windows refuses or reinterprets, a trailing dot or space,
                  // a ":" stream, or a device name (CON, NUL, COM1...)
  OutsideTarget,  // does not begin with the receiver's target
};
const char* NameErrorText(NameError e);

// Checks `name` as received. With an empty `target` the name must be relative; otherwise it
// must be `target` itself or `target` followed by a separator and a relative path; the target
// is compared byte for byte (the sender echoes it as asked), "\" and "/" counting alike; empty components after the first are skipped. On success fills
// `components` (empty when the name is the target itself) and returns None; on failure clears it.
NameError SplitReceivedName(std::string_view name, std::string_view target,
                            std::vector<std::string>& components);

// One name the server gives for a single file or folder that we make below a folder of our
// own (a download's target, a shortcut's file): the same check, as a plain name. True when
// `name` is exactly one component: not empty, no separator, drive, "." or "..", device name,
// ":" stream, trailing dot or space, nor a character Windows refuses.
bool IsPlainName(std::string_view name);

// ---- encoders ----
// Each appends the 4-byte length and the record to `out` and returns true, or returns false and
// appends nothing: a name that is empty, holds a NUL or is longer than the bound; a file whose
// attributes say directory or a directory whose attributes do not; a file of 0xFFFFFFFF bytes
// or more (its low 32 bits would be read as the end marker or as a shorter file).

bool AppendDirectoryRecord(std::string_view name, std::uint32_t attributes, Bytes& out);
// Block size min(size, 1024).
bool AppendFileRecord(std::string_view name, std::uint32_t attributes, std::uint64_t size,
                      Bytes& out);
// The next content piece: min(available, 1024) bytes of `data`; returns how many were taken.
std::size_t AppendContentPiece(const unsigned char* data, std::size_t available, Bytes& out);
// (0xFFFFFFFF, 0, code, "").
void AppendEndRecord(std::uint32_t code, Bytes& out);

// ---- decoder ----

struct FileEntry {
  bool directory = false;
  std::uint32_t size = 0;
  std::uint32_t attributes = 0;
  std::uint16_t blockSize = 0;
  std::string name;                 // as received
  std::vector<std::string> path;    // components below the target; empty: the target itself
};

enum class StreamError {
  None,
  RecordTooShort,     // R below 17 (header and a NUL)
  RecordTooLong,      // R above kMaxRecordBytes, refused before the record is read
  NameLengthMismatch, // N is not R - 16
  NameNotTerminated,
  BadName,            // see nameError()
  DirectoryWithSize,  // a directory record announcing content
  BadBlockSize,       // above 1024, or 0 for a non-empty file
  Truncated,          // Finish() before the end record
  Sink,               // the sink answered false
};

// What the receiver does with each thing found. A false answer stops the receipt
// (StreamError::Sink).
class FileStreamSink {
 public:
  virtual ~FileStreamSink() = default;
  // A directory record, or a file record before its content.
  virtual bool OnEntry(const FileEntry& entry) = 0;
  // The next content bytes of the current file, in whatever pieces they arrived.
  virtual bool OnContent(const unsigned char* data, std::size_t n) = 0;
  // All `size` bytes of the current file were delivered (also right away for an empty file).
  virtual bool OnFileEnd() = 0;
  // The end record; the receipt is done.
  virtual void OnStreamEnd(std::uint32_t code) = 0;
  // The receipt failed; called once.
  virtual void OnError(StreamError /*error*/) {}
};

class FileStreamDecoder {
 public:
  enum class State { Reading, Done, Failed };
  // `target`: the target this receiver asked for (see SplitReceivedName).
  FileStreamDecoder(FileStreamSink& sink, std::string target);

  // Consumes up to n bytes, never past the end record; returns how many it took. Once done or
  // failed it takes nothing.
  std::size_t Feed(const unsigned char* data, std::size_t n);
  // The connection ended: a stream without its end record fails as Truncated.
  void Finish();
  // Bytes the current field still needs: the length word, the record, or what is left of the
  // current content block (so the receiver can read block by block); 0 once done or failed.
  std::size_t Wanted() const;

  State state() const { return state_; }
  StreamError error() const { return error_; }
  NameError nameError() const { return nameError_; }
  // The end record's code, once done.
  std::uint32_t code() const { return code_; }

 private:
  enum class Field { Length, Record, Content };
  bool RecordComplete();
  void Fail(StreamError e);

  FileStreamSink& sink_;
  std::string target_;
  State state_ = State::Reading;
  StreamError error_ = StreamError::None;
  NameError nameError_ = NameError::None;
  Field field_ = Field::Length;
  unsigned char record_[kMaxRecordBytes] = {};
  std::size_t have_ = 0;
  std::size_t need_ = 4;
  std::uint32_t remaining_ = 0;   // content bytes of the current file still to come
  std::uint32_t blockLeft_ = 0;   // of those, the bytes left in the current block
  std::uint16_t blockSize_ = 0;
  std::uint32_t code_ = 0;
};

const char* StreamErrorText(StreamError e);

}  // namespace zncore::filestream
