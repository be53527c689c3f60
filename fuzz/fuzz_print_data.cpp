// Any bytes as a print document message (135) read by the whole-piece reader, in chains of
// any bucket fill: it never reads past the chain, and whatever it accepts the field-by-field
// decoder reads the same.
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "printing/print_rules.h"
#include "protocol/packet.h"
#include "fuzz_chain.h"

using namespace zncore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t per_bucket = 1 + data[0] % kBucketDataSize;
  // the first byte picks the fill; the second whether the header is right or taken as given
  const bool fix_header = data[1] & 1;
  std::vector<std::uint8_t> p(data + 2, data + size);
  if (fix_header) {
    std::vector<std::uint8_t> h(6);
    const auto len = static_cast<std::uint32_t>(2 + p.size());
    std::memcpy(h.data(), &len, 4);
    h[4] = static_cast<std::uint8_t>(protocol::eCmdSendPrintData);
    h[5] = static_cast<std::uint8_t>(protocol::eCmdSendPrintData >> 8);
    p.insert(p.begin(), h.begin(), h.end());
  }
  if (p.empty()) return 0;

  bucket_pool pool;
  bucket* head = fuzzing::chain_of(pool, p.data(), p.size(), per_bucket);
  protocol::SendPrintDataRecord fast;
  if (printing::read_print_data(pool, head, fast)) {
    protocol::SendPrintDataRecord generic;
    bucket_stream s(pool, head, stream_mode::read);
    if (!protocol::decode_packet(s, generic) || !(generic == fast)) std::abort();
  }
  release_chain(pool, head);
  return 0;
}
