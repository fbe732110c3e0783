// The in-process data stores under concurrency and on a manual clock: cache
// expiry racing sets and invalidations, vector writers racing queries, and
// the graph's id index after swap-removal.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "common/async/clock.hpp"
#include "nodes/datastore/cache/cache_nodes.hpp"
#include "nodes/datastore/cache/cache_store.hpp"
#include "nodes/datastore/graph/graph_store.hpp"
#include "nodes/datastore/vector/vector_store.hpp"

namespace {

using quorvel::common::async::ManualClock;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::nodes::datastore;
using namespace std::chrono_literals;

TEST(CacheStore, ExpiryIsStrictOnTheMonotonicClockAndUnrepresentableTtlsNeverExpire) {
  ManualClock clock;
  CacheStore store(clock);
  store.set("short", Value(1), 1);
  store.set("never", Value(2), std::numeric_limits<std::uint64_t>::max());
  store.set("plain", Value(3), std::nullopt);
  clock.advance(999ms);
  EXPECT_TRUE(store.get("short").hit);
  clock.advance(1ms);  // now == expiry: expired
  EXPECT_FALSE(store.get("short").hit);
  EXPECT_FALSE(store.remove("short"));  // the miss removed it
  clock.advance(std::chrono::hours(24 * 365 * 200));
  EXPECT_TRUE(store.get("never").hit);
  EXPECT_TRUE(store.get("plain").hit);
}

TEST(CacheStore, PrefixWalkSeesExpiredKeysAndOnlyThePrefix) {
  ManualClock clock;
  CacheStore store(clock);
  for (const char* k : {"user:1", "user:2", "admin:user:1", "users"}) store.set(k, Value(0), 0);
  auto keys = store.keys_with_prefix("user:");
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(keys, (std::vector<std::string>{"user:1", "user:2"}));
  EXPECT_EQ(store.keys_with_prefix("").size(), 4u);
}

// 16 threads on few keys. Each thread owns one "fresh" key: it sets it with
// a short or zero TTL, then with a value that never expires, then must read
// that value back, while every other thread reads the key (finding the
// expired entry and removing it) and a clock thread moves time on. A removal
// of the expired entry that lands after the fresh set would lose the fresh
// value. Meanwhile the threads set unique counting keys and invalidate each
// other's: removals plus what remains must equal what was set.
TEST(CacheStore, ExpiryNeverRemovesAFreshValueAndCountsAddUp) {
  ManualClock clock;
  CacheStore store(clock);
  constexpr int kThreads = 16;
  constexpr int kRounds = 3000;
  std::atomic<bool> stop{false};
  std::atomic<int> lost{0};
  std::atomic<std::int64_t> removed{0};
  std::thread ticker([&] {
    for (int i = 0; i < 200000 && !stop.load(); ++i) {
      clock.advance(1s);
      std::this_thread::yield();
    }
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      const std::string own = "fresh:" + std::to_string(t);
      for (int i = 0; i < kRounds; ++i) {
        ValueMap set;
        set.insert("key", Value(std::string_view(own)));
        set.insert("value", Value(-1));
        set.insert("ttl_secs", Value(static_cast<std::int64_t>(rng() % 2)));
        ASSERT_TRUE(cache_set(store, set, std::nullopt));
        set.insert("value", Value(static_cast<std::int64_t>(i)));
        set.erase("ttl_secs");
        ASSERT_TRUE(cache_set(store, set, std::nullopt));
        ValueMap get;
        get.insert("key", Value(std::string_view(own)));
        auto got = cache_get(store, get);
        ASSERT_TRUE(got);
        if (*got->get("hit") != Value(true) || *got->get("value") != Value(static_cast<std::int64_t>(i))) ++lost;

        // Read other threads' keys: finds their expired entries.
        for (int r = 0; r < 2; ++r) {
          ValueMap other;
          other.insert("key", Value("fresh:" + std::to_string(rng() % kThreads)));
          ASSERT_TRUE(cache_get(store, other));
        }
        ValueMap counted;
        counted.insert("key", Value("cnt:" + std::to_string(t) + ":" + std::to_string(i)));
        counted.insert("value", Value(1));
        ASSERT_TRUE(cache_set(store, counted, std::nullopt));
        ValueMap inv;
        inv.insert("key", Value("cnt:" + std::to_string(rng() % kThreads) + ":" + std::to_string(rng() % (i + 1))));
        auto r = cache_invalidate(store, inv);
        ASSERT_TRUE(r);
        removed += *r->get("removed_count")->as_integer();
      }
    });
  }
  for (auto& th : threads) th.join();
  stop = true;
  ticker.join();
  EXPECT_EQ(lost.load(), 0);
  const auto remaining = static_cast<std::int64_t>(store.keys_with_prefix("cnt:").size());
  EXPECT_EQ(removed.load() + remaining, std::int64_t{kThreads} * kRounds);
}

// 8 writers upsert (and re-upsert) records whose embedding is all one
// number x and whose metadata holds x; 8 readers rank the collection. A
// half-written record would score other than 8x against the all-ones query.
TEST(InMemoryVectorStore, QueriesNeverSeeHalfWrittenRecordsAndEveryIdLands) {
  InMemoryVectorStore store;
  constexpr int kWriters = 8;
  constexpr int kReaders = 8;
  constexpr int kPerWriter = 150;
  std::atomic<int> writers_done{0};
  std::atomic<int> torn{0};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kPerWriter; ++i) {
        std::vector<VectorRecord> batch;
        for (int rep = 0; rep < 2; ++rep) {
          const auto x = static_cast<float>((w * kPerWriter + i) % 97 + rep);
          VectorRecord r;
          r.id = "w" + std::to_string(w) + "-" + std::to_string(i);
          r.embedding.assign(8, x);
          r.metadata.insert("x", Value(static_cast<double>(x)));
          batch.push_back(std::move(r));
        }
        store.upsert("c", std::move(batch));
      }
      ++writers_done;
    });
  }
  const std::vector<float> ones(8, 1.0f);
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      while (writers_done.load() < kWriters) {
        for (const VectorMatch& m : store.query("c", ones, std::numeric_limits<std::uint64_t>::max(),
                                                VectorMetric::DotProduct, std::nullopt)) {
          if (static_cast<double>(m.score) != 8.0 * *m.metadata.get("x")->as_float()) ++torn;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(torn.load(), 0);
  auto all = store.query("c", ones, std::numeric_limits<std::uint64_t>::max(), VectorMetric::DotProduct, std::nullopt);
  std::set<std::string> ids;
  for (const auto& m : all) ids.insert(m.id);
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kWriters * kPerWriter));
  EXPECT_EQ(ids.size(), all.size());
}

TEST(InMemoryVectorStore, GroupedScoringMatchesOneByOneInStoredOrder) {
  // Records of the query's length are scored four at a time; mixing in other
  // lengths and filtered-out records must keep every score and the order.
  InMemoryVectorStore store;
  std::vector<VectorRecord> records;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> dist(-1, 1);
  for (int i = 0; i < 37; ++i) {
    VectorRecord r;
    r.id = std::to_string(i);
    r.embedding.resize(i % 5 == 0 ? 3 : 16);
    for (float& x : r.embedding) x = dist(rng);
    r.metadata.insert("keep", Value(i % 7 != 3));
    records.push_back(r);
  }
  std::vector<float> q(16);
  for (float& x : q) x = dist(rng);
  store.upsert("c", records);
  ValueMap keep;
  keep.insert("keep", Value(true));
  for (VectorMetric m : {VectorMetric::Cosine, VectorMetric::Euclidean, VectorMetric::DotProduct}) {
    auto got = store.query("c", q, 1000, m, keep);
    std::vector<std::pair<float, std::string>> want;
    for (const auto& r : records) {
      if (*r.metadata.get("keep") == Value(true)) want.emplace_back(vector_score(r.embedding, q, m), r.id);
    }
    std::stable_sort(want.begin(), want.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].id, want[i].second);
      EXPECT_EQ(got[i].score, want[i].first);
    }
    // The bounded selection of a small top_k agrees with the full ranking.
    auto top = store.query("c", q, 5, m, keep);
    for (std::size_t i = 0; i < top.size(); ++i) EXPECT_EQ(top[i].id, want[i].second);
  }
}

TEST(InMemoryGraphStore, SwapRemovalKeepsTheIndexAndRelationships) {
  InMemoryGraphStore g;
  std::vector<std::string> ids;
  for (int i = 0; i < 5; ++i) ids.push_back(g.create_node({"N"}, {}).value().as_string()->str());
  ASSERT_TRUE(g.create_relationship(ids[4], ids[1], "R", {}));
  ASSERT_TRUE(g.create_relationship(ids[3], ids[4], "R", {}));
  ASSERT_TRUE(g.create_relationship(ids[0], ids[2], "R", {}));
  ASSERT_TRUE(g.delete_node(ids[0]));  // node_5 moves to position 0
  EXPECT_EQ(g.relationship_count(), 2u);
  ASSERT_TRUE(g.delete_node(ids[4]));  // the moved node: both its relationships go
  EXPECT_EQ(g.relationship_count(), 0u);
  ASSERT_TRUE(g.delete_node(ids[1]));
  ASSERT_TRUE(g.delete_node(ids[3]));
  ASSERT_TRUE(g.delete_node(ids[2]));
  EXPECT_EQ(g.match_nodes("N", {}).value().as_array()->size(), 0u);
  EXPECT_EQ(g.create_node({}, {}).value(), Value("node_6"));
}

}  // namespace
