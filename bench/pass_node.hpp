// PassNode: a synchronous node with one parameter, "value", that gives its
// inputs back unchanged; the unit of work of the engine-overhead benches
// (bench_runtime, bench_checkpoint_chain), which measure everything but it.
#pragma once

#include <string_view>
#include <vector>

#include "core/node/node.hpp"

namespace quorvel::bench {

inline const std::vector<core::ParamDef>& pass_params() {
  static const std::vector<core::ParamDef> p = [] {
    core::ParamDef value;
    value.name = core::SharedText("value");
    return std::vector<core::ParamDef>{value};
  }();
  return p;
}

class PassNode final : public core::SyncNode {
 public:
  std::string_view type_name() const override { return "PassNode"; }
  const std::vector<core::ParamDef>& input_params() const override { return pass_params(); }
  const std::vector<core::ParamDef>& output_params() const override { return pass_params(); }
  Result<core::ValueMap, core::NodeError> execute_now(core::ValueMap inputs,
                                                      const core::ExecutionContext&) const override {
    return inputs;
  }
};

}  // namespace quorvel::bench
