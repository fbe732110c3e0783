// A map from text keys to values split into shards, each a hash table behind
// its own reader-writer lock; the shard of a key is chosen by a hash keyed
// with a per-map random seed, so keys that collide in one map do not collide
// in every other. The in-process data stores keep their collections and
// entries here.
//
// Thread safety: every member may be called from any thread. A callback runs
// under its shard's lock (shared for the read forms, exclusive for the write
// forms) and must not call back into the same map. No member holds two
// shards' locks at once. The shard locks prefer writers: a steady stream of
// readers (queries, gets) cannot starve an upsert or a set.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <pthread.h>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace quorvel::nodes::datastore {

// A reader-writer lock on which a waiting writer holds back new readers
// (glibc's default rwlock, and so std::shared_mutex, lets readers overtake
// writers for ever). Meets SharedMutex for std::shared_lock/unique_lock.
class WriterFirstRwLock {
 public:
  WriterFirstRwLock() {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  ~WriterFirstRwLock() { pthread_rwlock_destroy(&lock_); }
  WriterFirstRwLock(const WriterFirstRwLock&) = delete;
  WriterFirstRwLock& operator=(const WriterFirstRwLock&) = delete;

  void lock() { pthread_rwlock_wrlock(&lock_); }
  bool try_lock() { return pthread_rwlock_trywrlock(&lock_) == 0; }
  void unlock() { pthread_rwlock_unlock(&lock_); }
  void lock_shared() { pthread_rwlock_rdlock(&lock_); }
  bool try_lock_shared() { return pthread_rwlock_tryrdlock(&lock_) == 0; }
  void unlock_shared() { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

template <class V>
class KeyedShards {
 public:
  struct TextHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using Table = std::unordered_map<std::string, V, TextHash, std::equal_to<>>;

  // Four shards per hardware thread, rounded up to a power of two.
  KeyedShards() : KeyedShards(default_shard_count()) {}
  explicit KeyedShards(std::size_t shards)
      : shards_(std::bit_ceil(std::max<std::size_t>(shards, 1))), seed_(std::random_device{}()) {
    for (auto& s : shards_) s = std::make_unique<Shard>();
  }

  std::size_t shard_count() const noexcept { return shards_.size(); }

  // fn(const Table&, const V* or nullptr) under the key's shard read lock.
  template <class Fn>
  decltype(auto) read(std::string_view key, Fn&& fn) const {
    Shard& s = shard_of(key);
    std::shared_lock lock(s.mutex);
    auto it = s.table.find(key);
    return fn(it == s.table.end() ? static_cast<const V*>(nullptr) : &it->second);
  }

  // fn(Table&) under the key's shard write lock.
  template <class Fn>
  decltype(auto) write(std::string_view key, Fn&& fn) {
    Shard& s = shard_of(key);
    std::unique_lock lock(s.mutex);
    return fn(s.table);
  }

  // fn(const Table&) for each shard in shard order, each under its read lock
  // in turn.
  template <class Fn>
  void for_each_shard(Fn&& fn) const {
    for (const auto& s : shards_) {
      std::shared_lock lock(s->mutex);
      fn(static_cast<const Table&>(s->table));
    }
  }

 private:
  struct Shard {
    mutable WriterFirstRwLock mutex;
    Table table;
  };

  static std::size_t default_shard_count() {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<std::size_t>(threads) * 4;
  }

  Shard& shard_of(std::string_view key) const {
    // The seed is mixed after the string hash so the shard choice differs
    // per map; the high bits of the product are the best mixed.
    std::uint64_t h = static_cast<std::uint64_t>(std::hash<std::string_view>{}(key)) ^ seed_;
    h *= 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
    return *shards_[static_cast<std::size_t>(h) & (shards_.size() - 1)];
  }

  std::vector<std::unique_ptr<Shard>> shards_;
  std::uint64_t seed_;
};

}  // namespace quorvel::nodes::datastore
