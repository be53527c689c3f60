// Bucket stream reader on any chain: the first byte picks the bucket fill (so reads cross
// boundaries at many offsets), the next bytes are a script of reads, the rest is the chain's
// data. No read may pass the chain, and a string never holds more than the chain does.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "buffers/bucket_stream.h"

using namespace zncore;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t per_bucket = 1 + data[0] % kBucketDataSize;
  const std::size_t script_len = data[1] % 32;
  if (size < 2 + script_len) return 0;
  const std::uint8_t* script = data + 2;
  const std::uint8_t* body = script + script_len;
  const std::size_t body_len = size - 2 - script_len;

  bucket_pool pool;
  bucket* head = pool.take();
  bucket* cur = head;
  for (std::size_t off = 0;;) {
    const std::size_t k = std::min(per_bucket, body_len - off);
    if (k) std::memcpy(cur->data, body + off, k);
    cur->used = static_cast<std::uint32_t>(k);
    off += k;
    if (off >= body_len) break;
    bucket* b = pool.take();
    b->prev = cur;
    cur->next = b;
    cur = b;
  }

  bucket_stream in(pool, head, stream_mode::read);
  std::size_t consumed = 0;
  for (std::size_t i = 0; i < script_len * 4 && !in.at_end(); ++i) {
    switch (script[i % script_len] % 5) {
      case 0: in.read8(); consumed += 1; break;
      case 1: in.read16(); consumed += 2; break;
      case 2: in.read32(); consumed += 4; break;
      case 3: {
        const std::string s = in.read_string();
        if (s.size() > body_len) std::abort();
        consumed += 4 + s.size();
        break;
      }
      case 4: {
        std::uint8_t buf[700];
        consumed += in.read_bytes(buf, sizeof buf);
        break;
      }
    }
    if (!in.overrun() && consumed > body_len) std::abort();
  }
  if (in.overrun() && !in.at_end()) std::abort();
  release_chain(pool, head);
  if (pool.handed_out() != 0) std::abort();
  return 0;
}
