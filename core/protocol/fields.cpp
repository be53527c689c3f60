#include "protocol/fields.h"

#include <algorithm>

namespace zncore::protocol {

std::size_t chain_bytes(const bucket* head) noexcept {
  std::size_t n = 0;
  for (const bucket* b = head; b; b = b->next) n += std::min<std::size_t>(b->used, kBucketDataSize);
  return n;
}

void field_reader::operator()(rest_bytes& v) {
  v.bytes.clear();
  // Byte by byte: the stream does not say how much is left, and a longer read would overrun.
  while (ok() && !s_.at_end()) {
    v.bytes.push_back(s_.read8());
    take(1);
  }
}

}  // namespace zncore::protocol
