/*
 * Keeps cached values in a sharded map and judges expiry when an entry is read. set stamps each
 * entry with an expiry and a fresh generation number; get reads under the read lock and, on
 * finding an expired entry, comes back under the write lock to erase it. The generation links
 * those two steps.
 */
#include "nodes/datastore/cache/cache_store.hpp"

#include <chrono>
#include <utility>

namespace quorvel::nodes::datastore {

namespace {

using common::async::SteadyTime;

// now + ttl seconds, or none when the clock cannot represent that instant.
std::optional<SteadyTime> expiry_after(SteadyTime now, std::uint64_t ttl_secs) {
  using std::chrono::nanoseconds;
  constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;
  const auto since = now.time_since_epoch().count();
  const auto room = static_cast<std::uint64_t>(nanoseconds::max().count() - (since > 0 ? since : 0));
  // Dividing the room keeps the multiplication below from overflowing: with the clock at 0,
  // 9,223,372,036 seconds still fit and one more gives none.
  if (ttl_secs > room / kNanosPerSecond) return std::nullopt;
  return now + nanoseconds(static_cast<std::int64_t>(ttl_secs * kNanosPerSecond));
}

}  // namespace

CacheStore::CacheStore(common::async::Clock& clock) : clock_(clock) {}

CacheStore& CacheStore::global() {
  // Never deleted, so the store stays usable while other statics are destroyed at exit.
  static CacheStore* store = new CacheStore(common::async::system_clock());
  return *store;
}

void CacheStore::set(std::string_view key, core::Value value, std::optional<std::uint64_t> ttl_secs) {
  Entry entry;
  entry.value = std::move(value);
  if (ttl_secs) entry.expires_at = expiry_after(clock_.steady_now(), *ttl_secs);
  // Only uniqueness matters, as generations are compared just for equality; relaxed order is
  // enough.
  entry.generation = generations_.fetch_add(1, std::memory_order_relaxed) + 1;
  entries_.write(key, [&](auto& table) {
    auto it = table.find(key);
    if (it == table.end()) {
      table.emplace(std::string(key), std::move(entry));
    } else {
      it->second = std::move(entry);
    }
    return 0;
  });
}

CacheStore::Lookup CacheStore::get(std::string_view key) {
  std::optional<std::uint64_t> expired;
  Lookup found = entries_.read(key, [&](const Entry* e) {
    Lookup l;
    if (e == nullptr) return l;
    if (e->expires_at && clock_.steady_now() >= *e->expires_at) {
      expired = e->generation;
      return l;
    }
    l.value = e->value;
    l.hit = true;
    return l;
  });
  if (expired) {
    entries_.write(key, [&](auto& table) {
      auto it = table.find(key);
      // A set may run between the two locks: if the reader saw generation 4 and the entry is now
      // 5, it stays.
      if (it != table.end() && it->second.generation == *expired) table.erase(it);
      return 0;
    });
  }
  return found;
}

bool CacheStore::remove(std::string_view key) {
  return entries_.write(key, [&](auto& table) {
    auto it = table.find(key);
    if (it == table.end()) return false;
    table.erase(it);
    return true;
  });
}

std::vector<std::string> CacheStore::keys_with_prefix(std::string_view prefix) const {
  std::vector<std::string> keys;
  entries_.for_each_shard([&](const auto& table) {
    for (const auto& [k, e] : table) {
      if (k.size() >= prefix.size() && std::string_view(k).substr(0, prefix.size()) == prefix) keys.push_back(k);
    }
  });
  return keys;
}

}  // namespace quorvel::nodes::datastore
