/*
 * Keeps topics as queues that only grow and hands each consumer group the messages past its
 * committed offset. produce fills in a message before taking any lock, then numbers and appends it
 * under the topic's shard write lock. consume and consume_all both go through take, which copies
 * messages out under the shard read lock and moves the group's offset before letting go. Since
 * nothing erases messages, a committed offset stays valid as an index into the topic's deque.
 */
#include "nodes/datastore/kafka/kafka_store.hpp"

#include <algorithm>
#include <chrono>
#include <limits>

namespace quorvel::nodes::kafka {

namespace {

std::int64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  // floor rounds towards the past even before the epoch: -1.5 ms becomes -2, where duration_cast
  // would give -1.
  return std::chrono::floor<std::chrono::milliseconds>(since).count();
}

}  // namespace

InMemoryKafkaStore::InMemoryKafkaStore() = default;

ProduceResult InMemoryKafkaStore::produce(std::string_view topic, std::optional<std::string_view> key,
                                          std::string_view value, core::ValueMap headers) {
  KafkaMessage message;
  if (key) message.key = core::SharedText(*key);
  message.value = core::SharedBytes(value);
  message.headers = std::move(headers);
  message.timestamp = now_millis();
  const std::uint64_t offset = topics_.write(topic, [&](auto& topics) {
    auto it = topics.find(topic);
    // The name is copied into a new key only when the lookup failed.
    if (it == topics.end()) it = topics.emplace(std::string(topic), Topic{core::SharedText(topic), {}}).first;
    Topic& t = it->second;
    message.topic = t.name;
    message.offset = t.messages.size();
    t.messages.push_back(std::move(message));
    return t.messages.back().offset;
  });
  return ProduceResult{std::string(topic), 0, offset};
}

std::vector<KafkaMessage> InMemoryKafkaStore::take(std::string_view topic, std::string_view group,
                                                   std::uint64_t max) {
  // The offsets lock is a leaf lock taken under the topic's shard lock.
  return topics_.read(topic, [&](const Topic* found) -> std::vector<KafkaMessage> {
    if (found == nullptr) return {};  // no trace: the group still starts at 0 later
    const std::deque<KafkaMessage>& messages = found->messages;
    std::vector<KafkaMessage> out;
    // Readers share the shard lock, so this mutex alone keeps two consumers of one group from
    // starting at the same position.
    std::scoped_lock offsets(offsets_lock_);
    auto pos = offsets_.find(OffsetKeyView{topic, group});
    if (pos == offsets_.end()) pos = offsets_.emplace(OffsetKey{std::string(topic), std::string(group)}, 0).first;
    const std::uint64_t start = pos->second;
    // No start + max: the count taken is bounded by what is left, so neither
    // a huge max nor a late start can wrap.
    const std::uint64_t left = messages.size() > start ? messages.size() - start : 0;
    // With 5 messages, start 3 and max 10, left is 2 and n is 2: indexes 3 and 4 are copied and 5
    // is committed, so the offset never passes the end.
    const std::uint64_t n = std::min(max, left);
    out.assign(messages.begin() + static_cast<std::ptrdiff_t>(start),
               messages.begin() + static_cast<std::ptrdiff_t>(start + n));
    pos->second = start + n;
    return out;
  });
}

std::vector<KafkaMessage> InMemoryKafkaStore::consume(std::string_view topic, std::string_view group,
                                                      std::uint64_t max) {
  return take(topic, group, max);
}

std::vector<KafkaMessage> InMemoryKafkaStore::consume_all(std::string_view topic, std::string_view group) {
  return take(topic, group, std::numeric_limits<std::uint64_t>::max());
}

void InMemoryKafkaStore::create_topic(std::string_view topic) {
  topics_.write(topic, [&](auto& topics) {
    if (topics.find(topic) == topics.end()) topics.emplace(std::string(topic), Topic{core::SharedText(topic), {}});
  });
}

std::vector<std::string> InMemoryKafkaStore::list_topics() const {
  std::vector<std::string> names;
  topics_.for_each([&](const std::string& name, const Topic&) { names.push_back(name); });
  return names;
}

}  // namespace quorvel::nodes::kafka
