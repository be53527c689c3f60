// The notice reply (130) on any bytes after a right header, split over buckets at the
// offset the first byte picks: the reader never reads past the chain, and the text built
// from what it read holds every record once.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "notices/notice_rules.h"
#include "fuzz_chain.h"

using namespace zncore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t per_bucket = 1 + data[0] % 64;
  std::vector<std::uint8_t> p(6);
  const auto len = static_cast<std::uint32_t>(2 + size - 1);
  std::memcpy(p.data(), &len, 4);
  p[4] = 130;
  p[5] = 0;
  p.insert(p.end(), data + 1, data + size);
  bucket_pool pool;
  bucket* head = fuzzing::chain_of(pool, p.data(), p.size(), per_bucket);
  const notices::notice_reply reply = notices::read_notices(pool, head);
  release_chain(pool, head);
  std::size_t bytes = 0;
  for (const auto& n : reply.items) bytes += n.time.size() + n.sender.size() + n.text.size() + 8;
  const notices::notice_text t = notices::compose(reply.items);
  if (t.text.size() != bytes) std::abort();
  if (!reply.items.empty() && t.newest_time != reply.items.back().time) std::abort();
  return 0;
}
