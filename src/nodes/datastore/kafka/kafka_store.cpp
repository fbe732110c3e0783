#include "nodes/datastore/kafka/kafka_store.hpp"

#include <algorithm>
#include <bit>
#include <chrono>
#include <limits>
#include <random>
#include <shared_mutex>
#include <thread>

namespace quorvel::nodes::kafka {

namespace {

std::uint64_t mix(std::uint64_t x) noexcept {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

std::int64_t now_millis() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::floor<std::chrono::milliseconds>(since).count();
}

}  // namespace

WriterFirstLock::WriterFirstLock() {
  pthread_rwlockattr_t attr;
  pthread_rwlockattr_init(&attr);
  pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
  pthread_rwlock_init(&lock_, &attr);
  pthread_rwlockattr_destroy(&attr);
}
WriterFirstLock::~WriterFirstLock() { pthread_rwlock_destroy(&lock_); }
void WriterFirstLock::lock() noexcept { pthread_rwlock_wrlock(&lock_); }
void WriterFirstLock::unlock() noexcept { pthread_rwlock_unlock(&lock_); }
void WriterFirstLock::lock_shared() noexcept { pthread_rwlock_rdlock(&lock_); }
void WriterFirstLock::unlock_shared() noexcept { pthread_rwlock_unlock(&lock_); }

InMemoryKafkaStore::InMemoryKafkaStore() {
  std::random_device rd;
  hash_key_ = (std::uint64_t{rd()} << 32) | rd();
  const unsigned cores = std::max(1U, std::thread::hardware_concurrency());
  const std::size_t shards = std::bit_ceil(std::size_t{cores} * 4);
  shard_mask_ = shards - 1;
  shards_ = std::make_unique<Shard[]>(shards);
}

InMemoryKafkaStore::Shard& InMemoryKafkaStore::shard_of(std::string_view topic) const {
  return shards_[mix(std::hash<std::string_view>{}(topic) ^ hash_key_) & shard_mask_];
}

ProduceResult InMemoryKafkaStore::produce(std::string_view topic, std::optional<std::string_view> key,
                                          std::string_view value, core::ValueMap headers) {
  KafkaMessage message;
  if (key) message.key = core::SharedText(*key);
  message.value = core::SharedBytes(value);
  message.headers = std::move(headers);
  message.timestamp = now_millis();
  Shard& shard = shard_of(topic);
  std::unique_lock lock(shard.lock);
  auto it = shard.topics.find(topic);
  if (it == shard.topics.end()) it = shard.topics.emplace(std::string(topic), Topic{core::SharedText(topic), {}}).first;
  Topic& t = it->second;
  message.topic = t.name;
  message.offset = t.messages.size();
  t.messages.push_back(std::move(message));
  return ProduceResult{std::string(topic), 0, t.messages.back().offset};
}

std::vector<KafkaMessage> InMemoryKafkaStore::take(std::string_view topic, std::string_view group,
                                                   std::uint64_t max) {
  Shard& shard = shard_of(topic);
  std::shared_lock lock(shard.lock);
  auto it = shard.topics.find(topic);
  if (it == shard.topics.end()) return {};  // no trace: the group still starts at 0 later
  const std::deque<KafkaMessage>& messages = it->second.messages;
  std::vector<KafkaMessage> out;
  std::scoped_lock offsets(offsets_lock_);
  auto pos = offsets_.find(OffsetKeyView{topic, group});
  if (pos == offsets_.end()) pos = offsets_.emplace(OffsetKey{std::string(topic), std::string(group)}, 0).first;
  const std::uint64_t start = pos->second;
  // No start + max: the count taken is bounded by what is left, so neither
  // a huge max nor a late start can wrap.
  const std::uint64_t left = messages.size() > start ? messages.size() - start : 0;
  const std::uint64_t n = std::min(max, left);
  out.assign(messages.begin() + static_cast<std::ptrdiff_t>(start),
             messages.begin() + static_cast<std::ptrdiff_t>(start + n));
  pos->second = start + n;
  return out;
}

std::vector<KafkaMessage> InMemoryKafkaStore::consume(std::string_view topic, std::string_view group,
                                                      std::uint64_t max) {
  return take(topic, group, max);
}

std::vector<KafkaMessage> InMemoryKafkaStore::consume_all(std::string_view topic, std::string_view group) {
  return take(topic, group, std::numeric_limits<std::uint64_t>::max());
}

void InMemoryKafkaStore::create_topic(std::string_view topic) {
  Shard& shard = shard_of(topic);
  std::unique_lock lock(shard.lock);
  if (shard.topics.find(topic) == shard.topics.end())
    shard.topics.emplace(std::string(topic), Topic{core::SharedText(topic), {}});
}

std::vector<std::string> InMemoryKafkaStore::list_topics() const {
  std::vector<std::string> names;
  for (std::size_t i = 0; i <= shard_mask_; ++i) {
    std::shared_lock lock(shards_[i].lock);
    for (const auto& [name, t] : shards_[i].topics) names.push_back(name);
  }
  return names;
}

}  // namespace quorvel::nodes::kafka
