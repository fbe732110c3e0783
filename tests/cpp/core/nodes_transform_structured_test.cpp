// MathOperationsNode, ArrayOperationsNode, JSONTransformNode, DataMapperNode,
// SchemaValidatorNode and FormatConverterNode, run as workflows through the
// Runtime.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "common/async/clock.hpp"
#include "common/async/run_blocking.hpp"
#include "core/node/node_registry.hpp"
#include "core/nodes/transform/array_sort_unique.hpp"
#include "core/nodes/transform/path_mapping_nodes.hpp"
#include "core/nodes/transform/sort_order.hpp"
#include "core/nodes/transform/transform_nodes.hpp"
#include "core/runtime/runtime.hpp"
#include "core/value/json.hpp"
#include "core/workflow/workflow_builder.hpp"

namespace quorvel::core::nodes {
namespace {

// NaN compares unequal to itself, so expected NaN results go through same(), which compares text
// forms, and not through ==.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// A function that returns a value cannot use ASSERT, so bad text records a failure and yields
// null, and the test carries on with that.
Value J(std::string_view text) {
  auto v = json::read(text);
  EXPECT_TRUE(v.ok()) << text;
  return v.ok() ? std::move(v).value() : Value();
}

// Like J, but the text must be a JSON object, since the result serves as a node's configuration.
// Bad text yields an empty map.
ValueMap M(std::string_view text) {
  auto m = json::read_map(text);
  EXPECT_TRUE(m.ok()) << text;
  return m.ok() ? std::move(m).value() : ValueMap();
}

// The same value: equal text forms (which tell 1, 1.0 and "1" apart and
// show NaN) and equal JSON forms (which show the content of bytes).
bool same(const Value& a, const Value& b) { return a.to_text() == b.to_text() && json::write(a) == json::write(b); }

// The node's outputs, or the error text of its failure.
struct Outcome {
  // Set exactly when the run succeeded. On success `error` is the empty string.
  std::optional<ValueMap> outputs;
  std::string error;  // NodeError::to_string() of a failed node
};

// A table row: the node's configuration and either its `result` or its error text.
struct Case {
  std::string name;
  ValueMap config;
  // Decides which half of the row is checked. A row expecting a null result writes Value(), which
  // is a set optional; a row expecting a failure writes {}, which is an empty one.
  std::optional<Value> result;
  std::string error;
};

// GoogleTest builds a new fixture for each test, so registry, clock and io context are not shared
// between tests. Tests enter through expect_cases() or result_of(), which both go through
// run_node() and then run(), or call run() directly for workflows of several nodes.
class StructuredTransformNodes : public ::testing::Test {
 protected:
  StructuredTransformNodes() {
    // Filled through a mutable pointer and then stored as pointer to const, so no test can add or
    // change a registration later.
    auto registry = std::make_shared<NodeRegistry>();
    auto registered = register_transform_nodes(*registry);
    EXPECT_TRUE(registered.ok());
    registry_ = registry;
  }

  // Runs the workflow built by `builder` and gives every node's outputs.
  Result<ExecutionResult, RuntimeExecutionError> run(const WorkflowBuilder& builder, ValueMap inputs = {}) {
    auto workflow = builder.build(*registry_);
    EXPECT_TRUE(workflow.ok()) << (workflow.ok() ? "" : workflow.error().to_string());
    // Each call makes a new Runtime on the shared registry and clock, so one test may run many
    // workflows. Nothing in this fixture advances the manual clock.
    Runtime runtime(RuntimeConfig{}, registry_, {}, {}, clock_);
    return common::async::run_blocking(io_, runtime.execute(workflow.value(), std::move(inputs)));
  }

  // One node of `type` configured by `config`, alone in its workflow.
  Outcome run_node(std::string type, ValueMap config) {
    WorkflowBuilder builder;
    // The configuration supplies all the node's inputs, as no workflow inputs are passed. The id
    // "n" is the key under which the outputs are found below.
    builder.add_node(std::move(type), "n", std::move(config));
    auto result = run(builder);
    if (!result.ok()) {
      // The pointer is null when the run failed for a reason other than a failed node. The "run
      // failed: " prefix then keeps that text from matching a row that expects a node error.
      const auto* failed = result.error().get<RuntimeExecutionError::NodeFailed>();
      return {std::nullopt, failed ? failed->source.to_string() : "run failed: " + result.error().to_string()};
    }
    return {result->results.at("n"), ""};
  }

  // The single `result` output of a successful node.
  Value result_of(std::string type, ValueMap config) {
    Outcome out = run_node(std::move(type), std::move(config));
    // Failures are recorded without stopping, and null is returned, so callers still have to check
    // the kind of what they get, as they do with as_array().
    EXPECT_TRUE(out.outputs) << out.error;
    if (!out.outputs) return Value();
    EXPECT_EQ(out.outputs->size(), 1U);
    const Value* r = out.outputs->get("result");
    return r ? *r : Value();
  }

  // Runs each row as a one-node workflow of `type`.
  void expect_cases(const std::string& type, const std::vector<Case>& cases) {
    // An EXPECT mismatch lets the next row run. A failed ASSERT returns from this helper and skips
    // the remaining rows, but the calling test goes on.
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      Outcome out = run_node(type, c.config);
      if (c.result) {
        ASSERT_TRUE(out.outputs) << out.error;
        ASSERT_EQ(out.outputs->size(), 1U);
        const Value* r = out.outputs->get("result");
        ASSERT_NE(r, nullptr);
        // same() tells Integer 3 from Float 3.0, so the tables check the kind of a number as well
        // as its amount.
        EXPECT_TRUE(same(*r, *c.result)) << r->to_text() << " vs expected " << c.result->to_text();
      } else {
        EXPECT_FALSE(out.outputs);
        EXPECT_EQ(out.error, c.error);
      }
    }
  }

  boost::asio::io_context io_;
  common::async::ManualClock clock_;
  std::shared_ptr<const NodeRegistry> registry_;
};


// ---------------------------------------------------------------------------
// MathOperationsNode

TEST_F(StructuredTransformNodes, MathArithmeticAndTheNumberResultRule) {
  // A result that is a whole number within the 64-bit range comes back as an Integer: 2.5 + 0.5
  // gives 3, while 7 / 2 stays 3.5. The upper edge is special: 2^63 is one above INT64_MAX and
  // saturates to it, yet 2^64 and 10^19 remain Floats. At the lower edge -2^63 fits exactly.
  const std::vector<Case> cases = {
      {"2+3", M(R"({"operation":"add","a":2,"b":3})"), Value(5), ""},
      {"0.1+0.2", M(R"({"operation":"add","a":0.1,"b":0.2})"), Value(0.30000000000000004), ""},
      {"2.5+0.5 is an Integer", M(R"({"operation":"add","a":2.5,"b":0.5})"), Value(3), ""},
      {"6/3", M(R"({"operation":"divide","a":6,"b":3})"), Value(2), ""},
      {"7/2", M(R"({"operation":"divide","a":7,"b":2})"), Value(3.5), ""},
      {"0/NaN", ValueMap{{"operation", "divide"}, {"a", 0}, {"b", kNaN}}, Value(kNaN), ""},
      {"-7 mod 3", M(R"({"operation":"modulo","a":-7,"b":3})"), Value(-1), ""},
      {"7.5 mod 2", M(R"({"operation":"modulo","a":7.5,"b":2})"), Value(1.5), ""},
      {"2^0.5", M(R"({"operation":"power","a":2,"b":0.5})"), Value(std::sqrt(2.0)), ""},
      {"2^63 saturates", M(R"({"operation":"power","a":2,"b":63})"), Value(INT64_MAX), ""},
      {"10^19 stays a Float", M(R"({"operation":"power","a":10,"b":19})"), Value(1e19), ""},
      {"-8^(1/3)", ValueMap{{"operation", "power"}, {"a", -8}, {"b", 1.0 / 3.0}}, Value(kNaN), ""},
      {"-2^63 is exact", M(R"({"operation":"multiply","a":-4611686018427387904,"b":2})"), Value(INT64_MIN), ""},
      {"2^64 is a Float", M(R"({"operation":"multiply","a":4611686018427387904,"b":4})"),
       Value(18446744073709551616.0), ""},
      {"overflow to infinity", M(R"({"operation":"multiply","a":1e300,"b":1e300})"), Value(kInf), ""},
      {"subtract", M(R"({"operation":"subtract","a":1,"b":1.5})"), Value(-0.5), ""},
      {"round 2.5", M(R"({"operation":"round","a":2.5})"), Value(3), ""},
      {"round -2.5", M(R"({"operation":"round","a":-2.5})"), Value(-3), ""},
      {"floor -0.5", M(R"({"operation":"floor","a":-0.5})"), Value(-1), ""},
      {"ceil -0.5 is Integer 0", M(R"({"operation":"ceil","a":-0.5})"), Value(0), ""},
      {"negate 0", M(R"({"operation":"negate","a":0})"), Value(0), ""},
      {"abs", M(R"({"operation":"abs","a":-2.25})"), Value(2.25), ""},
      {"add ignores array", M(R"({"operation":"add","a":1,"b":2,"array":"junk"})"), Value(3), ""},
  };
  // Further rules in the table: modulo takes the sign of the dividend (-7 mod 3 is -1), and halves
  // round away from zero (2.5 to 3, -2.5 to -3). The ceiling of -0.5 would be negative zero as a
  // float, and the Integer form drops that sign. Dividing by NaN is no division by zero and gives
  // NaN.
  expect_cases("MathOperationsNode", cases);
}

TEST_F(StructuredTransformNodes, MathStatistics) {
  // An empty array has a sum and a count, both 0; for average, min and max it is an error, tested
  // in MathFailures. NaN elements are skipped by min and max, so an array of nothing but NaN gives
  // what a fold starts from: +infinity for min and -infinity for max.
  const std::vector<Case> cases = {
      {"sum []", M(R"({"operation":"sum","array":[]})"), Value(0), ""},
      {"sum [-0.0]", M(R"({"operation":"sum","array":[-0.0]})"), Value(0), ""},
      {"sum [1,2.5]", M(R"({"operation":"sum","array":[1,2.5]})"), Value(3.5), ""},
      {"sum ignores a", M(R"({"operation":"sum","array":[1],"a":"x"})"), Value(1), ""},
      {"average [1,2]", M(R"({"operation":"average","array":[1,2]})"), Value(1.5), ""},
      {"average [2,4]", M(R"({"operation":"average","array":[2,4]})"), Value(3), ""},
      {"count", M(R"({"operation":"count","array":[1,2,3]})"), Value(3), ""},
      {"count []", M(R"({"operation":"count","array":[]})"), Value(0), ""},
      {"min skips NaN", ValueMap{{"operation", "min"}, {"array", Array{3, kNaN, 1}}}, Value(1), ""},
      {"max", M(R"({"operation":"max","array":[3,7.5,1]})"), Value(7.5), ""},
      {"min of NaNs", ValueMap{{"operation", "min"}, {"array", Array{kNaN, kNaN}}}, Value(kInf), ""},
      {"max of NaNs", ValueMap{{"operation", "max"}, {"array", Array{kNaN}}}, Value(-kInf), ""},
  };
  // The Integer rule holds for statistics too: the average of [2,4] is Integer 3, that of [1,2] is
  // 1.5, and the sum of [-0.0] is Integer 0.
  expect_cases("MathOperationsNode", cases);
}

TEST_F(StructuredTransformNodes, MathFailures) {
  // The names appear in the error text in this order, so adding or moving an operation changes the
  // expected message.
  const std::string list =
      "one of: add, subtract, multiply, divide, modulo, power, abs, ceil, floor, round, negate, sum, average, "
      "min, max, count";
  // The rows also fix the order of checks: with both operands null the error names 'a'. Negative
  // zero counts as zero for a divisor. Operation names are case-sensitive, so "Add" is unknown.
  const std::vector<Case> cases = {
      {"divide by 0", M(R"({"operation":"divide","a":1,"b":0})"), {}, "node execution failed: division by zero"},
      {"divide by -0.0", M(R"({"operation":"divide","a":1,"b":-0.0})"), {},
       "node execution failed: division by zero"},
      {"modulo by 0.0", M(R"({"operation":"modulo","a":1,"b":0.0})"), {}, "node execution failed: division by zero"},
      {"average []", M(R"({"operation":"average","array":[]})"), {},
       "node execution failed: cannot compute average of empty array"},
      {"min []", M(R"({"operation":"min","array":[]})"), {}, "node execution failed: cannot compute min of empty array"},
      {"max []", M(R"({"operation":"max","array":[]})"), {}, "node execution failed: cannot compute max of empty array"},
      {"abs of a string", M(R"({"operation":"abs","a":"3"})"), {}, "invalid input 'a': expected number, got string"},
      {"abs without a", M(R"({"operation":"abs","b":1})"), {}, "missing required input: a"},
      {"add without b", M(R"({"operation":"add","a":1})"), {}, "missing required input: b"},
      {"a is read before b", M(R"({"operation":"add","a":null,"b":null})"), {},
       "invalid input 'a': expected number, got null"},
      {"sum with a bool", M(R"({"operation":"sum","array":[1,true]})"), {},
       "invalid input 'array[1]': expected number, got bool"},
      {"count with a null", M(R"({"operation":"count","array":[1,null]})"), {},
       "invalid input 'array[1]': expected number, got null"},
      {"array not an array", M(R"({"operation":"sum","array":{}})"), {},
       "invalid input 'array': expected array, got object"},
      {"sum without array", M(R"({"operation":"sum"})"), {}, "missing required input: array"},
      {"unknown operation", M(R"({"operation":"Add","a":1,"b":2})"), {},
       "invalid input 'operation': expected " + list + ", got Add"},
      {"operation not a string", M(R"({"operation":1})"), {}, "invalid input 'operation': expected string, got integer"},
  };
  // Element errors carry a zero-based index, so [1,true] blames 'array[1]'. Even count, which
  // needs no element's value, refuses a null element.
  expect_cases("MathOperationsNode", cases);
}

// ---------------------------------------------------------------------------
// ArrayOperationsNode

TEST_F(StructuredTransformNodes, ArrayOperations) {
  // Sorting ranks by kind before value: null, bool, Integer, Float, string. That is why 2 and 3
  // come before 1.5. Arrays compare element by element with a prefix first, and objects compare by
  // key and then value, so {"a":1,"b":0} precedes {"a":2}, which precedes {"b":0}.
  const std::vector<Case> cases = {
      {"length []", M(R"({"operation":"length","array":[]})"), Value(0), ""},
      {"reverse", M(R"({"operation":"reverse","array":[1,"a",[2]]})"), J(R"([[2],"a",1])"), ""},
      {"first []", M(R"({"operation":"first","array":[]})"), Value(), ""},
      {"last", M(R"({"operation":"last","array":[1,2]})"), Value(2), ""},
      {"flatten one level", M(R"({"operation":"flatten","array":[1,[2,[3]],[]]})"), J("[1,2,[3]]"), ""},
      {"unique by text form", M(R"({"operation":"unique","array":[1,1.0,"1",1]})"), J(R"([1,1.0,"1"])"), ""},
      {"unique objects", M(R"({"operation":"unique","array":[{"a":1},{"a":1},{"a":2}]})"), J(R"([{"a":1},{"a":2}])"),
       ""},
      {"unique NaNs", ValueMap{{"operation", "unique"}, {"array", Array{kNaN, 1, kNaN}}}, Value(Array{kNaN, 1}), ""},
      {"sort by variant", M(R"({"operation":"sort","array":[3,"b",1.5,null,true,2,"a"]})"),
       J(R"([null,true,2,3,1.5,"a","b"])"), ""},
      {"sort prefix first", M(R"({"operation":"sort","array":[[1,2],[1]]})"), J("[[1],[1,2]]"), ""},
      {"sort objects", M(R"({"operation":"sort","array":[{"b":0},{"a":2},{"a":1,"b":0},{"a":1}]})"),
       J(R"([{"a":1},{"a":1,"b":0},{"a":2},{"b":0}])"), ""},
      {"filter_null top level", M(R"({"operation":"filter_null","array":[null,1,[null]]})"), J("[1,[null]]"), ""},
      {"slice 1..3", M(R"({"operation":"slice","array":["a","b","c","d"],"start":1,"end":3})"), J(R"(["b","c"])"), ""},
      {"slice end -1", M(R"({"operation":"slice","array":["a","b","c","d"],"start":1,"end":-1})"),
       J(R"(["b","c","d"])"), ""},
      {"slice start -1", M(R"({"operation":"slice","array":["a","b"],"start":-1})"), J("[]"), ""},
      {"slice start 5", M(R"({"operation":"slice","array":["a","b"],"start":5})"), J("[]"), ""},
      {"slice start past end", M(R"({"operation":"slice","array":["a","b","c"],"start":2,"end":1})"), J("[]"), ""},
      {"slice string end ignored", M(R"({"operation":"slice","array":["a","b","c","d"],"start":1,"end":"2"})"),
       J(R"(["b","c","d"])"), ""},
  };
  // For slice, an `end` of -1 or of a non-integer kind means the end of the array, while a
  // negative or too large `start` gives an empty result. Unique keeps the first of each text form:
  // 1, 1.0 and "1" all stay and the last 1 goes. Two NaNs count as duplicates although they
  // compare unequal.
  expect_cases("ArrayOperationsNode", cases);
}

TEST_F(StructuredTransformNodes, ArrayFailures) {
  // The array is read before the operation, so an empty configuration complains about 'array'.
  // `start` is strict where `end` is lenient: a missing or Float `start` fails even when the array
  // is empty.
  const std::vector<Case> cases = {
      {"array before operation", M("{}"), {}, "missing required input: array"},
      {"array not an array", M(R"({"array":"x","operation":"length"})"), {},
       "invalid input 'array': expected array, got string"},
      {"operation missing", M(R"({"array":[]})"), {}, "missing required input: operation"},
      {"unknown operation", M(R"({"array":[],"operation":"Sort"})"), {},
       "invalid input 'operation': expected one of: length, reverse, flatten, first, last, unique, sort, "
       "filter_null, slice, got Sort"},
      {"slice without start", M(R"({"array":[],"operation":"slice"})"), {}, "missing required input: start"},
      {"slice float start", M(R"({"array":[],"operation":"slice","start":1.0})"), {},
       "invalid input 'start': expected integer, got float"},
  };
  expect_cases("ArrayOperationsNode", cases);
}

// NaN has no place in the engine's order; the sort puts every NaN after all
// other floats, and equal-ranked elements keep their input order.
TEST_F(StructuredTransformNodes, SortPlacesNaNAfterFloatsAndIsStable) {
  // Negating flips only the sign bit. The two NaNs rank equal, and the sign serves as a label that
  // shows whether their input order was kept.
  const double neg_nan = -kNaN;
  Value sorted = result_of("ArrayOperationsNode",
                           ValueMap{{"operation", "sort"},
                                    {"array", Array{kNaN, 2.0, neg_nan, -kInf, 0.0, -0.0, 1, Array{kNaN}, Array{1.0}}}});
  const Array* items = sorted.as_array();
  ASSERT_NE(items, nullptr);
  // The expected order is Integer 1, -infinity, 0.0, -0.0, 2.0, NaN, negative NaN, [1.0], [NaN].
  // The Integer leads because kinds rank before values.
  ASSERT_EQ(items->size(), 9U);
  EXPECT_TRUE(same((*items)[0], Value(1)));
  EXPECT_TRUE(same((*items)[1], Value(-kInf)));
  // 0.0 and -0.0 rank equal: input order stays.
  EXPECT_FALSE(std::signbit(*(*items)[2].as_float()));
  // Read through signbit because 0.0 == -0.0 holds, so an equality check could not notice the two
  // being swapped.
  EXPECT_TRUE(std::signbit(*(*items)[3].as_float()));
  EXPECT_TRUE(same((*items)[4], Value(2.0)));
  // Both NaNs rank equal, after every float, in input order.
  ASSERT_TRUE(std::isnan(*(*items)[5].as_float()));
  EXPECT_FALSE(std::signbit(*(*items)[5].as_float()));
  EXPECT_TRUE(std::signbit(*(*items)[6].as_float()));
  // The same placement inside arrays.
  EXPECT_TRUE(same((*items)[7].as_array()->at(0), Value(1.0)));
  EXPECT_TRUE(std::isnan(*(*items)[8].as_array()->at(0).as_float()));
}

TEST_F(StructuredTransformNodes, SortsAHundredThousandElementsWithNaNs) {
  // A fixed seed gives the same engine sequence each time. `pick` makes about a quarter NaNs, a
  // quarter Integers and half Floats.
  std::mt19937_64 rng(42);
  std::uniform_int_distribution<int> pick(0, 3);
  std::uniform_real_distribution<double> real(-1e6, 1e6);
  Array input;
  std::size_t nans = 0;
  std::size_t integers = 0;
  for (int i = 0; i < 100000; ++i) {
    switch (pick(rng)) {
      case 0: input.emplace_back(kNaN); ++nans; break;
      // The cast cuts off the fraction and cannot overflow, as the values lie within a million of
      // zero. Counting Integers and NaNs here gives the boundaries checked after the sort.
      case 1: input.emplace_back(static_cast<std::int64_t>(real(rng))); ++integers; break;
      default: input.emplace_back(real(rng)); break;
    }
  }
  Value sorted = result_of("ArrayOperationsNode", ValueMap{{"operation", "sort"}, {"array", std::move(input)}});
  const Array* items = sorted.as_array();
  ASSERT_NE(items, nullptr);
  ASSERT_EQ(items->size(), 100000U);
  // The result must fall into three runs: Integers in [0, integers), ordered Floats in [integers,
  // first_nan), and NaNs from first_nan to the end. The counts also prove that no element changed
  // kind or was lost.
  for (std::size_t i = 0; i < integers; ++i) ASSERT_TRUE((*items)[i].as_integer()) << i;
  for (std::size_t i = 1; i < integers; ++i) ASSERT_LE(*(*items)[i - 1].as_integer(), *(*items)[i].as_integer());
  const std::size_t first_nan = items->size() - nans;
  for (std::size_t i = integers; i < first_nan; ++i) {
    ASSERT_TRUE((*items)[i].as_float() && !std::isnan(*(*items)[i].as_float())) << i;
    // The first Float has no Float before it: its neighbour is an Integer, or there is none when
    // `integers` is 0. Comparing there would dereference a missing float.
    if (i > integers) {
      ASSERT_LE(*(*items)[i - 1].as_float(), *(*items)[i].as_float());
    }
  }
  for (std::size_t i = first_nan; i < items->size(); ++i) ASSERT_TRUE(std::isnan(*(*items)[i].as_float())) << i;
}

// Sorting needs a strict weak order; the engine's own order is only partial
// once NaN takes part, at any depth.
TEST(SortOrder, IsAStrictWeakOrderEvenWithNaN) {
  // The 17 values are tested in all 17^3 = 4913 triples. They place NaN at the top level, inside
  // arrays and inside objects, next to values that differ from it only there.
  const std::vector<Value> values = {
      Value(kNaN), Value(-kNaN), Value(-kInf), Value(-0.0), Value(0.0), Value(1.5), Value(kInf), Value(1),
      Value(),     Value("a"),   Value(Array{kNaN}), Value(Array{1.0}), Value(Array{kNaN, 1}), Value(Array{kNaN, 0}),
      Value(ValueMap{{"a", kNaN}}), Value(ValueMap{{"a", 1.0}}), Value(ValueMap{{"a", kNaN}, {"b", 1}}),
  };
  // One instance answers every comparison, so an answer must not depend on what was compared
  // before.
  SortOrder order;
  auto less = [&](const Value& a, const Value& b) { return order.compare(a, b) < 0; };
  auto equiv = [&](const Value& a, const Value& b) { return order.compare(a, b) == 0; };
  for (const Value& a : values) {
    // No value may come before itself, NaN included.
    EXPECT_FALSE(less(a, a)) << a.to_text();
    for (const Value& b : values) {
      // Swapping the arguments must swap the sign, so the two directions never contradict each
      // other.
      EXPECT_EQ(less(a, b), order.compare(b, a) > 0) << a.to_text() << " " << b.to_text();
      for (const Value& c : values) {
        const std::string where = a.to_text() + " " + b.to_text() + " " + c.to_text();
        if (less(a, b) && less(b, c)) {
          EXPECT_TRUE(less(a, c)) << where;
        }
        // This is the law that plain < on floats breaks. With NaN neither less nor greater than
        // anything, 1.0 ties with NaN and NaN ties with 2.0, yet 1.0 < 2.0.
        if (equiv(a, b) && equiv(b, c)) {
          EXPECT_TRUE(equiv(a, c)) << where;
        }
      }
    }
  }
  // The laws above would also hold for an order that puts NaN first, so the chosen placement is
  // pinned here: NaNs tie whatever their sign and follow +infinity. A tie on NaN moves on to the
  // next element, hence [NaN,0] before [NaN,1].
  EXPECT_TRUE(equiv(Value(kNaN), Value(-kNaN)));
  EXPECT_TRUE(less(Value(kInf), Value(kNaN)));
  EXPECT_TRUE(less(Value(Array{kNaN, 0}), Value(Array{kNaN, 1})));
}

// The same elements in the same order, down to the bits of every float
// (the sign of a zero, the sign and payload of a NaN).
::testing::AssertionResult identical(const Array& got, const Array& want) {
  // Checked first, so that the loop can index both arrays with one counter.
  if (got.size() != want.size()) {
    return ::testing::AssertionFailure() << "size " << got.size() << " against " << want.size();
  }
  for (std::size_t i = 0; i < got.size(); ++i) {
    const Value& a = got[i];
    const Value& b = want[i];
    // Bits are compared only when both elements are Floats; a difference in kind is left to
    // same(). Floats nested inside an element are not compared by bits, which is enough here
    // because the callers pass flat arrays of numbers.
    const bool floats_differ = a.as_float() && b.as_float() &&
                               std::bit_cast<std::uint64_t>(*a.as_float()) != std::bit_cast<std::uint64_t>(*b.as_float());
    if (!same(a, b) || floats_differ) {
      return ::testing::AssertionFailure() << "at " << i << ": " << a.to_text() << " against " << b.to_text();
    }
  }
  return ::testing::AssertionSuccess();
}

// Arrays of numbers take a typed sort and unique over plain 64-bit data;
// both must give what the generic forms over Values give.
TEST(ArraySortUnique, TypedFormsMatchTheGenericForms) {
  const double neg_nan = -kNaN;
  // All exponent bits are set and the low bits are not zero, which makes this a NaN whose bits
  // differ from kNaN. A typed form that rewrote NaNs to one pattern would be caught.
  const double payload_nan = std::bit_cast<double>(std::uint64_t{0x7ff0000000000123});
  // The smallest positive double, whose bit pattern is one step from that of zero, so it shows
  // whether zeros are kept apart from their nearest neighbours.
  const double tiny = std::numeric_limits<double>::denorm_min();
  constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
  constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
  // Large enough for the radix sort, with many repeats and every special value.
  Array random_mix;
  {
    // Of ten equally likely picks, one gives a special value, two small Integers, one quarters,
    // one any 64-bit Integer, one any bit pattern and four wide-ranging Floats.
    std::mt19937_64 rng(7);
    const std::vector<Value> specials = {Value(kNaN),  Value(neg_nan), Value(payload_nan), Value(0.0), Value(-0.0),
                                         Value(kInf),  Value(-kInf),   Value(tiny),        Value(-tiny), Value(kMin),
                                         Value(kMax),  Value(0),       Value(2),           Value(2.0), Value(-1)};
    std::uniform_int_distribution<int> pick(0, 9);
    std::uniform_int_distribution<std::int64_t> small(-50, 50);
    std::uniform_real_distribution<double> real(-1e9, 1e9);
    for (int i = 0; i < 20000; ++i) {
      switch (pick(rng)) {
        // Adding 50 turns -50..50 into 0..100, so the index cannot be negative. With 15 specials,
        // a draw of 50 gives 100 % 15 = 10, which is kMax.
        case 0: random_mix.push_back(specials[static_cast<std::size_t>(small(rng) + 50) % specials.size()]); break;
        // Only 101 different values over about 4000 draws, so unique has many duplicates to drop
        // and the sort has many ties.
        case 1: case 2: random_mix.emplace_back(small(rng)); break;
        // Quarters from -12.5 to 12.5. Some are whole, such as 8 / 4 = 2.0, and meet the Integer 2
        // in the same array, from which they must stay distinct.
        case 3: random_mix.emplace_back(static_cast<double>(small(rng)) / 4); break;
        case 4: random_mix.emplace_back(static_cast<std::int64_t>(rng())); break;
        case 5: random_mix.emplace_back(std::bit_cast<double>(rng())); break;  // any bits, NaNs included
        default: random_mix.emplace_back(real(rng)); break;
      }
    }
  }
  Array all_floats;
  Array all_ints;
  // The mix holds nothing but Floats and Integers, so whatever is not a Float is an Integer. Both
  // halves keep the order of the mix.
  for (const Value& v : random_mix) (v.as_float() ? all_floats : all_ints).push_back(v);

  // The small arrays aim at single hazards: Integers beside equal Floats, zeros of both signs in
  // either order, NaNs with different bits, and 9223372036854775808.0, which is 2^63 and just
  // beyond the largest Integer.
  const struct {
    const char* name;
    Array items;
  } cases[] = {
      {"empty", Array{}},
      {"ints and equal floats", Array{2, 2.0, 1, 1.0, 2, 2.0, -1, -1.0}},
      {"zeros of both signs", Array{0.0, -0.0, 0, 0.0, -0.0, 1.0, -1.0}},
      {"negative zero first", Array{-0.0, 0.0, -0.0}},
      {"NaNs of every sign and payload", Array{payload_nan, 1.0, kNaN, neg_nan, -kInf, kNaN, kInf, 0.0, payload_nan}},
      {"extremes", Array{kMax, kMin, 9223372036854775808.0, -9223372036854775808.0, 1e300, -1e300, tiny, -tiny,
                         kMax, 0, -1}},
      {"floats only", Array{3.5, -2.25, 3.5, 1e-300, -0.0, kNaN}},
      {"ints only", Array{5, -5, 5, kMin, 0, kMax, 0}},
      {"random mix", random_mix},
      {"random floats", all_floats},
      {"random ints", all_ints},
  };
  for (const auto& c : cases) {
    // The generic form is the reference, so this shows agreement and not correctness on its own;
    // the ordering rules themselves are tested through the node above. Comparing by bits also
    // shows which of several equal elements survived and in what order.
    EXPECT_TRUE(identical(sort_values(c.items), sort_values_generic(c.items))) << "sort: " << c.name;
    EXPECT_TRUE(identical(unique_values(c.items), unique_values_generic(c.items))) << "unique: " << c.name;
  }
}

// An n-deep array whose innermost element is `leaf`.
Value deep_array(std::size_t depth, Value leaf) {
  // Built by moves: an initializer list would copy the whole nest each time.
  Value v = std::move(leaf);
  // Each pass wraps the value in one more array: depth 2 around leaf 1 gives [[1]], and depth 0
  // returns the leaf itself.
  for (std::size_t i = 0; i < depth; ++i) {
    Array wrapper;
    // The move leaves `v` unspecified until the next line but one assigns the new wrapper to it.
    wrapper.push_back(std::move(v));
    v = Value(std::move(wrapper));
  }
  return v;
}

const Value& innermost(const Value& v) {
  // Walks down the first elements with a pointer, so depth costs no stack. It stops at a non-array
  // or an empty array. The result refers into `v`, which must outlive it.
  const Value* p = &v;
  while (p->as_array() && !p->as_array()->empty()) p = &p->as_array()->front();
  return *p;
}

TEST_F(StructuredTransformNodes, DeepArraysAreSortedAndDeduplicatedWithoutRecursion) {
  // One stack frame per level at this depth could exhaust the stack, so comparing, copying and
  // destroying such values must all work iteratively.
  constexpr std::size_t kDepth = 100000;
  // The two nests differ only in their innermost element, so the comparison has to go all the way
  // down before it can put 1 ahead of 2.
  Value sorted = result_of("ArrayOperationsNode",
                           ValueMap{{"operation", "sort"},
                                    {"array", Array{deep_array(kDepth, 2), deep_array(kDepth, 1)}}});
  ASSERT_TRUE(sorted.as_array());
  ASSERT_EQ(sorted.as_array()->size(), 2U);
  EXPECT_TRUE(same(innermost(sorted.as_array()->at(0)), Value(1)));
  EXPECT_TRUE(same(innermost(sorted.as_array()->at(1)), Value(2)));

  // With equal leaves no level gives an early difference, and one of the two must be recognised as
  // a duplicate.
  Value unique = result_of("ArrayOperationsNode",
                           ValueMap{{"operation", "unique"},
                                    {"array", Array{deep_array(kDepth, 1), deep_array(kDepth, 1)}}});
  ASSERT_TRUE(unique.as_array());
  EXPECT_EQ(unique.as_array()->size(), 1U);
}

// ---------------------------------------------------------------------------
// JSONTransformNode and DataMapperNode

TEST_F(StructuredTransformNodes, JsonTransformPaths) {
  const Value user = J(R"({"user":{"name":"Ann"}})");
  const Value items = J(R"({"items":[10,20,30]})");
  // An object may have the empty string as a key, which lets the rows tell an empty path segment
  // from a missing one.
  const Value empty_key = J(R"({"a":{"":5}})");
  auto at = [](const Value& data, std::string_view path) {
    return ValueMap{{"data", data}, {"expression", path}};
  };
  // A path that leads nowhere gives a null result and not an error. A position may have one
  // leading plus and leading zeros, so "+1" and "01" both find 20; one too large for 64 bits is
  // simply a miss. "a." splits into "a" and "" and finds 5, whereas "a..b" goes on to look for "b"
  // inside that 5 and misses.
  const std::vector<Case> cases = {
      {"user.name", at(user, "user.name"), Value("Ann"), ""},
      {"user.age", at(user, "user.age"), Value(), ""},
      {"into a string", at(user, "user.name.first"), Value(), ""},
      {"empty path", at(user, ""), user, ""},
      {"items.1", at(items, "items.1"), Value(20), ""},
      {"items.+1", at(items, "items.+1"), Value(20), ""},
      {"items.01", at(items, "items.01"), Value(20), ""},
      {"items.3", at(items, "items.3"), Value(), ""},
      {"items.-1", at(items, "items.-1"), Value(), ""},
      {"items.++1", at(items, "items.++1"), Value(), ""},
      {"items.+", at(items, "items.+"), Value(), ""},
      {"2^64 position", at(items, "items.18446744073709551616"), Value(), ""},
      {"items", at(items, "items"), J("[10,20,30]"), ""},
      {"a..b", at(empty_key, "a..b"), Value(), ""},
      {"trailing full stop", at(empty_key, "a."), Value(5), ""},
      {"null data", at(Value(), "x"), Value(), ""},
      {"data missing before expression", M("{}"), {}, "missing required input: data"},
      {"expression not a string", M(R"({"data":{},"expression":5})"), {},
       "invalid input 'expression': expected string, got integer"},
  };
  expect_cases("JSONTransformNode", cases);
}

TEST_F(StructuredTransformNodes, DataMapper) {
  // Source keys are paths but targets are literal names, so "y.z" becomes one flat key. The
  // mapping is walked in key order and not in text order: "b" is written first, yet it is applied
  // after "a" and its 2 wins. A source that is missing or null produces no output key, and an
  // empty source path selects the whole data, even a plain 5.
  const std::vector<Case> cases = {
      {"flat targets, missing skipped",
       M(R"({"data":{"a":1,"b":{"c":2}},"mapping":{"a":"x","b.c":"y.z","missing":"m"}})"),
       J(R"({"x":1,"y.z":2})"), ""},
      {"later source key wins", M(R"({"data":{"a":1,"b":2},"mapping":{"b":"t","a":"t"}})"), J(R"({"t":2})"), ""},
      {"explicit null omitted", M(R"({"data":{"a":null},"mapping":{"a":"x"}})"), J("{}"), ""},
      {"non-object data", M(R"({"data":5,"mapping":{"":"all","x":"y"}})"), J(R"({"all":5})"), ""},
      {"target not a string", M(R"({"data":{},"mapping":{"a":"x","b":5}})"), {},
       "invalid input 'mapping': expected string value for target path, got integer"},
      {"mapping not an object", M(R"({"data":{},"mapping":[]})"), {},
       "invalid input 'mapping': expected object, got array"},
      {"data missing", M(R"({"mapping":5})"), {}, "missing required input: data"},
  };
  expect_cases("DataMapperNode", cases);
}

TEST(ValueAtPath, PointsIntoTheRootWithoutCopying) {
  const Value root = J(R"({"a":[{"b":true}]})");
  // Compares addresses: an empty path returns the root itself.
  EXPECT_EQ(value_at_path(root, ""), &root);
  const Value* b = value_at_path(root, "a.0.b");
  ASSERT_NE(b, nullptr);
  // The same address as the value reached by hand, so the result is valid only as long as `root`
  // lives.
  EXPECT_EQ(b, &root.as_object()->get("a")->as_array()->at(0).as_object()->begin()->second);
  // Stepping into a bool gives a null pointer.
  EXPECT_EQ(value_at_path(root, "a.0.b.c"), nullptr);
}

// ---------------------------------------------------------------------------
// SchemaValidatorNode

TEST_F(StructuredTransformNodes, SchemaValidator) {
  // A table type of its own, since this node has two outputs and reports a schema violation as a
  // normal result, not as a node failure.
  struct SchemaCase {
    std::string name;
    Value data;
    Value schema;
    std::vector<std::string> errors;
  };
  // Checks do not stop at the first problem: the type error comes first, then missing required
  // fields, then property errors. Schema parts of the wrong kind are ignored, such as the 7 in a
  // "required" list. An unknown type name matches nothing. A listed property that is absent, like
  // "c", is an error only when it is also required.
  const std::vector<SchemaCase> cases = {
      {"type mismatch", Value(5), J(R"({"type":"string"})"), {"expected type 'string', got 'integer'"}},
      {"unknown type name", Value(5), J(R"({"type":"any"})"), {"expected type 'any', got 'integer'"}},
      {"number takes Integer", Value(5), J(R"({"type":"number"})"), {}},
      {"number takes Float", Value(5.5), J(R"({"type":"float"})"), {}},
      {"boolean", Value(true), J(R"({"type":"boolean"})"), {}},
      {"bytes match nothing", Value::bytes("x"), J(R"({"type":"string"})"), {"expected type 'string', got 'bytes'"}},
      {"non-string type ignored", Value(5), J(R"({"type":5,"required":"x","properties":[]})"), {}},
      {"required before properties", J(R"({"a":1})"),
       J(R"({"type":"object","required":["a","b",7],"properties":{"a":{"type":"string"},"c":{"type":"integer"}}})"),
       {"missing required field: 'b'", "field 'a': expected type 'string', got 'integer'"}},
      {"everything reported", J(R"({"a":1})"), J(R"({"type":"array","required":["z"]})"),
       {"expected type 'array', got 'object'", "missing required field: 'z'"}},
      {"required only on objects", J("[1]"), J(R"({"required":["x"]})"), {}},
      {"sub-schemas read for type only", J(R"({"a":{}})"),
       J(R"({"properties":{"a":{"type":"object","required":["q"]},"b":5}})"), {}},
  };
  for (const SchemaCase& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome out = run_node("SchemaValidatorNode", ValueMap{{"data", c.data}, {"schema", c.schema}});
    ASSERT_TRUE(out.outputs) << out.error;
    ASSERT_EQ(out.outputs->size(), 2U);
    // `valid` has no expectation of its own in the table: it must be true exactly when the error
    // list is empty.
    EXPECT_TRUE(same(*out.outputs->get("valid"), Value(c.errors.empty())));
    Array expected;
    for (const std::string& e : c.errors) expected.emplace_back(e);
    // The whole array is compared, so the number of errors and their order count as well as their
    // wording.
    EXPECT_TRUE(same(*out.outputs->get("errors"), Value(std::move(expected))))
        << out.outputs->get("errors")->to_text();
  }

  // These inputs do fail the node: a schema that is not an object, and missing data.
  EXPECT_EQ(run_node("SchemaValidatorNode", M(R"({"data":1,"schema":[]})")).error,
            "invalid input 'schema': expected object, got array");
  EXPECT_EQ(run_node("SchemaValidatorNode", M(R"({"schema":{}})")).error, "missing required input: data");
}

// ---------------------------------------------------------------------------
// FormatConverterNode

TEST_F(StructuredTransformNodes, FormatConverter) {
  auto convert = [](std::string_view op, Value data) { return ValueMap{{"operation", op}, {"data", std::move(data)}}; };
  // Kinds survive the text form: Float 2.0 is written "2.0" and read back as a Float. JSON has no
  // NaN, so it becomes null, and bytes become a base64 string. The integer 18446744073709551615 is
  // beyond the signed 64-bit range and is read as a Float. In "{}{}" the first value takes columns
  // 1 and 2, so the error points at column 3.
  const std::vector<Case> cases = {
      {"serialize in key order", convert("serialize", J(R"({"b":1,"a":[true,null,2.5]})")),
       Value(R"({"a":[true,null,2.5],"b":1})"), ""},
      {"serialize NaN", convert("serialize", Value(kNaN)), Value("null"), ""},
      {"serialize integral float", convert("serialize", Value(2.0)), Value("2.0"), ""},
      {"serialize bytes", convert("serialize", Value::bytes("fo")), Value(R"("Zm8=")"), ""},
      {"serialize escapes", convert("serialize", Value("a\"\n")), Value(R"("a\"\n")"), ""},
      {"deserialize numbers", convert("deserialize", Value("[1, 2.0, 18446744073709551615, -5]")),
       Value(Array{1, 2.0, 18446744073709551615.0, -5}), ""},
      {"deserialize with white space", convert("deserialize", Value(" \n{\"k\":[]}\t")), J(R"({"k":[]})"), ""},
      {"deserialize repeated key", convert("deserialize", Value(R"({"k":1,"k":2})")), J(R"({"k":2})"), ""},
      {"deserialize empty text", convert("deserialize", Value("")), {},
       "node execution failed: deserialization failed: EOF while parsing a value at line 1 column 0"},
      {"deserialize two values", convert("deserialize", Value("{}{}")), {},
       "node execution failed: deserialization failed: trailing characters at line 1 column 3"},
      {"deserialize an Integer", convert("deserialize", Value(5)), {},
       "invalid input 'data': expected string (JSON), got integer"},
      {"unknown operation", convert("Serialize", Value(5)), {},
       "invalid input 'operation': expected one of: serialize, deserialize, got Serialize"},
      {"data before operation", M("{}"), {}, "missing required input: data"},
  };
  expect_cases("FormatConverterNode", cases);
}

TEST_F(StructuredTransformNodes, DeepJsonTextFailsCleanlyAndDeepValuesSerialize) {
  constexpr std::size_t kDepth = 100000;
  std::string text(kDepth, '[');
  text.append(kDepth, ']');
  // Reading is limited in depth, so this text must end as an ordinary node failure and not exhaust
  // the stack.
  Outcome parsed = run_node("FormatConverterNode", ValueMap{{"operation", "deserialize"}, {"data", text}});
  EXPECT_FALSE(parsed.outputs);
  // rfind with start position 0 matches only at the beginning, so this is a prefix test. The
  // position that follows the message is left open.
  EXPECT_EQ(parsed.error.rfind("node execution failed: deserialization failed: recursion limit exceeded", 0), 0U)
      << parsed.error;

  // Writing has no such limit: a value of the same depth must come out complete, with one bracket
  // pair per level around the null leaf.
  Value written = result_of("FormatConverterNode",
                            ValueMap{{"operation", "serialize"}, {"data", deep_array(kDepth, Value())}});
  ASSERT_TRUE(written.as_string());
  EXPECT_EQ(written.as_string()->view(), std::string(kDepth, '[') + "null" + std::string(kDepth, ']'));
}

// ---------------------------------------------------------------------------
// Composition and registration

TEST_F(StructuredTransformNodes, NodesChainThroughConnectionsAndWorkflowInputs) {
  // A path picks the numbers out of a workflow input, math sums them, the
  // converter writes the sum, and the mapper gathers a field of the input.
  WorkflowBuilder builder;
  // Each node takes its fixed setting from its configuration, and its data arrives from a
  // connection or from the workflow input.
  builder.add_node("JSONTransformNode", "pick", M(R"({"expression":"order.items"})"));
  builder.add_node("MathOperationsNode", "total", M(R"({"operation":"sum"})"));
  builder.add_node("FormatConverterNode", "text", M(R"({"operation":"serialize"})"));
  builder.add_node("ArrayOperationsNode", "top", M(R"({"operation":"sort"})"));
  // The result of "pick" feeds both "total" and "top", so one output must be able to serve two
  // consumers.
  builder.add_connection("pick", "result", "total", "array");
  builder.add_connection("total", "result", "text", "data");
  builder.add_connection("pick", "result", "top", "array");
  // The workflow input shares the key "data" with the wired input of "text". The result "7" shows
  // that "text" received the sum over the connection and not the order object.
  auto result = run(builder, ValueMap{{"data", J(R"({"order":{"items":[2.5,0.5,4]}})")}});
  ASSERT_TRUE(result.ok()) << result.error().to_string();
  // 2.5 + 0.5 + 4 is 7, an Integer by the number rule, which is why the converter then writes "7"
  // and not "7.0".
  EXPECT_TRUE(same(*result->results.at("total").get("result"), Value(7)));
  EXPECT_TRUE(same(*result->results.at("text").get("result"), Value("7")));
  // The Integer 4 sorts ahead of the smaller Floats because kinds rank before values.
  EXPECT_TRUE(same(*result->results.at("top").get("result"), J("[4,0.5,2.5]")));
}

TEST_F(StructuredTransformNodes, RegistrationRecords) {
  // The lists are compared as vectors, so the order of tags and parameters is fixed along with
  // their names.
  struct Expected {
    std::string type;
    std::vector<std::string> tags;
    std::vector<std::string> inputs;
    std::vector<std::string> outputs;
  };
  const std::vector<Expected> expected = {
      {"MathOperationsNode", {"transform", "math", "arithmetic"}, {"operation", "a", "b", "array"}, {"result"}},
      {"ArrayOperationsNode", {"transform", "array", "collection"}, {"array", "operation", "start", "end"}, {"result"}},
      {"JSONTransformNode", {"transform", "json", "path"}, {"data", "expression"}, {"result"}},
      {"DataMapperNode", {"transform", "mapper", "mapping"}, {"data", "mapping"}, {"result"}},
      {"SchemaValidatorNode", {"transform", "validation", "schema"}, {"data", "schema"}, {"valid", "errors"}},
      {"FormatConverterNode", {"transform", "format", "json"}, {"data", "operation"}, {"result"}},
  };
  auto names = [](const std::vector<ParamDef>& params) {
    std::vector<std::string> out;
    for (const ParamDef& p : params) out.push_back(p.name.str());
    return out;
  };
  for (const Expected& e : expected) {
    SCOPED_TRACE(e.type);
    const NodeMetadata* meta = registry_->get_metadata(e.type);
    ASSERT_NE(meta, nullptr);
    EXPECT_EQ(meta->category, "transform");
    EXPECT_EQ(meta->version, "0.1.0");
    EXPECT_EQ(meta->author, "Quorvel Authors");
    EXPECT_EQ(meta->tags, e.tags);
    EXPECT_EQ(names(meta->inputs), e.inputs);
    EXPECT_EQ(names(meta->outputs), e.outputs);
    // Creation accepts a configuration key that the node does not know.
    auto node = registry_->create(e.type, M(R"({"unknown_key":1})"));
    ASSERT_TRUE(node.ok());
    EXPECT_EQ((*node)->type_name(), e.type);
    // Both lists are walked with one index below, so equal lengths have to be certain first.
    ASSERT_EQ((*node)->input_params().size(), meta->inputs.size());
    for (std::size_t i = 0; i < meta->inputs.size(); ++i) {
      const ParamDef& declared = (*node)->input_params()[i];
      // Unlike the system nodes, this group keeps descriptions out of the registration record and
      // gives them only on the instance. Type and required flag must still agree between the two,
      // so a change to one has to be made in the other.
      EXPECT_FALSE(meta->inputs[i].description.has_value());
      EXPECT_TRUE(declared.description.has_value());
      EXPECT_EQ(declared.param_type, meta->inputs[i].param_type);
      EXPECT_EQ(declared.required, meta->inputs[i].required);
      EXPECT_FALSE(declared.default_value.has_value());
    }
    EXPECT_EQ(names((*node)->output_params()), e.outputs);
  }
  const NodeMetadata* math = registry_->get_metadata("MathOperationsNode");
  // Index 0 is "operation" and index 3 is "array". The array is optional in the record because
  // arithmetic such as add runs without it; sum and the other statistics report it missing when
  // they run.
  EXPECT_TRUE(math->inputs[0].required);
  EXPECT_FALSE(math->inputs[3].required);
  EXPECT_EQ(math->inputs[3].param_type, ParamType::array(ParamType::Kind::Any));
  EXPECT_EQ(registry_->get_metadata("SchemaValidatorNode")->outputs[1].param_type,
            ParamType::array(ParamType::Kind::String));
}

}  // namespace
}  // namespace quorvel::core::nodes
