#include "net/net_pools.h"

namespace znclient::net {

// Function statics: created on first use by whichever thread comes first, destroyed after
// main returns, when the network threads have been joined.
zncore::bucket_pool& buckets() {
  static zncore::bucket_pool pool;
  return pool;
}

io_pool& io_contexts() {
  static io_pool pool;
  return pool;
}

}  // namespace znclient::net
