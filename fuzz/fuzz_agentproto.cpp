// Any bytes from a peer through the agent task framing: the request reader (the agent's side),
// the response reader (the caller's side), each fed in pieces whose size the first byte picks,
// and ByteStream's readers over the same bytes as file-stream records.
#include <algorithm>
#include <cstdlib>
#include <string>

#include "agentproto/byte_stream.h"
#include "agentproto/task_frame.h"

using namespace zncore::agentproto;

extern "C" int LLVMFuzzerTestOneInput(const unsigned char* data, std::size_t size) {
  if (size < 1) return 0;
  std::size_t piece = data[0] % 7 + 1;
  ++data;
  --size;

  RequestReader request(1024, 4096);
  ResponseReader response(4096);
  for (std::size_t at = 0; at < size; at += piece) {
    std::size_t n = std::min(piece, size - at);
    std::size_t used = request.Feed(data + at, n);
    if (used > n) std::abort();
    response.Feed(data + at, n);
  }
  if (request.state() == RequestReader::State::Done && !request.block().empty() &&
      GetBE32(request.block().data()) != request.block().size() - 4)
    std::abort();
  if (response.outcome() == ResponseReader::Outcome::Result &&
      response.body().size() != static_cast<std::size_t>(response.length()))
    std::abort();

  ByteStream stream;
  stream.PutBytes(data, static_cast<int>(size));
  std::string text;
  std::uint32_t word;
  while (stream.GetDWORD(word) && stream.GetString(text)) {
  }
  return 0;
}
