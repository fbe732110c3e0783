// PatternCache: a bounded map from regular-expression text to its compiled
// RE2 form or its compile error, for patterns that arrive as data (filter
// conditions, attribute policies) and repeat across calls.
//
//   common::regex::PatternCache cache({.capacity = 1024});
//   auto entry = cache.get("^adm");
//   if (const auto* re = std::get_if<PatternCache::Compiled>(&entry)) ...
//
// RE2 matches in time linear in the text, so an outside pattern cannot make
// a match run away; `max_mem` bounds what one compiled pattern may hold (a
// pattern past it does not compile and is cached as an error like any other
// bad pattern). At most `capacity` entries are kept, the least recently used
// leaving first, so a stream of distinct patterns holds memory flat.
//
// Thread safety: get() and size() may be called from any thread; the lock is
// held only to look up or insert, never while compiling or matching. A
// Compiled handle stays valid after its entry leaves the cache.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>

namespace re2 {
class RE2;
}

namespace quorvel::common::regex {

struct PatternCacheOptions {
  std::size_t capacity = 1024;
  // RE2's own default: 8 MiB for the program and its matching caches.
  std::int64_t max_mem = std::int64_t{8} << 20;
};

class PatternCache {
 public:
  using Compiled = std::shared_ptr<const re2::RE2>;
  // The compiled pattern, or RE2's reason for refusing it.
  using Entry = std::variant<Compiled, std::string>;

  explicit PatternCache(PatternCacheOptions options = {});
  ~PatternCache();
  PatternCache(const PatternCache&) = delete;
  PatternCache& operator=(const PatternCache&) = delete;

  Entry get(std::string_view pattern);
  std::size_t size() const;
  std::size_t capacity() const noexcept;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvel::common::regex
