// The in-process message store behind the three Kafka node types: named
// topics of one partition each (offsets count from 0 in append order) and,
// per (topic, group), the offset of the next message that group receives.
// Nothing leaves the process; messages, topics and offsets are never removed.
//
// Thread safety: every operation may run from any number of threads at once
// and completes inside the call. Topics live in a common::async::ShardedMap
// (writer-preferring shard locks, so consumers polling a topic in a loop
// cannot keep its producers out; names hashed under keys drawn when the
// store is made); the committed
// offsets sit behind one mutex. Lock order: topic shard, then offsets.
// A consume holds its topic's shard read lock and the offsets lock for the
// whole read-and-commit, so one group never receives a message twice.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/async/sharded_map.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::kafka {

struct KafkaMessage {
  core::SharedText topic;
  std::optional<core::SharedText> key;
  core::SharedBytes value;
  core::ValueMap headers;
  std::int64_t partition = 0;
  std::uint64_t offset = 0;
  std::int64_t timestamp = 0;  // milliseconds since the Unix epoch, rounded down
};

struct ProduceResult {
  std::string topic;
  std::int64_t partition = 0;
  std::uint64_t offset = 0;
};

class InMemoryKafkaStore {
 public:
  InMemoryKafkaStore();
  InMemoryKafkaStore(const InMemoryKafkaStore&) = delete;
  InMemoryKafkaStore& operator=(const InMemoryKafkaStore&) = delete;

  // Appends to the topic (made on first use); the offset is the topic's
  // length before the append, so concurrent producers get consecutive ones.
  ProduceResult produce(std::string_view topic, std::optional<std::string_view> key, std::string_view value,
                        core::ValueMap headers);
  // The group's next messages, at most `max`, and commits past them. An
  // unknown topic gives none and records no position; `max` 0 records the
  // position unchanged.
  std::vector<KafkaMessage> consume(std::string_view topic, std::string_view group, std::uint64_t max);
  // As consume with no maximum.
  std::vector<KafkaMessage> consume_all(std::string_view topic, std::string_view group);
  // Makes the topic with no messages unless it exists.
  void create_topic(std::string_view topic);
  // Every topic name, in no particular order; each shard is read under its
  // lock in turn, so the list is no snapshot of the whole map.
  std::vector<std::string> list_topics() const;

 private:
  struct Topic {
    core::SharedText name;
    std::deque<KafkaMessage> messages;  // appends never move earlier messages
  };
  struct OffsetKey {
    std::string topic;
    std::string group;
    friend bool operator==(const OffsetKey&, const OffsetKey&) = default;
  };
  struct OffsetKeyView {
    std::string_view topic;
    std::string_view group;
  };
  struct OffsetHash {
    using is_transparent = void;
    std::size_t operator()(const OffsetKey& k) const noexcept { return (*this)(OffsetKeyView{k.topic, k.group}); }
    std::size_t operator()(const OffsetKeyView& k) const noexcept {
      const std::size_t a = std::hash<std::string_view>{}(k.topic);
      return a ^ (std::hash<std::string_view>{}(k.group) + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
    }
  };
  struct OffsetEq {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const noexcept {
      return std::string_view(a.topic) == std::string_view(b.topic) &&
             std::string_view(a.group) == std::string_view(b.group);
    }
  };

  std::vector<KafkaMessage> take(std::string_view topic, std::string_view group, std::uint64_t max);

  common::async::ShardedMap<Topic> topics_;
  std::mutex offsets_lock_;
  std::unordered_map<OffsetKey, std::uint64_t, OffsetHash, OffsetEq> offsets_;
};

// The name the store's callers know it by.
using InMemoryKafkaBackend = InMemoryKafkaStore;

}  // namespace quorvel::nodes::kafka
