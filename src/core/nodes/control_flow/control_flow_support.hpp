// What the control-flow nodes share: their parameter tables, taking inputs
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
#include "core/nodes/node_support.hpp"

namespace quorvel::core {
class ExecutionContext;
}

namespace quorvel::core::nodes::control_flow_detail {

inline constexpr std::string_view kCategory = "control_flow";

// One row of a parameter table. A default the registration record leaves
// out (default_in_metadata false) is declared by the instance only.
struct ParamRow {
  std::string_view name;
  ParamType type;
  bool required = false;
  std::optional<Value> default_value;
  std::string_view description;
  bool default_in_metadata = true;
};

// The registration record lists parameters without descriptions; node
// instances carry them.
inline std::vector<ParamDef> metadata_params(const std::vector<ParamRow>& rows) {
  std::vector<ParamDef> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    out.push_back(ParamDef{r.type, std::nullopt, r.default_in_metadata ? r.default_value : std::nullopt,
                           SharedText(r.name), r.required});
  }
  return out;
}

inline std::vector<ParamDef> instance_params(const std::vector<ParamRow>& rows) {
  std::vector<ParamDef> out;
  out.reserve(rows.size());
  for (const auto& r : rows) {
    out.push_back(ParamDef{r.type, std::string(r.description), r.default_value, SharedText(r.name), r.required});
  }
  return out;
}

// Takes `inputs[key]` out of the consumed inputs, or Null when absent.
inline Value take_or_null(ValueMap& inputs, std::string_view key) {
  Value* v = inputs.get(key);
  return v != nullptr ? std::move(*v) : Value();
}

// Waits `ms` milliseconds on the run's clock (an overlong wait saturates).
// Gives false when the node's cancel token fires first.
boost::asio::awaitable<bool> wait_unless_cancelled(const ExecutionContext& ctx, std::uint64_t ms);

}  // namespace quorvel::core::nodes::control_flow_detail
