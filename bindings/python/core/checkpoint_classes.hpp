// The checkpoint classes CheckpointPolicy and WorkflowCheckpoint, for the
// bindings that take or give them (the checkpoint stores).
#pragma once

#include "core/runtime/runtime_config.hpp"
#include "core/store_api/checkpoint.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

struct CheckpointPolicyClass {
  using Value = core::CheckpointPolicy;
  static constexpr const char* kName = "CheckpointPolicy";
  static frame::ClassSpec spec();
};
struct WorkflowCheckpointClass {
  using Value = core::WorkflowCheckpoint;
  static constexpr const char* kName = "WorkflowCheckpoint";
  static frame::ClassSpec spec();
};
using PyCheckpointPolicy = frame::Class<CheckpointPolicyClass>;
using PyWorkflowCheckpoint = frame::Class<WorkflowCheckpointClass>;

}  // namespace quorvel::python
