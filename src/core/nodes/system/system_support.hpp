// What the system nodes share. Internal to the group.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/node/node.hpp"
#include "core/node/param.hpp"

namespace quorvel::core::nodes::system_detail {

inline ParamDef param(std::string_view name, ParamType type, std::optional<Value> default_value,
                      std::string_view description) {
  return ParamDef{std::move(type), std::string(description), std::move(default_value), SharedText(name), false};
}

// The registration record and the instances list the same parameters,
// descriptions included.
inline NodeMetadata make_metadata(std::string_view type_name, std::string_view description,
                                  std::vector<ParamDef> inputs, std::vector<ParamDef> outputs,
                                  std::vector<std::string> tags) {
  NodeMetadata m;
  m.type_name = std::string(type_name);
  m.description = std::string(description);
  m.category = "system";
  m.inputs = std::move(inputs);
  m.outputs = std::move(outputs);
  m.version = "0.1.0";
  m.author = "Quorvel Authors";
  m.tags = std::move(tags);
  return m;
}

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

}  // namespace quorvel::core::nodes::system_detail
