// The fuzz targets' packets as bucket chains: each bucket filled with `per_bucket` bytes (the
// last with the rest), so fields cross bucket boundaries at the offsets the fuzzer picks.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "buffers/bucket_stream.h"

namespace zncore::fuzzing {

inline bucket* chain_of(bucket_pool& pool, const std::uint8_t* b, std::size_t size, std::size_t per_bucket) {
  bucket* head = pool.take();
  bucket* cur = head;
  for (std::size_t off = 0;;) {
    const std::size_t k = std::min(per_bucket, size - off);
    if (k) std::memcpy(cur->data, b + off, k);
    cur->used = static_cast<std::uint32_t>(k);
    off += k;
    if (off >= size) return head;
    bucket* n = pool.take();
    n->prev = cur;
    cur->next = n;
    cur = n;
  }
}

// Splits the fuzzer's bytes into packets: a control byte, a 16-bit length and that many bytes
// each. With bit 0x40 of the control a right header (length, and the command picked by bits
// 4-5) goes first, so the body starts with the session number. `f(control, packet)`.
template <class F>
void for_each_packet(const std::uint8_t* data, std::size_t size, const std::uint16_t (&commands)[4], F&& f) {
  std::size_t off = 0;
  while (off + 3 <= size) {
    const std::uint8_t control = data[off];
    std::size_t n = data[off + 1] | (data[off + 2] << 8);
    off += 3;
    n = std::min(n, size - off);
    std::vector<std::uint8_t> p;
    if (control & 0x40) {
      const std::uint16_t command = commands[(control >> 4) & 3];
      const auto len = static_cast<std::uint32_t>(2 + n);
      p.resize(6);
      std::memcpy(p.data(), &len, 4);
      p[4] = static_cast<std::uint8_t>(command);
      p[5] = static_cast<std::uint8_t>(command >> 8);
    }
    p.insert(p.end(), data + off, data + off + n);
    off += n;
    if (!p.empty()) f(control, p);
  }
}

}  // namespace zncore::fuzzing
