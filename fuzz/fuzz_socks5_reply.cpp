// Any proxy answers through the SOCKS 5 negotiation: the first byte picks whether a user
// name is offered and seeds the piece sizes. The client never takes more than it is given,
// never waits with input left, and a done negotiation has a bound address of the size its
// type says.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "proxy/socks5.h"

using namespace zncore::proxy;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::uint8_t mode = data[0];
  ++data;
  --size;
  socks5_client c({"srv.example", 443, (mode & 1) ? "user" : "", "password"});
  if (c.start().action != socks5_action::send) std::abort();
  std::uint32_t x = mode * 2654435761u + 1;
  for (std::size_t off = 0; off < size;) {
    x = x * 1103515245u + 12345u;
    std::span<const std::uint8_t> piece(data + off, std::min<std::size_t>(size - off, 1 + (x >> 8) % 16));
    const socks5_step s = c.feed(piece);
    if (s.used > piece.size()) std::abort();
    if (s.action == socks5_action::wait && s.used != piece.size()) std::abort();
    if (s.action == socks5_action::send && s.bytes.empty()) std::abort();
    off += s.used;
    if (s.action == socks5_action::done || s.action == socks5_action::failed) break;
  }
  if (c.done()) {
    const socks5_bound& b = c.bound();
    const std::size_t n = b.address.size();
    if (!((b.type == 1 && n == 4) || (b.type == 4 && n == 16) || (b.type == 3 && n >= 1 && n <= 255)))
      std::abort();
  }
  if (c.failed() == (c.error() == socks5_error::none)) std::abort();
  return 0;
}
