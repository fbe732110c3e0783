/*
 * Keeps read results in a sharded in-memory map under rendered text keys, and derives a database's
 * key namespace from its URL. Stores first purge expired entries when the map is full, then draw a
 * number from one version counter shared by the whole cache. A read-through caller notes the
 * invalidation count before its database read and hands it back with the fill, which is refused if
 * the count has moved. Expiry is lazy: no timer runs, and an expired entry still counts towards
 * the size until a later call removes or replaces it.
 */
#include "zantoria/cache/query_cache.hpp"

#include <map>
#include <utility>

#include "common/debug_render.hpp"
#include "common/hash.hpp"
#include "core/value/value_debug.hpp"

namespace quorvel::zantoria::cache {

namespace {

// One pass over the (short) part; find_first_of(":%") calls memchr once
// per byte, which made it the larger half of rendering a key.
bool needs_escape(std::string_view part) noexcept {
  bool found = false;
  for (const char c : part) found |= (c == ':') | (c == '%');
  return found;
}

void append_escaped(std::string& out, std::string_view part) {
  if (!needs_escape(part)) {
    out += part;
    return;
  }
  // "%" has to be escaped as well as ":", or a literal "%3A" and an escaped ":" would give the
  // same text. For example, "a:b%" becomes "a%3Ab%25".
  for (char c : part) {
    if (c == '%') out += "%25";
    else if (c == ':') out += "%3A";
    else out += c;
  }
}

// An entry is already dead at the exact instant of its expiry; one without an expiry is live at
// any time.
bool live_at(const std::optional<common::async::SteadyTime>& expires_at, common::async::SteadyTime t) {
  return !expires_at || *expires_at > t;
}

}  // namespace

std::string escape_key_part(std::string_view part) {
  std::string out;
  // Each escape adds two characters, so the spare 8 cover four of them; a part with more just
  // grows the string.
  if (needs_escape(part)) out.reserve(part.size() + 8);
  append_escaped(out, part);
  return out;
}

void QueryCacheKey::render_into(std::string& s) const {
  s.clear();
  // The 16 covers the 12-character prefix and the three separators outside the tenant, whose own
  // separator is the + 1. Escapes are not counted and may cause a regrowth.
  s.reserve(16 + namespace_.size() + model.size() + operation.size() + params.size() + (tenant ? tenant->size() + 1 : 0));
  s += "zantoria:v3:";
  append_escaped(s, namespace_);
  s += ':';
  // With namespace "db1", tenant "t:1", model "User", operation "read" and params "7" the text is
  // "zantoria:v3:db1:t%3A1:User:read:7". A tenant that is present but empty still writes its ":",
  // so it differs from no tenant.
  if (tenant) {
    append_escaped(s, *tenant);
    s += ':';
  }
  append_escaped(s, model);
  s += ':';
  append_escaped(s, operation);
  s += ':';
  append_escaped(s, params);
}

Result<QueryCacheKey, ZantoriaError> QueryCacheKey::for_model(std::string namespace_, const ModelDefinition& model,
                                                              std::string operation, std::string params,
                                                              const std::optional<std::string>& tenant_id) {
  QueryCacheKey key{std::move(namespace_), model.name, std::move(operation), std::move(params), std::nullopt};
  if (model.multi_tenant_enabled) {
    if (!tenant_id) return Err(ZantoriaError(ZantoriaError::TenantRequired{model.name}));
    key.tenant = *tenant_id;
  }
  return key;
}

std::string QueryCacheKey::render() const {
  std::string s;
  render_into(s);
  return s;
}

InMemoryCacheBackend::InMemoryCacheBackend(std::chrono::nanoseconds ttl, std::size_t max_entries,
                                           std::shared_ptr<common::async::Clock> clock)
    : map_(std::make_unique<Map>(kShards)), ttl_(ttl), max_entries_(max_entries), clock_(std::move(clock)) {}

common::async::SteadyTime InMemoryCacheBackend::now() const {
  return clock_ ? clock_->steady_now() : std::chrono::steady_clock::now();
}

std::optional<common::async::SteadyTime> InMemoryCacheBackend::expiry(common::async::SteadyTime t) const {
  if (ttl_.count() == 0) return std::nullopt;
  // A ttl past the clock's range never expires rather than wrapping.
  if (t.time_since_epoch() > common::async::SteadyTime::max().time_since_epoch() - ttl_) return std::nullopt;
  return t + std::chrono::duration_cast<common::async::SteadyTime::duration>(ttl_);
}

std::size_t InMemoryCacheBackend::size() const { return map_->size(); }

// Only expired entries go, so the limit can be passed: with a limit of 100 and 100 live entries
// nothing is removed and the next new key makes 101. While the map stays full, every store pays
// for a sweep of all shards.
void InMemoryCacheBackend::purge_if_full() {
  if (size() < max_entries_) return;
  const auto t = now();
  map_->write_each_shard(
      [t](Map::Table& table) { std::erase_if(table, [t](const auto& kv) { return !live_at(kv.second.expires_at, t); }); });
}

std::optional<CacheHit> InMemoryCacheBackend::get(const QueryCacheKey& key) {
  // One key buffer per thread: a hit allocates nothing for its key. Nothing
  // below calls back into a cache, so the buffer is never in use twice.
  thread_local std::string text;
  key.render_into(text);
  // Without a ttl no entry carries an expiry, so the clock need not be read.
  const auto t = ttl_.count() == 0 ? common::async::SteadyTime{} : now();
  // An empty result alone cannot tell a missing key from an expired one; this flag sends only the
  // expired case on to the write lock.
  bool expired = false;
  std::optional<CacheHit> hit = map_->read(text, [&](const Entry* e) -> std::optional<CacheHit> {
    if (e == nullptr) return std::nullopt;
    if (live_at(e->expires_at, t)) return CacheHit{e->value, e->version};
    expired = true;
    return std::nullopt;
  });
  if (!expired) return hit;
  // Expired under the shared lock: a set may have replaced it since, so
  // only an entry still expired is removed.
  return map_->write(text, [&](Map::Table& table) -> std::optional<CacheHit> {
    auto it = table.find(text);
    if (it == table.end()) return std::nullopt;
    if (!live_at(it->second.expires_at, t)) {
      table.erase(it);
      return std::nullopt;
    }
    // Another thread refreshed the entry between the two locks, so its new value is served as a
    // hit.
    return CacheHit{it->second.value, it->second.version};
  });
}

// Unlike store, this looks at neither the entry already held nor the invalidation count.
std::uint64_t InMemoryCacheBackend::set(const QueryCacheKey& key, core::Value value) {
  purge_if_full();
  std::string text = key.render();
  // The first version is 1, which leaves 0 free for outcomes without one. The number is drawn
  // before the map is touched, so concurrent writers may store in another order than their
  // versions suggest.
  const std::uint64_t version = version_counter_.fetch_add(1, std::memory_order_relaxed) + 1;
  map_->insert(std::move(text), Entry{version, std::move(value), expiry(now())});
  return version;
}

SetIfOutcome InMemoryCacheBackend::set_if(const QueryCacheKey& key, core::Value value,
                                          std::optional<std::uint64_t> expected) {
  return store(key, std::move(value), expected, std::nullopt);
}

SetIfOutcome InMemoryCacheBackend::fill_unless_invalidated(const QueryCacheKey& key, core::Value value,
                                                           std::uint64_t epoch) {
  return store(key, std::move(value), std::nullopt, epoch);
}

// Against a live entry of version 5, expected 5 replaces it, while expected 4 or none gives
// AlreadyPresent with 5. Against a missing or expired entry, none stores and any expected version
// gives Skipped. A refused call has still used up a version, so numbers can have gaps.
SetIfOutcome InMemoryCacheBackend::store(const QueryCacheKey& key, core::Value value,
                                         std::optional<std::uint64_t> expected, std::optional<std::uint64_t> epoch) {
  using K = SetIfOutcome::Kind;
  purge_if_full();
  std::string text = key.render();
  const std::uint64_t version = version_counter_.fetch_add(1, std::memory_order_relaxed) + 1;
  const auto t = now();
  const auto expires_at = expiry(t);
  return map_->write(text, [&](Map::Table& table) -> SetIfOutcome {
    // Checked under the shard lock: an invalidation counts itself before it
    // sweeps the shards, so either this fill sees the count, or the sweep
    // reaches this shard after the fill and removes what it stored.
    if (epoch && invalidations_.load(std::memory_order_acquire) != *epoch) return {K::Skipped, 0};
    auto it = table.find(text);
    if (it == table.end()) {
      if (expected) return {K::Skipped, 0};
      table.emplace(std::move(text), Entry{version, std::move(value), expires_at});
      return {K::Stored, version};
    }
    if (live_at(it->second.expires_at, t)) {
      if (expected && it->second.version == *expected) {
        it->second = Entry{version, std::move(value), expires_at};
        return {K::Stored, version};
      }
      return {K::AlreadyPresent, it->second.version};
    }
    // An expired entry counts as absent, so even its own version number no longer matches; it is
    // dropped here since the lock is already held.
    if (expected) {
      table.erase(it);
      return {K::Skipped, 0};
    }
    it->second = Entry{version, std::move(value), expires_at};
    return {K::Stored, version};
  });
}

void InMemoryCacheBackend::invalidate(const QueryCacheKey& key) {
  // The count must rise before the erase, and does so even if the key is not held. It covers the
  // whole cache, so pending fills for other keys are skipped too and their rows are simply read
  // again later.
  invalidations_.fetch_add(1, std::memory_order_acq_rel);
  thread_local std::string text;
  key.render_into(text);
  map_->erase(text);
}

std::size_t InMemoryCacheBackend::invalidate_model(std::string_view model, const std::optional<std::string>& tenant) {
  invalidations_.fetch_add(1, std::memory_order_acq_rel);
  // Tenant "t1" and model "User" give ":t1:User:". The colons at both ends keep "User" from
  // matching "SuperUser", and as the namespace is not part of the pattern, entries of every
  // namespace are searched.
  std::string pattern = ":";
  if (tenant) pattern += escape_key_part(*tenant) + ":";
  pattern += escape_key_part(model) + ":";
  std::size_t removed = 0;
  map_->write_each_shard([&](Map::Table& table) {
    removed += std::erase_if(table, [&](const auto& kv) { return kv.first.find(pattern) != std::string::npos; });
  });
  return removed;
}

namespace {

// A cached value in the engine value's own debug form.
struct ValueView {
  const core::Value& value;
  void debug_fmt(common::DebugWriter& w) const { w.write(core::value_debug_text(value)); }
};

// Holds its own copy of the value, because it is written out after the walk over the shards has
// ended.
struct EntryView {
  std::uint64_t version;
  core::Value value;
  std::optional<std::chrono::nanoseconds> expires_at;
  void debug_fmt(common::DebugWriter& w) const {
    w.record("Entry").field("version", version).field("value", ValueView{value}).field("expires_at", expires_at).finish();
  }
};

}  // namespace

void InMemoryCacheBackend::debug_fmt(common::DebugWriter& w) const {
  std::map<std::string, EntryView> entries;
  map_->for_each([&](const std::string& key, const Entry& e) {
    std::optional<std::chrono::nanoseconds> expires;
    if (e.expires_at) expires = e.expires_at->time_since_epoch();
    entries.emplace(key, EntryView{e.version, e.value, expires});
  });
  w.record("InMemoryCacheBackend")
      .field("entries", entries)
      .field("ttl", ttl_)
      .field("max_entries", max_entries_)
      .field("version_counter", version_counter_.load(std::memory_order_acquire))
      .finish();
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
  // Cutting at the last "@" also drops a password that contains one: "u:p@ss@h/app" leaves
  // "h/app".
  if (auto at = rest.rfind('@'); at != std::string_view::npos) rest = rest.substr(at + 1);
  if (auto q = rest.find('?'); q != std::string_view::npos) rest = rest.substr(0, q);
  if (auto h = rest.find('#'); h != std::string_view::npos) rest = rest.substr(0, h);
  normalized += "://";
  normalized += rest;
  // The cut above leaves no "@" in the rest, so one found here came from the scheme, as with
  // "user@host", which has no colon and is taken whole as the scheme.
  if (normalized.find('@') != std::string::npos) return "db_unnormalizable";
  return "db" + common::sha256_hex(normalized).substr(0, 16);
}

}  // namespace quorvel::zantoria::cache
