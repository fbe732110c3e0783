// ShardedMap: a map from text keys to values split into shards, each a hash
// table behind its own reader-writer lock. The one sharded map of the
// process-wide registers and in-process stores (identity's directory, the
// transaction registers, the data stores, the Kafka topics, the event bus's
// subscriptions, the metric label values, the query statistics and the
// query cache).
//
// Keyed hashing: a key is hashed by SipHash-1-3 under a 128-bit key drawn at
// random when the map is made; the high half of the hash picks the shard and
// the whole hash the bucket in that shard's table, so keys chosen from
// outside cannot be made to pile into one shard or one bucket, and keys
// that collide in one map do not collide in another. A lookup by key hashes
// it once for both.
//
// Writer-preferring locks: a shard's lock lets a waiting writer in before
// new readers. glibc's default rwlock, and so std::shared_mutex, lets
// readers overtake a waiting writer for ever, so a steady stream of reads
// (queries, gets, polls) would starve an insert.
//
// Thread safety contract: every member may be called from any thread.
// - One shard lock at a time: an operation locks the key's shard for the
//   length of its callback only, and no member ever holds two shards' locks;
//   the walks (`for_each`, `for_each_shard`, `write_each_shard`, `size`)
//   lock the shards one after another, so a walk is no snapshot of the
//   whole map.
// - Callbacks never wait: a callback runs under the shard's lock (shared for
//   the read forms, exclusive for the write forms), so it must not suspend
//   (no co_await), block on anything that may wait for this map, or call
//   back into the same map. A short leaf lock that is never held while
//   calling into the map may be taken inside one.
// - Pointers and references handed to a callback die with the lock: copy
//   out what must outlive it.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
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

// A reader-writer lock for tables that many threads read at once and
// seldom change. A plain rwlock keeps one reader count, so every read on
// every core writes the same cache line and reads queue behind its
// transfers. Here a reader counts itself in one of kSlots counters, each on
// a cache line of its own and picked by thread, so readers on different
// threads write different lines and only read the shared writer flag. A
// writer raises that flag, which turns new readers away (a waiting writer
// holds back new readers, as with WriterFirstRwLock), and waits until every
// slot has drained. About 1 KiB a lock: for a few hot tables, not for every
// map. A thread must release a shared lock on the thread that took it.
// Meets SharedMutex for std::shared_lock and std::unique_lock.
class ReadMostlyRwLock {
 public:
  static constexpr std::size_t kSlots = 16;

  ReadMostlyRwLock() = default;
  ReadMostlyRwLock(const ReadMostlyRwLock&) = delete;
  ReadMostlyRwLock& operator=(const ReadMostlyRwLock&) = delete;

  void lock() {
    writers_.lock();
    writer_.store(true, std::memory_order_seq_cst);
    for (Slot& s : slots_) {
      for (unsigned spins = 0; s.readers.load(std::memory_order_seq_cst) != 0; ++spins) backoff(spins);
    }
  }
  bool try_lock() {
    if (!writers_.try_lock()) return false;
    writer_.store(true, std::memory_order_seq_cst);
    for (Slot& s : slots_) {
      if (s.readers.load(std::memory_order_seq_cst) != 0) {
        unlock();
        return false;
      }
    }
    return true;
  }
  void unlock() {
    writer_.store(false, std::memory_order_seq_cst);
    writer_.notify_all();
    writers_.unlock();
  }

  void lock_shared() {
    Slot& s = slots_[slot_index()];
    for (;;) {
      s.readers.fetch_add(1, std::memory_order_seq_cst);
      if (!writer_.load(std::memory_order_seq_cst)) return;
      s.readers.fetch_sub(1, std::memory_order_seq_cst);
      for (unsigned spins = 0; spins < 64 && writer_.load(std::memory_order_acquire); ++spins) backoff(0);
      writer_.wait(true, std::memory_order_acquire);
    }
  }
  bool try_lock_shared() {
    Slot& s = slots_[slot_index()];
    s.readers.fetch_add(1, std::memory_order_seq_cst);
    if (!writer_.load(std::memory_order_seq_cst)) return true;
    s.readers.fetch_sub(1, std::memory_order_seq_cst);
    return false;
  }
  void unlock_shared() { slots_[slot_index()].readers.fetch_sub(1, std::memory_order_release); }

 private:
  struct alignas(64) Slot {
    std::atomic<std::uint32_t> readers{0};
  };

  // Threads take slots in turn as they first read, so up to kSlots threads
  // each have a counter of their own.
  static std::size_t slot_index() noexcept {
    static std::atomic<std::size_t> next{0};
    thread_local const std::size_t mine = next.fetch_add(1, std::memory_order_relaxed) % kSlots;
    return mine;
  }

  // Readers hold the lock only for a lookup, so a writer spins briefly and
  // then yields rather than sleeping.
  static void backoff(unsigned spins) noexcept {
    if (spins < 128) {
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    } else {
      std::this_thread::yield();
    }
  }

  std::array<Slot, kSlots> slots_;
  alignas(64) std::atomic<bool> writer_{false};  // a writer holds the lock or waits for readers to leave
  std::mutex writers_;                           // one writer at a time
};

// `Lock` guards each shard: WriterFirstRwLock by default, ReadMostlyRwLock
// for a hot table read from many threads at once.
template <class V, class Lock = WriterFirstRwLock>
class ShardedMap {
 public:
  // SipHash-1-3 under a key of its own; transparent, so a lookup by
  // string_view copies no key.
  // A key with its hash already taken.
  struct Hashed {
    std::string_view text;
    std::size_t hash;
    friend bool operator==(const Hashed& a, const std::string& b) noexcept { return a.text == b; }
  };
  struct KeyedTextHash : common::KeyedTextHash {
    using common::KeyedTextHash::operator();
    std::size_t operator()(const Hashed& h) const noexcept { return h.hash; }
  };
  using Table = std::unordered_map<std::string, V, KeyedTextHash, std::equal_to<>>;

  // Four shards per hardware thread, rounded up to a power of two.
  ShardedMap() : ShardedMap(default_shard_count()) {}
  // `shards` rounded up to a power of two, at least one.
  explicit ShardedMap(std::size_t shards)
      : count_(std::bit_ceil(std::max<std::size_t>(shards, 1))), shards_(std::make_unique<Shard[]>(count_)) {
    hash_ = KeyedTextHash{common::KeyedTextHash::random()};
    for (std::size_t i = 0; i < count_; ++i) shards_[i].table = Table(0, hash_);
  }

  ShardedMap(const ShardedMap&) = delete;
  ShardedMap& operator=(const ShardedMap&) = delete;

  std::size_t shard_count() const noexcept { return count_; }

  // The shard `key` lives in, in [0, shard_count()); differs between maps.
  std::size_t shard_index(std::string_view key) const noexcept { return shard_of_hash(hash_(key)); }

  // fn(const V*) under the shard's read lock; null when `key` is absent.
  template <class Fn>
  decltype(auto) read(std::string_view key, Fn&& fn) const {
    const Hashed h = hashed(key);
    const Shard& s = shards_[shard_of_hash(h.hash)];
    std::shared_lock lock(s.mutex);
    const auto it = s.table.find(h);
    return std::forward<Fn>(fn)(it == s.table.end() ? static_cast<const V*>(nullptr) : &it->second);
  }

  // fn(V*) under the shard's write lock; null when `key` is absent.
  template <class Fn>
  decltype(auto) update(std::string_view key, Fn&& fn) {
    const Hashed h = hashed(key);
    Shard& s = shards_[shard_of_hash(h.hash)];
    std::unique_lock lock(s.mutex);
    const auto it = s.table.find(h);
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
    const Hashed h = hashed(key);
    Shard& s = shards_[shard_of_hash(h.hash)];
    std::unique_lock lock(s.mutex);
    const auto it = s.table.find(h);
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

  // fn(Table&) for each shard in shard order, each under its write lock in
  // turn: for sweeps that remove what matches, or empty the map. The
  // callback may only remove or change entries of the table it is given.
  template <class Fn>
  void write_each_shard(Fn&& fn) {
    for (std::size_t i = 0; i < count_; ++i) {
      std::unique_lock lock(shards_[i].mutex);
      fn(shards_[i].table);
    }
  }

 private:
  // A cache line each, so neighbouring shards' locks do not share one.
  struct alignas(64) Shard {
    mutable Lock mutex;
    Table table;
  };

  static std::size_t default_shard_count() {
    const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
    return static_cast<std::size_t>(threads) * 4;
  }

  Shard& shard_of(std::string_view key) const { return shards_[shard_index(key)]; }
  Hashed hashed(std::string_view key) const noexcept { return Hashed{key, hash_(key)}; }
  // The high half, so the shard and the bucket within it (the whole hash
  // modulo a prime) draw on different bits.
  std::size_t shard_of_hash(std::size_t h) const noexcept {
    return static_cast<std::size_t>(static_cast<std::uint64_t>(h) >> 32) & (count_ - 1);
  }

  std::size_t count_;
  std::unique_ptr<Shard[]> shards_;
  KeyedTextHash hash_;
};

}  // namespace quorvel::common::async
