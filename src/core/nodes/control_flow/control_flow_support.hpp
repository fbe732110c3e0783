// What the control-flow nodes share: taking inputs
// and waiting on the run's clock. Internal to the group.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/node/param.hpp"
#include "core/node/param_rows.hpp"
#include "core/nodes/node_support.hpp"

namespace quorvel::core {
class ExecutionContext;
}

namespace quorvel::core::nodes::control_flow_detail {

inline constexpr std::string_view kCategory = "control_flow";

// Takes `inputs[key]` out of the consumed inputs, or Null when absent.
inline Value take_or_null(ValueMap& inputs, std::string_view key) {
  Value* v = inputs.get(key);
  return v != nullptr ? std::move(*v) : Value();
}

// Waits `ms` milliseconds on the run's clock (an overlong wait saturates).
// Gives false when the node's cancel token fires first.
boost::asio::awaitable<bool> wait_unless_cancelled(const ExecutionContext& ctx, std::uint64_t ms);

}  // namespace quorvel::core::nodes::control_flow_detail
