/*
 * Supplies the sockets, files and transport hooks the file task tests share. Windows Sockets is
 * started while static objects are built, so SocketPair can connect its two ends as soon as a test
 * runs, and SendAll and ReadToClose then move whole buffers across them. Scratch gives a test its
 * folder, using RemoveTree both to clear it first and to delete it afterwards. ReadTree turns a
 * folder into a sorted list that can be compared with another one. The hooks write to the static
 * HookLog, so a test calls HookLog::Reset before counting.
 */
#include "support.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

namespace filetest {

namespace {

// Every test program here uses sockets.
[[maybe_unused]] const bool kWinsockStarted = [] {
  WSADATA data;
  return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
}();

int BeforeSendAll(SOCKET, int) {
  ++HookLog::beforeSend;
  return 1;
}
int BeforeSendRecord(SOCKET, int n) {
  ++HookLog::beforeSend;
  // The vector has no lock, unlike the atomic counters, so these hooks suit one sending thread.
  HookLog::sendSizes.push_back(n);
  return 1;
}
// Cuts each receive to one byte, so a four-byte field takes four receives and the receiver has to
// reassemble it.
int OneByte(SOCKET, int* wanted) {
  ++HookLog::beforeReceive;
  *wanted = 1;
  return 1;
}
void After(int) { ++HookLog::afterReceive; }

}  // namespace

HTTP_FUN kOneByteHooks = {BeforeSendAll, OneByte, After};
HTTP_FUN kRecordingHooks = {BeforeSendRecord, OneByte, After};

SocketPair::SocketPair() {
  znwin::unique_socket listener(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  // The port stays zero, so bind picks a free one; getsockname then writes it into addr, where
  // connect finds it.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = ::inet_addr("127.0.0.1");
  int length = sizeof addr;
  ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listener.get(), 1);
  ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &length);
  // The listen backlog completes the connection before accept is called, which lets one thread
  // open both ends.
  a.reset(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  ::connect(a.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  b.reset(::accept(listener.get(), nullptr, nullptr));
  DWORD timeout = 10000;
  for (SOCKET s : {a.get(), b.get()})
    ::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                 sizeof timeout);
}

std::string Scratch::TempPath(const std::string& name) {
  char temp[MAX_PATH];
  ::GetTempPathA(MAX_PATH, temp);
  return std::string(temp) + name;
}

Scratch::Scratch(const std::string& tag) {
  // The process id keeps parallel test programs apart; within one process the tag must differ
  // between live Scratch objects, since the constructor empties the folder.
  path_ = TempPath("znfiles-" + std::to_string(::GetCurrentProcessId()) + "-" + tag);
  RemoveTree(path_);
  ::CreateDirectoryA(path_.c_str(), nullptr);
}

Scratch::~Scratch() { RemoveTree(path_); }

void RemoveTree(const std::string& path) {
  // Read before the reset to normal attributes, which is what lets read-only entries be deleted.
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::DeleteFileA(path.c_str());
    return;
  }
  WIN32_FIND_DATAA found;
  HANDLE find = ::FindFirstFileA((path + "\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      // Following the two dot entries would recurse into the same folder or its parent.
      if (name != "." && name != "..") RemoveTree(path + "\\" + name);
    } while (::FindNextFileA(find, &found));
    ::FindClose(find);
  }
  ::RemoveDirectoryA(path.c_str());
}

bool WriteFileBytes(const std::string& path, const Bytes& bytes) {
  znwin::unique_file f(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  DWORD written = 0;
  return f && ::WriteFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written,
                          nullptr) &&
         written == bytes.size();
}

Bytes ReadFileBytes(const std::string& path) {
  znwin::unique_file f(::CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                     OPEN_EXISTING, 0, nullptr));
  if (!f) return {};
  Bytes bytes(::GetFileSize(f.get(), nullptr));
  DWORD got = 0;
  if (!bytes.empty())
    ::ReadFile(f.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr);
  // Cuts the buffer to what was really read, so a failed read gives an empty result.
  bytes.resize(got);
  return bytes;
}

bool Exists(const std::string& path) {
  return ::GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

DWORD Attributes(const std::string& path) { return ::GetFileAttributesA(path.c_str()); }

Bytes Pattern(std::size_t n, unsigned seed) {
  Bytes out(n);
  // Unsigned arithmetic wraps, so the bytes repeat for a given seed: seed 0 starts at x = 1 and
  // yields 198 first.
  unsigned x = seed * 2654435761u + 1;
  for (auto& b : out) {
    x = x * 1103515245u + 12345u;
    // The low bits of such a generator repeat after short cycles, so bits 16 to 23 are used.
    b = static_cast<unsigned char>(x >> 16);
  }
  return out;
}

std::vector<TreeEntry> ReadTree(const std::string& root) {
  std::vector<TreeEntry> out;
  // A std::function, because the lambda has to call itself by name.
  std::function<void(const std::string&)> walk = [&](const std::string& rel) {
    WIN32_FIND_DATAA found;
    const std::string dir = rel.empty() ? root : root + "\\" + rel;
    HANDLE find = ::FindFirstFileA((dir + "\\*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE) return;
    do {
      std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      std::string path = rel.empty() ? name : rel + "\\" + name;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        out.push_back({path + "\\", {}});
        walk(path);
      } else {
        out.push_back({path, ReadFileBytes(root + "\\" + path)});
      }
    } while (::FindNextFileA(find, &found));
    ::FindClose(find);
  };
  walk("");
  // FindFirstFile promises no order, so sorting makes two trees comparable.
  std::sort(out.begin(), out.end(),
            [](const TreeEntry& x, const TreeEntry& y) { return x.path < y.path; });
  return out;
}

Bytes ReadToClose(SOCKET s) {
  Bytes out;
  char buffer[65536];
  for (;;) {
    int got = ::recv(s, buffer, sizeof buffer, 0);
    // Zero is an orderly close and a negative value an error or timeout; both keep the bytes
    // gathered so far.
    if (got <= 0) break;
    out.insert(out.end(), buffer, buffer + got);
  }
  return out;
}

bool SendAll(SOCKET s, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    int n = ::send(s, reinterpret_cast<const char*>(bytes.data() + done),
                   static_cast<int>(bytes.size() - done), 0);
    if (n <= 0) return false;
    done += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace filetest
