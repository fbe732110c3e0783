// ShardedMap: a map from text keys to values split into shards, each a hash
// table behind its own reader-writer lock. The one sharded map of the
// process-wide registers and in-process stores (identity's directory, the
// transaction registers, the data stores, the Kafka topics).
//
// Keyed hashing: a key's shard is chosen by SipHash-1-3 under a 128-bit key
// drawn at random when the map is made, and each shard's table hashes with
// a second random key, so keys chosen from outside cannot be made to pile
// into one shard or one bucket, and keys that collide in one map do not
// collide in another.
//
// Writer-preferring locks: a shard's lock lets a waiting writer in before
// new readers. glibc's default rwlock, and so std::shared_mutex, lets
// readers overtake a waiting writer for ever, so a steady stream of reads
// (queries, gets, polls) would starve an insert.
//
// Thread safety contract: every member may be called from any thread.
// - One shard lock at a time: an operation locks the key's shard for the
//   length of its callback only, and no member ever holds two shards' locks;
//   the walks (`for_each`, `for_each_shard`, `size`) lock the shards one
//   after another, so a walk is no snapshot of the whole map.
// - Callbacks never wait: a callback runs under the shard's lock (shared for
//   the read forms, exclusive for the write forms), so it must not suspend
//   (no co_await), block on anything that may wait for this map, or call
//   back into the same map. A short leaf lock that is never held while
//   calling into the map may be taken inside one.
// - Pointers and references handed to a callback die with the lock: copy
//   out what must outlive it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <pthread.h>
#include <random>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>

#include "common/hash.hpp"

namespace quorvel::common::async {

// A reader-writer lock on which a waiting writer holds back new readers.
// Meets SharedMutex for std::shared_lock and std::unique_lock.
class WriterFirstRwLock {
 public:
  WriterFirstRwLock() noexcept {
    pthread_rwlockattr_t attr;
    pthread_rwlockattr_init(&attr);
    pthread_rwlockattr_setkind_np(&attr, PTHREAD_RWLOCK_PREFER_WRITER_NONRECURSIVE_NP);
    pthread_rwlock_init(&lock_, &attr);
    pthread_rwlockattr_destroy(&attr);
  }
  ~WriterFirstRwLock() { pthread_rwlock_destroy(&lock_); }
  WriterFirstRwLock(const WriterFirstRwLock&) = delete;
  WriterFirstRwLock& operator=(const WriterFirstRwLock&) = delete;

  void lock() noexcept { pthread_rwlock_wrlock(&lock_); }
  bool try_lock() noexcept { return pthread_rwlock_trywrlock(&lock_) == 0; }
  void unlock() noexcept { pthread_rwlock_unlock(&lock_); }
  void lock_shared() noexcept { pthread_rwlock_rdlock(&lock_); }
  bool try_lock_shared() noexcept { return pthread_rwlock_tryrdlock(&lock_) == 0; }
  void unlock_shared() noexcept { pthread_rwlock_unlock(&lock_); }

 private:
  pthread_rwlock_t lock_;
};

template <class V>
class ShardedMap {
 public:
  // SipHash-1-3 under a key of its own; transparent, so a lookup by
  // string_view copies no key.
  struct KeyedTextHash {
    using is_transparent = void;
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
    std::size_t operator()(std::string_view s) const noexcept {
      return static_cast<std::size_t>(common::siphash13(k0, k1, s));
    }
  };
  using Table = std::unordered_map<std::string, V, KeyedTextHash, std::equal_to<>>;

  // Four shards per hardware thread, rounded up to a power of two.
  ShardedMap() : ShardedMap(default_shard_count()) {}
  // `shards` rounded up to a power of two, at least one.
  explicit ShardedMap(std::size_t shards)
      : count_(std::bit_ceil(std::max<std::size_t>(shards, 1))), shards_(std::make_unique<Shard[]>(count_)) {
    std::random_device rd;
    auto draw = [&rd] { return (static_cast<std::uint64_t>(rd()) << 32) ^ rd(); };
    k0_ = draw();
    k1_ = draw();
    const KeyedTextHash table_hash{draw(), draw()};
    for (std::size_t i = 0; i < count_; ++i) shards_[i].table = Table(0, table_hash);
  }

  ShardedMap(const ShardedMap&) = delete;
  ShardedMap& operator=(const ShardedMap&) = delete;

  std::size_t shard_count() const noexcept { return count_; }

  // The shard `key` lives in, in [0, shard_count()); differs between maps.
  std::size_t shard_index(std::string_view key) const noexcept {
    return static_cast<std::size_t>(common::siphash13(k0_, k1_, key)) & (count_ - 1);
  }

  // fn(const V*) under the shard's read lock; null when `key` is absent.
  template <class Fn>
  decltype(auto) read(std::string_view key, Fn&& fn) const {
    const Shard& s = shard_of(key);
    std::shared_lock lock(s.mutex);
    const auto it = s.table.find(key);
    return std::forward<Fn>(fn)(it == s.table.end() ? static_cast<const V*>(nullptr) : &it->second);
  }

  // fn(V*) under the shard's write lock; null when `key` is absent.
  template <class Fn>
  decltype(auto) update(std::string_view key, Fn&& fn) {
    Shard& s = shard_of(key);
    std::unique_lock lock(s.mutex);
    const auto it = s.table.find(key);
    return std::forward<Fn>(fn)(it == s.table.end() ? static_cast<V*>(nullptr) : &it->second);
  }

  // fn(const Table&) under the read lock of `key`'s shard: the whole shard,
  // for callers that look up several keys of one shard or keep their own
  // index beside the value.
  template <class Fn>
  decltype(auto) read_table(std::string_view key, Fn&& fn) const {
    const Shard& s = shard_of(key);
    std::shared_lock lock(s.mutex);
    return std::forward<Fn>(fn)(static_cast<const Table&>(s.table));
  }

  // fn(Table&) under the write lock of `key`'s shard; the callback may add
  // or remove only keys that belong to that shard (in practice: `key`).
  template <class Fn>
  decltype(auto) write(std::string_view key, Fn&& fn) {
    Shard& s = shard_of(key);
    std::unique_lock lock(s.mutex);
    return std::forward<Fn>(fn)(s.table);
  }

  // Stores `value` under `key`, giving back the value it replaced.
  std::optional<V> insert(std::string key, V value) {
    Shard& s = shard_of(key);
    std::optional<V> old;
    std::unique_lock lock(s.mutex);
    auto [it, inserted] = s.table.try_emplace(std::move(key), std::move(value));
    if (!inserted) {
      old = std::move(it->second);
      it->second = std::move(value);
    }
    return old;
  }

  // Removes `key`; true when it was there.
  bool erase(std::string_view key) {
    Shard& s = shard_of(key);
    std::unique_lock lock(s.mutex);
    const auto it = s.table.find(key);
    if (it == s.table.end()) return false;
    s.table.erase(it);
    return true;
  }

  // A copy of the value under `key`.
  std::optional<V> find(std::string_view key) const {
    return read(key, [](const V* v) { return v ? std::optional<V>(*v) : std::nullopt; });
  }

  bool contains(std::string_view key) const {
    return read(key, [](const V* v) { return v != nullptr; });
  }

  // The number of entries, counted shard by shard.
  std::size_t size() const {
    std::size_t n = 0;
    for_each_shard([&](const Table& t) { n += t.size(); });
    return n;
  }

  // fn(const std::string& key, const V&) for every entry, one shard's read
  // lock at a time.
  template <class Fn>
  void for_each(Fn&& fn) const {
    for_each_shard([&](const Table& t) {
      for (const auto& [k, v] : t) fn(k, v);
    });
  }

  // fn(const Table&) for each shard in shard order, each under its read
  // lock in turn.
  template <class Fn>
  void for_each_shard(Fn&& fn) const {
    for (std::size_t i = 0; i < count_; ++i) {
      std::shared_lock lock(shards_[i].mutex);
      fn(static_cast<const Table&>(shards_[i].table));
    }
  }

 private:
  // A cache line each, so neighbouring shards' locks do not share one.
  struct alignas(64) Shard {
    mutable WriterFirstRwLock mutex;
    Table table;
  };

  static std::size_t default_shard_count() {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<std::size_t>(threads) * 4;
  }

  Shard& shard_of(std::string_view key) const { return shards_[shard_index(key)]; }

  std::size_t count_;
  std::unique_ptr<Shard[]> shards_;
  std::uint64_t k0_ = 0;
  std::uint64_t k1_ = 0;
};

}  // namespace quorvel::common::async
