// Chains built from plain bytes and read back, for the protocol tests.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "buffers/bucket_stream.h"

namespace ztest {

using bytes = std::vector<std::uint8_t>;

// A chain holding exactly `b`, `per_bucket` bytes in each bucket but the last.
inline zncore::bucket* make_chain(zncore::bucket_pool& pool, const bytes& b,
                                  std::size_t per_bucket = zncore::kBucketDataSize) {
  zncore::bucket* head = pool.take();
  zncore::bucket* cur = head;
  std::size_t off = 0;
  for (;;) {
    const std::size_t k = std::min(per_bucket, b.size() - off);
    if (k) std::memcpy(cur->data, b.data() + off, k);
    cur->used = static_cast<std::uint32_t>(k);
    off += k;
    if (off == b.size()) return head;
    zncore::bucket* n = pool.take();
    n->prev = cur;
    cur->next = n;
    cur = n;
  }
}

inline bytes chain_to_bytes(const zncore::bucket* head) {
  bytes out;
  for (; head; head = head->next) out.insert(out.end(), head->data, head->data + head->used);
  return out;
}

// Little-endian builders for hand-written packets.
inline void put16(bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v));
  b.push_back(static_cast<std::uint8_t>(v >> 8));
}
inline void put32(bytes& b, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
inline void put_text(bytes& b, const char* s) {
  const std::size_t n = std::strlen(s);
  put32(b, static_cast<std::uint32_t>(n));
  b.insert(b.end(), s, s + n);
}
// Length field, command, session, then `body`.
inline bytes packet(std::uint16_t command, std::uint32_t session, const bytes& body) {
  bytes b;
  put32(b, static_cast<std::uint32_t>(6 + body.size()));
  put16(b, command);
  put32(b, session);
  b.insert(b.end(), body.begin(), body.end());
  return b;
}

}  // namespace ztest
