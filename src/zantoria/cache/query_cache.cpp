#include "zantoria/cache/query_cache.hpp"

#include <functional>
#include <mutex>
#include <utility>

#include "common/hash.hpp"

namespace quorvel::zantoria::cache {

std::string escape_key_part(std::string_view part) {
  if (part.find_first_of(":%") == std::string_view::npos) return std::string(part);
  std::string out;
  out.reserve(part.size() + 8);
  for (char c : part) {
    if (c == '%') out += "%25";
    else if (c == ':') out += "%3A";
    else out += c;
  }
  return out;
}

namespace {

void append_escaped(std::string& out, std::string_view part) {
  if (part.find_first_of(":%") == std::string_view::npos) {
    out += part;
    return;
  }
  for (char c : part) {
    if (c == '%') out += "%25";
    else if (c == ':') out += "%3A";
    else out += c;
  }
}

}  // namespace

std::string CacheKey::render() const {
  std::string s;
  s.reserve(16 + namespace_.size() + model.size() + operation.size() + params.size() + (tenant ? tenant->size() + 1 : 0));
  s += "zantoria:v3:";
  append_escaped(s, namespace_);
  s += ':';
  if (tenant) {
    append_escaped(s, *tenant);
    s += ':';
  }
  append_escaped(s, model);
  s += ':';
  append_escaped(s, operation);
  s += ':';
  append_escaped(s, params);
  return s;
}

InMemoryCacheBackend::InMemoryCacheBackend(std::chrono::nanoseconds ttl, std::size_t max_entries,
                                           std::shared_ptr<common::async::Clock> clock)
    : shards_(std::make_unique<Shard[]>(kShards)), ttl_(ttl), max_entries_(max_entries), clock_(std::move(clock)) {}

InMemoryCacheBackend::Shard& InMemoryCacheBackend::shard_for(std::string_view key) {
  return shards_[std::hash<std::string_view>{}(key) % kShards];
}

common::async::SteadyTime InMemoryCacheBackend::now() const {
  return clock_ ? clock_->steady_now() : std::chrono::steady_clock::now();
}

std::optional<common::async::SteadyTime> InMemoryCacheBackend::expiry(common::async::SteadyTime t) const {
  if (ttl_.count() == 0) return std::nullopt;
  // A ttl past the clock's range never expires rather than wrapping.
  if (t.time_since_epoch() > common::async::SteadyTime::max().time_since_epoch() - ttl_) return std::nullopt;
  return t + std::chrono::duration_cast<common::async::SteadyTime::duration>(ttl_);
}

std::size_t InMemoryCacheBackend::size() const {
  std::size_t n = 0;
  for (std::size_t i = 0; i < kShards; ++i) {
    std::shared_lock lock(shards_[i].mu);
    n += shards_[i].map.size();
  }
  return n;
}

void InMemoryCacheBackend::purge_if_full() {
  if (size() < max_entries_) return;
  const auto t = now();
  for (std::size_t i = 0; i < kShards; ++i) {
    std::unique_lock lock(shards_[i].mu);
    std::erase_if(shards_[i].map, [t](const auto& kv) { return kv.second.expires_at && *kv.second.expires_at <= t; });
  }
}

std::optional<CacheHit> InMemoryCacheBackend::get(const CacheKey& key) {
  const std::string text = key.render();
  Shard& shard = shard_for(text);
  const auto t = now();
  {
    std::shared_lock lock(shard.mu);
    auto it = shard.map.find(text);
    if (it == shard.map.end()) return std::nullopt;
    if (!it->second.expires_at || *it->second.expires_at > t) return CacheHit{it->second.value, it->second.version};
  }
  // Expired under the shared lock: a set may have replaced it since, so
  // only an entry still expired is removed.
  std::unique_lock lock(shard.mu);
  auto it = shard.map.find(text);
  if (it == shard.map.end()) return std::nullopt;
  if (it->second.expires_at && *it->second.expires_at <= t) {
    shard.map.erase(it);
    return std::nullopt;
  }
  return CacheHit{it->second.value, it->second.version};
}

std::uint64_t InMemoryCacheBackend::set(const CacheKey& key, core::Value value) {
  purge_if_full();
  std::string text = key.render();
  const std::uint64_t version = version_counter_.fetch_add(1, std::memory_order_relaxed) + 1;
  Entry entry{version, std::move(value), expiry(now())};
  Shard& shard = shard_for(text);
  std::unique_lock lock(shard.mu);
  shard.map.insert_or_assign(std::move(text), std::move(entry));
  return version;
}

SetIfOutcome InMemoryCacheBackend::set_if(const CacheKey& key, core::Value value,
                                          std::optional<std::uint64_t> expected) {
  using K = SetIfOutcome::Kind;
  purge_if_full();
  std::string text = key.render();
  const std::uint64_t version = version_counter_.fetch_add(1, std::memory_order_relaxed) + 1;
  const auto t = now();
  const auto expires_at = expiry(t);
  Shard& shard = shard_for(text);
  std::unique_lock lock(shard.mu);
  auto it = shard.map.find(text);
  if (it == shard.map.end()) {
    if (expected) return {K::Skipped, 0};
    shard.map.emplace(std::move(text), Entry{version, std::move(value), expires_at});
    return {K::Stored, version};
  }
  const bool live = !it->second.expires_at || *it->second.expires_at > t;
  if (live) {
    if (expected && it->second.version == *expected) {
      it->second = Entry{version, std::move(value), expires_at};
      return {K::Stored, version};
    }
    return {K::AlreadyPresent, it->second.version};
  }
  if (expected) {
    shard.map.erase(it);
    return {K::Skipped, 0};
  }
  it->second = Entry{version, std::move(value), expires_at};
  return {K::Stored, version};
}

void InMemoryCacheBackend::invalidate(const CacheKey& key) {
  const std::string text = key.render();
  Shard& shard = shard_for(text);
  std::unique_lock lock(shard.mu);
  shard.map.erase(text);
}

std::size_t InMemoryCacheBackend::invalidate_model(std::string_view model, const std::optional<std::string>& tenant) {
  std::string pattern = ":";
  if (tenant) pattern += escape_key_part(*tenant) + ":";
  pattern += escape_key_part(model) + ":";
  std::size_t removed = 0;
  for (std::size_t i = 0; i < kShards; ++i) {
    std::unique_lock lock(shards_[i].mu);
    removed += std::erase_if(shards_[i].map,
                             [&](const auto& kv) { return kv.first.find(pattern) != std::string::npos; });
  }
  return removed;
}

std::string InMemoryCacheBackend::describe() const {
  return "InMemoryCacheBackend { entries: " + std::to_string(size()) +
         ", version_counter: " + std::to_string(version_counter_.load()) +
         ", ttl: " + std::to_string(std::chrono::duration<double>(ttl_).count()) + "s" +
         ", max_entries: " + std::to_string(max_entries_) + " }";
}

std::string cache_key_for_url(std::string_view url) {
  std::string_view scheme, rest;
  if (auto p = url.find("://"); p != std::string_view::npos) {
    scheme = url.substr(0, p);
    rest = url.substr(p + 3);
  } else if (auto c = url.find(':'); c != std::string_view::npos) {
    scheme = url.substr(0, c);
    rest = url.substr(c + 1);
  } else {
    scheme = url;
  }
  std::string normalized(scheme);
  for (char& ch : normalized)
    if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (auto q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (auto h = rest.find('#'); h != std::string_view::npos) rest = rest.substr(0, h);
  normalized += "://";
  normalized += rest;
  if (normalized.find('@') != std::string::npos) return "db_unnormalizable";
  return "db" + common::sha256_hex(normalized).substr(0, 16);
}

}  // namespace quorvel::zantoria::cache
