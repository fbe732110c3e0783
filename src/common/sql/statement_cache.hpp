// The bounded, per-connection map from SQL text to the backend's compiled
// form of it, least recently used first out. Only the backends include it.
//
// An entry can be taken out while a statement uses it (take) and put back
// when that statement is done (put): a second statement of the same text
// prepared meanwhile finds no entry and compiles a handle of its own, so two
// live statements never share one handle. The bound counts the entries in
// the map, not the ones taken out; put() hands back whatever no longer fits
// for the backend to release.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

namespace quorvel::common::sql::detail {

// Entries a connection keeps unless told otherwise.
inline constexpr std::size_t kStatementCacheSize = 64;

template <class V>
class StatementCache {
  struct Entry {
    V value;
    std::uint64_t used;
  };
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, Entry, Hash, std::equal_to<>>;

 public:
  // An entry out of the map: keeps its key's storage, so taking and putting
  // back allocates nothing.
  using Node = typename Map::node_type;

  explicit StatementCache(std::size_t capacity = kStatementCacheSize) : capacity_(capacity) {}

  std::size_t size() const noexcept { return map_.size(); }

  // The value for `text`, marked most recently used; nullptr when absent.
  V* find(std::string_view text) {
    auto it = map_.find(text);
    if (it == map_.end()) return nullptr;
    it->second.used = ++clock_;
    return &it->second.value;
  }

  // Takes the entry for `text` out of the map; an empty node when absent.
  Node take(std::string_view text) {
    auto it = map_.find(text);
    if (it == map_.end()) return Node();
    return map_.extract(it);
  }

  static V& value_of(Node& node) { return node.mapped().value; }

  // Puts a taken entry back as the most recently used. Gives back whatever
  // must be released: the node's own value when its text is in the map again
  // already, else the least recently used value when the map is over its
  // bound.
  std::optional<V> put(Node node) {
    node.mapped().used = ++clock_;
    auto placed = map_.insert(std::move(node));
    if (!placed.inserted) return std::move(placed.node.mapped().value);
    return evict_over_bound();
  }

  // Adds an entry for `text` as the most recently used; gives back what must
  // be released, as put() does.
  std::optional<V> add(std::string_view text, V value) {
    if (map_.find(text) != map_.end()) return std::optional<V>(std::move(value));
    map_.emplace(std::string(text), Entry{std::move(value), ++clock_});
    return evict_over_bound();
  }

  // Removes the entry for `text` and gives its value back.
  std::optional<V> remove(std::string_view text) {
    auto it = map_.find(text);
    if (it == map_.end()) return std::nullopt;
    std::optional<V> out(std::move(it->second.value));
    map_.erase(it);
    return out;
  }

  // Calls `release(V&)` on every entry and empties the map.
  template <class F>
  void clear(F&& release) {
    for (auto& [text, entry] : map_) release(entry.value);
    map_.clear();
  }

 private:
  std::optional<V> evict_over_bound() {
    if (map_.size() <= capacity_) return std::nullopt;
    // Only the bound's worth of entries: a scan is cheaper than keeping a
    // list in order on every use.
    auto oldest = map_.begin();
    for (auto it = map_.begin(); it != map_.end(); ++it) {
      if (it->second.used < oldest->second.used) oldest = it;
    }
    std::optional<V> out(std::move(oldest->second.value));
    map_.erase(oldest);
    return out;
  }

  std::size_t capacity_;
  std::uint64_t clock_ = 0;
  Map map_;
};

}  // namespace quorvel::common::sql::detail
