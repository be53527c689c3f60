// Benchmark of the two file transfers over loopback against agentd.exe, next to a raw TCP copy
// of the same tree in the same run: ZAgent::UploadFiles (this process sends, agentd writes),
// ZAgent::FilesCopy (agentd sends, this process writes), and a plain sender/receiver pair (this
// process sends, a second process of this program writes) with a minimal framing of its own
// and the same large system calls.
// Each copy ends when the receiving side has written and closed every file. Prints the ratios
// of the transfers' throughput to the raw copy's (target: 0.8 or more).
//
//   agent_transfer [--megabytes N] [--rounds R] [--dir D] [--agentd PATH]
//   agent_transfer --raw-receive PORT-FILE READY-EVENT TARGET     (the raw receiver, internal)
//
// The tree: half of N in small files (1 to 64 KiB, 256 per folder), half in one large file.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "ZAgent.h"
#include "win/handles/handles.h"

namespace {

using Clock = std::chrono::steady_clock;
// Shared by the file filler, the sender's buffer and the receiver's buffer, so both ends of the
// raw copy work in steps of up to 262144 bytes.
constexpr std::size_t kChunk = 256 * 1024;

std::string ProgramPath() {
  char path[MAX_PATH];
  ::GetModuleFileNameA(nullptr, path, MAX_PATH);
  return path;
}

// Empties a folder depth first, because Windows removes only empty folders. A path that does not
// exist is silently accepted, which lets main call this before anything has been created.
void RemoveTree(const std::string& path) {
  const DWORD attributes = ::GetFileAttributesA(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return;
  // The attributes are reset first since a read-only file cannot be deleted.
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) {
    ::SetFileAttributesA(path.c_str(), FILE_ATTRIBUTE_NORMAL);
    ::DeleteFileA(path.c_str());
    return;
  }
  WIN32_FIND_DATAA found;
  HANDLE find = ::FindFirstFileA((path + "\\*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      std::string name = found.cFileName;
      // Following "." or ".." would recurse without end or climb out of the tree.
      if (name != "." && name != "..") RemoveTree(path + "\\" + name);
    } while (::FindNextFileA(find, &found));
    ::FindClose(find);
  }
  ::RemoveDirectoryA(path.c_str());
}

// Files and bytes below `root`.
void Count(const std::string& root, std::uint64_t& files, std::uint64_t& bytes) {
  // Adds to the caller's counters without resetting them, which is what makes the recursion sum
  // up; the first caller must pass zeros.
  WIN32_FIND_DATAA found;
  HANDLE find = ::FindFirstFileA((root + "\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      Count(root + "\\" + name, files, bytes);
    } else {
      ++files;
      // The high half is widened before the shift, or it would be lost. A 5 GiB file has high 1
      // and low 1073741824, giving 5368709120.
      bytes += (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
    }
  } while (::FindNextFileA(find, &found));
  ::FindClose(find);
}

// The same seed and size give the same content. One block is generated and written repeatedly, so
// generating data costs little for the large file; a size of 0 leaves an empty file.
bool WriteFilled(const std::string& path, std::uint64_t size, unsigned seed) {
  znwin::unique_file f(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                     FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!f) return false;
  std::vector<unsigned char> block(kChunk);
  unsigned x = seed;
  // A linear congruential generator; its bits 16 to 23 are used because the lowest bits repeat
  // after very short periods.
  for (auto& b : block) b = static_cast<unsigned char>((x = x * 1103515245u + 12345u) >> 16);
  while (size) {
    DWORD n = static_cast<DWORD>(std::min<std::uint64_t>(size, block.size())), written = 0;
    if (!::WriteFile(f.get(), block.data(), n, &written, nullptr) || written != n) return false;
    size -= n;
  }
  return true;
}

bool MakeTree(const std::string& root, std::uint64_t total) {
  ::CreateDirectoryA(root.c_str(), nullptr);
  std::uint64_t small = total / 2;
  unsigned i = 0;
  std::string folder;
  while (small) {
    if (i % 256 == 0) {
      folder = root + "\\set" + std::to_string(i / 256);
      ::CreateDirectoryA(folder.c_str(), nullptr);
    }
    // Since 37 and 64 share no factor, 64 consecutive files take each size from 1 to 64 KiB once:
    // file 0 has 1 KiB, file 1 has 38, file 2 has 11. The minimum trims the last file. With the
    // default 256 MiB, 63 such cycles of 2080 KiB leave 32 KiB of the small half, filled by files
    // of 1 and 31 KiB, 4034 small files in all.
    std::uint64_t size = std::min<std::uint64_t>(small, 1024 * (1 + (i * 37) % 64));
    if (!WriteFilled(folder + "\\f" + std::to_string(i) + ".dat", size, i)) return false;
    small -= size;
    ++i;
  }
  // Subtracting the half, instead of halving again, keeps the sum exact for an odd total: 5 bytes
  // split into 2 and 3.
  return WriteFilled(root + "\\large.bin", total - total / 2, 7);
}

// ---- the raw copy: [u32 name length][name][u64 size or ~0 for a folder][content]...,
//      a name length of 0 ends; the receiver answers one byte when all is written ----

bool SendAll(SOCKET s, const void* data, std::size_t n) {
  auto* p = static_cast<const char*>(data);
  while (n) {
    // The length parameter is an int, so one call is capped at 1 GiB. A call may also accept less
    // than offered, hence the loop.
    int sent = ::send(s, p, static_cast<int>(std::min<std::size_t>(n, 1 << 30)), 0);
    if (sent <= 0) return false;
    p += sent;
    n -= static_cast<std::size_t>(sent);
  }
  return true;
}

// Succeeds only with all n bytes; a connection closed early counts as failure, not as a short
// result.
bool RecvAll(SOCKET s, void* data, std::size_t n) {
  auto* p = static_cast<char*>(data);
  while (n) {
    int got = ::recv(s, p, static_cast<int>(n), 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

// The sender gathers headers and content in one buffer and sends it when full, the receiver
// reads whatever arrived into one buffer and parses from there: the fewest system calls a copy
// of many small files can make, so the baseline is not a weak one.
class Gather {
 public:
  // Reserving the full chunk up front avoids reallocations while the buffer fills.
  explicit Gather(SOCKET s) : s_(s) { buffer_.reserve(kChunk); }
  // Sends what is waiting when the new piece would not fit, so a header field is not split between
  // two buffers. Bytes put here may stay unsent until Flush, which the user of the class must call
  // at the end.
  bool Put(const void* data, std::size_t n) {
    if (buffer_.size() + n > kChunk && !Flush()) return false;
    auto* p = static_cast<const char*>(data);
    buffer_.insert(buffer_.end(), p, p + n);
    return true;
  }
  // Reads n bytes of `file` straight into the buffer.
  bool PutFile(HANDLE file, std::uint64_t n) {
    while (n) {
      if (buffer_.size() == kChunk && !Flush()) return false;
      const std::size_t at = buffer_.size();
      // Takes only what still fits. With 262000 bytes buffered and 1000 to read, the first step
      // reads 144, the full buffer is sent, and the second step reads 856.
      const DWORD step = static_cast<DWORD>(std::min<std::uint64_t>(n, kChunk - at));
      buffer_.resize(at + step);
      DWORD got = 0;
      // A file shorter than announced has to fail: its size is already in the stream, and the
      // receiver would take the next header for content.
      if (!::ReadFile(file, buffer_.data() + at, step, &got, nullptr) || got != step) return false;
      n -= step;
    }
    return true;
  }
  bool Flush() {
    bool ok = SendAll(s_, buffer_.data(), buffer_.size());
    // Clearing keeps the capacity, so the next round of filling does not allocate.
    buffer_.clear();
    return ok;
  }

 private:
  SOCKET s_;
  std::vector<char> buffer_;
};

// Walks the tree depth first and sends a folder's header before its contents, so the receiver can
// create the folder before it opens files in it. The end mark is left to the caller, since this
// function calls itself.
bool RawSendTree(Gather& out, const std::string& path, const std::string& rel) {
  auto header = [&](const std::string& name, std::uint64_t size) {
    // Numbers go out in the machine's own byte order, which suffices because the same program
    // reads them on the same machine.
    std::uint32_t n = static_cast<std::uint32_t>(name.size());
    return out.Put(&n, 4) && out.Put(name.data(), name.size()) && out.Put(&size, 8);
  };
  // The root has an empty relative name and gets no header: a name length of 0 would end the
  // stream, and the receiver creates the target folder itself.
  if (!rel.empty() && !header(rel, ~std::uint64_t{0})) return false;
  WIN32_FIND_DATAA found;
  HANDLE find = ::FindFirstFileA((path + "\\*").c_str(), &found);
  if (find == INVALID_HANDLE_VALUE) return false;
  bool ok = true;
  do {
    std::string name = found.cFileName;
    if (name == "." || name == "..") continue;
    const std::string child = path + "\\" + name, childRel = rel.empty() ? name : rel + "\\" + name;
    if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      ok = RawSendTree(out, child, childRel);
      // In a do-while loop, continue jumps to the condition, so a failure inside the subfolder
      // still ends the loop.
      continue;
    }
    const std::uint64_t size = (std::uint64_t{found.nFileSizeHigh} << 32) | found.nFileSizeLow;
    znwin::unique_file f(::CreateFileA(child.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                       OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
    // The order matters: the file must be open before its header is sent, because a header without
    // content cannot be taken back.
    ok = f && header(childRel, size) && out.PutFile(f.get(), size);
  } while (ok && ::FindNextFileA(find, &found));
  ::FindClose(find);
  return ok;
}

// Buffered reads from the connection.
class Source {
 public:
  explicit Source(SOCKET s) : s_(s), buffer_(kChunk) {}
  // Up to `max` bytes of what has arrived; null at the end of the connection.
  const char* Take(std::size_t max, std::size_t& n) {
    // Receives again only after everything buffered was handed out. The returned pointer leads
    // into the buffer, so its bytes must be used before the next Take, which may overwrite them.
    if (at_ == end_) {
      int got = ::recv(s_, buffer_.data(), static_cast<int>(buffer_.size()), 0);
      if (got <= 0) return nullptr;
      at_ = 0;
      end_ = static_cast<std::size_t>(got);
    }
    n = std::min(max, end_ - at_);
    const char* p = buffer_.data() + at_;
    at_ += n;
    return p;
  }
  // Loops because a value can straddle two receives: with 3 bytes left, an 8-byte size is put
  // together from 3 and then 5.
  bool Read(void* into, std::size_t n) {
    auto* p = static_cast<char*>(into);
    while (n) {
      std::size_t got = 0;
      const char* data = Take(n, got);
      if (!data) return false;
      std::memcpy(p, data, got);
      p += got;
      n -= got;
    }
    return true;
  }

 private:
  SOCKET s_;
  std::vector<char> buffer_;
  // The unread bytes are those from at_ up to end_; equal values mean the buffer is used up, as at
  // the start.
  std::size_t at_ = 0, end_ = 0;
};

// Runs in the second process: publishes its port, accepts one connection, rebuilds the tree and
// confirms with one byte. The result becomes the exit code, 0 for a complete copy and 2 for a
// failure.
int RawReceive(const std::string& portFile, const std::string& readyEvent,
               const std::string& target) {
  znwin::unique_socket listener(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
  // The port stays 0, so the system picks a free one, and getsockname below reads back which.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = ::inet_addr("127.0.0.1");
  int length = sizeof addr;
  if (::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(listener.get(), 1) != 0 ||
      ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &length) != 0)
    return 2;
  {
    // The temporary stream is closed at the end of this statement, so the port is in the file
    // before the event tells the parent to read it.
    std::ofstream(portFile) << ntohs(addr.sin_port) << "\n";
  }
  znwin::unique_handle ready(::CreateEventA(nullptr, TRUE, FALSE, readyEvent.c_str()));
  ::SetEvent(ready.get());
  znwin::unique_socket s(::accept(listener.get(), nullptr, nullptr));
  if (!s) return 2;
  ::CreateDirectoryA(target.c_str(), nullptr);
  Source in(s.get());
  for (;;) {
    std::uint32_t n = 0;
    if (!in.Read(&n, 4)) return 2;
    if (n == 0) break;
    // Bounds the allocation below when the stream is out of step and a wrong number is taken for a
    // length.
    if (n > 4096) return 2;
    std::string rel(n, '\0');
    std::uint64_t size = 0;
    if (!in.Read(rel.data(), n) || !in.Read(&size, 8)) return 2;
    const std::string path = target + "\\" + rel;
    if (size == ~std::uint64_t{0}) {
      ::CreateDirectoryA(path.c_str(), nullptr);
      continue;
    }
    znwin::unique_file f(::CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                       FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!f) return 2;
    while (size) {
      std::size_t got = 0;
      // Writes straight from the receive buffer without a second copy. Asking for no more than the
      // remaining size keeps the next header unread.
      const char* data = in.Take(static_cast<std::size_t>(std::min<std::uint64_t>(size, kChunk)),
                                 got);
      if (!data) return 2;
      DWORD written = 0;
      if (!::WriteFile(f.get(), data, static_cast<DWORD>(got), &written, nullptr)) return 2;
      size -= got;
    }
  }
  // Each file was closed at the end of its loop pass, so this byte tells the sender that the whole
  // tree has been written and closed.
  char done = 1;
  return SendAll(s.get(), &done, 1) ? 0 : 2;
}

// ---- child processes ----

struct Child {
  znwin::unique_handle process;
  // Remains 0 unless the child reported ready and its port could be read; main takes 0 as a failed
  // start.
  int port = 0;
};

// The old port file is deleted so that a port from an earlier run cannot be read. The event is
// created before the process, so the child opens this same object by name and its signal cannot be
// missed.
Child Start(const std::string& cmd, const std::string& portFile, const std::string& readyName) {
  Child child;
  ::DeleteFileA(portFile.c_str());
  znwin::unique_handle ready(::CreateEventA(nullptr, TRUE, FALSE, readyName.c_str()));
  STARTUPINFOA si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  // CreateProcessA takes a writable command line, hence the copy.
  std::string line = cmd;
  if (!::CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si,
                        &pi))
    return child;
  child.process.reset(pi.hProcess);
  ::CloseHandle(pi.hThread);
  // Waiting on the process as well ends the wait at once if the child exits early. Only the first
  // handle, the ready event, leads on to reading the port; an exit or 30 seconds without a signal
  // leaves it 0.
  HANDLE waits[2] = {ready.get(), child.process.get()};
  if (::WaitForMultipleObjects(2, waits, FALSE, 30000) != WAIT_OBJECT_0) return child;
  std::ifstream(portFile) >> child.port;
  return child;
}

double Seconds(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Options {
  std::uint64_t megabytes = 256;
  int rounds = 3;
  std::string dir;
  std::string agentd;
};

}  // namespace

int main(int argc, char** argv) {
  WSADATA data;
  ::WSAStartup(MAKEWORD(2, 2), &data);
  // Checked before the options, which would otherwise reject the receiver's arguments. It comes
  // after WSAStartup because both roles use sockets.
  if (argc == 5 && std::string(argv[1]) == "--raw-receive")
    return RawReceive(argv[2], argv[3], argv[4]);

  Options o;
  const std::string self = ProgramPath();
  o.agentd = self.substr(0, self.find_last_of('\\') + 1) + "agentd.exe";
  char temp[MAX_PATH];
  ::GetTempPathA(MAX_PATH, temp);
  o.dir = std::string(temp) + "zn-agent-transfer";
  // Options are read in pairs, so a single trailing argument is ignored.
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string a = argv[i];
    if (a == "--megabytes") o.megabytes = std::strtoull(argv[i + 1], nullptr, 10);
    else if (a == "--rounds") o.rounds = std::max(1, std::atoi(argv[i + 1]));
    else if (a == "--dir") o.dir = argv[i + 1];
    else if (a == "--agentd") o.agentd = argv[i + 1];
    else {
      std::fprintf(stderr, "usage: agent_transfer [--megabytes N] [--rounds R] [--dir D] "
                           "[--agentd PATH]\n");
      return 1;
    }
  }

  const std::string src = o.dir + "\\src";
  // The whole folder is deleted here and again at the end, so --dir must name one that holds
  // nothing else.
  RemoveTree(o.dir);
  ::CreateDirectoryA(o.dir.c_str(), nullptr);
  const std::uint64_t total = o.megabytes * 1024 * 1024;
  if (!MakeTree(src, total)) {
    std::fprintf(stderr, "cannot build the tree in %s\n", src.c_str());
    return 2;
  }
  std::uint64_t files = 0, bytes = 0;
  Count(src, files, bytes);
  std::printf("tree: %llu files, %.1f MiB\n", static_cast<unsigned long long>(files),
              static_cast<double>(bytes) / (1024 * 1024));

  // The process id in the event names keeps two benchmark runs from signalling each other's
  // children.
  const std::string tag = std::to_string(::GetCurrentProcessId());
  Child agent = Start("\"" + o.agentd + "\" --port 0 --port-file \"" + o.dir + "\\agentd.port\"" +
                          " --stop-event bench-agentd-stop-" + tag +
                          " --ready-event bench-agentd-ready-" + tag,
                      o.dir + "\\agentd.port", "bench-agentd-ready-" + tag);
  if (!agent.port) {
    std::fprintf(stderr, "agentd did not start (%s)\n", o.agentd.c_str());
    return 2;
  }

  // Compares the number of files and their total size with the source tree; contents are not
  // compared. The callers run it after taking the time, so the walk is not measured.
  auto check = [&](const std::string& root, const char* what) {
    std::uint64_t f = 0, b = 0;
    Count(root, f, b);
    if (f != files || b != bytes) {
      std::fprintf(stderr, "%s: %llu files, %llu bytes arrived\n", what,
                   static_cast<unsigned long long>(f), static_cast<unsigned long long>(b));
      return false;
    }
    return true;
  };

  // Each holds the best time over all rounds, which dampens disturbances by other load; the huge
  // start value gives way to the first measurement.
  double raw = 1e30, upload = 1e30, copy = 1e30;
  bool ok = true;
  for (int round = 0; round < o.rounds && ok; ++round) {
    // raw TCP copy: this process sends, another process of this program writes
    const std::string rawTarget = o.dir + "\\raw";
    const std::string readyName = "bench-raw-ready-" + tag + "-" + std::to_string(round);
    Child receiver = Start("\"" + self + "\" --raw-receive \"" + o.dir + "\\raw.port\" " +
                               readyName + " \"" + rawTarget + "\"",
                           o.dir + "\\raw.port", readyName);
    znwin::unique_socket s(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ::inet_addr("127.0.0.1");
    addr.sin_port = htons(static_cast<u_short>(receiver.port));
    // Started once the receiver is ready, so launching the process is not counted, while
    // connecting is.
    auto start = Clock::now();
    Gather out(s.get());
    std::uint32_t end = 0;
    char done = 0;
    // Each step runs only if the one before succeeded. Flush has to precede the wait for the
    // answer: the end mark would otherwise stay in the buffer, with both sides waiting for each
    // other.
    ok = receiver.port &&
         ::connect(s.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
         RawSendTree(out, src, "") && out.Put(&end, 4) && out.Flush() &&
         RecvAll(s.get(), &done, 1);
    raw = std::min(raw, Seconds(start));
    ::WaitForSingleObject(receiver.process.get(), 30000);
    ok = ok && check(rawTarget, "raw copy");
    // Removing each copy outside the measured span gives the next round an empty target again.
    RemoveTree(rawTarget);

    ZAgent zagent;
    zagent.SetAgentSite("127.0.0.1", std::to_string(agent.port));
    std::string source = src, up = o.dir + "\\up\\";
    start = Clock::now();
    // A failure earlier in the round skips the transfer. The meaningless time then taken is not
    // printed, because main returns before the ratios.
    ok = ok && zagent.UploadFiles(source, up, 1, INVALID_SOCKET, nullptr, nullptr) == 1;
    upload = std::min(upload, Seconds(start));
    ok = ok && check(o.dir + "\\up", "UploadFiles");
    RemoveTree(o.dir + "\\up");

    std::string down = o.dir + "\\down\\";
    start = Clock::now();
    ok = ok && zagent.FilesCopy(source, down, 0, 1, INVALID_SOCKET, nullptr) == 1;
    copy = std::min(copy, Seconds(start));
    ok = ok && check(o.dir + "\\down", "FilesCopy");
    RemoveTree(o.dir + "\\down");
    if (!ok) std::fprintf(stderr, "round %d failed (error code %lu)\n", round,
                          static_cast<unsigned long>(zagent.GetErrorCode()));
  }

  {
    // Opens agentd's stop event by the name given on its command line. Waiting for the exit lets
    // agentd release its files before the folder is removed.
    znwin::unique_handle stop(::CreateEventA(nullptr, TRUE, FALSE,
                                             ("bench-agentd-stop-" + tag).c_str()));
    ::SetEvent(stop.get());
    ::WaitForSingleObject(agent.process.get(), 30000);
  }
  RemoveTree(o.dir);
  if (!ok) return 2;

  // Ratios of throughput against the raw copy of the same bytes in this run.
  std::printf("UploadFiles / raw TCP copy: %.2f\n", raw / upload);
  std::printf("FilesCopy   / raw TCP copy: %.2f\n", raw / copy);
  // The bytes are the same, so the throughput ratio is the inverse ratio of the times: 1.0 s raw
  // against 1.25 s for a transfer gives 0.80, just enough. Both transfers must reach it.
  const bool met = raw / upload >= 0.8 && raw / copy >= 0.8;
  std::printf("target ratio >= 0.80: %s\n", met ? "met" : "NOT met");
  // A missed target still exits with 0; 1 stands for wrong usage and 2 for a run that failed.
  return 0;
}
