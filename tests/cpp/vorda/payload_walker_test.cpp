// The two payload walker instances, out (results to JSON) and in (JSON
// arguments to values), run through the same table: they share one set of
// rules and differ only in the names they report and log under.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "core/value/json.hpp"
#include "vorda/error/error_response.hpp"
#include "vorda/extract/value_bridge.hpp"
#include "vorda/mcp/sse_walker.hpp"

namespace {

namespace extract = quorvel::vorda::extract;
namespace sse = quorvel::vorda::mcp::sse;
using quorvel::Result;
using quorvel::common::log::CaptureSink;
using quorvel::common::log::Event;
using quorvel::common::log::Level;
using quorvel::core::Array;
using quorvel::core::Value;
using quorvel::core::ValueKind;
using quorvel::core::ValueMap;
using quorvel::vorda::VordaError;

using Outbound = std::function<Result<Value, VordaError>(const Value&, std::size_t, std::size_t)>;
using Inbound = std::function<Result<Value, VordaError>(const Value&, std::size_t)>;
using InboundMap = std::function<Result<ValueMap, VordaError>(const Value&)>;

struct Instance {
  std::string_view label;
  std::string_view target;
  Outbound out;
  std::string_view out_walker;
  std::string_view out_context;
  Inbound in;
  InboundMap in_map;
  std::string_view in_walker;
  std::string_view in_context;
  std::string_view non_object_message;
};

const std::vector<Instance>& instances() {
  static const std::vector<Instance> all = {
      {"value bridge", "quorvel_vorda::extract::value_bridge", extract::value_to_json_with_fanout,
       "extract::value_bridge::value_to_json_with_fanout", "handler response", extract::json_value_to_value,
       extract::json_object_to_value_map, "extract::value_bridge::json_value_to_value", "MCP/HTTP arguments",
       "invalid input: request body must be a JSON object"},
      {"mcp", "quorvel_vorda::mcp::sse", sse::value_to_json, "mcp::sse::value_to_json", "SSE MCP tools/call response",
       sse::json_value_to_value, sse::json_object_to_value_map, "mcp::sse::json_value_to_value",
       "SSE MCP tools/call arguments", "invalid input: arguments must be a JSON object"},
  };
  return all;
}

Value array_of(std::size_t n, const Value& element = Value(1)) { return Value(Array(std::vector<Value>(n, element))); }

Value object_of(std::size_t n, const Value& member = Value(1)) {
  ValueMap m;
  for (std::size_t i = 0; i < n; ++i) m.insert("k" + std::to_string(i), member);
  return Value(std::move(m));
}

// `levels` arrays, each the only element of the one around it, around `core`.
Value nested(std::size_t levels, Value core) {
  for (std::size_t i = 0; i < levels; ++i) core = Value(Array{core});
  return core;
}

// VordaError has no ==; its kind and text say all a walker refusal carries.
std::string describe(const VordaError& e) { return std::string(e.kind_name()) + ": " + e.to_string(); }

std::string fields_of(const Event& e) {
  std::string out;
  for (const auto& f : e.fields) out += f.key + "=" + f.value + " ";
  return out;
}

// The one WARN a refusal leaves, checked field by field, in order.
void expect_one_warning(const CaptureSink& capture, std::string_view target, std::string_view message,
                        const std::vector<std::pair<std::string, std::string>>& fields) {
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u) << message;
  EXPECT_EQ(events[0].level, Level::Warn);
  EXPECT_EQ(events[0].target, target);
  EXPECT_EQ(events[0].message, message);
  std::string want;
  for (const auto& [k, v] : fields) want += k + "=" + v + " ";
  EXPECT_EQ(fields_of(events[0]), want);
}

const std::string_view kArrayEvent = "quorvel-vorda walker rejected fanout-exceeded array payload";
const std::string_view kObjectEvent = "quorvel-vorda walker rejected fanout-exceeded object payload";

TEST(PayloadWalker, ScalarsConvertAsJsonHoldsThem) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    Value in;
    std::string json;
  };
  const std::vector<Case> cases = {
      {Value(), "null"},
      {Value(true), "true"},
      {Value(-7), "-7"},
      {Value(std::numeric_limits<std::int64_t>::min()), "-9223372036854775808"},
      {Value(1.5), "1.5"},
      {Value(nan), "null"},
      {Value(inf), "null"},
      {Value(-inf), "null"},
      {Value("h\xc3\xa9"), "\"h\xc3\xa9\""},
      {Value::bytes("hi!?"), "\"aGkhPw==\""},
      {Value::bytes(std::string("\xff\x00", 2)), "\"/wA=\""},
      {Value::bytes(""), "\"\""},
  };
  for (const auto& inst : instances()) {
    for (const auto& c : cases) {
      auto out = inst.out(c.in, 0, 8);
      ASSERT_TRUE(out.ok()) << inst.label << " " << c.json;
      EXPECT_EQ(quorvel::core::json::write(*out), c.json) << inst.label;
      EXPECT_NE(out->kind(), ValueKind::Bytes);
      if (c.in.kind() == ValueKind::Float && !std::isfinite(*c.in.as_float())) {
        EXPECT_TRUE(out->is_null());
      }
      // Inbound values are never bytes either, whatever the caller built.
      auto in = inst.in(c.in, 1);
      ASSERT_TRUE(in.ok()) << inst.label << " " << c.json;
      EXPECT_EQ(quorvel::core::json::write(*in), c.json) << inst.label;
      EXPECT_NE(in->kind(), ValueKind::Bytes);
    }
  }
  // Integers and floats keep their kind.
  EXPECT_EQ(extract::value_to_json_with_fanout(Value(-7), 0, 1)->kind(), ValueKind::Integer);
  EXPECT_EQ(extract::value_to_json_with_fanout(Value(1.0), 0, 1)->kind(), ValueKind::Float);
}

TEST(PayloadWalker, ContainersConvertDeepInsideAndWriteMembersSorted) {
  ValueMap inner;
  inner.insert("b", Value::bytes("\x01"));
  inner.insert("a", Value(std::nan("")));
  const Value input(Array{Value(ValueMap{{"z", Value(1)}, {"y", Value(inner)}}), Value::bytes(""), Value(2.5)});
  for (const auto& inst : instances()) {
    auto out = inst.out(input, 0, 8);
    ASSERT_TRUE(out.ok()) << inst.label;
    EXPECT_EQ(quorvel::core::json::write(*out), R"([{"y":{"a":null,"b":"AQ=="},"z":1},"",2.5])") << inst.label;
    // The input is only read.
    EXPECT_EQ(input.as_array()->at(1).kind(), ValueKind::Bytes);
  }
}

TEST(PayloadWalker, AJsonShapedValueIsHandedBackShared) {
  const Value input(Array{Value(ValueMap{{"b", Value(1)}, {"a", Value(Array{Value("x"), Value(1.5)})}}), Value()});
  for (const auto& inst : instances()) {
    auto out = inst.out(input, 0, 8);
    ASSERT_TRUE(out.ok());
    EXPECT_EQ(std::as_const(*out).as_array()->data(), input.as_array()->data()) << inst.label;
    auto in = inst.in(input, 1);
    ASSERT_TRUE(in.ok());
    EXPECT_EQ(std::as_const(*in).as_array()->data(), input.as_array()->data()) << inst.label;
  }
}

TEST(PayloadWalker, WidthAtTheCeilingPassesOneMoreIsRefusedAndLoggedOnce) {
  // The handler-response ceiling the API channel is configured with by default.
  {
    auto capture = CaptureSink::install();
    EXPECT_TRUE(extract::value_to_json_with_fanout(array_of(65536), 0, 65536).ok());
    EXPECT_TRUE(capture->events().empty());
    auto out = extract::value_to_json_with_fanout(array_of(65537), 0, 65536);
    ASSERT_FALSE(out.ok());
    EXPECT_EQ(describe(out.error()), describe(VordaError::fanout_exceeded("handler response", 65536, true)));
    EXPECT_EQ(out.error().to_string(), "fanout exceeded (65536 array elements) while walking handler response");
    expect_one_warning(*capture, "quorvel_vorda::extract::value_bridge", kArrayEvent,
                       {{"walker", "extract::value_bridge::value_to_json_with_fanout"},
                        {"max_array_len", "65536"},
                        {"observed", "65537"},
                        {"depth", "0"},
                        {"context", "handler response"}});
  }
  for (const auto& inst : instances()) {
    // Objects, nested one level down, where the event's depth shows.
    const Value wrapped_object(Array{Value(1), object_of(4)});
    {
      auto capture = CaptureSink::install();
      EXPECT_TRUE(inst.out(Value(Array{object_of(3)}), 0, 3).ok());
      auto out = inst.out(wrapped_object, 0, 3);
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(describe(out.error()), describe(VordaError::fanout_exceeded(std::string(inst.out_context), 3, false)));
      EXPECT_EQ(out.error().to_string(),
                "fanout exceeded (3 object keys) while walking " + std::string(inst.out_context));
      expect_one_warning(*capture, inst.target, kObjectEvent,
                         {{"walker", std::string(inst.out_walker)},
                          {"max_object_keys", "3"},
                          {"observed", "4"},
                          {"depth", "1"},
                          {"context", std::string(inst.out_context)}});
    }
    {
      // The depth reported counts from the depth the caller started at: the
      // inner array sits at 6.
      auto capture = CaptureSink::install();
      EXPECT_FALSE(inst.out(Value(Array{array_of(2)}), 5, 1).ok());
      EXPECT_EQ(fields_of(capture->events().at(0)),
                "walker=" + std::string(inst.out_walker) +
                    " max_array_len=1 observed=2 depth=6 context=" + std::string(inst.out_context) + " ");
    }
  }
}

TEST(PayloadWalker, TheCeilingHoldsPerContainerNotForTheWhole) {
  // 50 objects of 50 members: 2,550 entries in all, none wider than 50.
  const Value input = array_of(50, object_of(50));
  for (const auto& inst : instances()) {
    EXPECT_TRUE(inst.out(input, 0, 50).ok()) << inst.label;
    EXPECT_FALSE(inst.out(input, 0, 49).ok()) << inst.label;
  }
}

TEST(PayloadWalker, McpResultsHaveTheirOwnCeiling) {
  // At the configured defaults: 8192 for tool results, 65536 for handlers.
  const Value list = array_of(8193);
  EXPECT_TRUE(extract::value_to_json_with_fanout(list, 0, 65536).ok());
  auto capture = CaptureSink::install();
  auto out = sse::value_to_json(list, 0, 8192);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(out.error().to_string(), "fanout exceeded (8192 array elements) while walking SSE MCP tools/call response");
  expect_one_warning(*capture, "quorvel_vorda::mcp::sse", kArrayEvent,
                     {{"walker", "mcp::sse::value_to_json"},
                      {"max_array_len", "8192"},
                      {"observed", "8193"},
                      {"depth", "0"},
                      {"context", "SSE MCP tools/call response"}});
  EXPECT_TRUE(sse::value_to_json(array_of(8192), 0, 8192).ok());
}

TEST(PayloadWalker, NodesAtDepth256AreRefusedScalarsIncluded) {
  for (const auto& inst : instances()) {
    struct Case {
      Value value;
      std::size_t depth;
      bool passes;
    };
    const std::vector<Case> cases = {
        {nested(255, Value(1)), 0, true},                           // the scalar at depth 255
        {nested(256, Value(1)), 0, false},                          // the scalar at depth 256
        {nested(255, Value(Array{})), 0, true},                     // 256 arrays, the innermost at 255
        {nested(256, Value(Array{})), 0, false},                    // 257 arrays
        {nested(255, Value(ValueMap{{"a", Value(1)}})), 0, false},  // the member at 256
        {Value(1), 255, true},
        {Value(1), 256, false},
        {Value(), 1000, false},
        {Value(Array{}), 256, false},
    };
    for (const auto& c : cases) {
      auto capture = CaptureSink::install();
      auto out = inst.out(c.value, c.depth, 4);
      ASSERT_EQ(out.ok(), c.passes) << inst.label << " depth " << c.depth;
      if (c.passes) {
        EXPECT_TRUE(capture->events().empty());
        continue;
      }
      EXPECT_EQ(describe(out.error()), describe(VordaError::depth_exceeded(std::string(inst.out_context), 256)));
      EXPECT_EQ(out.error().to_string(), "nesting depth exceeded (256) while walking " + std::string(inst.out_context));
      expect_one_warning(
          *capture, inst.target, "depth-exceeded rejection",
          {{"walker", std::string(inst.out_walker)}, {"max_depth", "256"}, {"context", std::string(inst.out_context)}});
    }
  }
}

TEST(PayloadWalker, TheFirstViolationInPreOrderIsTheOneReported) {
  for (const auto& inst : instances()) {
    struct Case {
      std::string_view what;
      Value value;
      VordaError error;
      std::string_view event;
    };
    const std::string ctx(inst.out_context);
    const std::vector<Case> cases = {
        // A too-wide object holding a too-wide array: the outer one is judged first.
        {"outer object", object_of(5, array_of(9)), VordaError::fanout_exceeded(ctx, 4, false), kObjectEvent},
        // A fine first element, a too-deep second: the depth error, nothing partial.
        {"second too deep", Value(Array{Value(1), nested(256, Value(1))}), VordaError::depth_exceeded(ctx, 256),
         "depth-exceeded rejection"},
        // Too deep, then too wide: only the first in walking order.
        {"deep before wide", Value(Array{nested(256, Value()), array_of(9)}), VordaError::depth_exceeded(ctx, 256),
         "depth-exceeded rejection"},
        {"wide before deep", Value(Array{array_of(9), nested(256, Value())}), VordaError::fanout_exceeded(ctx, 4, true),
         kArrayEvent},
        // Members go in key order: "a" is met before "b".
        {"member order", Value(ValueMap{{"b", nested(256, Value())}, {"a", array_of(9)}}),
         VordaError::fanout_exceeded(ctx, 4, true), kArrayEvent},
    };
    for (const auto& c : cases) {
      auto capture = CaptureSink::install();
      auto out = inst.out(c.value, 0, 4);
      ASSERT_FALSE(out.ok()) << inst.label << " " << c.what;
      EXPECT_EQ(describe(out.error()), describe(c.error)) << inst.label << " " << c.what;
      const auto events = capture->events();
      ASSERT_EQ(events.size(), 1u) << c.what;
      EXPECT_EQ(events[0].message, c.event) << c.what;
    }
  }
}

TEST(PayloadWalker, InboundObjectsAreCheckedAgainstTheFixedLimits) {
  for (const auto& inst : instances()) {
    const std::string ctx(inst.in_context);
    // The top-level object itself is not counted.
    {
      auto capture = CaptureSink::install();
      auto map = inst.in_map(object_of(5000));
      ASSERT_TRUE(map.ok()) << inst.label;
      EXPECT_EQ(map->size(), 5000u);
      EXPECT_TRUE(inst.in_map(Value(ValueMap{{"a", array_of(1024)}, {"o", object_of(1024)}})).ok());
      EXPECT_TRUE(inst.in_map(Value(ValueMap{{"a", nested(254, Value(Array{}))}})).ok());  // innermost at 255
      EXPECT_TRUE(capture->events().empty());
    }
    {
      auto capture = CaptureSink::install();
      auto map = inst.in_map(Value(ValueMap{{"a", array_of(1025)}}));
      ASSERT_FALSE(map.ok());
      EXPECT_EQ(describe(map.error()), describe(VordaError::fanout_exceeded(ctx, 1024, true)));
      EXPECT_EQ(map.error().to_string(), "fanout exceeded (1024 array elements) while walking " + ctx);
      EXPECT_EQ(map.error().code(), "FANOUT_EXCEEDED");
      expect_one_warning(*capture, inst.target, kArrayEvent,
                         {{"walker", std::string(inst.in_walker)},
                          {"max_array_len", "1024"},
                          {"observed", "1025"},
                          {"depth", "1"},
                          {"context", ctx}});
    }
    {
      auto capture = CaptureSink::install();
      auto map = inst.in_map(Value(ValueMap{{"x", Value(Array{object_of(1025)})}}));
      ASSERT_FALSE(map.ok());
      EXPECT_EQ(describe(map.error()), describe(VordaError::fanout_exceeded(ctx, 1024, false)));
      expect_one_warning(*capture, inst.target, kObjectEvent,
                         {{"walker", std::string(inst.in_walker)},
                          {"max_object_keys", "1024"},
                          {"observed", "1025"},
                          {"depth", "2"},
                          {"context", ctx}});
    }
    {
      // A member's value is at depth 1, so 255 arrays put the innermost at 256.
      auto capture = CaptureSink::install();
      auto map = inst.in_map(Value(ValueMap{{"a", nested(255, Value(Array{}))}}));
      ASSERT_FALSE(map.ok());
      EXPECT_EQ(describe(map.error()), describe(VordaError::depth_exceeded(ctx, 256)));
      EXPECT_EQ(map.error().to_string(), "nesting depth exceeded (256) while walking " + ctx);
      expect_one_warning(*capture, inst.target, "depth-exceeded rejection",
                         {{"walker", std::string(inst.in_walker)}, {"max_depth", "256"}, {"context", ctx}});
      EXPECT_FALSE(inst.in(nested(255, Value(Array{})), 1).ok());
      EXPECT_TRUE(inst.in(nested(255, Value(Array{})), 0).ok());
      EXPECT_FALSE(inst.in(Value("s"), 256).ok());
    }
  }
}

TEST(PayloadWalker, OnlyAnObjectOrNullIsAnArgumentsMap) {
  for (const auto& inst : instances()) {
    auto capture = CaptureSink::install();
    auto empty = inst.in_map(Value());
    ASSERT_TRUE(empty.ok());
    EXPECT_TRUE(empty->empty());
    for (const Value& v : {Value(Array{Value(1), Value(2)}), Value("s"), Value(3), Value(1.5), Value(false)}) {
      auto map = inst.in_map(v);
      ASSERT_FALSE(map.ok()) << inst.label << " " << v.to_text();
      EXPECT_EQ(map.error().kind(), VordaError::Kind::InvalidInput);
      EXPECT_EQ(map.error().to_string(), inst.non_object_message);
    }
    EXPECT_TRUE(capture->events().empty());
  }
}

TEST(PayloadWalker, RefusalsAnswerAsClientErrorsWithTheirTexts) {
  // What a client of the API channel sees when a walker refuses.
  struct Case {
    Result<ValueMap, VordaError> refusal;
    std::string body;
  };
  std::vector<Case> cases;
  cases.push_back({extract::json_object_to_value_map(*quorvel::core::json::read("[1, 2]")),
                   R"({"error":"invalid input: request body must be a JSON object","code":"INVALID_INPUT"})"});
  cases.push_back(
      {extract::json_object_to_value_map(Value(ValueMap{{"a", array_of(1025)}})),
       R"({"error":"fanout exceeded (1024 array elements) while walking MCP/HTTP arguments","code":"FANOUT_EXCEEDED"})"});
  cases.push_back(
      {extract::json_object_to_value_map(Value(ValueMap{{"a", nested(300, Value())}})),
       R"({"error":"nesting depth exceeded (256) while walking MCP/HTTP arguments","code":"DEPTH_EXCEEDED"})"});
  for (auto& c : cases) {
    ASSERT_FALSE(c.refusal.ok()) << c.body;
    const auto answer = quorvel::vorda::error_response(std::move(c.refusal).error());
    EXPECT_EQ(answer.status, 400);
    EXPECT_EQ(answer.body, c.body);
  }
  auto out = extract::value_to_json_with_fanout(nested(256, Value(1)), 0, 65536);
  ASSERT_FALSE(out.ok());
  EXPECT_EQ(quorvel::vorda::error_response(std::move(out).error()).body,
            R"({"error":"nesting depth exceeded (256) while walking handler response","code":"DEPTH_EXCEEDED"})");
}

TEST(PayloadWalker, ParsedNumbersKeepTheParsersKinds) {
  auto doc = quorvel::core::json::read(
      R"({"big":18446744073709551615,"max":9223372036854775807,"min":-9223372036854775808,"one":1.0,"e":1e2})");
  ASSERT_TRUE(doc.ok());
  for (const auto& inst : instances()) {
    auto map = inst.in_map(*doc);
    ASSERT_TRUE(map.ok());
    ASSERT_EQ(map->get("big")->kind(), ValueKind::Float);
    EXPECT_EQ(*map->get("big")->as_float(), 18446744073709551616.0);
    EXPECT_EQ(*map->get("max")->as_integer(), std::numeric_limits<std::int64_t>::max());
    EXPECT_EQ(*map->get("min")->as_integer(), std::numeric_limits<std::int64_t>::min());
    ASSERT_EQ(map->get("one")->kind(), ValueKind::Float);
    EXPECT_EQ(*map->get("one")->as_float(), 1.0);
    EXPECT_EQ(map->get("e")->kind(), ValueKind::Float);
  }
}

TEST(LegacyRegistration, WarnsOnceWithTheMigrationFields) {
  for (std::string_view kind : {"handler", "endpoint"}) {
    auto capture = CaptureSink::install();
    extract::log_legacy_registration("greet", kind);
    expect_one_warning(
        *capture, "vorda.handler.legacy_registration",
        "legacy ValueMap->Value handler registered; migrate to VordaExtract-based handlers (see crate::extract). "
        "This API is removed in 3.21.0; until then it continues to route correctly through LegacyHandlerAdapter.",
        {{"handler", "greet"},
         {"kind", std::string(kind)},
         {"migration_guide", "docs/vorda/migrating-handlers.md"},
         {"deprecated_since", "3.19.0"},
         {"removal_version", "3.21.0"}});
  }
}

}  // namespace
