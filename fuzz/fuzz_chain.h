// The fuzz targets' packets as bucket chains: each bucket filled with `per_bucket` bytes (the
// last with the rest), so fields cross bucket boundaries at the offsets the fuzzer picks.
#pragma once
#include <algorithm>
#include <cstdint>
#include <cstring>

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

}  // namespace zncore::fuzzing
