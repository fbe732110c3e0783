// What every monitoring and alert node type shares: its two parameter
// descriptions, typed input reads, the refusal of negative integer settings,
// and the factory of the types that are pure functions of their inputs.
//
// A type keeps one table of parameter rows. The registration record is built
// from the rows marked `registered`, without descriptions or defaults; the
// instance lists (what the runtime checks input names against) are built
// from every row, each with its description. All functions are pure and safe
// from any thread; factories and nodes are immutable once made.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/node/node_error.hpp"
#include "core/node/param.hpp"
#include "core/value/value.hpp"
#include "nodes/support/param_table.hpp"

namespace quorvel::nodes::monitoring {

inline constexpr std::string_view kMonitoringCategory = "monitoring";
inline constexpr std::string_view kAlertCategory = "alerts";

// One declared parameter. Only inputs are ever required; `registered` false
// keeps the row out of the registration record (the instance still declares
// it).
struct MonitorParam {
  std::string_view name;
  core::ParamType type;
  std::string_view description;
  bool required = false;
  bool registered = true;
};

// The description of one node type. The first tag repeats the category.
struct MonitorTypeSpec {
  std::string_view type_name;
  std::string_view category;
  std::string_view description;
  std::vector<std::string> tags;
  std::vector<MonitorParam> inputs;
  std::vector<MonitorParam> outputs;
};

// The registration record: version "0.1.0", author "Quorvel Authors", the
// registered rows with name, type and required flag only.
core::NodeMetadata monitor_metadata(const MonitorTypeSpec& spec);
// Every row, each with its description and no default.
std::vector<core::ParamDef> monitor_instance_params(const std::vector<MonitorParam>& rows);

// Typed reads: the input of that variant, or nullptr when it is absent or of
// another variant (which the monitoring types treat alike).
using nodes::array_input;
using nodes::float_input;
using nodes::integer_input;
using nodes::object_input;
using nodes::string_input;

// The string under `key`, else `fallback`.
std::string_view string_or(const core::ValueMap& m, std::string_view key, std::string_view fallback) noexcept;

// InvalidInput(name, "non-negative integer", <value in decimal>).
core::NodeError negative_integer(std::string_view name, std::int64_t value);

// An integer setting that must not be negative: the configuration's integer
// under `key`, `fallback` when it is missing or of another kind, and the
// negative_integer refusal for a negative one.
Result<std::uint64_t, core::NodeError> non_negative_setting(const core::ValueMap& config, std::string_view key,
                                                            std::uint64_t fallback);

// Computes a pure type's outputs from its inputs, without waiting.
using MonitorCompute = PureCompute;

// The factory of a type that reads no configuration: create never fails and
// gives a node holding only its two parameter lists, whose execution is
// `compute` run at once (the node never suspends).
std::unique_ptr<core::NodeFactory> make_pure_monitor_factory(MonitorTypeSpec spec, MonitorCompute compute);

}  // namespace quorvel::nodes::monitoring
