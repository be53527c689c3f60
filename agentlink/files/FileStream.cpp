// Sender and receiver of the file stream. The records are built and checked by core/filestream;
// this file only moves bytes between sockets and files.
//
// Sender order: a file is opened before its record goes out, so a file that cannot be read is
// reported in the end record instead of announcing content that never comes. A file that
// shrinks while it is read is padded to the size announced and the stream ends with the read
// error, so the receiver stays in step and learns the cause.
#include "FileStream.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "LibraryLog.h"
#include "LocalFiles.h"
#include "TaskClient.h"
#include "agentproto/task_frame.h"
#include "filestream/file_stream.h"
#include "win/handles/handles.h"

namespace fs = zncore::filestream;
using znagent::LibraryLog;

namespace znagent::files {

namespace {

// Large system calls without hooks; the bytes on the wire do not depend on the split.
constexpr std::size_t kBulkBytes = 256 * 1024;

struct FindTraits {
  static HANDLE invalid() noexcept { return INVALID_HANDLE_VALUE; }
  static void close(HANDLE h) noexcept { ::FindClose(h); }
};
using unique_find = znwin::unique_any<HANDLE, FindTraits>;

DWORD LastErrorOr(DWORD fallback) {
  DWORD e = ::GetLastError();
  return e ? e : fallback;
}

std::string WithoutTrailingSeparator(std::string path) {
  while (path.size() > 1 && (path.back() == '\\' || path.back() == '/')) path.pop_back();
  return path;
}

constexpr DWORD kSettableAttributes = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN |
                                      FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                                      FILE_ATTRIBUTE_TEMPORARY | FILE_ATTRIBUTE_OFFLINE |
                                      FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// Writes what the decoder hands on, below the target it checked the names against.
class WriterSink : public fs::FileStreamSink {
 public:
  WriterSink(std::string target, TargetRule rule) : target_(std::move(target)), rule_(rule) {}
  WriterSink(const WriterSink&) = delete;
  WriterSink& operator=(const WriterSink&) = delete;

  // The caller cancelled inside a file: the half-written file goes. (A stream that broke
  // off keeps it.)
  void DiscardPartial() {
    if (!file_) return;
    file_.reset();
    ::DeleteFileA(path_.c_str());
  }

  bool OnEntry(const fs::FileEntry& entry) override {
    // Only the first entry may be the target itself, and nothing comes after a single file.
    if (rule_ == TargetRule::EndOnly || singleFile_ || (entries_ > 0 && entry.path.empty()))
      return Refuse(entry.name);
    ++entries_;
    std::string path = target_;
    for (const auto& component : entry.path) path = JoinPath(path, component);
    if (entry.directory) {
      error_ = CreateDirectoryTree(path);
      if (error_ == 0) knownDirectory_ = WithoutTrailingSeparator(path);
      return error_ == 0;
    }
    singleFile_ = entry.path.empty();
    // Files mostly follow the record of their own directory: check the parent only when it is
    // another one.
    const std::size_t cut = path.find_last_of("\\/");
    const std::string parent = cut == std::string::npos ? std::string() : path.substr(0, cut);
    if (parent != knownDirectory_) {
      if ((error_ = CreateParentDirectory(path)) != 0) return false;
      knownDirectory_ = parent;
    }
    file_.reset(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file_ && ::GetLastError() == ERROR_ACCESS_DENIED) {
      // A read-only (or hidden, system) file in the way: clear its attributes and overwrite.
      ClearAttributes(path);
      file_.reset(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    }
    if (!file_) {
      error_ = LastErrorOr(ERROR_CANNOT_MAKE);
      return false;
    }
    // A new file already has the archive attribute alone, the usual case.
    const bool existed = ::GetLastError() == ERROR_ALREADY_EXISTS;
    path_ = std::move(path);
    attributes_ = entry.attributes & kSettableAttributes;
    setAttributes_ = existed || attributes_ != FILE_ATTRIBUTE_ARCHIVE;
    return true;
  }

  // Content comes in block-sized pieces; pieces that lie next to each other in the receive
  // buffer are written with one call (Flush after each buffer fed, and at the file's end).
  bool OnContent(const unsigned char* data, std::size_t n) override {
    if (pending_ && pending_ + pendingLength_ == data) {
      pendingLength_ += n;
      return true;
    }
    if (!Flush()) return false;
    pending_ = data;
    pendingLength_ = n;
    return true;
  }

  bool Flush() {
    const unsigned char* data = pending_;
    std::size_t n = pendingLength_;
    pending_ = nullptr;
    pendingLength_ = 0;
    while (n) {
      DWORD written = 0;
      if (!::WriteFile(file_.get(), data, static_cast<DWORD>(n), &written, nullptr) || !written) {
        error_ = LastErrorOr(ERROR_WRITE_FAULT);
        return false;
      }
      data += written;
      n -= written;
    }
    return true;
  }

  bool OnFileEnd() override {
    if (!Flush()) return false;
    file_.reset();
    if (setAttributes_)
      ::SetFileAttributesA(path_.c_str(), attributes_ ? attributes_ : FILE_ATTRIBUTE_NORMAL);
    return true;
  }

  void OnStreamEnd(std::uint32_t) override {}

  DWORD error() const { return error_; }

 private:
  bool Refuse(const std::string& name) {
    LibraryLog("ReceiveFiles : refused name [%s]", name.c_str());
    error_ = ERROR_INVALID_NAME;
    return false;
  }

  std::string target_;
  TargetRule rule_;
  int entries_ = 0;
  bool singleFile_ = false;
  znwin::unique_file file_;  // a broken stream closes it with what was written
  std::string path_;
  std::string knownDirectory_;  // exists: made or checked for the previous entry
  DWORD attributes_ = 0;
  bool setAttributes_ = false;
  const unsigned char* pending_ = nullptr;  // content not yet written, in the caller's buffer
  std::size_t pendingLength_ = 0;
  DWORD error_ = 0;
};

}  // namespace

bool IsFullTargetPath(const std::string& path) {
  auto sep = [](char c) { return c == '\\' || c == '/'; };
  std::vector<std::string> components;
  if (path.size() >= 3 && std::isalpha(static_cast<unsigned char>(path[0])) && path[1] == ':' &&
      sep(path[2])) {
    const std::string_view rest = std::string_view(path).substr(3);
    if (rest.find_first_not_of("\\/") == std::string_view::npos) return true;  // "C:\"
    return fs::SplitReceivedName(rest, "", components) == fs::NameError::None;
  }
  // "\\server\share\name"; "\\?\" and "\\.\" fail the component check.
  if (path.size() >= 3 && sep(path[0]) && sep(path[1]) && !sep(path[2]))
    return fs::SplitReceivedName(std::string_view(path).substr(2), "", components) ==
               fs::NameError::None &&
           components.size() >= 2;
  return false;
}

// ---- sender ----

FileSender::FileSender(SOCKET s, const HTTP_FUN* hooks) : s_(s), hooks_(hooks) {
  if (!hooks_) out_.reserve(kBulkBytes);
}

FileSender::~FileSender() = default;

void FileSender::Fail(DWORD code) {
  if (!error_) error_ = code;
}

void FileSender::FailWithLastError() { Fail(LastErrorOr(ERROR_GEN_FAILURE)); }

bool FileSender::SendRaw(const unsigned char* data, std::size_t n) {
  while (n) {
    int sent = ::send(s_, reinterpret_cast<const char*>(data),
                      static_cast<int>(std::min<std::size_t>(n, 0x40000000)), 0);
    if (sent <= 0) {
      Fail(LastErrorOr(WSAECONNRESET));
      return false;
    }
    data += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

bool FileSender::Flush() {
  if (out_.empty()) return true;
  bool ok = SendRaw(out_.data(), out_.size());
  out_.clear();
  return ok;
}

bool FileSender::Gather(const unsigned char* data, std::size_t n) {
  if (out_.size() + n > kBulkBytes && !Flush()) return false;
  if (n >= kBulkBytes) return SendRaw(data, n);
  out_.insert(out_.end(), data, data + n);
  return true;
}

bool FileSender::SendRecord(const std::vector<unsigned char>& record) {
  if (!hooks_) return Gather(record.data(), record.size());
  if (hooks_->BeforeSend(s_, static_cast<int>(record.size())) == 0) {
    FailWithLastError();
    return false;
  }
  return SendRaw(record.data(), record.size());
}

bool FileSender::SendContent(HANDLE file, DWORD size) {
  bool readOk = true, hookOk = true;
  DWORD remaining = size;
  // Reads go straight into the gathered bytes (or a 1024-byte piece with hooks); after a read
  // failure the rest is zeros.
  auto read = [&](unsigned char* into, DWORD n) {
    if (!readOk) return;
    DWORD got = 0;
    while (got < n) {
      DWORD step = 0;
      if (!::ReadFile(file, into + got, n - got, &step, nullptr) || step == 0) {
        Fail(step == 0 && ::GetLastError() == 0 ? ERROR_HANDLE_EOF
                                                : LastErrorOr(ERROR_HANDLE_EOF));
        readOk = false;
        return;
      }
      got += step;
    }
  };
  if (!hooks_) {
    while (remaining) {
      if (out_.size() == kBulkBytes && !Flush()) return false;
      const std::size_t at = out_.size();
      const DWORD n = static_cast<DWORD>(std::min<std::size_t>(remaining, kBulkBytes - at));
      out_.resize(at + n);
      read(out_.data() + at, n);
      remaining -= n;
    }
    return readOk;
  }
  unsigned char piece[fs::kBlockBytes];
  while (remaining) {
    const DWORD n = std::min<DWORD>(remaining, fs::kBlockBytes);
    std::fill_n(piece, n, 0);
    read(piece, n);
    // A refusing hook marks the transfer failed, but the piece still goes out to keep the
    // stream in step.
    if (hooks_->BeforeSend(s_, static_cast<int>(n)) == 0) {
      FailWithLastError();
      hookOk = false;
    }
    if (!SendRaw(piece, n)) return false;
    remaining -= n;
  }
  return readOk && hookOk;
}

int FileSender::SendFile(const std::string& source, const std::string& target) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExA(source.c_str(), GetFileExInfoStandard, &data)) {
    FailWithLastError();
    return 0;
  }
  if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
    Fail(ERR_INVALID_PARAMETER);
    return 0;
  }
  return SendKnownFile(source, target, data.dwFileAttributes,
                       (std::uint64_t{data.nFileSizeHigh} << 32) | data.nFileSizeLow);
}

int FileSender::SendKnownFile(const std::string& source, const std::string& target,
                              DWORD attributes, std::uint64_t size) {
  // The size field has 32 bits and 0xFFFFFFFF ends the stream: such a file cannot be sent.
  if (size >= fs::kEndMarker) {
    Fail(ERROR_FILE_TOO_LARGE);
    return 0;
  }
  znwin::unique_file file(::CreateFileA(source.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
  if (!file) {
    FailWithLastError();
    return 0;
  }
  std::vector<unsigned char> record;
  if (!fs::AppendFileRecord(target, attributes, size, record)) {
    Fail(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  if (!SendRecord(record)) return 0;
  return SendContent(file.get(), static_cast<DWORD>(size)) ? 1 : 0;
}

int FileSender::UploadTree(const std::string& source, const std::string& target, int recursive) {
  const DWORD attributes = ::GetFileAttributesA(source.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) {
    FailWithLastError();
    return 0;
  }
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return SendFile(source, target);

  std::vector<unsigned char> record;
  if (!fs::AppendDirectoryRecord(target, attributes, record)) {
    Fail(ERROR_FILENAME_EXCED_RANGE);
    return 0;
  }
  if (!SendRecord(record)) return 0;

  WIN32_FIND_DATAA found;
  unique_find find(::FindFirstFileA(JoinPath(source, "*.*").c_str(), &found));
  if (!find) {
    FailWithLastError();
    return 0;
  }
  do {
    const std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    const std::string from = JoinPath(source, name);
    const std::string to = target + "\\" + name;
    int ok = 1;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (recursive) ok = UploadTree(from, to, recursive);
    } else {
      // The enumeration already read what SendFile would ask for.
      ok = SendKnownFile(from, to, found.dwFileAttributes,
                         (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow);
    }
    if (!ok) return 0;
  } while (::FindNextFileA(find.get(), &found));
  return 1;
}

int FileSender::SendEnd(DWORD code) {
  std::vector<unsigned char> record;
  fs::AppendEndRecord(code, record);
  return SendRecord(record) && Flush() ? 1 : 0;
}

// ---- receiver ----

FileReceiver::FileReceiver(SOCKET s, const HTTP_FUN* hooks) : s_(s), hooks_(hooks) {}

bool FileReceiver::Receive(unsigned char* buffer, int length) {
  if (TaskClient::ReceiveField(s_, buffer, length, hooks_)) return true;
  error_ = LastErrorOr(ERR_NET_RECEIVE_DATA);
  return false;
}

bool FileReceiver::ReadFirstRecord(std::vector<unsigned char>& bytes) {
  bytes.assign(4, 0);
  if (!Receive(bytes.data(), 4)) return false;
  const std::uint32_t length = zncore::agentproto::GetLE32(bytes.data());
  if (length < fs::kRecordHeaderBytes + 1 || length > fs::kMaxRecordBytes) {
    LibraryLog("ReceiveFiles : record length %lu", static_cast<unsigned long>(length));
    error_ = ERROR_INVALID_DATA;
    return false;
  }
  bytes.resize(4 + length);
  return Receive(bytes.data() + 4, static_cast<int>(length));
}

int FileReceiver::ReceiveFiles(TargetRule rule, const std::string& target) {
  error_ = 0;
  target_ = rule == TargetRule::Given ? target : std::string();
  std::vector<unsigned char> first;
  if (rule == TargetRule::FirstRecord) {
    if (!ReadFirstRecord(first)) return 0;
    const std::uint32_t size = zncore::agentproto::GetLE32(first.data() + 4);
    if (size != fs::kEndMarker) {
      // The decoder checks the record itself; here only its name is taken as the tree.
      const char* name = reinterpret_cast<const char*>(first.data() + 4 + fs::kRecordHeaderBytes);
      target_.assign(name, strnlen(name, first.size() - 4 - fs::kRecordHeaderBytes));
      if (!IsFullTargetPath(target_)) {
        LibraryLog("ReceiveFiles : refused name [%s]", target_.c_str());
        error_ = ERROR_INVALID_NAME;
        return 0;
      }
    }
  }

  WriterSink sink(target_, rule);
  fs::FileStreamDecoder decoder(sink, target_);
  if (!first.empty()) decoder.Feed(first.data(), first.size());

  std::vector<unsigned char> buffer(hooks_ ? fs::kMaxRecordBytes : kBulkBytes);
  while (decoder.state() == fs::FileStreamDecoder::State::Reading) {
    if (hooks_) {
      // Field by field: the length word, the record, then the content block by block.
      const int wanted = static_cast<int>(decoder.Wanted());
      if (!Receive(buffer.data(), wanted)) {
        if (error_ == ERROR_CANCELLED) sink.DiscardPartial();
        return 0;
      }
      decoder.Feed(buffer.data(), static_cast<std::size_t>(wanted));
      if (!sink.Flush()) break;
      continue;
    }
    const int got = ::recv(s_, reinterpret_cast<char*>(buffer.data()),
                           static_cast<int>(buffer.size()), 0);
    if (got <= 0) {
      error_ = got == 0 ? ERR_NET_RECEIVE_DATA : LastErrorOr(ERR_NET_RECEIVE_DATA);
      decoder.Finish();
      return 0;
    }
    decoder.Feed(buffer.data(), static_cast<std::size_t>(got));
    if (!sink.Flush()) break;
  }
  if (sink.error() && decoder.state() == fs::FileStreamDecoder::State::Reading) {
    error_ = sink.error();
    return 0;
  }

  if (decoder.state() == fs::FileStreamDecoder::State::Done) {
    error_ = decoder.code();
    return error_ == 0 ? 1 : 0;
  }
  const fs::StreamError e = decoder.error();
  if (e == fs::StreamError::Sink) {
    error_ = sink.error() ? sink.error() : ERROR_GEN_FAILURE;
  } else if (e == fs::StreamError::BadName) {
    LibraryLog("ReceiveFiles : %s", fs::NameErrorText(decoder.nameError()));
    error_ = ERROR_INVALID_NAME;
  } else {
    LibraryLog("ReceiveFiles : %s", fs::StreamErrorText(e));
    error_ = ERROR_INVALID_DATA;
  }
  return 0;
}

}  // namespace znagent::files
