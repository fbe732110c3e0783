#include "common/async/sharded_map.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

namespace qa = quorvel::common::async;

namespace {

TEST(ShardedMap, InsertReadUpdateEraseBehaveAsOneMap) {
  qa::ShardedMap<std::string> map(8);
  EXPECT_FALSE(map.insert("a", "1").has_value());
  const auto replaced = map.insert("a", "2");
  ASSERT_TRUE(replaced.has_value());
  EXPECT_EQ(*replaced, "1");
  EXPECT_EQ(map.find("a"), std::optional<std::string>("2"));
  EXPECT_FALSE(map.find("b").has_value());
  EXPECT_TRUE(map.read("b", [](const std::string* v) { return v == nullptr; }));
  EXPECT_FALSE(map.update("b", [](std::string* v) { return v != nullptr; }));
  map.update("a", [](std::string* v) { *v += "x"; });
  EXPECT_EQ(map.find("a"), std::optional<std::string>("2x"));
  map.write("c", [](auto& table) { table.emplace("c", "3"); });
  EXPECT_TRUE(map.contains("c"));
  EXPECT_EQ(map.size(), 2u);
  EXPECT_TRUE(map.erase("a"));
  EXPECT_FALSE(map.erase("a"));
  EXPECT_EQ(map.size(), 1u);
}

TEST(ShardedMap, ShardCountIsAPowerOfTwo) {
  for (const auto [asked, got] : std::vector<std::pair<std::size_t, std::size_t>>{{0, 1}, {1, 1}, {5, 8}, {64, 64}}) {
    EXPECT_EQ(qa::ShardedMap<int>(asked).shard_count(), got) << asked;
  }
  EXPECT_GE(qa::ShardedMap<int>().shard_count(), 4u);
}

TEST(ShardedMap, WalksSeeEveryEntryOnce) {
  qa::ShardedMap<int> map(16);
  for (int i = 0; i < 500; ++i) map.insert("k" + std::to_string(i), i);
  std::set<std::string> keys;
  long sum = 0;
  map.for_each([&](const std::string& k, const int& v) {
    EXPECT_TRUE(keys.insert(k).second) << k;
    sum += v;
  });
  EXPECT_EQ(keys.size(), 500u);
  EXPECT_EQ(sum, 499L * 500 / 2);
}

// A sweep over every shard under its write lock removes exactly what
// matches, wherever it lives, and leaves the rest readable.
TEST(ShardedMap, WriteEachShardSweepsEveryShard) {
  qa::ShardedMap<int> map(16);
  for (int i = 0; i < 500; ++i) map.insert("k" + std::to_string(i), i);
  std::size_t visited = 0, removed = 0;
  map.write_each_shard([&](auto& table) {
    ++visited;
    removed += std::erase_if(table, [](const auto& kv) { return kv.second % 3 == 0; });
  });
  EXPECT_EQ(visited, map.shard_count());
  EXPECT_EQ(removed, 167u);
  EXPECT_EQ(map.size(), 333u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(map.contains("k" + std::to_string(i)), i % 3 != 0) << i;
  map.write_each_shard([](auto& table) { table.clear(); });
  EXPECT_EQ(map.size(), 0u);
}

// The shard of a key comes from a hash keyed per map: the same keys spread
// differently in two maps, so no fixed set of keys lands in one shard of
// every map. An unkeyed hash places them alike in both.
TEST(ShardedMap, ShardChoiceIsKeyedPerMap) {
  qa::ShardedMap<int> a(64), b(64);
  int differ = 0;
  std::set<std::size_t> used;
  for (int i = 0; i < 256; ++i) {
    const std::string key = "key-" + std::to_string(i);
    differ += a.shard_index(key) != b.shard_index(key) ? 1 : 0;
    used.insert(a.shard_index(key));
    ASSERT_LT(a.shard_index(key), a.shard_count());
  }
  EXPECT_GT(differ, 128);
  EXPECT_GT(used.size(), 32u);
}

// Both shard locks: the default one and the per-thread reader count one
// for hot read-mostly tables.
template <class Lock>
class ShardedMapLock : public ::testing::Test {};
using ShardLocks = ::testing::Types<qa::WriterFirstRwLock, qa::ReadMostlyRwLock>;
TYPED_TEST_SUITE(ShardedMapLock, ShardLocks);

// A writer waiting on a read-locked shard holds back new readers; the
// default reader-preferring lock lets them in, so steady readers would
// starve the writer.
TYPED_TEST(ShardedMapLock, WaitingWriterHoldsBackNewReaders) {
  TypeParam lock;
  lock.lock_shared();
  std::atomic<bool> written{false};
  std::thread writer([&] {
    lock.lock();
    written = true;
    lock.unlock();
  });
  // Once the writer is queued a new reader is refused; bounded, since a
  // lock that never refuses is the fault.
  bool refused = false;
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!refused && std::chrono::steady_clock::now() < give_up) {
    if (lock.try_lock_shared()) {
      lock.unlock_shared();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      refused = true;
    }
  }
  EXPECT_TRUE(refused);
  EXPECT_FALSE(written.load());
  lock.unlock_shared();
  writer.join();
  EXPECT_TRUE(written.load());
}

// Readers share the lock with readers on other threads, never with a writer.
TYPED_TEST(ShardedMapLock, ReadersShareAndWritersExclude) {
  TypeParam lock;
  lock.lock_shared();
  std::thread other([&] {
    EXPECT_TRUE(lock.try_lock_shared());
    lock.unlock_shared();
    EXPECT_FALSE(lock.try_lock());
  });
  other.join();
  lock.unlock_shared();
  ASSERT_TRUE(lock.try_lock());
  std::thread blocked([&] {
    EXPECT_FALSE(lock.try_lock_shared());
    EXPECT_FALSE(lock.try_lock());
  });
  blocked.join();
  lock.unlock();
}

// Writers keep two fields equal, stepping them one at a time; a reader or
// writer let in beside a writer sees them differ.
TYPED_TEST(ShardedMapLock, NoReaderSeesAWriteHalfDone) {
  TypeParam lock;
  std::int64_t a = 0, b = 0;
  std::atomic<int> torn{0};
  constexpr int kThreads = 8;
  constexpr int kEach = 4000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if ((i + t) % 4 == 0) {
          std::unique_lock w(lock);
          if (a != b) ++torn;
          ++a;
          std::atomic_signal_fence(std::memory_order_seq_cst);
          ++b;
        } else {
          std::shared_lock r(lock);
          if (a != b) ++torn;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(a, kThreads * kEach / 4);
  EXPECT_EQ(b, a);
}

TYPED_TEST(ShardedMapLock, ConcurrentUpdatesOfOneKeyAreNotLost) {
  qa::ShardedMap<std::int64_t, TypeParam> map;
  map.insert("n", 0);
  constexpr int kThreads = 8;
  constexpr int kEach = 5000;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        if ((i + t) % 2 == 0) {
          map.update("n", [](std::int64_t* v) { ++*v; });
        } else {
          map.write("n", [](auto& table) { ++table.at("n"); });
        }
        (void)map.find("n");
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(map.find("n"), std::optional<std::int64_t>(kThreads * kEach));
}

}  // namespace
