// The bounded pattern cache: compiled patterns and compile errors are
// cached alike, the least recently used leaves first, and a handle outlives
// its entry.
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include <re2/re2.h>

#include "common/regex/pattern_cache.hpp"

namespace quorvel::common::regex {
namespace {

using Compiled = PatternCache::Compiled;

TEST(PatternCache, CachesPatternsAndErrorsUpToItsCapacity) {
  PatternCache cache({.capacity = 2});
  auto a = cache.get("^a+$");
  ASSERT_TRUE(std::holds_alternative<Compiled>(a));
  EXPECT_TRUE(RE2::FullMatch("aaa", *std::get<Compiled>(a)));
  auto bad = cache.get("(");
  ASSERT_TRUE(std::holds_alternative<std::string>(bad));
  EXPECT_FALSE(std::get<std::string>(bad).empty());
  EXPECT_EQ(cache.size(), 2u);
  // The same pattern gives the same compiled handle.
  EXPECT_EQ(std::get<Compiled>(cache.get("^a+$")), std::get<Compiled>(a));
  // "^a+$" was used last, so "(" leaves for the new one.
  (void)cache.get("b");
  EXPECT_EQ(cache.size(), 2u);
  EXPECT_EQ(std::get<Compiled>(cache.get("^a+$")), std::get<Compiled>(a));
  // A handle stays usable after its entry has left.
  (void)cache.get("c");
  (void)cache.get("d");
  EXPECT_NE(std::get<Compiled>(cache.get("^a+$")), std::get<Compiled>(a));
  EXPECT_TRUE(RE2::FullMatch("a", *std::get<Compiled>(a)));
}

TEST(PatternCache, APatternOverTheMemoryBudgetIsAnError) {
  PatternCache small({.capacity = 4, .max_mem = std::int64_t{256} << 10});
  PatternCache roomy({.capacity = 4});
  EXPECT_TRUE(std::holds_alternative<std::string>(small.get("(\\pL|\\pN){300}")));
  EXPECT_TRUE(std::holds_alternative<Compiled>(roomy.get("(\\pL|\\pN){300}")));
  EXPECT_EQ(PatternCache({.capacity = 0}).capacity(), 1u);
}

}  // namespace
}  // namespace quorvel::common::regex
