// The Kafka-style message store: offsets, per-group positions, counts that
// cannot wrap, and concurrent producers and consumers of one group.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <limits>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nodes/datastore/kafka/kafka_store.hpp"

namespace {

using quorvel::core::Value;
using quorvel::core::ValueMap;
using quorvel::nodes::kafka::InMemoryKafkaStore;
using quorvel::nodes::kafka::KafkaMessage;

// Checks the in-memory message store through what produce, consume and consume_all return. Each
// test starts with a new store, so offsets begin at 0, and a read moves the position of its own
// group, which makes the order of calls within a test part of its meaning. The helper here reduces
// messages to their payload texts for comparison, and the last test shares one store between
// sixteen threads.
std::vector<std::string> values(const std::vector<KafkaMessage>& ms) {
  std::vector<std::string> out;
  for (const auto& m : ms) out.push_back(m.value.str());
  return out;
}

TEST(KafkaStore, OffsetsAndGroupPositions) {
  InMemoryKafkaStore s;
  for (std::uint64_t i = 0; i < 3; ++i) {
    const auto r = s.produce("t", std::nullopt, std::string(1, static_cast<char>('a' + i)), {});
    EXPECT_EQ(r.offset, i);
    EXPECT_EQ(r.partition, 0);
    EXPECT_EQ(r.topic, "t");
  }
  EXPECT_EQ(values(s.consume("t", "g", 2)), (std::vector<std::string>{"a", "b"}));
  // A maximum of 0 returns nothing and must leave the group where it was, at offset 2; the next
  // line shows that by still getting c.
  EXPECT_EQ(values(s.consume("t", "g", 0)), std::vector<std::string>{});
  EXPECT_EQ(values(s.consume("t", "g", 2)), std::vector<std::string>{"c"});
  EXPECT_EQ(values(s.consume("t", "g", 2)), std::vector<std::string>{});
  EXPECT_EQ(values(s.consume("t", "other", 2)), (std::vector<std::string>{"a", "b"}));
  // A huge maximum after a start past 0 takes what is left without wrapping.
  EXPECT_EQ(values(s.consume("t", "other", std::numeric_limits<std::uint64_t>::max())),
            std::vector<std::string>{"c"});
  // Both groups have read up to offset 3 by now, so d is the one message left for each. For group
  // other, 3 plus the largest 64-bit value would wrap to 2, below the start.
  s.produce("t", std::nullopt, "d", {});
  EXPECT_EQ(values(s.consume("t", "other", std::numeric_limits<std::uint64_t>::max())),
            std::vector<std::string>{"d"});
  EXPECT_EQ(values(s.consume_all("t", "g")), std::vector<std::string>{"d"});
}

TEST(KafkaStore, AnUnknownTopicLeavesNoPosition) {
  InMemoryKafkaStore s;
  EXPECT_TRUE(s.consume("t", "g", 10).empty());
  EXPECT_TRUE(s.consume_all("t", "g").empty());
  s.produce("t", std::string_view("k"), "x", ValueMap{{"h", Value(1)}});
  // Had the reads of the missing topic stored a position past 0, the message at offset 0 would be
  // skipped here.
  const auto got = s.consume("t", "g", 10);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].key->view(), "k");
  EXPECT_EQ(got[0].topic.view(), "t");
  EXPECT_EQ(*got[0].headers.get("h")->as_integer(), 1);
  EXPECT_GT(got[0].timestamp, 1'600'000'000'000);
}

TEST(KafkaStore, TopicsAreCreatedOnceAndListed) {
  InMemoryKafkaStore s;
  s.create_topic("a");
  s.produce("b", std::nullopt, "x", {});
  s.create_topic("b");  // an existing topic keeps its messages
  auto names = s.list_topics();
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(s.consume_all("b", "g").size(), 1u);
  EXPECT_EQ(s.produce("a", std::nullopt, "y", {}).offset, 0u);
}

// Producers and consumers of one group at once: offsets are consecutive per
// topic and every message reaches the group exactly once.
TEST(KafkaStore, ConcurrentProducersAndOneGroup) {
  InMemoryKafkaStore s;
  constexpr int kProducers = 8, kPerProducer = 2000;
  std::atomic<int> producers_left{kProducers};
  // One inner vector per thread, sized before the threads start, so no two threads push into the
  // same vector and no lock is needed.
  std::vector<std::vector<std::uint64_t>> produced(kProducers), consumed(8);
  std::vector<std::thread> threads;
  for (int p = 0; p < kProducers; ++p)
    threads.emplace_back([&, p] {
      for (int i = 0; i < kPerProducer; ++i)
        produced[p].push_back(s.produce("t", std::nullopt, std::to_string(p) + ":" + std::to_string(i), {}).offset);
      producers_left.fetch_sub(1);
    });
  for (int c = 0; c < 8; ++c)
    threads.emplace_back([&, c] {
      for (;;) {
        // The counter is read before consuming. Read afterwards, it could report the end although
        // a message arrived after the empty read, and the loop would leave that message behind.
        const bool done = producers_left.load() == 0;
        const auto got = s.consume("t", "g", 13);
        for (const auto& m : got) consumed[c].push_back(m.offset);
        if (done && got.empty()) break;
      }
    });
  for (auto& t : threads) t.join();
  std::vector<std::uint64_t> all_produced, all_consumed;
  for (const auto& v : produced) all_produced.insert(all_produced.end(), v.begin(), v.end());
  for (const auto& v : consumed) all_consumed.insert(all_consumed.end(), v.begin(), v.end());
  std::sort(all_produced.begin(), all_produced.end());
  std::sort(all_consumed.begin(), all_consumed.end());
  ASSERT_EQ(all_produced.size(), std::size_t{kProducers * kPerProducer});
  // After sorting, element i must be offset i, so 0 to 15999 each occur once with no gap; equality
  // with the consumed list then rules out lost and repeated deliveries.
  for (std::size_t i = 0; i < all_produced.size(); ++i) ASSERT_EQ(all_produced[i], i);
  EXPECT_EQ(all_consumed, all_produced);
}

}  // namespace
