#include "core/nodes/control_flow/retry_node.hpp"

#include <limits>
#include <string>
#include <utility>

#include "core/nodes/control_flow/control_flow_support.hpp"

namespace quorvel::core::nodes {
namespace retry_node_detail {

using namespace control_flow_detail;

constexpr std::string_view kType = "RetryNode";
constexpr std::string_view kRetryVersion = "0.2.0";
constexpr std::uint64_t kDefaultMaxRetries = 3;
constexpr std::uint64_t kDefaultInitialDelayMs = 100;
constexpr double kDefaultMultiplier = 2.0;

std::vector<ParamRow> input_rows() {
  return {
      {"data", ParamType::Kind::Any, "Data to process", true},
      // The instance documents the default; the registration record does not.
      {"attempt", ParamType::Kind::Integer, "Current attempt number (0-based, default 0)", false, false, Value(0), false},
      {"error", ParamType::Kind::Any,
       "Error from a previous attempt; if absent the operation is treated as successful", false},
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"result", ParamType::Kind::Any, "Forwarded data", false},
      {"attempts", ParamType::Kind::Integer, "Number of attempts made", false},
      {"retry", ParamType::Kind::Boolean, "Whether a retry was performed", false},
      {"delay_ms", ParamType::Kind::Integer, "Backoff delay applied in milliseconds", false},
  };
}

std::uint64_t config_count(const ValueMap& config, std::string_view key, std::uint64_t fallback) {
  const Value* v = config.get(key);
  if (v == nullptr || v->as_integer() == nullptr) return fallback;
  return *v->as_integer() < 0 ? 0 : static_cast<std::uint64_t>(*v->as_integer());
}

// The attempt input as an unsigned 32-bit count, clamped at both ends.
std::uint32_t attempt_number(const ValueMap& inputs) {
  const Value* v = inputs.get("attempt");
  if (v == nullptr || v->as_integer() == nullptr) return 0;
  const std::int64_t n = *v->as_integer();
  if (n < 0) return 0;
  constexpr auto kMax = std::numeric_limits<std::uint32_t>::max();
  return n > static_cast<std::int64_t>(kMax) ? kMax : static_cast<std::uint32_t>(n);
}

// Exponentiation by squaring, so the result does not depend on the C
// library's pow.
double integer_power(double base, std::uint32_t exponent) noexcept {
  double result = 1.0;
  while (true) {
    if ((exponent & 1U) != 0) result *= base;
    exponent >>= 1U;
    if (exponent == 0) break;
    base *= base;
  }
  return result;
}

Value integer_value(std::uint64_t n) {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return Value(static_cast<std::int64_t>(n > kMax ? kMax : n));
}

class RetryNode final : public ParamListNode {
 public:
  RetryNode(std::uint64_t max_retries, std::uint64_t initial_delay_ms, double backoff_multiplier)
      : ParamListNode(instance_params(input_rows()), instance_params(output_rows())),
        max_retries_(max_retries),
        initial_delay_ms_(initial_delay_ms),
        backoff_multiplier_(backoff_multiplier) {}

  std::string_view type_name() const override { return kType; }

  boost::asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                              const ExecutionContext& ctx) const override {
    Value* data = inputs.get("data");
    if (data == nullptr) co_return Err(NodeError::missing_input("data"));
    const std::uint32_t attempt = attempt_number(inputs);
    const Value* error = inputs.get("error");
    std::uint64_t delay = 0;
    if (error != nullptr && !error->is_null()) {
      if (attempt >= max_retries_) {
        co_return Err(NodeError::execution_failed("max retries exceeded (" + std::to_string(max_retries_) +
                                                  " attempts)"));
      }
      delay = backoff_delay_ms(initial_delay_ms_, backoff_multiplier_, attempt);
      if (delay != 0 && !co_await wait_unless_cancelled(ctx, delay)) co_return Err(NodeError::cancelled());
    }
    ValueMap out;
    out.insert("result", std::move(*data));
    out.insert("attempts", Value(static_cast<std::int64_t>(attempt) + 1));
    out.insert("retry", Value(attempt != 0));
    out.insert("delay_ms", integer_value(delay));
    co_return out;
  }

 private:
  std::uint64_t max_retries_;
  std::uint64_t initial_delay_ms_;
  double backoff_multiplier_;
};

NodeResult create(ValueMap config) {
  double multiplier = kDefaultMultiplier;
  if (const Value* v = config.get("backoff_multiplier"); v != nullptr && v->as_float() != nullptr) {
    multiplier = *v->as_float();
  }
  return std::shared_ptr<const Node>(std::make_shared<RetryNode>(
      config_count(config, "max_retries", kDefaultMaxRetries),
      config_count(config, "initial_delay_ms", kDefaultInitialDelayMs), multiplier));
}

}  // namespace retry_node_detail

std::uint64_t backoff_delay_ms(std::uint64_t initial_delay_ms, double multiplier, std::uint32_t attempt) noexcept {
  if (attempt == 0) return 0;
  const double product =
      static_cast<double>(initial_delay_ms) * retry_node_detail::integer_power(multiplier, attempt - 1);
  if (!(product > 0.0)) return 0;  // negative, zero or NaN
  constexpr double kTwoTo64 = 18446744073709551616.0;
  if (product >= kTwoTo64) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(product);
}

std::unique_ptr<NodeFactory> make_retry_node_factory() {
  using namespace retry_node_detail;
  return make_node_factory(builtin_metadata(kCategory, kType, "Retry with exponential backoff",
                                            metadata_params(input_rows()), metadata_params(output_rows()),
                                            {"control_flow", "retry", "backoff"}, kRetryVersion),
                           create);
}

}  // namespace quorvel::core::nodes
