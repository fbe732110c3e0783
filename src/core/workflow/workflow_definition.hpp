// WorkflowDefinition: the serialisable description of a workflow, and its
// JSON form.
//
// The JSON text is written without whitespace, keys in field order; reading
// accepts the object form (keys in any order, unknown keys skipped) and the
// array form (fields in order). Plain value types.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/json.hpp"
#include "core/value/value.hpp"

namespace quorvel::core {

struct NodeDefinition {
  std::string type_name;
  std::string node_id;
  ValueMap config;

  friend bool operator==(const NodeDefinition&, const NodeDefinition&) = default;
};

struct ConnectionDefinition {
  std::string source_node;
  std::string source_output;
  std::string target_node;
  std::string target_input;

  friend bool operator==(const ConnectionDefinition&, const ConnectionDefinition&) = default;
};

struct WorkflowDefinition {
  std::string version;
  std::vector<NodeDefinition> nodes;
  std::vector<ConnectionDefinition> connections;
  bool enable_cycles = false;

  // {"version":"1.0","nodes":[...],"connections":[...],"enable_cycles":false}
  std::string to_json() const;
  // Appends the to_json() text to `out`, for records that embed a definition.
  void write_json(std::string& out) const;
  // Reads one definition; errors are the JSON reader's, e.g.
  // "missing field `enable_cycles` at line 1 column 45".
  static Result<WorkflowDefinition, json::Error> from_json(std::string_view text);
  // Reads one definition at the reader's position into `out` (fresh), as
  // from_json does, leaving whatever follows to the caller.
  static Result<void, json::Error> read_json(json::Reader& r, WorkflowDefinition& out);
  // FNV-1a 64 of to_json(), as 16 lowercase hexadecimal digits.
  std::string definition_hash() const;

  friend bool operator==(const WorkflowDefinition&, const WorkflowDefinition&) = default;
};

}  // namespace quorvel::core
