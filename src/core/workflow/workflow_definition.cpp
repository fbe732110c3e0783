/*
 * Converts workflow definitions to and from JSON and hashes the written text. Reading goes through
 * one record reader per struct, each pairing a table of field names with a switch on the field's
 * index; the definition's reader calls the other two for its arrays. Writing emits the keys in the
 * same order as those tables, without whitespace. The hash is taken over that output, so a change
 * to the written form changes the hashes.
 */
#include "core/workflow/workflow_definition.hpp"

#include <array>
#include <cstddef>
#include <string>
#include <utility>

#include "common/hash.hpp"
#include "core/value/json_record.hpp"

namespace quorvel::core {
namespace {

using json::Error;
using json::Reader;

// A name's position here is the case number in the matching reader's switch, so the two must be
// changed together. The last field is handled by `default`; a field added after it needs that case
// split.
constexpr std::array<std::string_view, 3> kNodeFields = {"type_name", "node_id", "config"};
constexpr std::array<std::string_view, 4> kConnectionFields = {"source_node", "source_output", "target_node",
                                                               "target_input"};
constexpr std::array<std::string_view, 4> kDefinitionFields = {"version", "nodes", "connections",
                                                               "enable_cycles"};

Result<void, Error> read_node(Reader& r, NodeDefinition& node) {
  // The return type is spelled out because `return {}` gives the compiler nothing to deduce it
  // from.
  return json::read_record(r, "NodeDefinition", kNodeFields, [&](std::size_t i) -> Result<void, Error> {
    switch (i) {
      case 0: return json::read_string_into(r, node.type_name);
      case 1: return json::read_string_into(r, node.node_id);
      default: {
        QV_TRY_ASSIGN(node.config, r.read_map());
        return {};
      }
    }
  });
}

Result<void, Error> read_connection(Reader& r, ConnectionDefinition& c) {
  return json::read_record(r, "ConnectionDefinition", kConnectionFields, [&](std::size_t i) {
    switch (i) {
      case 0: return json::read_string_into(r, c.source_node);
      case 1: return json::read_string_into(r, c.source_output);
      case 2: return json::read_string_into(r, c.target_node);
      default: return json::read_string_into(r, c.target_input);
    }
  });
}

Result<void, Error> read_definition(Reader& r, WorkflowDefinition& def) {
  return json::read_record(r, "WorkflowDefinition", kDefinitionFields, [&](std::size_t i) -> Result<void, Error> {
    switch (i) {
      case 0: return json::read_string_into(r, def.version);
      // Each element is appended empty and then filled in place. The reference stays valid because
      // nothing else is appended until its reader returns. If that reader fails, the partly filled
      // element stays in the vector.
      case 1: return json::read_sequence(r, [&] { return read_node(r, def.nodes.emplace_back()); });
      case 2: return json::read_sequence(r, [&] { return read_connection(r, def.connections.emplace_back()); });
      default: {
        QV_TRY_ASSIGN(def.enable_cycles, r.read_bool());
        return {};
      }
    }
  });
}

void write_connection(std::string& out, const ConnectionDefinition& c) {
  out += "{\"source_node\":";
  json::write_string(out, c.source_node);
  out += ",\"source_output\":";
  json::write_string(out, c.source_output);
  out += ",\"target_node\":";
  json::write_string(out, c.target_node);
  out += ",\"target_input\":";
  json::write_string(out, c.target_input);
  out += '}';
}

}  // namespace

std::string WorkflowDefinition::to_json() const {
  std::string out;
  write_json(out);
  return out;
}

// Appends without clearing, so a definition can be written inside a larger document. With version
// "1.0" and nothing else set, the text is
// {"version":"1.0","nodes":[],"connections":[],"enable_cycles":false}.
void WorkflowDefinition::write_json(std::string& out) const {
  out += "{\"version\":";
  json::write_string(out, version);
  out += ",\"nodes\":[";
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    if (i != 0) out += ',';
    out += "{\"type_name\":";
    json::write_string(out, nodes[i].type_name);
    out += ",\"node_id\":";
    json::write_string(out, nodes[i].node_id);
    out += ",\"config\":";
    json::write(out, nodes[i].config);
    out += '}';
  }
  out += "],\"connections\":[";
  for (std::size_t i = 0; i < connections.size(); ++i) {
    if (i != 0) out += ',';
    write_connection(out, connections[i]);
  }
  out += "],\"enable_cycles\":";
  out += enable_cycles ? "true" : "false";
  out += '}';
}

Result<WorkflowDefinition, json::Error> WorkflowDefinition::from_json(std::string_view text) {
  return json::read_document<WorkflowDefinition>(text, read_definition);
}

// Reads from a reader the caller already holds. Nodes and connections are appended, so entries
// already in `out` stay in front of the new ones.
Result<void, json::Error> WorkflowDefinition::read_json(json::Reader& r, WorkflowDefinition& out) {
  return read_definition(r, out);
}

// Serialises anew on each call and keeps nothing, so edits to the public fields show up at once.
// Array order counts: the same nodes listed in another order give a different text to hash.
std::string WorkflowDefinition::definition_hash() const { return common::hex16(common::fnv1a64(to_json())); }

}  // namespace quorvel::core
