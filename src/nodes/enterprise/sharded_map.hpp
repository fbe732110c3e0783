// The shape of every process-wide enterprise store: a hash map split into
// independently locked shards, each behind its own reader-writer lock. An
// operation holds one shard's lock for its own duration and never across a
// wait or while calling out; a walk visits the shards one after another, so
// it sees each shard as it is when reached (concurrent writes may or may not
// be seen). Values are copied out, never referenced past the lock.
//
// Thread-safe: every member may be called from any thread.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quorvel::nodes::enterprise {

template <class Key, class Val, class Hash = std::hash<Key>>
class ShardedMap {
 public:
  static constexpr std::size_t kShards = 32;

  // Inserts or replaces.
  void insert(const Key& key, Val value) {
    Shard& s = shard(key);
    std::unique_lock lock(s.mutex);
    s.entries.insert_or_assign(key, std::move(value));
  }

  // Removes the entry; true when one was there.
  bool erase(const Key& key) {
    Shard& s = shard(key);
    std::unique_lock lock(s.mutex);
    return s.entries.erase(key) > 0;
  }

  std::optional<Val> find(const Key& key) const {
    const Shard& s = shard(key);
    std::shared_lock lock(s.mutex);
    const auto it = s.entries.find(key);
    if (it == s.entries.end()) return std::nullopt;
    return it->second;
  }

  // Calls `visit(key, value)` for every entry, one shard's read lock at a
  // time. `visit` must not touch this map.
  template <class Visit>
  void for_each(Visit&& visit) const {
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mutex);
      for (const auto& [k, v] : s.entries) visit(k, v);
    }
  }

  std::size_t size() const {
    std::size_t n = 0;
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mutex);
      n += s.entries.size();
    }
    return n;
  }

 private:
  struct Shard {
    mutable std::shared_mutex mutex;
    std::unordered_map<Key, Val, Hash> entries;
  };

  Shard& shard(const Key& key) { return shards_[Hash{}(key) % kShards]; }
  const Shard& shard(const Key& key) const { return shards_[Hash{}(key) % kShards]; }

  std::array<Shard, kShards> shards_;
};

// A key of two texts compared separately, so no choice of texts can make
// two different pairs meet.
struct TextPair {
  std::string first;
  std::string second;
  bool operator==(const TextPair&) const = default;
};

struct TextPairHash {
  std::size_t operator()(const TextPair& p) const noexcept {
    const std::size_t a = std::hash<std::string>{}(p.first);
    const std::size_t b = std::hash<std::string>{}(p.second);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

}  // namespace quorvel::nodes::enterprise
