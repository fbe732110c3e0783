/*
 * Looks a pattern up by its text and, on a miss, compiles it and stores the outcome, evicting from
 * the back of a list kept in order of use. The hash index holds iterators into that list, so both
 * change together under one mutex. On a miss, get() takes the mutex twice, with the compilation in
 * between.
 */
#include "common/regex/pattern_cache.hpp"

#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>

#include <re2/re2.h>

namespace quorvel::common::regex {

struct PatternCache::State {
  using Order = std::list<std::pair<std::string, Entry>>;
  // Together with std::equal_to<>, lets find() take a string_view without building a std::string.
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };

  PatternCacheOptions options;
  mutable std::mutex mutex;
  Order order;  // most recently used first
  std::unordered_map<std::string, Order::iterator, Hash, std::equal_to<>> index;
};

PatternCache::PatternCache(PatternCacheOptions options) : state_(std::make_unique<State>()) {
  // With zero, get() would evict each entry right after inserting it.
  if (options.capacity == 0) options.capacity = 1;
  state_->options = options;
}

PatternCache::~PatternCache() = default;

PatternCache::Entry PatternCache::get(std::string_view pattern) {
  State& s = *state_;
  {
    std::lock_guard lock(s.mutex);
    if (auto it = s.index.find(pattern); it != s.index.end()) {
      // splice relinks the node without moving it, so the iterator in the index stays valid.
      s.order.splice(s.order.begin(), s.order, it->second);
      return it->second->second;
    }
  }
  // Compiled outside the lock: a large pattern must not stall every other
  // lookup. Two threads may compile the same new pattern; the first stored
  // stays.
  RE2::Options options;
  options.set_log_errors(false);
  options.set_max_mem(s.options.max_mem);
  auto compiled = std::make_shared<const re2::RE2>(re2::StringPiece(pattern.data(), pattern.size()), options);
  Entry entry = compiled->ok() ? Entry(std::move(compiled)) : Entry(compiled->error());

  std::lock_guard lock(s.mutex);
  if (auto it = s.index.find(pattern); it != s.index.end()) {
    s.order.splice(s.order.begin(), s.order, it->second);
    return it->second->second;
  }
  s.order.emplace_front(std::string(pattern), entry);
  s.index.emplace(s.order.front().first, s.order.begin());
  if (s.order.size() > s.options.capacity) {
    // Erase from the index first: its key is read from the node that pop_back() destroys.
    s.index.erase(s.order.back().first);
    s.order.pop_back();
  }
  return entry;
}

std::size_t PatternCache::size() const {
  std::lock_guard lock(state_->mutex);
  return state_->order.size();
}

std::size_t PatternCache::capacity() const noexcept { return state_->options.capacity; }

}  // namespace quorvel::common::regex
