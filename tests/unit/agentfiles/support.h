// Helpers of the file task tests: a connected loopback socket pair, a scratch folder per test,
// small file utilities, and transport hooks that count what they see.
#pragma once
#include "win/handles/handles.h"

#include <atomic>
#include <string>
#include <vector>

#include "AgentTypes.h"

namespace filetest {

using Bytes = std::vector<unsigned char>;

// Two ends of one TCP connection on 127.0.0.1; every receive waits at most 10 s.
struct SocketPair {
  znwin::unique_socket a, b;
  SocketPair();
};

// A fresh folder under %TEMP%, removed with its contents at the end.
class Scratch {
 public:
  explicit Scratch(const std::string& tag);
  ~Scratch();
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  const std::string& path() const { return path_; }
  // %TEMP%\name
  static std::string TempPath(const std::string& name);
  std::string operator/(const std::string& name) const { return path_ + "\\" + name; }

 private:
  std::string path_;
};

void RemoveTree(const std::string& path);
bool WriteFileBytes(const std::string& path, const Bytes& bytes);
Bytes ReadFileBytes(const std::string& path);
bool Exists(const std::string& path);
DWORD Attributes(const std::string& path);
// A deterministic pattern of n bytes.
Bytes Pattern(std::size_t n, unsigned seed = 1);
// Relative paths of everything below `root` ("sub\file"), directories with a trailing "\",
// sorted; with each file's content.
struct TreeEntry {
  std::string path;
  Bytes content;
  bool operator==(const TreeEntry&) const = default;
};
std::vector<TreeEntry> ReadTree(const std::string& root);

// Reads everything until the peer closes (or 10 s pass without data).
Bytes ReadToClose(SOCKET s);
bool SendAll(SOCKET s, const Bytes& bytes);

// Hooks that allow everything, hand the receiver one byte at a time and count calls.
struct HookLog {
  static inline std::atomic<int> beforeSend{0}, beforeReceive{0}, afterReceive{0};
  static inline std::vector<int> sendSizes;  // sender thread only
  static void Reset() {
    beforeSend = beforeReceive = afterReceive = 0;
    sendSizes.clear();
  }
};
extern HTTP_FUN kOneByteHooks;
// Records BeforeSend sizes in HookLog::sendSizes (for one sending thread).
extern HTTP_FUN kRecordingHooks;

}  // namespace filetest
