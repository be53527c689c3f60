// Helpers of the ZAgent tests: what the peer read, item lists, answers, and a listener that
// only tells whether anyone connected.
#pragma once
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ZTask.h"
#include "peer.h"

namespace agenttest {

inline std::uint32_t ReadBE(const Bytes& b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | b[at + 3];
}

// One request as the agent reads it.
struct WireRequest {
  std::uint32_t id = 0;
  std::uint32_t workEnv = 0;
  std::string root;
  Bytes block;  // empty when B was 0
  bool complete = false;
};

inline WireRequest ReadRequest(SOCKET s) {
  WireRequest r;
  Bytes head = ReadBytes(s, 12);
  if (head.size() != 12) return r;
  r.id = ReadBE(head, 0);
  r.workEnv = ReadBE(head, 4);
  const std::uint32_t rootLength = ReadBE(head, 8);
  if (rootLength > 4096) return r;
  Bytes root = ReadBytes(s, rootLength);
  r.root.assign(root.begin(), root.end());
  Bytes b = ReadBytes(s, 4);
  if (b.size() != 4) return r;
  const std::uint32_t blockLength = ReadBE(b, 0);
  if (blockLength > 65536) return r;
  r.block = ReadBytes(s, blockLength);
  r.complete = root.size() == rootLength && r.block.size() == blockLength;
  return r;
}

// The items of a block as texts (numbers as their 4 raw bytes); "<bad>" when it does not parse.
inline std::vector<std::string> ItemTexts(const Bytes& block) {
  std::vector<std::string> out;
  if (block.size() < 4 || ReadBE(block, 0) != block.size() - 4) return {"<bad>"};
  std::size_t at = 4;
  while (at < block.size()) {
    if (block.size() - at < 4) return {"<bad>"};
    std::uint32_t n = ReadBE(block, at);
    at += 4;
    if (block.size() - at < n) return {"<bad>"};
    out.emplace_back(block.begin() + at, block.begin() + at + n);
    at += n;
  }
  return out;
}

// Builds a result block item by item.
class Items {
 public:
  Items& S(const std::string& s) {
    Append(BE(static_cast<std::uint32_t>(s.size())));
    Append(Text(s));
    return *this;
  }
  Items& N(std::uint32_t v) {
    Append(BE(4));
    Append(BE(v));
    return *this;
  }
  Bytes Block() const { return Cat({BE(static_cast<std::uint32_t>(items_.size())), items_}); }

 private:
  void Append(const Bytes& b) { items_.insert(items_.end(), b.begin(), b.end()); }
  Bytes items_;
};

// Status 0, then the block (its count is the length field).
inline Bytes Ok(const Bytes& block) { return Cat({Bytes(4, 0), block}); }
inline Bytes AckAnswer(std::uint32_t v) { return Ok(Cat({BE(4), BE(v)})); }
inline Bytes StringsAnswer(const std::vector<std::string>& texts) {
  Items items;
  for (const auto& t : texts) items.S(t);
  return Ok(items.Block());
}
// A status word as the agent writes it: host (little-endian) byte order.
inline Bytes Status(std::uint32_t code) {
  return {static_cast<unsigned char>(code), static_cast<unsigned char>(code >> 8),
          static_cast<unsigned char>(code >> 16), static_cast<unsigned char>(code >> 24)};
}

// A listener nobody is expected to contact. Whoever connects is counted and cut off at once,
// so a call that should not have gone out fails quickly instead of waiting for an answer.
// With `hold`, connections stay open and never get an answer: an agent that went silent.
class QuietListener {
 public:
  explicit QuietListener(bool hold = false) {
    WSADATA data;
    ::WSAStartup(MAKEWORD(2, 2), &data);
    listener_.reset(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP));
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = ::inet_addr("127.0.0.1");
    int length = sizeof addr;
    ::bind(listener_.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_.get(), 4);
    ::getsockname(listener_.get(), reinterpret_cast<sockaddr*>(&addr), &length);
    port_ = std::to_string(ntohs(addr.sin_port));
    thread_ = std::thread([this, hold] {
      while (!stop_) {
        fd_set set;
        FD_ZERO(&set);
        FD_SET(listener_.get(), &set);
        timeval wait{0, 50000};
        if (::select(0, &set, nullptr, nullptr, &wait) != 1) continue;
        znwin::unique_socket s(::accept(listener_.get(), nullptr, nullptr));
        if (s) ++contacts_;  // counted before the close the caller waits for
        if (s && hold) held_.push_back(std::move(s));
      }
    });
  }
  ~QuietListener() {
    stop_ = true;
    thread_.join();
    listener_.reset();
    ::WSACleanup();
  }
  QuietListener(const QuietListener&) = delete;
  QuietListener& operator=(const QuietListener&) = delete;

  const std::string& port() const { return port_; }
  bool Contacted() const { return contacts_ > 0; }

 private:
  znwin::unique_socket listener_;
  std::string port_;
  std::atomic<bool> stop_{false};
  std::atomic<int> contacts_{0};
  std::vector<znwin::unique_socket> held_;  // listener thread only
  std::thread thread_;
};

// Runs task `id` on the agent side with `items` as its request (as agentd does) and decodes
// the result block as the caller would; `code` gets the task's error code.
template <class Out>
int AgentSide(DWORD id, const std::vector<std::string>& items, Out& out, DWORD* code = nullptr) {
  std::unique_ptr<ZTask> task(CreateZTask(id));
  unsigned char* block = nullptr;
  DWORD length = 0;
  if (!items.empty() && !AccountTask::VecTStringToResult(items, &block, &length)) return -1;
  TaskRequest request{};
  request.pData = block;
  request.dwLength = length;
  task->SetRequest(&request);
  ZTask::FreeResult(block);
  unsigned char* result = nullptr;
  DWORD resultLength = 0;
  const int done = task->DoTask(&result, &resultLength);
  if (code) *code = task->GetErrorCode();
  std::unique_ptr<unsigned char, void (*)(unsigned char*)> owned(result, ZTask::FreeResult);
  if (!done || !result || resultLength < 4) return 0;
  // The block starts with its length field, which the caller reads off before decoding.
  return task->Result2Struct(result + 4, resultLength - 4, &out);
}

// A port nobody listens on.
inline std::string ClosedPort() {
  QuietListener probe;
  return probe.port();
}

}  // namespace agenttest
