// One segment of a packet chain. The layout matches what the receive path fills in place
// and the send path hands to the system as a scatter list: 1024 data bytes, the count in
// use, and the links (1036 bytes on the 32-bit target).
//
// Chain rules: only the last bucket may be partly used; the head is found along `prev`,
// the tail along `next`.
#pragma once
#include <cstddef>
#include <cstdint>

namespace zncore {

inline constexpr std::size_t kBucketDataSize = 1024;

struct bucket {
  std::uint8_t data[kBucketDataSize];
  std::uint32_t used;  // 0..kBucketDataSize
  bucket* prev;
  bucket* next;
};

static_assert(sizeof(void*) != 4 || sizeof(bucket) == 1036, "bucket layout on the 32-bit target");

inline bucket* chain_head(bucket* b) noexcept {
  if (b)
    while (b->prev) b = b->prev;
  return b;
}

}  // namespace zncore
