// The process-wide record maps of the edge family (state machines, data
// entries, migrations, clusters): a hash map split into a power-of-two
// number of shards, each an unordered map behind its own reader-writer
// lock. A key's shard comes from SipHash under a key drawn at random when
// the map is made, so which keys share a shard cannot be chosen from
// outside.
//
// Every operation locks one shard and runs the caller's function on it
// before releasing it; the functions never wait, so a plain shared_mutex
// is enough. Walking the map visits the shards one after another, each
// under its read lock: it is not a snapshot of the whole map.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/hash.hpp"

namespace quorvel::nodes::edge {

template <class Record>
class ShardedRegistry {
 public:
  // Keyed as well, with keys of its own, so keys cannot be chosen to
  // collide inside a shard either.
  struct TextHash {
    using is_transparent = void;
    std::uint64_t k0 = 0;
    std::uint64_t k1 = 0;
    std::size_t operator()(std::string_view s) const noexcept { return common::siphash13(k0, k1, s); }
  };
  using Table = std::unordered_map<std::string, Record, TextHash, std::equal_to<>>;

  ShardedRegistry() {
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    const std::size_t n = std::bit_ceil(static_cast<std::size_t>(cores) * 4);
    std::random_device rd;
    auto draw = [&rd] { return (static_cast<std::uint64_t>(rd()) << 32) ^ rd(); };
    k0_ = draw();
    k1_ = draw();
    const TextHash table_hash{draw(), draw()};
    shards_ = std::vector<Shard>(n);
    for (Shard& s : shards_) s.table = Table(0, table_hash);
    mask_ = n - 1;
  }

  ShardedRegistry(const ShardedRegistry&) = delete;
  ShardedRegistry& operator=(const ShardedRegistry&) = delete;

  // `fn(Table&)` under the write lock of `key`'s shard.
  template <class Fn>
  decltype(auto) write(std::string_view key, Fn&& fn) {
    Shard& s = shard_of(key);
    std::unique_lock lock(s.mutex);
    return std::forward<Fn>(fn)(s.table);
  }

  // `fn(const Table&)` under the read lock of `key`'s shard.
  template <class Fn>
  decltype(auto) read(std::string_view key, Fn&& fn) const {
    const Shard& s = shard_of(key);
    std::shared_lock lock(s.mutex);
    return std::forward<Fn>(fn)(static_cast<const Table&>(s.table));
  }

  // `fn(key, record)` for every record, shard by shard, each shard under its
  // read lock while it is walked.
  template <class Fn>
  void for_each(Fn&& fn) const {
    for (const Shard& s : shards_) {
      std::shared_lock lock(s.mutex);
      for (const auto& [k, rec] : s.table) fn(k, rec);
    }
  }

  std::size_t shard_count() const noexcept { return shards_.size(); }

 private:
  struct Shard {
    mutable std::shared_mutex mutex;
    Table table;
  };

  Shard& shard_of(std::string_view key) { return shards_[common::siphash13(k0_, k1_, key) & mask_]; }
  const Shard& shard_of(std::string_view key) const { return shards_[common::siphash13(k0_, k1_, key) & mask_]; }

  std::vector<Shard> shards_;
  std::size_t mask_ = 0;
  std::uint64_t k0_ = 0;
  std::uint64_t k1_ = 0;
};

// The one registry of `Record`s of the process: made on first use (a
// function-local static, so exactly once) and never destroyed, so executions
// still running while the process exits never see it go.
template <class Record>
ShardedRegistry<Record>& process_registry() {
  static ShardedRegistry<Record>* const registry = new ShardedRegistry<Record>();
  return *registry;
}

}  // namespace quorvel::nodes::edge
