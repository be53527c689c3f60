// Object pool and pointer queue: recycling, ignored give-backs, counters that balance, and
// both under concurrent use.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <random>
#include <thread>
#include <vector>

#include "buffers/bucket_stream.h"
#include "buffers/ptr_queue.h"

using namespace zncore;

namespace {
// The owner field doubles as the thread stamp in the concurrent test; the payload lets a test
// check that the far end of an item is cleared too.
struct record {
  std::uint32_t owner;
  std::uint8_t payload[40];
};
}  // namespace

TEST(Pool, RecyclesItemsZeroFilled) {
  object_pool<record> pool;
  record* a = pool.take();
  ASSERT_NE(a, nullptr);
  // Dirties the first field and the very last payload byte, so that clearing only part of the item
  // would be noticed.
  a->owner = 7;
  a->payload[39] = 1;
  pool.give_back(a);
  EXPECT_EQ(pool.idle_count(), 1u);

  record* b = pool.take();
  EXPECT_EQ(b, a);  // from the idle list, not the heap
  EXPECT_EQ(b->owner, 0u);
  EXPECT_EQ(b->payload[39], 0);
  EXPECT_EQ(pool.allocated(), 1u);
  EXPECT_EQ(pool.takes(), 2u);
  EXPECT_EQ(pool.returns(), 1u);
  pool.give_back(b);
}

TEST(Pool, IgnoresGiveBacksOfItemsItDoesNotHold) {
  struct Case {
    const char* name;
    // Brings the pools into the state under test and returns the pointer that the loop below then
    // gives back to its own pool, where that call must have no effect.
    record* (*item)(object_pool<record>& own, object_pool<record>& other, record& local);
  };
  const Case cases[] = {
      {"given back twice",
       [](object_pool<record>& own, object_pool<record>&, record&) {
         // The first give-back happens here, so the one in the loop is the second.
         record* r = own.take();
         own.give_back(r);
         return r;
       }},
      {"taken from the idle list in a batch, given back twice",
       [](object_pool<record>& own, object_pool<record>&, record&) {
         record* parked[2] = {own.take(), own.take()};
         // Parks both items first, so that the batch below is served from the idle list rather
         // than from new storage.
         own.give_back_many(parked, 2);
         record* r[2] = {};
         EXPECT_EQ(own.take_many(r, 2, false), 2u);
         own.give_back(r[0]);
         own.give_back(r[0]);  // the second one must change nothing
         own.give_back(r[1]);
         EXPECT_EQ(own.idle_count(), 2u);
         return r[1];
       }},
      {"from another pool", [](object_pool<record>&, object_pool<record>& other, record&) { return other.take(); }},
      {"never from a pool", [](object_pool<record>&, object_pool<record>&, record& local) { return &local; }},
      {"null", [](object_pool<record>&, object_pool<record>&, record&) -> record* { return nullptr; }},
  };
  for (const Case& c : cases) {
    object_pool<record> own, other;
    record local{};
    record* held = own.take();  // keeps the set non-empty
    record* r = c.item(own, other, local);
    // The snapshot comes after the case has run, because preparing a case may itself take and
    // return items. From here on only the ignored give-back could change a counter.
    const auto takes = own.takes(), returns = own.returns(), allocated = own.allocated();
    const auto idle = own.idle_count(), out = own.handed_out();
    own.give_back(r);
    EXPECT_EQ(own.takes(), takes) << c.name;
    EXPECT_EQ(own.returns(), returns) << c.name;
    EXPECT_EQ(own.allocated(), allocated) << c.name;
    EXPECT_EQ(own.idle_count(), idle) << c.name;
    EXPECT_EQ(own.handed_out(), out) << c.name;
    // the one parked item is handed out once, not twice
    record* x = own.take();
    // Had the pool accepted a duplicate, its idle list would hold the same pointer twice and these
    // two takes would return it to both callers.
    record* y = own.take();
    EXPECT_NE(x, y) << c.name;
    own.give_back(x);
    own.give_back(y);
    own.give_back(held);
  }
}

TEST(Pool, FreesBeyondTheIdleLimit) {
  object_pool<record> pool(2);
  record* items[3] = {pool.take(), pool.take(), pool.take()};
  EXPECT_EQ(pool.allocated(), 3u);
  for (record* r : items) pool.give_back(r);
  // With a limit of 2, the third give-back still counts as a return, but its item is freed:
  // returns reach 3 while allocated drops from 3 to 2.
  EXPECT_EQ(pool.idle_count(), 2u);
  EXPECT_EQ(pool.allocated(), 2u);
  EXPECT_EQ(pool.returns(), 3u);
}

TEST(Pool, CountersBalanceAfterManyCycles) {
  object_pool<bucket> pool;
  // The fixed seed makes a failing sequence repeatable.
  std::mt19937 rng(12345);
  std::vector<bucket*> held;
  std::size_t peak = 0;
  for (int i = 0; i < 20000; ++i) {
    // Takes about two times out of three, so the held set grows while items are still recycled on
    // the way. The empty check comes first because the other branch computes a remainder by the
    // held size.
    if (held.empty() || rng() % 3 != 0) {
      held.push_back(pool.take());
      peak = std::max(peak, held.size());
    } else {
      const std::size_t k = rng() % held.size();
      pool.give_back(held[k]);
      held.erase(held.begin() + static_cast<std::ptrdiff_t>(k));
    }
  }
  EXPECT_EQ(pool.handed_out(), held.size());
  for (bucket* b : held) pool.give_back(b);
  EXPECT_EQ(pool.takes(), pool.returns());
  EXPECT_EQ(pool.handed_out(), 0u);
  // New storage is needed only when no idle item is left, so the number of allocated items must
  // equal the largest number ever held at once.
  EXPECT_EQ(pool.allocated(), peak);
  EXPECT_EQ(pool.idle_count(), peak);
}

// Every thread stamps the items it holds and checks the stamps before giving them back: an
// item handed to two threads at once shows up as a foreign stamp.
TEST(Pool, ConcurrentTakesAndGiveBacksNeverShareAnItem) {
  object_pool<record> pool;
  constexpr int kThreads = 4, kRounds = 3000, kHold = 8;
  std::atomic<int> clashes{0};
  std::vector<std::thread> threads;
  for (int t = 1; t <= kThreads; ++t) {
    threads.emplace_back([&, t] {
      record* mine[kHold];
      for (int round = 0; round < kRounds; ++round) {
        // Batch sizes cycle from 1 to 8, so threads take and return at changing moments.
        const int n = 1 + round % kHold;
        for (int i = 0; i < n; ++i) {
          mine[i] = pool.take();
          // A fresh or recycled item starts with owner 0; any other value means that another
          // thread still has its stamp on it.
          if (mine[i]->owner != 0) ++clashes;
          mine[i]->owner = static_cast<std::uint32_t>(t);
        }
        for (int i = 0; i < n; ++i) {
          if (mine[i]->owner != static_cast<std::uint32_t>(t)) ++clashes;
          // The stamp is removed before the give-back, because from that call on another thread
          // may own the item.
          mine[i]->owner = 0;
          pool.give_back(mine[i]);
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(clashes.load(), 0);
  EXPECT_EQ(pool.takes(), pool.returns());
  EXPECT_EQ(pool.handed_out(), 0u);
  EXPECT_EQ(pool.allocated(), pool.idle_count());
  // At most 4 threads hold 8 items each, so more than 32 allocations would mean that idle items
  // were passed over.
  EXPECT_LE(pool.allocated(), static_cast<std::uint64_t>(kThreads * kHold));
}

TEST(Queue, PopsInOrderAndNullWhenEmpty) {
  ptr_queue<int> q;
  EXPECT_EQ(q.pop(), nullptr);
  int v[3] = {};
  // The values are all zero on purpose: the queue is judged by the addresses it returns, not by
  // what they point to.
  for (int& x : v) EXPECT_TRUE(q.push(&x));
  EXPECT_EQ(q.count(), 3u);
  for (int& x : v) EXPECT_EQ(q.pop(), &x);
  EXPECT_EQ(q.pop(), nullptr);
  EXPECT_EQ(q.count(), 0u);
}

TEST(Queue, EveryPointerArrivesOnceAcrossThreads) {
  ptr_queue<int> q;
  constexpr int kProducers = 2, kConsumers = 2, kEach = 5000;
  std::vector<int> items(kProducers * kEach);
  // One counter per item, starting at zero and atomic because both consumers update them.
  std::vector<std::atomic<int>> seen(items.size());
  std::atomic<int> received{0};
  // A lost pointer would keep the consumers waiting for the full count forever; the deadline ends
  // the loop and lets the assertion after the joins fail instead.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p)
    threads.emplace_back([&, p] {
      // Each producer pushes its own range, the second one items 5000 to 9999, so no address is
      // pushed twice.
      for (int i = 0; i < kEach; ++i) q.push(&items[p * kEach + i]);
    });
  for (int c = 0; c < kConsumers; ++c)
    threads.emplace_back([&] {
      while (received.load() < static_cast<int>(items.size()) && std::chrono::steady_clock::now() < deadline) {
        if (int* x = q.pop()) {
          // All pointers lead into one array, so the distance from its start is the item's index.
          ++seen[x - items.data()];
          ++received;
        } else {
          std::this_thread::yield();
        }
      }
    });
  for (auto& th : threads) th.join();
  ASSERT_EQ(received.load(), static_cast<int>(items.size()));
  // The total alone could hide one lost pointer behind one delivered twice.
  for (auto& s : seen) EXPECT_EQ(s.load(), 1);
  EXPECT_EQ(q.count(), 0u);
}

// The pool's record of its items against a plain set, through growth and erasures that
// shift the entries after them back (addresses from one array collide in the table often).
TEST(PoolItemTable, MatchesASetThroughGrowthAndErasure) {
  std::vector<record> storage(5000);
  item_table<record> table;
  std::vector<bool> in(storage.size(), false);
  std::mt19937 rng(7);
  for (int step = 0; step < 40000; ++step) {
    const std::size_t k = rng() % storage.size();
    // The result points to the table's entry, not to the record. It is looked up afresh in each
    // step because an insertion or erasure may move entries.
    auto* e = table.find(&storage[k]);
    ASSERT_EQ(e != nullptr, static_cast<bool>(in[k])) << "step " << step;
    if (e) {
      EXPECT_EQ(*e, &storage[k]);
      // Absent items are always inserted and present ones erased half the time, so the table
      // levels off at about two thirds of the 5000 addresses while erasures go on.
      if (rng() % 2) {
        table.erase(e);
        in[k] = false;
      }
    } else {
      table.insert(&storage[k]);
      in[k] = true;
    }
  }
  std::size_t held = 0;
  for (std::size_t k = 0; k < storage.size(); ++k) {
    // A full sweep finds entries that a faulty shift made unreachable but that the random steps
    // did not visit again.
    EXPECT_EQ(table.find(&storage[k]) != nullptr, static_cast<bool>(in[k])) << k;
    held += in[k];
  }
  EXPECT_EQ(table.size(), held);
  record outside{};
  EXPECT_EQ(table.find(&outside), nullptr);
  EXPECT_EQ(table.find(nullptr), nullptr);
}
