// Framing of one agent task on its connection. The caller sends a big-endian header (task id,
// work environment, root string, block length) and the payload block; the agent answers a
// status word that travels in host (little-endian) order, then, on success, the result block
// whose leading big-endian count is the result length.
//
// Both readers are push parsers: Wanted() says how many bytes the current field still needs,
// so the socket code can read field by field (as the transport hooks require) or feed any
// split. Every length is checked against a bound before anything is allocated.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace zncore::agentproto {

// Agent error codes carried in the status word or returned by GetTaskResult.
inline constexpr std::uint32_t kErrNetReceiveData = 0xE6000003;
inline constexpr std::uint32_t kErrNetReceiveDataLen = 0xE6000004;

// Bounds on what a peer may announce. A directory root is an LDAP name; request blocks carry
// argument lists; results carry listings and icon files.
inline constexpr std::uint32_t kMaxRootBytes = 64 * 1024;
inline constexpr std::uint32_t kMaxRequestBlockBytes = 16 * 1024 * 1024;
inline constexpr std::uint32_t kMaxResultBytes = 32 * 1024 * 1024;

inline void PutBE32(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}
inline std::uint32_t GetBE32(const unsigned char* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}
inline std::uint32_t GetLE32(const unsigned char* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) |
         (std::uint32_t{p[3]} << 24);
}

// The agent's reader of one request.
class RequestReader {
 public:
  enum class State { Reading, Done, Failed };
  enum class Error { None, RootTooLong, BlockTooShort, BlockTooLong, BlockCountMismatch, NoMemory };

  explicit RequestReader(std::uint32_t maxRoot = kMaxRootBytes,
                         std::uint32_t maxBlock = kMaxRequestBlockBytes)
      : maxRoot_(maxRoot), maxBlock_(maxBlock) {}

  // Consumes up to n bytes (never past the end of the request); returns how many it took.
  std::size_t Feed(const unsigned char* data, std::size_t n);
  // Bytes still needed by the current field; 0 once done or failed.
  std::size_t Wanted() const;

  State state() const { return state_; }
  Error error() const { return error_; }
  std::uint32_t taskId() const { return taskId_; }
  std::int32_t workEnv() const { return workEnv_; }
  const std::string& root() const { return root_; }
  // The block exactly as sent (its count included); empty when B was 0.
  const std::vector<unsigned char>& block() const { return block_; }

 private:
  enum class Field { TaskId, WorkEnv, RootLength, Root, BlockLength, Block, End };
  void FieldComplete();
  void Fail(Error e) {
    state_ = State::Failed;
    error_ = e;
  }

  std::uint32_t maxRoot_;
  std::uint32_t maxBlock_;
  State state_ = State::Reading;
  Error error_ = Error::None;
  Field field_ = Field::TaskId;
  unsigned char word_[4] = {};
  std::size_t have_ = 0;  // bytes of the current field so far
  std::size_t need_ = 4;  // bytes of the current field in all
  std::uint32_t taskId_ = 0;
  std::int32_t workEnv_ = 0;
  std::string root_;
  std::vector<unsigned char> block_;
};

// The caller's reader of one response.
class ResponseReader {
 public:
  enum class State { Reading, Done, Failed };
  enum class Outcome {
    Pending,
    Result,     // status 0 and a complete result of length() bytes in body()
    Status,     // a non-zero status; nothing follows it
    BadLength,  // L below 1
    TooLong,    // L above the bound
    NoMemory,
  };

  explicit ResponseReader(std::uint32_t maxLength = kMaxResultBytes) : maxLength_(maxLength) {}

  std::size_t Feed(const unsigned char* data, std::size_t n);
  std::size_t Wanted() const;
  // Where the next Wanted() bytes go, for reading straight from a socket; then Advance.
  unsigned char* WritePointer();
  void Advance(std::size_t n);

  State state() const { return state_; }
  Outcome outcome() const { return outcome_; }
  // The status as it arrived: the four bytes in little-endian order, not swapped.
  std::uint32_t status() const { return status_; }
  // L as a signed value, as the peer sent it.
  std::int32_t length() const { return length_; }
  const std::vector<unsigned char>& body() const { return body_; }

 private:
  enum class Field { Status, Length, Body, End };
  void FieldComplete();
  void Finish(State s, Outcome o) {
    state_ = s;
    outcome_ = o;
    field_ = Field::End;
  }

  std::uint32_t maxLength_;
  State state_ = State::Reading;
  Outcome outcome_ = Outcome::Pending;
  Field field_ = Field::Status;
  unsigned char word_[4] = {};
  std::size_t have_ = 0;
  std::uint32_t status_ = 0;
  std::int32_t length_ = 0;
  std::vector<unsigned char> body_;
};

// The request as the caller lays it out: header, then the block (nothing when blockLength 0).
std::vector<unsigned char> EncodeRequest(std::uint32_t taskId, std::int32_t workEnv,
                                         const std::string& root, const unsigned char* block,
                                         std::uint32_t blockLength);

// The answer as the agent lays it out: the status in little-endian order, then, for status 0,
// the result block, or L = 0 when there is none.
std::vector<unsigned char> EncodeResponse(std::uint32_t status, const unsigned char* block,
                                          std::uint32_t blockLength);

// The handler class of each task id (1..47); None for any other id.
enum class TaskClass { None, Account, Group, Session, Printer, Host };
TaskClass ClassOfTask(std::uint32_t id);

}  // namespace zncore::agentproto
