#include "core/store_api/checkpoint.hpp"

#include <array>
#include <string>
#include <utility>

#include "common/async/clock.hpp"
#include "common/uuid.hpp"
#include "core/store_api/records.hpp"
#include "core/value/json_record.hpp"

namespace quorvel::core {
namespace {

using json::Error;
using json::Reader;

constexpr std::string_view kRecordName = "WorkflowCheckpoint";

Result<void, Error> read_completed_nodes(Reader& r, NodeOutputs& out) {
  QV_TRY(r.begin_object());
  for (;;) {
    QV_TRY_ASSIGN(std::optional<std::string> node_id, r.next_key());
    if (!node_id) return {};
    QV_TRY_ASSIGN(ValueMap outputs, r.read_map());
    out.insert_or_assign(std::move(*node_id), std::move(outputs));  // a repeated id keeps its last value
  }
}

Result<void, Error> read_pending(Reader& r, std::vector<std::string>& out) {
  return json::read_sequence(r, [&] { return json::read_string_into(r, out.emplace_back()); });
}

Result<void, Error> read_checkpoint_field(Reader& r, CheckpointKey key, WorkflowCheckpoint& cp) {
  switch (key) {
    case CheckpointKey::CheckpointId: return json::read_string_into(r, cp.checkpoint_id);
    case CheckpointKey::RunId: return json::read_string_into(r, cp.run_id);
    case CheckpointKey::WorkflowHash: return json::read_string_into(r, cp.workflow_hash);
    case CheckpointKey::CompletedNodes: return read_completed_nodes(r, cp.completed_nodes);
    case CheckpointKey::PendingNodeIds: return read_pending(r, cp.pending_node_ids);
    case CheckpointKey::WorkflowInputs: {
      QV_TRY_ASSIGN(cp.workflow_inputs, r.read_map());
      return {};
    }
    case CheckpointKey::CurrentLevel: {
      QV_TRY_ASSIGN(cp.current_level, json::read_u64(r));
      return {};
    }
    case CheckpointKey::CreatedAt: return json::read_string_into(r, cp.created_at);
    case CheckpointKey::Version: {
      QV_TRY_ASSIGN(cp.version, json::read_u32(r));
      return {};
    }
  }
  return {};
}

// The record as an object (keys in any order) or, like every record reader
// of the engine, as an array of its fields in order.
Result<void, Error> read_checkpoint(Reader& r, WorkflowCheckpoint& cp) {
  static const std::array<std::string_view, kCheckpointKeyCount> fields = [] {
    std::array<std::string_view, kCheckpointKeyCount> names;
    for (std::size_t i = 0; i < names.size(); ++i) names[i] = checkpoint_key_name(static_cast<CheckpointKey>(i));
    return names;
  }();
  return json::read_record(r, kRecordName, fields, [&](std::size_t i) {
    return read_checkpoint_field(r, static_cast<CheckpointKey>(i), cp);
  });
}

}  // namespace

WorkflowCheckpoint WorkflowCheckpoint::create(std::string run_id, std::string workflow_hash) {
  return create(std::move(run_id), std::move(workflow_hash), common::async::system_clock());
}

WorkflowCheckpoint WorkflowCheckpoint::create(std::string run_id, std::string workflow_hash,
                                              const common::async::Clock& clock) {
  WorkflowCheckpoint cp;
  cp.checkpoint_id = common::uuid_v4();
  cp.run_id = std::move(run_id);
  cp.workflow_hash = std::move(workflow_hash);
  cp.created_at = now_utc_timestamp(clock);
  return cp;
}

std::string WorkflowCheckpoint::encode() const {
  std::string out = "{\"checkpoint_id\":";
  json::write_string(out, checkpoint_id);
  out += ",\"run_id\":";
  json::write_string(out, run_id);
  out += ",\"workflow_hash\":";
  json::write_string(out, workflow_hash);
  out += ",\"completed_nodes\":{";
  bool first = true;
  for (const auto& [node_id, outputs] : completed_nodes) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, node_id);
    out += ':';
    json::write(out, outputs);
  }
  out += "},\"pending_node_ids\":[";
  for (std::size_t i = 0; i < pending_node_ids.size(); ++i) {
    if (i != 0) out += ',';
    json::write_string(out, pending_node_ids[i]);
  }
  out += "],\"workflow_inputs\":";
  json::write(out, workflow_inputs);
  out += ",\"current_level\":";
  out += std::to_string(current_level);
  out += ",\"created_at\":";
  json::write_string(out, created_at);
  out += ",\"version\":";
  out += std::to_string(version);
  out += '}';
  return out;
}

Result<WorkflowCheckpoint, json::Error> WorkflowCheckpoint::decode(std::string_view text) {
  return json::read_document<WorkflowCheckpoint>(text, read_checkpoint);
}

}  // namespace quorvel::core
