// Both ends of the file stream that tasks 44 and 45 run on their connection after the request:
// records (core/filestream) and unframed file content, ended by the end record that carries the
// sender's result code.
//
// Without transport hooks the content moves in large system calls (the sender gathers records
// and content in one buffer, the receiver reads whatever arrived and feeds the decoder); the
// bytes on the wire are the same as in 1024-byte pieces because content is not framed. With
// hooks every record and every piece of at most 1024 bytes goes through the hooks on its own,
// field by field, as a hook that wraps the stream expects.
//
// Everything runs on the caller's thread and blocks.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "AgentTypes.h"

namespace znagent::files {

class FileSender {
 public:
  FileSender(SOCKET s, const HTTP_FUN* hooks);
  ~FileSender();
  FileSender(const FileSender&) = delete;
  FileSender& operator=(const FileSender&) = delete;

  // Sends `source` (a file, or a directory with its files and, when `recursive`, its
  // subdirectories) under the name `target`. 1, or 0 with error() set.
  int UploadTree(const std::string& source, const std::string& target, int recursive);
  // One file; a directory fails with ERR_INVALID_PARAMETER.
  int SendFile(const std::string& source, const std::string& target);
  // The end record with `code`; also sends whatever is still gathered.
  int SendEnd(DWORD code);

  // The code of the first failure, 0 while all went well.
  DWORD error() const { return error_; }

 private:
  int SendKnownFile(const std::string& source, const std::string& target, DWORD attributes,
                    std::uint64_t size);
  bool SendRecord(const std::vector<unsigned char>& record);
  bool SendContent(HANDLE file, DWORD size);
  bool Gather(const unsigned char* data, std::size_t n);
  bool Flush();
  bool SendRaw(const unsigned char* data, std::size_t n);
  void Fail(DWORD code);
  void FailWithLastError();

  SOCKET s_;
  const HTTP_FUN* hooks_;
  DWORD error_ = 0;
  std::vector<unsigned char> out_;  // gathered bytes (no hooks only)
};

// Which names a receiver accepts. Every name must lie inside one target tree: the target the
// receiver asked for, or (when it did not name one) the tree the first record names, which must
// then be a full path ("X:\..." or "\\server\share\...") of plain components.
enum class TargetRule { Given, FirstRecord, EndOnly };

class FileReceiver {
 public:
  FileReceiver(SOCKET s, const HTTP_FUN* hooks);

  // Reads records and content and writes them until the end record (1 when its code is 0) or
  // a failure (0). With TargetRule::Given every name must be `target` or below it; with
  // EndOnly nothing but the end record is accepted.
  int ReceiveFiles(TargetRule rule, const std::string& target = std::string());

  // The end record's code, or the code of the failure.
  DWORD error() const { return error_; }
  // The target tree the names were checked against (for FirstRecord: the first name).
  const std::string& target() const { return target_; }

 private:
  bool Receive(unsigned char* buffer, int length);
  bool ReadFirstRecord(std::vector<unsigned char>& bytes);

  SOCKET s_;
  const HTTP_FUN* hooks_;
  DWORD error_ = 0;
  std::string target_;
};

// "X:\", "X:\a\b", "\\server\share" or "\\server\share\a" whose components are plain names (no
// ".", "..", device names, streams). A drive or share root is a target like any folder: the
// names received are still kept inside it.
bool IsFullTargetPath(const std::string& path);

}  // namespace znagent::files
