// WorkflowCheckpoint: a run captured between steps, and the JSON form every
// checkpoint store keeps. The runtime builds one from a run's state
// (core/runtime/run_checkpoint.hpp); the workflow hash that ties it to one
// definition is core/workflow/workflow_hash.hpp.
//
// A checkpoint is a plain value type, immutable once built; the functions
// here are safe to call from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/json.hpp"
#include "core/value/value.hpp"

namespace quorvel::common::async {
class Clock;
}

namespace quorvel::core {

// Node id -> the outputs of that node.
using NodeOutputs = std::map<std::string, ValueMap, std::less<>>;

struct WorkflowCheckpoint {
  static constexpr std::uint32_t kFormatVersion = 1;

  std::string checkpoint_id;  // random v4 UUID, hyphenated lowercase
  std::string run_id;
  std::string workflow_hash;  // compute_workflow_hash of the run's workflow
  NodeOutputs completed_nodes;
  std::vector<std::string> pending_node_ids;  // in level order
  ValueMap workflow_inputs;
  std::uint64_t current_level = 0;  // index of the next level to run
  std::string created_at;           // whole-second UTC text, 2024-01-02T03:04:05Z
  std::uint32_t version = kFormatVersion;

  // A fresh, empty checkpoint: new checkpoint id, created now (wall time of
  // `clock`; the system clock when omitted), level 0, version 1.
  static WorkflowCheckpoint create(std::string run_id, std::string workflow_hash);
  static WorkflowCheckpoint create(std::string run_id, std::string workflow_hash,
                                   const common::async::Clock& clock);

  // The JSON text every checkpoint store keeps: no whitespace, keys in field
  // order. Writing cannot fail: non-finite floats become null and bytes
  // Base64 text, as everywhere in the engine's JSON.
  std::string encode() const;
  // Reads the JSON form: keys in any order, unknown keys skipped, all nine
  // required. Errors are the JSON reader's, e.g.
  // "missing field `version` at line 1 column 210".
  static Result<WorkflowCheckpoint, json::Error> decode(std::string_view text);

  friend bool operator==(const WorkflowCheckpoint&, const WorkflowCheckpoint&) = default;
};

}  // namespace quorvel::core
