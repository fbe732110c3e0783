// The library's sort orders and its one stable sort, including the inputs
// (NaN scores and keys) that break strict weak ordering.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "nodes/support/sort_orders.hpp"

namespace {

using quorvel::core::Array;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using namespace quorvel::nodes;

const double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<Value> sorted_by_value(std::vector<Value> items, bool ascending) {
  stable_sort_by(items,
                 [ascending](const Value& a, const Value& b) { return value_sort_order(ascending, a, b); });
  return items;
}

Value scored(Value score, int tag) {
  ValueMap m{{"tag", Value(tag)}};
  if (!score.is_null()) m.insert("score", std::move(score));
  return Value(std::move(m));
}

std::vector<std::int64_t> tags(const std::vector<Value>& items) {
  std::vector<std::int64_t> out;
  for (const Value& v : items) out.push_back(*v.as_object()->get("tag")->as_integer());
  return out;
}

TEST(ValueSortOrder, NoneBooleansNumbersTextsAndTheExactReverse) {
  const std::vector<Value> items{Value(3), Value("b"), Value(), Value(1.5), Value(true), Value("a")};
  const std::vector<Value> up = sorted_by_value(items, true);
  EXPECT_EQ(up, (std::vector<Value>{Value(), Value(true), Value(1.5), Value(3), Value("a"), Value("b")}));
  const std::vector<Value> down = sorted_by_value(items, false);
  EXPECT_EQ(down, (std::vector<Value>{Value("b"), Value("a"), Value(3), Value(1.5), Value(true), Value()}));
}

TEST(ValueSortOrder, EqualKeysKeepInputOrder) {
  // Integer 2 and Float 2.0 are one number; Bytes, Array and Null are all none;
  // "ab" (a proper prefix) sorts before "abc".
  const std::vector<Value> items{Value(2.0), Value(2), Value("abc"), Value(Array{}), Value::bytes("x"), Value("ab"),
                                 Value()};
  for (bool ascending : {true, false}) {
    const std::vector<Value> out = sorted_by_value(items, ascending);
    const std::vector<Value> none{Value(Array{}), Value::bytes("x"), Value()};
    const std::vector<Value> numbers{Value(2.0), Value(2)};
    const std::vector<Value> texts = ascending ? std::vector<Value>{Value("ab"), Value("abc")}
                                               : std::vector<Value>{Value("abc"), Value("ab")};
    std::vector<Value> expected;
    auto add = [&](const std::vector<Value>& part) { expected.insert(expected.end(), part.begin(), part.end()); };
    if (ascending) {
      add(none), add(numbers), add(texts);
    } else {
      add(texts), add(numbers), add(none);
    }
    EXPECT_EQ(out, expected) << ascending;
    // Integer 2 before Float 2.0 would mean the sort moved equal keys.
    EXPECT_NE(out[ascending ? 3 : 2].as_float(), nullptr);
  }
}

TEST(FieldSortOrder, ItemsWithoutTheFieldAreNoneKeys) {
  std::vector<Value> items{Value(ValueMap{{"k", Value(2)}, {"tag", Value(0)}}), Value(ValueMap{{"tag", Value(1)}}),
                           Value(ValueMap{{"k", Value(1)}, {"tag", Value(2)}}), Value("not an object")};
  std::vector<Value> up = items;
  stable_sort_by(up, [](const Value& a, const Value& b) { return field_sort_order("k", true, a, b); });
  EXPECT_EQ(up[0], items[1]);
  EXPECT_EQ(up[1], items[3]);
  EXPECT_EQ(up[2], items[2]);
  EXPECT_EQ(up[3], items[0]);
  std::vector<Value> down = items;
  stable_sort_by(down,
                 [](const Value& a, const Value& b) { return field_sort_order("k", false, a, b); });
  EXPECT_EQ(down, (std::vector<Value>{items[0], items[2], items[1], items[3]}));
}

TEST(SortOrders, NaNHasNoOrderInEitherDirection) {
  for (bool ascending : {true, false}) {
    EXPECT_FALSE(value_sort_order(ascending, Value(kNaN), Value(1.0)));
    EXPECT_FALSE(value_sort_order(ascending, Value(1), Value(kNaN)));
    EXPECT_FALSE(value_sort_order(ascending, Value(kNaN), Value(kNaN)));
  }
  // A NaN still ranks by kind against none and text keys.
  EXPECT_TRUE(value_sort_order(true, Value(), Value(kNaN)));
  EXPECT_TRUE(value_sort_order(true, Value(kNaN), Value("a")));
}

TEST(SortByScore, OnlyAFloatScoreCounts) {
  std::vector<Value> items{scored(Value(5), 0), scored(Value(), 1), scored(Value(0.9), 2), Value("plain")};
  std::vector<Value> scratch;
  stable_sort_results(items, scratch);
  EXPECT_EQ(*items[0].as_object()->get("tag")->as_integer(), 2);
  EXPECT_EQ(*items[1].as_object()->get("tag")->as_integer(), 0);
  EXPECT_EQ(*items[2].as_object()->get("tag")->as_integer(), 1);
  EXPECT_EQ(items[3], Value("plain"));
  EXPECT_EQ(result_score(scored(Value(-0.5), 0)), -0.5);
  EXPECT_FALSE(sort_by_score(scored(Value(kNaN), 0), scored(Value(0.1), 1)));
  EXPECT_FALSE(sort_by_score(scored(Value(0.1), 0), scored(Value(kNaN), 1)));
}

// The stable sort against std::stable_sort (a strict weak order, so the two
// must agree) on both of its paths: insertion up to 20 items, merging above.
TEST(StableSort, MatchesTheStandardStableSortForEveryLength) {
  std::mt19937 rng(11);
  std::vector<Value> scratch;
  for (std::size_t n : {0u, 1u, 2u, 19u, 20u, 21u, 40u, 41u, 97u, 1000u}) {
    std::vector<Value> items;
    for (std::size_t i = 0; i < n; ++i) {
      // Few distinct scores, so most items tie and only stability orders them.
      items.push_back(scored(Value(static_cast<double>(rng() % 5) / 4.0), static_cast<int>(i)));
    }
    std::vector<Value> expected = items;
    std::stable_sort(expected.begin(), expected.end(), sort_by_score);
    stable_sort_results(items, scratch);
    EXPECT_EQ(tags(items), tags(expected)) << n;
  }
}

// With NaN scores the order is not a strict weak order; the sort must still
// end with every item exactly once, and the non-NaN items in descending order
// when no NaN sits between them.
TEST(StableSort, NaNScoresKeepEveryItemOnce) {
  std::mt19937 rng(3);
  std::vector<Value> scratch;
  for (std::size_t n : {5u, 20u, 21u, 64u, 500u}) {
    std::vector<Value> items;
    for (std::size_t i = 0; i < n; ++i) {
      const unsigned r = rng() % 4;
      items.push_back(scored(Value(r == 0 ? kNaN : static_cast<double>(rng() % 7)), static_cast<int>(i)));
    }
    stable_sort_results(items, scratch);
    std::vector<std::int64_t> seen = tags(items);
    std::sort(seen.begin(), seen.end());
    std::vector<std::int64_t> all(n);
    for (std::size_t i = 0; i < n; ++i) all[i] = static_cast<std::int64_t>(i);
    EXPECT_EQ(seen, all) << n;
  }
}

}  // namespace
