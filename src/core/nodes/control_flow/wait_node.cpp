/*
 * Delays a run by a number of milliseconds and then passes `data` on. The factory resolves the
 * configured duration once and stores it in the node, and an execution may replace it with its own
 * input. Both readings go through as_millis(), so missing, non-integer and negative values are
 * treated alike in either place.
 */
#include "core/nodes/control_flow/wait_node.hpp"

#include <cstdint>
#include <utility>

#include "core/nodes/control_flow/control_flow_support.hpp"

namespace quorvel::core::nodes {
namespace wait_node_detail {

using namespace control_flow_detail;

constexpr std::string_view kType = "WaitNode";
constexpr std::uint64_t kDefaultDurationMs = 1000;

std::vector<ParamRow> input_rows() {
  return {
      {"data", ParamType::Kind::Any, "Data forwarded after the delay", false},
      {"duration_ms", ParamType::Kind::Integer,
       "Delay in milliseconds (overrides configured default)", false},
  };
}

std::vector<ParamRow> output_rows() {
  return {{"data", ParamType::Kind::Any, "Forwarded input data", false}};
}

// An integer as a millisecond count; negative counts as zero.
std::optional<std::uint64_t> as_millis(const Value* v) {
  // Another variant counts as absent, so a float 500.0 falls back to the default instead of
  // failing.
  if (v == nullptr || v->as_integer() == nullptr) return std::nullopt;
  const std::int64_t ms = *v->as_integer();
  // Without the clamp, -1 would turn into 2^64 - 1 ms. Zero is still a value, so a negative input
  // overrides the default rather than falling back to it.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

class WaitNode final : public ParamListNode {
 public:
  explicit WaitNode(std::uint64_t duration_ms)
      : ParamListNode(instance_params(input_rows()), instance_params(output_rows())), duration_ms_(duration_ms) {}

  std::string_view type_name() const override { return kType; }

  boost::asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                              const ExecutionContext& ctx) const override {
    // With 1000 configured, an input of 250 waits 250 ms, -5 waits 0 and a text waits 1000.
    const std::uint64_t delay = as_millis(inputs.get("duration_ms")).value_or(duration_ms_);
    // `inputs` is a by-value parameter and lives in the coroutine across this suspension; `ctx` is
    // a reference and must stay valid until the wait ends.
    if (!co_await wait_unless_cancelled(ctx, delay)) co_return Err(NodeError::cancelled());
    ValueMap out;
    out.insert("data", take_or_null(inputs, "data"));
    co_return out;
  }

 private:
  std::uint64_t duration_ms_;
};

}  // namespace wait_node_detail

std::unique_ptr<NodeFactory> make_wait_node_factory() {
  using namespace wait_node_detail;
  return make_node_factory(builtin_metadata(kCategory, kType, "Delays execution for a specified duration",
                                            metadata_params(input_rows()), metadata_params(output_rows()),
                                            {"control_flow", "wait", "delay"}),
                           [default_ms = kDefaultDurationMs](ValueMap config) -> NodeResult {
                             const std::uint64_t ms = as_millis(config.get("duration_ms")).value_or(default_ms);
                             return std::shared_ptr<const Node>(std::make_shared<WaitNode>(ms));
                           });
}

}  // namespace quorvel::core::nodes
