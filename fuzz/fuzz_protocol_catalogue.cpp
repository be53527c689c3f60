// Catalogue sections on any bytes: the first byte picks the reply kind and the bucket fill.
// Sections decode or fail without passing the chain; what decodes encodes and decodes again
// to the same catalogue.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "protocol/catalogue.h"
#include "fuzz_chain.h"

using namespace zncore;
using namespace zncore::protocol;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const catalogue_kind kind = (data[0] & 1) ? catalogue_kind::logon_reply : catalogue_kind::refresh_reply;
  const std::size_t per_bucket = 1 + (data[0] >> 1) % 64;
  bucket_pool pool;
  bucket* head = fuzzing::chain_of(pool, data + 1, size - 1, per_bucket);
  catalogue c;
  bool ok;
  {
    bucket_stream in(pool, head, stream_mode::read);
    ok = decode_catalogue(in, c, kind);
    if (ok && !in.at_end()) std::abort();
  }
  release_chain(pool, head);
  if (ok) {
    bucket_stream out(pool, nullptr, stream_mode::write);
    field_writer w(out);
    write_catalogue(w, c, kind);
    bucket* again = out.head();
    catalogue back;
    {
      bucket_stream in(pool, again, stream_mode::read);
      in.read32();  // the reserved length
      if (!decode_catalogue(in, back, kind) || !(back == c) || back.skipped_tags != 0) std::abort();
    }
    release_chain(pool, again);
  }
  if (pool.handed_out() != 0) std::abort();
  return 0;
}
