// What the control-flow nodes share: their parameter tables and a node base
// that owns the instance's parameter lists. Internal to the group.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/node/node.hpp"
#include "core/node/param.hpp"

namespace quorvel::core {
class ExecutionContext;
}

namespace quorvel::core::nodes::control_flow_detail {

inline constexpr std::string_view kCategory = "control_flow";
inline constexpr std::string_view kVersion = "0.1.0";
inline constexpr std::string_view kAuthor = "Quorvel Authors";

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

inline NodeMetadata make_metadata(std::string_view type_name, std::string_view description,
                                  std::vector<ParamDef> inputs, std::vector<ParamDef> outputs,
                                  std::initializer_list<std::string_view> tags, std::string_view version = kVersion) {
  NodeMetadata m;
  m.type_name = std::string(type_name);
  m.description = std::string(description);
  m.category = std::string(kCategory);
  m.inputs = std::move(inputs);
  m.outputs = std::move(outputs);
  m.version = std::string(version);
  m.author = std::string(kAuthor);
  m.tags.assign(tags.begin(), tags.end());
  return m;
}

// A node that owns its two parameter lists; subclasses add their settings
// and execute().
class ParamListNode : public Node {
 public:
  ParamListNode(std::vector<ParamDef> inputs, std::vector<ParamDef> outputs)
      : inputs_(std::move(inputs)), outputs_(std::move(outputs)) {}

  const std::vector<ParamDef>& input_params() const override { return inputs_; }
  const std::vector<ParamDef>& output_params() const override { return outputs_; }

 private:
  std::vector<ParamDef> inputs_;
  std::vector<ParamDef> outputs_;
};

// Takes `inputs[key]` out of the consumed inputs, or Null when absent.
inline Value take_or_null(ValueMap& inputs, std::string_view key) {
  Value* v = inputs.get(key);
  return v != nullptr ? std::move(*v) : Value();
}

// Waits `ms` milliseconds on the run's clock (an overlong wait saturates).
// Gives false when the node's cancel token fires first.
boost::asio::awaitable<bool> wait_unless_cancelled(const ExecutionContext& ctx, std::uint64_t ms);

}  // namespace quorvel::core::nodes::control_flow_detail
