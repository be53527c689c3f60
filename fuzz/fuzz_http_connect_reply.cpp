// Any proxy answer through the HTTP CONNECT reader, in pieces the first byte seeds, under a
// small bound and the default one. It never takes more than it is given or more than the
// bound, stops reading only when decided, and a success ends on a line feed with a 2xx status.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "proxy/http_connect.h"

using namespace zncore::proxy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  const std::size_t max = (mode & 1) ? 64 : kHttpMaxResponseHeaderBytes;
  http_connect_reader r(max);
  std::uint32_t x = mode * 2654435761u + 1;
  std::size_t taken = 0;
  for (std::size_t off = 0; off < size && r.reading();) {
    x = x * 1103515245u + 12345u;
    std::span<const std::uint8_t> piece(data + off, std::min<std::size_t>(size - off, 1 + (x >> 8) % 64));
    const std::size_t n = r.feed(piece);
    if (n > piece.size() || (r.reading() && n != piece.size())) std::abort();
    taken += n;
    off += piece.size();
  }
  if (taken != r.header_bytes() || taken > max + 1) std::abort();
  if (r.done()) {
    if (r.status_code() / 100 != 2 || taken < 14 || data[taken - 1] != '\n') std::abort();
  }
  if (r.failed() == (r.error() == http_connect_error::none)) std::abort();
  return 0;
}
