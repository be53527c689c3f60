// Any bytes as a file stream: the decoder fed in pieces whose size the first byte picks, with
// and without a target; what it hands on must stay below the target and match the records.
#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "filestream/file_stream.h"

using namespace zncore::filestream;

namespace {

// Holds the decoder to one callback order: an entry, for a file its content and then its end, and
// nothing but the stream end between files. Any callback out of turn aborts.
class CheckingSink : public FileStreamSink {
 public:
  bool OnEntry(const FileEntry& e) override {
    if (inFile_ || ended_) std::abort();
    for (const std::string& c : e.path)
      if (c.empty() || c == ".." || c.find_first_of("\\/:") != std::string::npos) std::abort();
    if (e.blockSize > kBlockBytes || (e.directory && e.size != 0)) std::abort();
    // A directory leaves this false, so content or a file end reported for it aborts.
    inFile_ = !e.directory;
    left_ = e.size;
    return true;
  }
  bool OnContent(const unsigned char*, std::size_t n) override {
    // Checking n against left_ first keeps the unsigned subtraction below from wrapping.
    if (!inFile_ || n == 0 || n > left_ || n > kBlockBytes) std::abort();
    left_ -= n;
    return true;
  }
  bool OnFileEnd() override {
    // An empty file still needs this call, with no OnContent before it, since a zero-length piece
    // aborts.
    if (!inFile_ || left_ != 0) std::abort();
    inFile_ = false;
    return true;
  }
  void OnStreamEnd(std::uint32_t) override {
    if (inFile_ || ended_) std::abort();
    ended_ = true;
  }

 private:
  bool inFile_ = false;
  bool ended_ = false;
  std::size_t left_ = 0;
};

void Run(const unsigned char* data, std::size_t size, std::size_t piece, const char* target) {
  CheckingSink sink;
  FileStreamDecoder decoder(sink, target);
  std::size_t used = 0;
  // Steps by the piece offered, not by what Feed took, so bytes it declines are not offered again.
  for (std::size_t at = 0; at < size; at += piece) {
    std::size_t n = std::min(piece, size - at);
    std::size_t took = decoder.Feed(data + at, n);
    if (took > n) std::abort();
    used += took;
  }
  decoder.Finish();
  // Even empty or cut-off input must leave Reading once Finish has run.
  if (decoder.state() == FileStreamDecoder::State::Reading) std::abort();
  if (decoder.state() == FileStreamDecoder::State::Failed &&
      decoder.error() == StreamError::None)
    std::abort();
  if (used > size) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size < 1) return 0;
  // Gives 1 to 13 bytes: 12 gives 13, 13 gives 1 again.
  std::size_t piece = data[0] % 13 + 1;
  ++data;
  --size;
  Run(data, size, piece, "");
  // size + 1 hands everything over in one Feed.
  Run(data, size, size + 1, "C:\\dl");

  std::vector<std::string> parts;
  std::string_view name(reinterpret_cast<const char*>(data), std::min<std::size_t>(size, 2048));
  if (SplitReceivedName(name, "", parts) == NameError::None) {
    // Stricter than OnEntry: a part made only of dots, such as "...", aborts too.
    for (const std::string& c : parts)
      if (c.empty() || c.find_first_not_of('.') == std::string::npos) std::abort();
  } else if (!parts.empty()) {
    std::abort();
  }
  return 0;
}
