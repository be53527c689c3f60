// A thread's bucket cache in front of the pool: buckets come out unlinked and empty, the
// stock never passes its bound whatever comes back, the pool is asked in batches, and
// everything goes back to the pool when the cache is flushed or destroyed. The pool's
// double-give-back guard still holds for buckets that went through the cache.
#include <gtest/gtest.h>

#include <set>
#include <vector>

#include "buffers/bucket_cache.h"

using namespace zncore;

TEST(BucketCache, HandsOutEmptyUnlinkedBucketsAndAsksThePoolInBatches) {
  bucket_pool pool;
  bucket_cache cache(pool, 256);
  bucket* a = cache.take();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(pool.takes(), bucket_cache::kRefill);  // one batch, not one bucket
  a->used = 900;
  a->next = a;
  a->prev = a;
  cache.give_back(a);
  bucket* b = cache.take();
  EXPECT_EQ(b, a);  // the bucket given back last comes out first
  EXPECT_EQ(b->used, 0u);
  EXPECT_EQ(b->prev, nullptr);
  EXPECT_EQ(b->next, nullptr);
  EXPECT_EQ(pool.takes(), bucket_cache::kRefill);
  cache.give_back(b);
}

TEST(BucketCache, TakeManyGivesDistinctBucketsUpToTheCount) {
  struct many_case {
    std::size_t limit, n;
  };
  const many_case cases[] = {{128, 1}, {128, 64}, {1024, 256}, {1024, 300}, {256, 200}};
  for (const many_case& c : cases) {
    SCOPED_TRACE(testing::Message() << "limit " << c.limit << ", n " << c.n);
    bucket_pool pool;
    {
      bucket_cache cache(pool, c.limit);
      std::vector<bucket*> got(c.n);
      ASSERT_EQ(cache.take_many(got.data(), c.n), c.n);
      EXPECT_EQ(std::set<bucket*>(got.begin(), got.end()).size(), c.n);
      for (bucket* b : got) {
        EXPECT_EQ(b->used, 0u);
        EXPECT_EQ(b->next, nullptr);
      }
      EXPECT_EQ(pool.handed_out(), c.n + cache.size());
      cache.give_back_many(got.data(), got.size());
      EXPECT_LE(cache.size(), cache.limit() + bucket_cache::kRefill);
    }
    EXPECT_EQ(pool.handed_out(), 0u);
    EXPECT_EQ(pool.takes(), pool.returns());
  }
}

// Buckets the cache never took (chains built elsewhere, given back on the receive thread)
// keep it within its bound: the surplus goes back to the pool.
TEST(BucketCache, StaysWithinItsBoundAndFlushesEverything) {
  bucket_pool pool;
  std::vector<bucket*> outside;
  for (int i = 0; i < 5000; ++i) outside.push_back(pool.take());
  bucket_cache cache(pool, 300);
  std::size_t most = 0;
  for (bucket* b : outside) {
    cache.give_back(b);
    most = std::max(most, cache.size());
  }
  EXPECT_LE(most, cache.limit() + bucket_cache::kRefill);
  EXPECT_EQ(pool.handed_out(), cache.size());
  cache.flush();
  EXPECT_EQ(cache.size(), 0u);
  EXPECT_EQ(pool.handed_out(), 0u);
  // a bucket given back to the pool twice (once through the cache) counts once
  bucket* b = cache.take();
  pool.give_back(b);
  cache.give_back(b);
  cache.flush();
  EXPECT_EQ(pool.handed_out(), 0u);
  EXPECT_EQ(pool.takes(), pool.returns());
}

TEST(BucketCache, DestroyedCacheGivesItsStockBack) {
  bucket_pool pool;
  {
    bucket_cache cache(pool);
    std::vector<bucket*> got(700);
    ASSERT_EQ(cache.take_many(got.data(), got.size()), got.size());
    for (bucket* b : got) cache.give_back(b);
    EXPECT_GT(pool.handed_out(), 0u);
  }
  EXPECT_EQ(pool.handed_out(), 0u);
  EXPECT_EQ(pool.takes(), pool.returns());
}
