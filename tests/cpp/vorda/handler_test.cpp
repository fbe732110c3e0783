/*
 * Checks the way from a request body to handler inputs and from a handler result back to a
 * response. An echoing handler stands at the centre: what it returns is what it was given, so
 * changes to the inputs show up directly. The tests cover filling in defaults and reporting
 * missing parameters, the JSON names of parameter types, which bodies are accepted, and the size
 * limit on the answer.
 */
#include "vorda/handler/handler.hpp"

#include <gtest/gtest.h>

#include <atomic>

#include "core/value/json.hpp"
#include "vorda_test_kit.hpp"

namespace quorvel::vorda {
namespace {

namespace asio = boost::asio;
using core::Value;
using core::ValueMap;
using testing::make_request;
using testing::run_task;

// Echoes its inputs; counts its calls.
class Echo final : public HandlerFn {
 public:
  explicit Echo(std::vector<HandlerParam> params) : params_(std::move(params)) {}
  // An asio awaitable starts its body only when awaited, so the counter shows calls that really
  // ran, not merely coroutines that were created.
  asio::awaitable<Result<Value, VordaError>> call(ValueMap inputs) const override {
    ++calls;
    co_return Value(std::move(inputs));
  }
  std::vector<HandlerParam> params() const override { return params_; }
  // Mutable because call is const.
  mutable std::atomic<int> calls{0};

 private:
  std::vector<HandlerParam> params_;
};

// A fallback of nullopt means no default at all, which is different from a default whose value is
// null.
HandlerParam param(std::string name, bool required, std::optional<Value> fallback = std::nullopt) {
  HandlerParam p;
  p.name = std::move(name);
  p.required = required;
  p.default_value = std::move(fallback);
  return p;
}

// Parameters are checked in declaration order. An explicit null counts as supplied: x = null keeps
// its null instead of becoming 10, and {"a":null} moves on to report b. A default also satisfies a
// required parameter, as "both" shows.
TEST(HandlerParams, DefaultsFillAndTheFirstMissingRequiredOneIsReported) {
  const Echo handler({param("a", true), param("x", false, Value(std::int64_t{10})), param("b", true),
                      param("both", true, Value("d"))});
  struct Case {
    std::string inputs;
    std::string outcome;  // the inputs after, or the error text
  };
  const Case cases[] = {
      {R"({"a":1,"b":2})", R"({"a":1,"b":2,"both":"d","x":10})"},
      {R"({"a":1,"b":2,"x":null})", R"({"a":1,"b":2,"both":"d","x":null})"},
      {R"({})", "missing required parameter: a"},
      {R"({"a":null})", "missing required parameter: b"},
  };
  for (const auto& c : cases) {
    ValueMap inputs = *core::json::read_map(c.inputs);
    auto applied = apply_handler_params(handler, inputs);
    const std::string outcome = applied ? core::json::write(inputs) : applied.error().to_string();
    EXPECT_EQ(outcome, c.outcome) << c.inputs;
  }
  // Missing parameters have to stop the call before the handler runs, hence the count of zero
  // below.
  auto result = run_task(call_handler(handler, ValueMap()));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind(), VordaError::Kind::MissingParam);
  EXPECT_EQ(handler.calls.load(), 0);
}

// Nested optionals are unwrapped down to the inner kind for the JSON name, yet optional Text and
// plain Text remain unequal as types.
TEST(ParamType, JsonTypeNamesLookThroughTheOptionalForm) {
  using K = ParamType::Kind;
  const std::pair<ParamType, std::string_view> cases[] = {
      {K::Text, "string"},  {K::Integer, "integer"}, {K::Float, "number"},
      {K::Flag, "boolean"}, {K::Map, "object"},      {K::List, "array"},
      {K::Any, "any"},      {ParamType::optional(ParamType::optional(K::Integer)), "integer"},
  };
  for (const auto& [type, name] : cases) EXPECT_EQ(type.json_type_name(), name);
  EXPECT_EQ(ParamType::optional(K::Text), ParamType::optional(K::Text));
  EXPECT_FALSE(ParamType::optional(K::Text) == ParamType(K::Text));
}

// A null body means "no inputs" and gives an empty map. Arrays, numbers, strings and booleans are
// refused with one common message.
TEST(JsonBodyToInputs, TakesObjectsAndNullAndRefusesTheRest) {
  EXPECT_TRUE(json_body_to_inputs(Value())->empty());
  EXPECT_EQ(core::json::write(*json_body_to_inputs(*core::json::read(R"({"b":[1],"a":{"c":null}})"))),
            R"({"a":{"c":null},"b":[1]})");
  for (const char* other : {"[1,2]", "3", "\"x\"", "true"}) {
    auto inputs = json_body_to_inputs(*core::json::read(other));
    ASSERT_FALSE(inputs) << other;
    EXPECT_EQ(inputs.error().to_string(), "invalid input: request body must be a JSON object");
  }
}

TEST(ApiHandler, AnswersTheWalkedResultAsJson) {
  ApiHandlerRegistration registration;
  registration.handler = std::make_shared<Echo>(std::vector<HandlerParam>{});
  // The limit applies to the handler's answer. Since the handler echoes, a body with one key
  // passes and a body with two exceeds it and turns into a 400.
  registration.max_response_fanout = 1;
  const Response one = run_task(invoke_api_handler(
      registration, make_request("POST", "/api/echo", R"({"a":1})", {{"Content-Type", "application/json"}})));
  EXPECT_EQ(one.status, 200);
  EXPECT_EQ(one.body, R"({"a":1})");
  const Response two = run_task(invoke_api_handler(
      registration, make_request("POST", "/api/echo", R"({"a":1,"b":2})", {{"Content-Type", "application/json"}})));
  EXPECT_EQ(two.status, 400);
  EXPECT_EQ(two.body, R"({"error":"fanout exceeded (1 object keys) while walking handler response","code":"FANOUT_EXCEEDED"})");
}

}  // namespace
}  // namespace quorvel::vorda
