/*
 * Checks a variant value and its array, map and text parts: their text form, their ordering, the
 * sorted map, copy-on-write sharing and very deep nesting. Most tests walk a table of cases; the
 * sharing tests compare use_count() and data() to tell a shared representation from a cloned one.
 * Mutable access can clone a container or mark it as having handed out a reference, so checks that
 * must not disturb the sharing read through const references or std::as_const. The deep tests
 * build chains of 200000 levels, which copying, comparing, printing and releasing must handle
 * without a stack frame per level.
 */
#include "core/value/value.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/value/json.hpp"

namespace {

using quorvel::core::Array;
using quorvel::core::compare;
using quorvel::core::saturating_to_int64;
using quorvel::core::SharedText;
using quorvel::core::Value;
using quorvel::core::ValueKind;
using quorvel::core::ValueMap;

// NaN compares unequal even to itself, so the tables below use it to tell "unordered" apart from
// "equal".
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

// Gives a failed expectation a readable word instead of an opaque object. After the three tests
// the one value left is unordered.
std::string ordering_name(std::partial_ordering o) {
  if (o == std::partial_ordering::less) return "less";
  if (o == std::partial_ordering::greater) return "greater";
  if (o == std::partial_ordering::equivalent) return "equivalent";
  return "unordered";
}

// The result expected when the two operands change places: less and greater trade, while
// equivalent and unordered are their own mirror images.
std::partial_ordering reversed(std::partial_ordering o) {
  if (o == std::partial_ordering::less) return std::partial_ordering::greater;
  if (o == std::partial_ordering::greater) return std::partial_ordering::less;
  return o;
}

// Takes the vector by value so that a braced list, including the empty one, can be passed directly
// and then moved into the Array.
Value arr(std::vector<Value> items) { return Value(Array(std::move(items))); }

// Wraps `leaf` in `depth` single-element arrays without copying it.
Value nested_array(std::size_t depth, Value leaf) {
  Value v = std::move(leaf);
  for (std::size_t i = 0; i < depth; ++i) {
    Array a;
    // The move leaves v without its content until the next line assigns the new array to it.
    // Because nothing is copied, every level has exactly one holder, which the use counts checked
    // further down depend on. A depth of 0 returns the leaf itself.
    a.push_back(std::move(v));
    v = Value(std::move(a));
  }
  return v;
}

// ---------------------------------------------------------------------------
// Text form

struct TextCase {
  const char* name;
  Value value;
  std::string text;
};

// Floats print as plain decimals without an exponent, using the shortest digits. Whole floats keep
// a trailing ".0" so that they differ from integers, but the table drops it for large ones: 2^63
// still has it, 1e20 does not. -1.5e300 is 15 * 10^299, hence "-15" and 299 zeros; 5e-324 has its
// digit in decimal place 324, after 323 zeros.
TEST(ValueText, Table) {
  ValueMap built;
  built.insert("b", Value(true));
  built.insert("a", Value(1));
  const std::vector<TextCase> cases = {
      {"null", Value(), "null"},
      {"true", Value(true), "true"},
      {"false", Value(false), "false"},
      {"integer", Value(-42), "-42"},
      {"int64 min", Value(kMin), "-9223372036854775808"},
      {"integral float", Value(2.0), "2.0"},
      {"negative zero", Value(-0.0), "-0.0"},
      {"1e18", Value(1e18), "1000000000000000000.0"},
      {"2^63 saturates to an equal float", Value(9223372036854775808.0), "9223372036854775808.0"},
      {"-2^63", Value(-9223372036854775808.0), "-9223372036854775808.0"},
      {"1e20 beyond int64", Value(1e20), "100000000000000000000"},
      {"1e23 shortest digits, not the binary value", Value(1e23), "100000000000000000000000"},
      {"-1.5e300", Value(-1.5e300), "-15" + std::string(299, '0')},
      {"1e-7", Value(1e-7), "0.0000001"},
      {"half", Value(0.5), "0.5"},
      {"tenth", Value(0.1), "0.1"},
      {"mixed", Value(-123.456), "-123.456"},
      {"smallest subnormal", Value(5e-324), "0." + std::string(323, '0') + "5"},
      {"NaN", Value(kNaN), "NaN"},
      {"infinity", Value(kInf), "Infinity"},
      {"negative infinity", Value(-kInf), "-Infinity"},
      {"string", Value("ab"), "\"ab\""},
      {"string is not escaped", Value("a\"b\\c\nd"), "\"a\"b\\c\nd\""},
      {"empty string", Value(""), "\"\""},
      {"bytes", Value::bytes("\x01\x02\x03"), "<3 bytes>"},
      {"empty bytes", Value::bytes(""), "<0 bytes>"},
      {"array", arr({Value(1), Value("x")}), "[1, \"x\"]"},
      {"empty array", arr({}), "[]"},
      {"nested arrays", arr({arr({}), arr({Value(1), arr({Value(2.0)})})}), "[[], [1, [2.0]]]"},
      {"object", Value(ValueMap{{"a", 1}, {"b", true}}), "{\"a\": 1, \"b\": true}"},
      {"empty object", Value(ValueMap{}), "{}"},
      {"inserted b then a lists a first", Value(built), "{\"a\": 1, \"b\": true}"},
      {"nested object",
       Value(ValueMap{{"k", arr({Value(ValueMap{{"x", Value()}}), Value(ValueMap{})})}}),
       "{\"k\": [{\"x\": null}, {}]}"},
  };
  for (const TextCase& c : cases) {
    EXPECT_EQ(c.value.to_text(), c.text) << c.name;
    // The prefix shows that append_text adds to what the string already holds and neither clears
    // nor overwrites it.
    std::string appended = "prefix:";
    c.value.append_text(appended);
    EXPECT_EQ(appended, "prefix:" + c.text) << c.name;
  }
}

TEST(ValueText, TypeWords) {
  // Value(1) and Value(1.0) have different words: an integer and a float of the same amount stay
  // two kinds, which the ordering table relies on as well.
  const std::vector<std::pair<Value, std::string_view>> cases = {
      {Value(), "null"},          {Value(false), "bool"},          {Value(1), "integer"},
      {Value(1.0), "float"},      {Value("s"), "string"},          {Value::bytes("b"), "bytes"},
      {arr({}), "array"},         {Value(ValueMap{}), "object"},
  };
  for (const auto& [value, word] : cases) EXPECT_EQ(value.type_word(), word);
}

// The fraction is cut toward zero, NaN becomes 0 and anything out of range stops at the nearer
// end. A plain cast would be undefined for NaN and for out-of-range doubles, so both edges have
// rows. Doubles just below 2^63 lie 1024 apart, which makes 2^63 - 1024 = 9223372036854774784 the
// largest one that converts exactly; -2^63 is itself kMin and still in range.
TEST(SaturatingToInt64, Table) {
  const std::vector<std::pair<double, std::int64_t>> cases = {
      {0.0, 0},
      {-0.0, 0},
      {1.9, 1},
      {-1.9, -1},
      {kNaN, 0},
      {kInf, kMax},
      {-kInf, kMin},
      {9223372036854775808.0, kMax},   // 2^63: the first double out of range
      {9223372036854774784.0, 9223372036854774784},  // largest double below 2^63
      {-9223372036854775808.0, kMin},
      {-1e300, kMin},
      {1e300, kMax},
  };
  for (const auto& [d, expected] : cases) EXPECT_EQ(saturating_to_int64(d), expected) << d;
}

// ---------------------------------------------------------------------------
// Ordering

struct OrderCase {
  const char* name;
  Value a;
  Value b;
  // The result of compare(a, b). The loop derives the swapped result and the answer of == from it,
  // so a row states just one direction.
  std::partial_ordering expected;
};

// The kind decides first, in the order null, bool, integer, float, string, bytes, array, object;
// contents count only within one kind. That is why Integer 5 comes before Float 1.0, and why NaN
// is greater than Integer 1 although it is unordered against another float. Strings compare as
// unsigned bytes: 0xc3 is 195 and follows 'z' at 122, where a signed char would make it negative
// and put it first.
TEST(ValueOrder, Table) {
  using O = std::partial_ordering;
  // In containers the first pair that is not equivalent decides, and if one side runs out first it
  // is the lesser. For [[1, 2]] against [[1], 9] the first pair is [1, 2] against [1]; the longer
  // one is greater and the 9 is not reached. In maps the key is compared before its value: {"a":
  // 1, "c": 0} is greater than {"a": 1, "b": 5} because "c" follows "b", whatever the values.
  const std::vector<OrderCase> cases = {
      {"null equals null", Value(), Value(), O::equivalent},
      {"null before bool", Value(), Value(false), O::less},
      {"false before true", Value(false), Value(true), O::less},
      {"bool before integer", Value(true), Value(0), O::less},
      {"integer numeric", Value(-5), Value(3), O::less},
      {"integer 1 before float 1.0", Value(1), Value(1.0), O::less},
      {"integer 5 before float 1.0: variants first", Value(5), Value(1.0), O::less},
      {"float numeric", Value(2.5), Value(-1.0), O::greater},
      {"zero signs are equal", Value(-0.0), Value(0.0), O::equivalent},
      {"NaN unordered with itself", Value(kNaN), Value(kNaN), O::unordered},
      {"NaN unordered with a float", Value(kNaN), Value(1.0), O::unordered},
      {"NaN still ranks after integers", Value(kNaN), Value(1), O::greater},
      {"float before string", Value(kInf), Value(""), O::less},
      {"string prefix first", Value("ab"), Value("abc"), O::less},
      {"string first byte decides", Value("b"), Value("abc"), O::greater},
      {"string bytes are unsigned", Value("\xc3\xa9"), Value("z"), O::greater},
      {"string before bytes", Value("zz"), Value::bytes("a"), O::less},
      {"bytes unsigned", Value::bytes("\x01"), Value::bytes("\xff"), O::less},
      {"bytes before array", Value::bytes("x"), arr({}), O::less},
      {"array element decides", arr({Value(1), Value(2)}), arr({Value(1), Value(3)}), O::less},
      {"array prefix first", arr({Value(1)}), arr({Value(1), Value(0)}), O::less},
      {"empty array first", arr({}), arr({Value()}), O::less},
      {"equal arrays", arr({Value("x"), arr({Value(2.0)})}), arr({Value("x"), arr({Value(2.0)})}), O::equivalent},
      {"array NaN pair propagates", arr({Value(kNaN), Value(1)}), arr({Value(kNaN), Value(0)}), O::unordered},
      {"array decided before NaN", arr({Value(1), Value(kNaN)}), arr({Value(2), Value(kNaN)}), O::less},
      {"nested array decides", arr({arr({Value(1), Value(2)})}), arr({arr({Value(1)}), Value(9)}), O::greater},
      {"array before object", arr({Value(1)}), Value(ValueMap{}), O::less},
      {"map value decides", Value(ValueMap{{"a", 1}}), Value(ValueMap{{"a", 2}}), O::less},
      {"map key decides before value", Value(ValueMap{{"a", 9}}), Value(ValueMap{{"b", 0}}), O::less},
      {"map later key decides", Value(ValueMap{{"a", 1}, {"c", 0}}), Value(ValueMap{{"a", 1}, {"b", 5}}),
       O::greater},
      {"map with fewer entries first", Value(ValueMap{{"a", 1}}), Value(ValueMap{{"a", 1}, {"b", 0}}), O::less},
      {"map NaN values unordered", Value(ValueMap{{"a", kNaN}}), Value(ValueMap{{"a", kNaN}}), O::unordered},
      {"equal maps", Value(ValueMap{{"a", arr({})}, {"b", "x"}}), Value(ValueMap{{"b", "x"}, {"a", arr({})}}),
       O::equivalent},
  };
  for (const OrderCase& c : cases) {
    EXPECT_EQ(ordering_name(compare(c.a, c.b)), ordering_name(c.expected)) << c.name;
    EXPECT_EQ(ordering_name(compare(c.b, c.a)), ordering_name(reversed(c.expected))) << c.name << " (swapped)";
    // An unordered result compares false with 0, so a row with a deciding NaN expects == to be
    // false, just as a less or greater row does.
    EXPECT_EQ(c.a == c.b, c.expected == 0) << c.name;
    // ValueMap has its own compare and ==. They must give the same answers as the ones on Value,
    // which can be checked only where both sides are maps.
    if (const ValueMap* ma = c.a.as_object(); ma && c.b.as_object()) {
      EXPECT_EQ(ordering_name(compare(*ma, *c.b.as_object())), ordering_name(c.expected)) << c.name << " (maps)";
      EXPECT_EQ(*ma == *c.b.as_object(), c.expected == 0) << c.name << " (maps)";
    }
  }
}

// ---------------------------------------------------------------------------
// ValueMap

TEST(ValueMapTest, KeepsByteWiseKeyOrder) {
  // The keys go in unsorted and must come out by unsigned byte: the empty key first, "B" (0x42)
  // before "a" (0x61), "a" before its extension "ab", and 0xc3 after "z". Each key is also stored
  // as its own value, so the loop can tell whether a value was separated from its key while
  // entries moved.
  ValueMap m;
  for (const char* key : {"b", "ab", "\xc3\xa9", "a", "B", "z", ""}) EXPECT_TRUE(m.insert(key, Value(key)));
  std::vector<std::string> keys;
  for (const auto& [k, v] : m) {
    keys.push_back(k.str());
    EXPECT_EQ(*v.as_string(), k);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"", "B", "a", "ab", "b", "z", "\xc3\xa9"}));
}

TEST(ValueMapTest, InsertReplacesInPlace) {
  ValueMap m{{"a", 1}, {"b", 2}, {"c", 3}};
  // insert returns true for a new key and false when it replaced the value of an existing one. The
  // size therefore stays 3 here, and both key forms, a literal and a SharedText, must find the
  // existing entry.
  EXPECT_FALSE(m.insert("b", Value("two")));
  EXPECT_FALSE(m.insert(SharedText("c"), Value(3.5)));
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(Value(m).to_text(), "{\"a\": 1, \"b\": \"two\", \"c\": 3.5}");

  ASSERT_NE(m.get("b"), nullptr);
  EXPECT_EQ(*m.get("b"), Value("two"));
  // "bb" would sort between "b" and "c", so a search that took the nearest entry without testing
  // for equality would return a wrong value here. The empty key below tests the same at the front
  // of the map.
  EXPECT_EQ(m.get("bb"), nullptr);
  EXPECT_TRUE(m.contains("a"));
  EXPECT_FALSE(m.contains(""));

  EXPECT_TRUE(m.erase("a"));
  // Erasing a key that is already gone reports false and leaves the map as it was.
  EXPECT_FALSE(m.erase("a"));
  EXPECT_EQ(Value(m).to_text(), "{\"b\": \"two\", \"c\": 3.5}");
  m.clear();
  EXPECT_TRUE(m.empty());
}

// Among equal keys the entry given last wins: "k" arrives as 1, 2 and 3 and keeps 3. Sorting must
// therefore preserve the input order of equal keys, or 1 or 2 could end up last and be kept.
TEST(ValueMapTest, FromEntriesSortsAndKeepsLastDuplicate) {
  std::vector<ValueMap::Entry> entries;
  entries.emplace_back(SharedText("k"), Value(1));
  entries.emplace_back(SharedText("b"), Value("first b"));
  entries.emplace_back(SharedText("a"), Value());
  entries.emplace_back(SharedText("k"), Value(2));
  entries.emplace_back(SharedText("b"), Value("second b"));
  entries.emplace_back(SharedText("k"), Value(3));
  ValueMap m = ValueMap::from_entries(std::move(entries));
  EXPECT_EQ(Value(m).to_text(), "{\"a\": null, \"b\": \"second b\", \"k\": 3}");

  // The braced constructor follows the same rule, so the second "x" wins and one entry remains.
  ValueMap from_list{{"x", 1}, {"x", 2}};
  ASSERT_EQ(from_list.size(), 1u);
  EXPECT_EQ(*from_list.get("x"), Value(2));
}

// ---------------------------------------------------------------------------
// Sharing and ownership

TEST(ValueSharing, CopiesShareTextsAndBytes) {
  Value s("hello world");
  EXPECT_EQ(s.as_string()->use_count(), 1);
  {
    Value copy = s;
    // Equal pointers prove that there is one buffer; equal texts would also be seen after a real
    // copy.
    EXPECT_EQ(copy.as_string()->data(), s.as_string()->data());
    EXPECT_EQ(s.as_string()->use_count(), 2);
  }
  // The copy died with its block, so its share must have been given back.
  EXPECT_EQ(s.as_string()->use_count(), 1);

  // The length is passed because the first byte is a null; built from the bare literal, the string
  // would end there and be empty.
  Value b = Value::bytes(std::string("\0\1\2", 3));
  Value b2 = b;
  EXPECT_EQ(b2.as_bytes()->data(), b.as_bytes()->data());
  EXPECT_EQ(b.as_bytes()->use_count(), 2);

  EXPECT_EQ(SharedText().use_count(), 0);
  EXPECT_EQ(SharedText("").use_count(), 0);  // empty allocates nothing
  EXPECT_TRUE(SharedText().view().empty());
}

TEST(ValueSharing, AnUnfilledTextHoldsWhatItsMakerWrote) {
  // A non-null start value makes it visible that unfilled() sets the pointer to null for length 0.
  // The made-up address is compared but not dereferenced.
  char* bytes = reinterpret_cast<char*>(1);
  SharedText none = SharedText::unfilled(0, bytes);
  EXPECT_EQ(bytes, nullptr);
  EXPECT_EQ(none.use_count(), 0);
  EXPECT_TRUE(none.view().empty());

  SharedText text = SharedText::unfilled(5, bytes);
  ASSERT_NE(bytes, nullptr);
  // The five bytes are written through the pointer before the text is first read. The null in the
  // middle shows that the length, not a terminator, ends the text, so the expected view is also
  // built with an explicit length.
  std::memcpy(bytes, "h\0llo", 5);
  EXPECT_EQ(text.view(), std::string_view("h\0llo", 5));
  EXPECT_EQ(text.use_count(), 1);
  // The Value takes another handle on the same buffer: the data pointer is still the one that was
  // filled, and the count rises to 2.
  Value v(text);
  EXPECT_EQ(v.as_string()->data(), bytes);
  EXPECT_EQ(text.use_count(), 2);
}

TEST(ValueSharing, ContainerCopiesShareOneRepresentation) {
  Value original(ValueMap{{"key", arr({Value("text"), Value(1)})}});
  Value copy = original;
  const Value& orig = original;  // const access: must never clone
  const Value& cp = copy;
  EXPECT_EQ(orig.as_object()->use_count(), 2);
  EXPECT_EQ(cp.as_object()->begin(), orig.as_object()->begin());  // the same entries
  const Array& inner = *cp.as_object()->get("key")->as_array();
  EXPECT_EQ(inner.use_count(), 1);  // held once, by the shared map
  EXPECT_EQ(inner[0].as_string()->use_count(), 1);
  for (const Value& e : inner) EXPECT_FALSE(e.is_null());
  EXPECT_TRUE(orig == cp);
  // Comparing must leave the sharing as it was, without keeping a handle or cloning.
  EXPECT_EQ(orig.as_object()->use_count(), 2);

  // Writing through the copy clones one level: the map, not the inner array.
  copy.as_object()->insert("more", Value(2));
  EXPECT_EQ(orig.as_object()->use_count(), 1);
  EXPECT_EQ(cp.as_object()->use_count(), 1);
  // The cloned map refers to the same inner array as the original map, so that array now has two
  // holders. Before the write it had one, the map representation that both values shared.
  EXPECT_EQ(orig.as_object()->get("key")->as_array()->use_count(), 2);
  EXPECT_EQ(cp.as_object()->begin()->first.data(), orig.as_object()->begin()->first.data());  // key shared
  EXPECT_EQ(original.to_text(), "{\"key\": [\"text\", 1]}");
  EXPECT_EQ(copy.to_text(), "{\"key\": [\"text\", 1], \"more\": 2}");

  // A lookup that finds nothing has nothing to write and clones nothing.
  Value again = original;
  // get() is called here on a mutable map, where a hit would hand out a writable pointer and need
  // an unshared map. The count of 2 on the next line shows that a miss leaves the map shared.
  EXPECT_EQ(again.as_object()->get("absent"), nullptr);
  EXPECT_EQ(orig.as_object()->use_count(), 2);

  // Copying an Array or a ValueMap by itself shares too.
  Array a{Value(1), Value("x")};
  Array b = a;
  EXPECT_EQ(a.use_count(), 2);
  // The const view matters: data() on a mutable shared array has to unshare it first, and the two
  // pointers would then differ.
  EXPECT_EQ(std::as_const(b).data(), std::as_const(a).data());
  ValueMap m{{"k", 1}};
  ValueMap n = m;
  EXPECT_EQ(m.use_count(), 2);
  EXPECT_EQ(Array().use_count(), 0);  // the empty array allocates nothing
  EXPECT_EQ(ValueMap().use_count(), 0);
}

// The map at the end of the array the write cases start from.
ValueMap& map_of(Value& v) { return *v.as_array()->back().as_object(); }

// One mutation applied to a copy of a shared value; the original must keep
// its text, the copy must show the change, and the two must no longer share.
struct WriteCase {
  const char* name;
  // Runs on one of two values that share everything. A row that reaches into the nested array or
  // map has to unshare each level on the way down to the one it changes.
  void (*write)(Value& copy);
  std::string after;
};

TEST(ValueSharing, AWriteThroughOneCopyIsNeverSeenThroughAnother) {
  // Some rows test more than one plain write. The positions given to insert and erase are taken
  // through const access and may point into the shared representation, so the change must land at
  // the same index after a clone. The last row copies element 2 over element 0 of the same array,
  // so the source must survive any cloning that the assignment causes.
  const std::vector<WriteCase> cases = {
      {"push_back", [](Value& v) { v.as_array()->push_back(Value(9)); },
       R"([1, "two", [3, 4], {"k": 5, "m": [6]}, 9])"},
      {"emplace_back", [](Value& v) { v.as_array()->emplace_back("new"); },
       R"([1, "two", [3, 4], {"k": 5, "m": [6]}, "new"])"},
      {"element assignment", [](Value& v) { (*v.as_array())[0] = Value(-1); },
       R"([-1, "two", [3, 4], {"k": 5, "m": [6]}])"},
      {"at", [](Value& v) { v.as_array()->at(1) = Value("2"); }, R"([1, "2", [3, 4], {"k": 5, "m": [6]}])"},
      {"front", [](Value& v) { v.as_array()->front() = Value(); }, R"([null, "two", [3, 4], {"k": 5, "m": [6]}])"},
      {"back", [](Value& v) { v.as_array()->back() = Value(0); }, R"([1, "two", [3, 4], 0])"},
      {"pop_back", [](Value& v) { v.as_array()->pop_back(); }, R"([1, "two", [3, 4]])"},
      {"resize", [](Value& v) { v.as_array()->resize(1); }, R"([1])"},
      {"insert", [](Value& v) { v.as_array()->insert(std::as_const(*v.as_array()).begin() + 1, Value(1.5)); },
       R"([1, 1.5, "two", [3, 4], {"k": 5, "m": [6]}])"},
      {"erase", [](Value& v) { v.as_array()->erase(std::as_const(*v.as_array()).begin()); },
       R"(["two", [3, 4], {"k": 5, "m": [6]}])"},
      {"erase_if", [](Value& v) { erase_if(*v.as_array(), [](const Value& e) { return e.as_integer() != nullptr; }); },
       R"(["two", [3, 4], {"k": 5, "m": [6]}])"},
      {"clear", [](Value& v) { v.as_array()->clear(); }, "[]"},
      {"swap", [](Value& v) { Array other{Value(0)}; v.as_array()->swap(other); }, "[0]"},
      {"write through an iterator", [](Value& v) { *v.as_array()->begin() = Value(7); },
       R"([7, "two", [3, 4], {"k": 5, "m": [6]}])"},
      {"algorithm over iterators",
       [](Value& v) { std::reverse(v.as_array()->begin(), v.as_array()->end()); },
       R"([{"k": 5, "m": [6]}, [3, 4], "two", 1])"},
      {"write through data()", [](Value& v) { v.as_array()->data()[1] = Value(2); },
       R"([1, 2, [3, 4], {"k": 5, "m": [6]}])"},
      {"inner array of the copy", [](Value& v) { (*v.as_array())[2].as_array()->push_back(Value(5)); },
       R"([1, "two", [3, 4, 5], {"k": 5, "m": [6]}])"},
      {"inner element through two levels", [](Value& v) { (*(*v.as_array())[2].as_array())[0] = Value(30); },
       R"([1, "two", [30, 4], {"k": 5, "m": [6]}])"},
      {"map insert", [](Value& v) { map_of(v).insert("a", Value(0)); },
       R"([1, "two", [3, 4], {"a": 0, "k": 5, "m": [6]}])"},
      {"map replace", [](Value& v) { map_of(v).insert(SharedText("k"), Value(50)); },
       R"([1, "two", [3, 4], {"k": 50, "m": [6]}])"},
      {"map erase", [](Value& v) { map_of(v).erase("k"); }, R"([1, "two", [3, 4], {"m": [6]}])"},
      {"map clear", [](Value& v) { map_of(v).clear(); }, R"([1, "two", [3, 4], {}])"},
      {"map get", [](Value& v) { *map_of(v).get("k") = Value("five"); },
       R"([1, "two", [3, 4], {"k": "five", "m": [6]}])"},
      {"map value through an iterator", [](Value& v) { map_of(v).begin()->second = Value(true); },
       R"([1, "two", [3, 4], {"k": true, "m": [6]}])"},
      {"map range-for", [](Value& v) { for (auto& e : map_of(v)) e.second = Value(); },
       R"([1, "two", [3, 4], {"k": null, "m": null}])"},
      {"array inside the map", [](Value& v) { map_of(v).get("m")->as_array()->push_back(Value(7)); },
       R"([1, "two", [3, 4], {"k": 5, "m": [6, 7]}])"},
      {"whole value", [](Value& v) { v = Value(0); }, "0"},
      {"element from its own array", [](Value& v) { (*v.as_array())[0] = (*v.as_array())[2]; },
       R"([[3, 4], "two", [3, 4], {"k": 5, "m": [6]}])"},
  };
  const std::string before = R"([1, "two", [3, 4], {"k": 5, "m": [6]}])";
  for (const WriteCase& c : cases) {
    // Each row runs twice, writing once to the copy and once to the original, because neither
    // holder may be treated as the owner. The values are rebuilt each time, as the write leaves
    // them changed.
    for (bool write_original : {false, true}) {
      Value a = arr({Value(1), Value("two"), arr({Value(3), Value(4)}),
                     Value(ValueMap{{"k", 5}, {"m", arr({Value(6)})}})});
      Value b = a;
      Value& written = write_original ? a : b;
      Value& kept = write_original ? b : a;
      c.write(written);
      EXPECT_EQ(kept.to_text(), before) << c.name << (write_original ? " (original written)" : "");
      EXPECT_EQ(written.to_text(), c.after) << c.name << (write_original ? " (original written)" : "");
      // The writer now has its own representation or has let go of the shared one, which leaves
      // the kept value as the sole holder.
      EXPECT_EQ(std::as_const(kept).as_array()->use_count(), 1) << c.name;
    }
  }
}

// A reference handed out by a mutating member, then the container copied,
// then a write through the reference: the write reaches only the container
// the reference came from.
struct LateWriteCase {
  const char* name;
  // Takes the reference from `v`, copies `v` (or the container the
  // reference points into) into `copy`, writes.
  void (*run)(Value& v, Value& copy);
  std::string after;   // the text of `v` afterwards
  std::string copied;  // the text of `copy`: as it was when copied
};

// With plain copy-on-write, "copy = v" would share the representation and a later write through r
// would show in both. A container that handed out a mutable reference is therefore cloned when it
// is copied. In the first row r refers to the 1, the copy is taken, and r = Value(9) leaves v
// starting with 9 and the copy with 1.
TEST(ValueSharing, AReferenceKeptAcrossACopyWritesOnlyItsOwnContainer) {
  const std::vector<LateWriteCase> cases = {
      {"operator[]", [](Value& v, Value& copy) { Value& r = (*v.as_array())[0]; copy = v; r = Value(9); },
       R"([9, [2, 3], {"k": 4}])", R"([1, [2, 3], {"k": 4}])"},
      {"at", [](Value& v, Value& copy) { Value& r = v.as_array()->at(0); copy = v; r = Value(9); },
       R"([9, [2, 3], {"k": 4}])", R"([1, [2, 3], {"k": 4}])"},
      {"front", [](Value& v, Value& copy) { Value& r = v.as_array()->front(); copy = v; r = Value(9); },
       R"([9, [2, 3], {"k": 4}])", R"([1, [2, 3], {"k": 4}])"},
      {"back", [](Value& v, Value& copy) { Value& r = v.as_array()->back(); copy = v; r = Value(9); },
       R"([1, [2, 3], 9])", R"([1, [2, 3], {"k": 4}])"},
      {"iterator", [](Value& v, Value& copy) { auto it = v.as_array()->begin(); copy = v; *it = Value(9); },
       R"([9, [2, 3], {"k": 4}])", R"([1, [2, 3], {"k": 4}])"},
      {"data()", [](Value& v, Value& copy) { Value* p = v.as_array()->data(); copy = v; p[1] = Value(9); },
       R"([1, 9, {"k": 4}])", R"([1, [2, 3], {"k": 4}])"},
      {"emplace_back", [](Value& v, Value& copy) {
         // emplace_back returns a reference to the new element, so it marks the array as
         // operator[] does. The copy keeps the 0 that was there when it was made; the 9 arrives
         // later.
         Value& r = v.as_array()->emplace_back(0);
         copy = v;
         r = Value(9);
       },
       R"([1, [2, 3], {"k": 4}, 9])", R"([1, [2, 3], {"k": 4}, 0])"},
      {"insert", [](Value& v, Value& copy) {
         // The iterator returned by insert can be written through as well, so it counts as a
         // handed-out reference.
         auto it = v.as_array()->insert(std::as_const(*v.as_array()).begin(), Value(0));
         copy = v;
         *it = Value(9);
       }, R"([9, 1, [2, 3], {"k": 4}])", R"([0, 1, [2, 3], {"k": 4}])"},
      {"copy constructed", [](Value& v, Value& copy) {
         Value& r = (*v.as_array())[0];
         // Copy construction must clone just as copy assignment does. The move that follows only
         // passes the finished clone on to copy.
         Value c(v);
         copy = std::move(c);
         r = Value(9);
       },
       R"([9, [2, 3], {"k": 4}])", R"([1, [2, 3], {"k": 4}])"},
      {"Array copied alone", [](Value& v, Value& copy) {
         Value& r = (*v.as_array())[0];
         // Here the Array is copied directly and not through its Value, so the check for the mark
         // has to work in Array's own copying.
         Array a = *v.as_array();
         copy = Value(std::move(a));
         r = Value(9);
       },
       R"([9, [2, 3], {"k": 4}])", R"([1, [2, 3], {"k": 4}])"},
      {"inner array, outer copied", [](Value& v, Value& copy) {
         // The inner array handed out the reference, but the outer one is copied. Cloning the
         // outer level alone would leave [2, 3] shared, and the 9 would appear in the copy too, so
         // marked children have to be cloned along with it.
         Value& r = (*(*v.as_array())[1].as_array())[0];
         copy = v;
         r = Value(9);
       }, R"([1, [9, 3], {"k": 4}])", R"([1, [2, 3], {"k": 4}])"},
      {"inner array push_back after", [](Value& v, Value& copy) {
         // This pointer refers to the inner Array, not to one of its elements. It stays valid
         // because v keeps its own elements and the copy receives the clone; push_back then
         // unshares the inner array if the two still have it in common.
         Array* inner = (*v.as_array())[1].as_array();
         copy = v;
         inner->push_back(Value(9));
       }, R"([1, [2, 3, 9], {"k": 4}])", R"([1, [2, 3], {"k": 4}])"},
      {"map get", [](Value& v, Value& copy) {
         // A successful get() hands out a writable pointer and marks the map, unlike the lookup of
         // an absent key. The map sits inside an array, so copying the array has to notice the
         // mark one level down.
         Value* p = (*v.as_array())[2].as_object()->get("k");
         copy = v;
         *p = Value(9);
       }, R"([1, [2, 3], {"k": 9}])", R"([1, [2, 3], {"k": 4}])"},
      {"map iterator", [](Value& v, Value& copy) {
         auto it = (*v.as_array())[2].as_object()->begin();
         copy = v;
         it->second = Value(9);
       }, R"([1, [2, 3], {"k": 9}])", R"([1, [2, 3], {"k": 4}])"},
      {"map copied alone", [](Value& v, Value& copy) {
         ValueMap& m = *(*v.as_array())[2].as_object();
         Value* p = m.get("k");
         // Only the map is copied, not the array around it, so the expected text is the bare map
         // with the old 4.
         copy = Value(ValueMap(m));
         *p = Value(9);
       }, R"([1, [2, 3], {"k": 9}])", R"({"k": 4})"},
  };
  for (const LateWriteCase& c : cases) {
    // Built afresh for each row, since a row leaves both changed contents and marks behind.
    Value v = arr({Value(1), arr({Value(2), Value(3)}), Value(ValueMap{{"k", 4}})});
    Value copy;
    c.run(v, copy);
    EXPECT_EQ(v.to_text(), c.after) << c.name;
    EXPECT_EQ(copy.to_text(), c.copied) << c.name;
  }
}

// Only a container that handed out a mutable reference pays for it: other
// copies still share, and clear() lifts the mark.
TEST(ValueSharing, OnlyMarkedContainersCopyDeep) {
  Array plain{Value(1), Value(2)};
  // push_back returns no reference, so it leaves the array unmarked and the next copy still
  // shares.
  plain.push_back(Value(3));
  Array shared = plain;
  EXPECT_EQ(plain.use_count(), 2);

  Array marked{Value(arr({Value(1)})), Value("x")};
  (void)marked[1];
  // Asking for marked[1] was enough to set the mark, although nothing was written. The copy must
  // clone, so each array ends up as the sole holder of its own representation.
  Array first = marked;
  EXPECT_EQ(marked.use_count(), 1);
  EXPECT_EQ(first.use_count(), 1);
  // The clone is one level deep: unmarked children are shared with it.
  EXPECT_EQ(std::as_const(marked)[0].as_array()->use_count(), 2);
  EXPECT_EQ(std::as_const(marked)[1].as_string()->data(), std::as_const(first)[1].as_string()->data());
  // The clone itself is unmarked: copying it shares.
  Array second = first;
  EXPECT_EQ(first.use_count(), 2);

  // clear() destroys the elements, so no earlier reference to one can still be used. The mark can
  // go, and the copy below shares again with a count of 2.
  marked.clear();
  marked.push_back(Value(1));
  Array after_clear = marked;
  EXPECT_EQ(marked.use_count(), 2);

  // Built through references, then moved into a Value: building is over,
  // and copies share again.
  Array rows;
  rows.emplace_back(ValueMap{{"id", 1}});
  (*rows.back().as_object()->get("id")) = Value(2);
  // Both emplace_back and back() handed out references, so rows is marked at this point. If the
  // mark outlived the move, the copy would clone and the count below would be 1 instead of 2.
  Value built(std::move(rows));
  Value built_copy = built;
  EXPECT_EQ(std::as_const(built).as_array()->use_count(), 2);

  ValueMap m{{"k", 1}};
  ValueMap m_shared = m;
  EXPECT_EQ(m.use_count(), 2);
  EXPECT_EQ(m.get("absent"), nullptr);  // found nothing, handed out nothing
  // The third holder shows two things about the failed lookup: it did not unshare m, or the count
  // would be 2, and it did not mark m, or this copy would have cloned.
  ValueMap m_again = m;
  EXPECT_EQ(m.use_count(), 3);
}

// Marked containers nested deep are cloned on a work list, not by recursion.
TEST(ValueDeep, DeepMarkedChainCopies) {
  // emplace_back returns a reference to the new empty array, and the next pass appends inside it.
  // Every one of the 200000 levels has thus handed out a reference, so copying root cannot share
  // any of them and has to clone the whole chain.
  Value root = arr({});
  Value* cur = &root;
  for (std::size_t i = 0; i < 200000; ++i) cur = &cur->as_array()->emplace_back(Array{});
  *cur = Value("leaf");
  Value copy = root;
  EXPECT_TRUE(copy == root);
  *cur = Value("changed");
  EXPECT_FALSE(copy == root);
  // The walk uses a const pointer, so it neither clones nor marks what it visits. It ends when
  // as_array() returns null at the text, which must still be "leaf" after the write through cur.
  const Value* leaf = &copy;
  while (const Array* a = leaf->as_array()) leaf = &(*a)[0];
  EXPECT_EQ(leaf->to_text(), "\"leaf\"");
}

// Two references to one representation compare as the same walk of two
// independently built values would, NaN included.
TEST(ValueSharing, SharedValuesCompareLikeUnsharedOnes) {
  struct Case {
    const char* name;
    Value v;
    // Whether the value equals a copy of itself: false wherever a NaN sits inside, at any depth.
    bool equal;
  };
  // Two handles on one representation invite a shortcut that calls them equal by address. That
  // would be wrong for [1, NaN]: the 1s match, but the NaN is unordered with itself, so == must be
  // false.
  const std::vector<Case> cases = {
      {"flat array", arr({Value(1), Value("x"), Value(2.5)}), true},
      {"array with NaN", arr({Value(1), Value(kNaN)}), false},
      {"NaN two levels down", arr({Value(0), arr({arr({Value(kNaN)})})}), false},
      {"NaN in a map in an array", arr({Value(ValueMap{{"a", 1}, {"n", kNaN}})}), false},
      {"map", Value(ValueMap{{"a", arr({})}, {"b", "x"}}), true},
      {"map with NaN", Value(ValueMap{{"a", 1}, {"z", kNaN}}), false},
      {"empty array", arr({}), true},
      {"empty map", Value(ValueMap{}), true},
  };
  for (const Case& c : cases) {
    // The copy shares the representation of c.v, and const access keeps it shared throughout the
    // checks.
    const Value copy = c.v;
    EXPECT_EQ(copy == c.v, c.equal) << c.name;
    EXPECT_EQ(c.v == c.v, c.equal) << c.name << " (itself)";
    if (const Array* a = c.v.as_array()) {
      EXPECT_EQ(*a == *copy.as_array(), c.equal) << c.name << " (arrays)";
    }
    if (const ValueMap* m = c.v.as_object()) {
      EXPECT_EQ(*m == *copy.as_object(), c.equal) << c.name << " (maps)";
    }
    // A shared inner container next to unshared outer ones.
    Value left = arr({Value(1), c.v});
    Value right = arr({Value(1), c.v});
    EXPECT_EQ(left == right, c.equal) << c.name << " (shared inside)";
  }
}

TEST(ValueSharing, AssigningFromOwnChild) {
  Value v = arr({arr({Value("inner"), Value(1)}), Value(2)});
  // The source lives inside the value being overwritten. Releasing the old array first would
  // destroy it, so the child has to be secured before v lets go of [["inner", 1], 2].
  v = (*v.as_array())[0];  // copy-assign from a child
  EXPECT_EQ(v.to_text(), "[\"inner\", 1]");
  v = std::move((*v.as_array())[0]);  // move-assign from a child
  EXPECT_EQ(v.to_text(), "\"inner\"");
  // The count of 1 shows that the text was moved out and that the released array left no extra
  // handle on it.
  EXPECT_EQ(v.as_string()->use_count(), 1);

  Value self = arr({Value(1)});
  const Value& alias = self;
  // Through the alias both sides are the same object, so releasing the target before taking the
  // source would lose the array.
  self = alias;
  EXPECT_EQ(self.to_text(), "[1]");
}

TEST(ValueSharing, ConcurrentCopiesKeepCountsExact) {
  Value shared("shared across threads");
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // The threads only read from shared while making their copies, so no lock is needed; what they
    // have in common to change is the reference count. An update lost in any of the 4 * 20000
    // rounds would leave the final count different from 1, or free the text too early.
    threads.emplace_back([&shared] {
      for (int i = 0; i < 20000; ++i) {
        Value copy = shared;
        Value list = arr({copy, copy});
        (void)list;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(shared.as_string()->use_count(), 1);
}

// Threads hold copies of one shared array and map, read them, then change
// their own copy. No change may show in another thread's copy, and the last
// holder (which writes in place, without cloning) must see the reads of the
// holders that went before it finished.
TEST(ValueSharing, ThreadsChangingTheirOwnCopiesOfOneValue) {
  constexpr int kThreads = 4;
  constexpr int kRounds = 40;
  constexpr int kWidth = 256;
  auto build = [] {
    Array items;
    for (int i = 0; i < kWidth; ++i) items.push_back(Value(i));
    // This array gets index kWidth (256) and the map after it index kWidth + 1. The code below
    // reaches them by these positions, which a push_back at the end does not shift.
    items.push_back(arr({Value("inner"), Value(0)}));
    items.push_back(Value(ValueMap{{"k", 0}, {"list", arr({Value(1)})}}));
    return Value(std::move(items));
  };
  const Value expected = build();  // built apart: shares nothing with the copies
  for (int round = 0; round < kRounds; ++round) {
    Value base = build();
    std::vector<Value> copies(kThreads, base);
    // On odd rounds nobody else holds the value, so the last thread to write
    // finds itself the only holder.
    Value keep = round % 2 == 0 ? base : Value();
    // The local handle is dropped, so the copies and, on even rounds, keep are the only holders
    // when the threads start.
    base = Value();
    std::vector<std::string> failures(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
      // t is captured by value because the loop goes on changing it. The rest is captured by
      // reference, but each thread touches only its own entry of copies and failures.
      threads.emplace_back([&, t] {
        Value mine = std::move(copies[static_cast<std::size_t>(t)]);
        for (int pass = 0; pass < 20; ++pass) {
          Value reader = mine;  // copy and release concurrently with the others
          if (!(reader == expected)) failures[static_cast<std::size_t>(t)] = "saw another thread's change";
        }
        Array& items = *mine.as_array();
        // The first write unshares the outer array. The inner array and the map may still be
        // shared with the other threads at that moment, so the writes below have to unshare each
        // of them separately.
        items[0] = Value(t);
        items.push_back(Value(t));
        (*items[kWidth].as_array())[1] = Value(t);
        items[kWidth + 1].as_object()->insert("k", Value(t));
        items[kWidth + 1].as_object()->get("list")->as_array()->push_back(Value(t));
        // The results are read through const access, so that reading does not unshare or mark
        // anything itself.
        const Array& done = *std::as_const(mine).as_array();
        // Checks the thread's own changes at every level, and also that element 255, which no
        // thread writes, kept its value.
        const bool ok = *done[0].as_integer() == t && *done.back().as_integer() == t &&
                        *(*done[kWidth].as_array())[1].as_integer() == t &&
                        *done[kWidth + 1].as_object()->get("k")->as_integer() == t &&
                        done[kWidth + 1].as_object()->get("list")->to_text() == "[1, " + std::to_string(t) + "]" &&
                        *done[kWidth - 1].as_integer() == kWidth - 1;
        if (!ok) failures[static_cast<std::size_t>(t)] = "own change lost: " + mine.to_text().substr(0, 80);
      });
    }
    // All threads have to finish before failures and the use counts are read.
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[static_cast<std::size_t>(t)], "") << "thread " << t;
    // This holds on even rounds, when keep shared the value the whole time without writing. It
    // must be unchanged, and with all the other holders gone both the array and the map at its end
    // must be back to one holder.
    if (!keep.is_null()) {
      EXPECT_TRUE(keep == expected);
      EXPECT_EQ(keep.as_array()->use_count(), 1);
      EXPECT_EQ(std::as_const(keep).as_array()->back().as_object()->use_count(), 1);
    }
  }
}

// ---------------------------------------------------------------------------
// Deep nesting: nothing may recurse on the machine stack.

constexpr std::size_t kDeep = 200000;

// At this depth a recursive walk with frames of just 100 bytes would need 20 MB of stack. The
// values still alive at the end of the test are released there, which has to work without
// recursion as well.
TEST(ValueDeep, DeepArrayCopiesComparesPrintsAndReleases) {
  Value deep = nested_array(kDeep, Value(1));
  Value copy = deep;
  EXPECT_TRUE(copy == deep);

  Value other = nested_array(kDeep, Value(2));
  // The two chains differ only in the innermost element, 1 against 2, so the comparison has to go
  // all the way down to decide.
  EXPECT_EQ(ordering_name(compare(deep, other)), "less");
  Value nan = nested_array(kDeep, Value(kNaN));
  EXPECT_EQ(ordering_name(compare(nan, nan)), "unordered");

  const std::string text = deep.to_text();
  // Single-element arrays need no separators, so the text is 200000 opening brackets, the 1 and as
  // many closing ones. The JSON writer must give the same string.
  EXPECT_EQ(text, std::string(kDeep, '[') + "1" + std::string(kDeep, ']'));
  EXPECT_EQ(quorvel::core::json::write(deep), text);

  // JSON has no NaN, so to_document puts null in its place, here under 200000 levels.
  Value doc = quorvel::core::json::to_document(nan);
  EXPECT_EQ(quorvel::core::json::write(doc), std::string(kDeep, '[') + "null" + std::string(kDeep, ']'));

  copy = Value();  // releases a deep tree through assignment
  EXPECT_TRUE(copy.is_null());
}

TEST(ValueDeep, DeepObjectCopiesComparesPrintsAndReleases) {
  Value v("leaf");
  // Moving v into the map and the map back into v adds one level per pass without copying, as
  // nested_array does for arrays.
  for (std::size_t i = 0; i < kDeep; ++i) {
    ValueMap m;
    m.insert("k", std::move(v));
    v = Value(std::move(m));
  }
  Value copy = v;
  EXPECT_TRUE(copy == v);
  std::string expected;
  for (std::size_t i = 0; i < kDeep; ++i) expected += "{\"k\": ";
  expected += "\"leaf\"";
  expected += std::string(kDeep, '}');
  EXPECT_EQ(copy.to_text(), expected);
}

TEST(ValueDeep, WideNestedMixReleases) {
  // Many siblings that each hold nested containers exercise the release
  // work lists with more than one pending container.
  Array rows;
  for (int i = 0; i < 1000; ++i) {
    rows.emplace_back(ValueMap{{"row", i}, {"deep", nested_array(50, Value(i))}, {"list", arr({arr({}), arr({Value(i)})})}});
  }
  // The move ends the building of rows, so the copy shares all 1000 of them. The write further
  // down then unshares the outer array and the map of row 999.
  Value table(std::move(rows));
  Value copy = table;
  EXPECT_TRUE(copy == table);
  (*copy.as_array())[999].as_object()->insert("row", Value(-1));
  // Rows 0 to 998 are equal. In the last row the keys come in the order "deep", "list", "row"; the
  // first two match, and -1 against 999 makes the copy the lesser.
  EXPECT_EQ(ordering_name(compare(copy, table)), "less");
}

// Deep values whose levels are shared between holders: releasing one holder
// must stop at a representation another still holds, in either order, and
// still never recurse.
TEST(ValueDeep, DeepValuesSharingLevelsReleaseInAnyOrder) {
  for (bool outer_first : {true, false}) {
    Value deep = nested_array(kDeep, Value("leaf"));
    // A handle on the level halfway down, shared with `deep`.
    const Value* cursor = &deep;
    // Takes 100000 steps down through const access, so the walk leaves every level as it is.
    for (std::size_t i = 0; i < kDeep / 2; ++i) cursor = &(*cursor->as_array())[0];
    Value middle = *cursor;
    // The two holders are the array one level up and middle itself.
    EXPECT_EQ(std::as_const(middle).as_array()->use_count(), 2);

    // A copy of the whole that changes its top level: one level cloned, the
    // rest still shared with `deep`.
    Value changed = deep;
    changed.as_array()->push_back(Value(1));
    // The push_back gave changed its own top level, so deep is again the sole holder of the old
    // one. Both tops contain the second level, which therefore counts two.
    EXPECT_EQ(std::as_const(deep).as_array()->use_count(), 1);
    EXPECT_EQ((*std::as_const(deep).as_array())[0].as_array()->use_count(), 2);

    if (outer_first) {
      deep = Value();
      changed = Value();
    } else {
      changed = Value();
      deep = Value();
    }
    // The upper half is gone by now, whichever of the two went first. The release had to stop at
    // this level and leave its 100000 remaining arrays intact.
    EXPECT_EQ(std::as_const(middle).as_array()->use_count(), 1);
    const std::string text = middle.to_text();
    EXPECT_EQ(text, std::string(kDeep - kDeep / 2, '[') + "\"leaf\"" + std::string(kDeep - kDeep / 2, ']'));
    Value twin = middle;
    EXPECT_TRUE(twin == middle);
    // "leag" differs from "leaf" in its last byte, 'g' after 'f', so the comparison is decided at
    // the very bottom.
    EXPECT_EQ(ordering_name(compare(middle, nested_array(kDeep - kDeep / 2, Value("leag")))), "less");
  }
}

TEST(ValueDeep, SharedDeepValueWithNaNIsUnequalToItsCopy) {
  Value nan = nested_array(kDeep, Value(kNaN));
  Value copy = nan;
  // Both handles have the same representation, yet the NaN at the bottom must still be found. The
  // 0.5 chain below is the counterpart without a NaN, where the copy is equal.
  EXPECT_EQ(ordering_name(compare(nan, copy)), "unordered");
  Value fine = nested_array(kDeep, Value(0.5));
  Value fine_copy = fine;
  EXPECT_TRUE(fine == fine_copy);
}

}  // namespace
