#include "core/store_api/checkpoint.hpp"

#include <algorithm>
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

namespace {

// The record's text around its two collections: `completed` appends the
// members of completed_nodes, `pending` the elements of pending_node_ids.
// Both checkpoint forms write through this, so their texts cannot drift.
template <class Cp, class Completed, class Pending>
std::string encode_record(const Cp& cp, std::size_t reserve, Completed completed, Pending pending) {
  std::string out;
  out.reserve(reserve + 256);
  out += "{\"checkpoint_id\":";
  json::write_string(out, cp.checkpoint_id);
  out += ",\"run_id\":";
  json::write_string(out, cp.run_id);
  out += ",\"workflow_hash\":";
  json::write_string(out, cp.workflow_hash);
  out += ",\"completed_nodes\":{";
  completed(out);
  out += "},\"pending_node_ids\":[";
  pending(out);
  out += "],\"workflow_inputs\":";
  json::write(out, cp.workflow_inputs);
  out += ",\"current_level\":";
  out += std::to_string(cp.current_level);
  out += ",\"created_at\":";
  json::write_string(out, cp.created_at);
  out += ",\"version\":";
  out += std::to_string(cp.version);
  out += '}';
  return out;
}

// Appends `id` as a JSON array element, after a comma unless it is the first.
struct IdList {
  bool first = true;
  void add(std::string& out, std::string_view id) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, id);
  }
};

}  // namespace

std::string WorkflowCheckpoint::encode() const {
  return encode_record(
      *this, 0,
      [&](std::string& out) {
        bool first = true;
        for (const auto& [node_id, outputs] : completed_nodes) {
          if (!first) out += ',';
          first = false;
          json::write_string(out, node_id);
          out += ':';
          json::write(out, outputs);
        }
      },
      [&](std::string& out) {
        IdList list;
        for (const auto& id : pending_node_ids) list.add(out, id);
      });
}

// ---------------------------------------------------------------------------
// Shared checkpoints

std::string_view CompletedOutput::json_member() const {
  std::call_once(encoded_, [&] {
    json::write_string(json_member_, node_id_);
    json_member_ += ':';
    json::write(json_member_, outputs_);
  });
  return json_member_;
}

auto SharedNodeOutputs::make(Entry entry, NodePtr left, NodePtr right) -> NodePtr {
  const int height = 1 + std::max(left ? left->height : 0, right ? right->height : 0);
  return std::make_shared<const Node>(Node{std::move(entry), std::move(left), std::move(right), height});
}

// An AVL node over `left` and `right`, whose heights differ by at most two,
// rotated back into balance. Nodes are never changed: rotations make new ones.
auto SharedNodeOutputs::balance(Entry entry, NodePtr left, NodePtr right) -> NodePtr {
  auto height = [](const NodePtr& n) { return n ? n->height : 0; };
  const int skew = height(left) - height(right);
  if (skew > 1) {
    if (height(left->left) >= height(left->right)) {
      return make(left->entry, left->left, make(std::move(entry), left->right, std::move(right)));
    }
    const Node& pivot = *left->right;
    return make(pivot.entry, make(left->entry, left->left, pivot.left),
                make(std::move(entry), pivot.right, std::move(right)));
  }
  if (skew < -1) {
    if (height(right->right) >= height(right->left)) {
      return make(right->entry, make(std::move(entry), std::move(left), right->left), right->right);
    }
    const Node& pivot = *right->left;
    return make(pivot.entry, make(std::move(entry), std::move(left), pivot.left),
                make(right->entry, pivot.right, right->right));
  }
  return make(std::move(entry), std::move(left), std::move(right));
}

auto SharedNodeOutputs::insert(const NodePtr& tree, Entry entry, bool& added) -> NodePtr {
  if (!tree) {
    added = true;
    return make(std::move(entry), nullptr, nullptr);
  }
  const int order = std::string_view(entry->node_id()).compare(tree->entry->node_id());
  if (order == 0) return make(std::move(entry), tree->left, tree->right);
  if (order < 0) return balance(tree->entry, insert(tree->left, std::move(entry), added), tree->right);
  return balance(tree->entry, tree->left, insert(tree->right, std::move(entry), added));
}

auto SharedNodeOutputs::from_sorted(const std::vector<Entry>& entries, std::size_t begin, std::size_t end)
    -> NodePtr {
  if (begin == end) return nullptr;
  const std::size_t mid = begin + (end - begin) / 2;
  return make(entries[mid], from_sorted(entries, begin, mid), from_sorted(entries, mid + 1, end));
}

SharedNodeOutputs SharedNodeOutputs::from_map(const NodeOutputs& outputs) {
  std::vector<Entry> entries;
  entries.reserve(outputs.size());
  for (const auto& [node_id, values] : outputs) entries.push_back(std::make_shared<const CompletedOutput>(node_id, values));
  SharedNodeOutputs map;
  map.root_ = from_sorted(entries, 0, entries.size());
  map.size_ = entries.size();
  return map;
}

const CompletedOutput* SharedNodeOutputs::find(std::string_view node_id) const noexcept {
  const Node* at = root_.get();
  while (at != nullptr) {
    const int order = node_id.compare(at->entry->node_id());
    if (order == 0) return at->entry.get();
    at = order < 0 ? at->left.get() : at->right.get();
  }
  return nullptr;
}

SharedNodeOutputs SharedNodeOutputs::with(Entry entry) const {
  bool added = false;
  SharedNodeOutputs map;
  map.root_ = insert(root_, std::move(entry), added);
  map.size_ = size_ + (added ? 1 : 0);
  return map;
}

NodeOutputs SharedNodeOutputs::to_map() const {
  NodeOutputs out;
  for_each([&](const CompletedOutput& e) { out.emplace_hint(out.end(), e.node_id(), e.outputs()); });
  return out;
}

PendingNodeIds::PendingNodeIds(std::vector<std::string> ids) {
  const auto count = static_cast<std::uint32_t>(ids.size());
  ids_ = std::make_shared<const std::vector<std::string>>(std::move(ids));
  if (count != 0) spans_.emplace_back(0, count);
}

std::vector<std::string> PendingNodeIds::to_vector() const {
  std::vector<std::string> out;
  for_each([&](const std::string& id) { out.push_back(id); });
  return out;
}

SharedCheckpoint SharedCheckpoint::from_checkpoint(const WorkflowCheckpoint& checkpoint) {
  SharedCheckpoint cp;
  cp.checkpoint_id = checkpoint.checkpoint_id;
  cp.run_id = checkpoint.run_id;
  cp.workflow_hash = checkpoint.workflow_hash;
  cp.completed_nodes = SharedNodeOutputs::from_map(checkpoint.completed_nodes);
  cp.pending_node_ids = PendingNodeIds(checkpoint.pending_node_ids);
  cp.workflow_inputs = checkpoint.workflow_inputs;
  cp.current_level = checkpoint.current_level;
  cp.created_at = checkpoint.created_at;
  cp.version = checkpoint.version;
  return cp;
}

WorkflowCheckpoint SharedCheckpoint::to_checkpoint() const {
  WorkflowCheckpoint cp;
  cp.checkpoint_id = checkpoint_id;
  cp.run_id = run_id;
  cp.workflow_hash = workflow_hash;
  cp.completed_nodes = completed_nodes.to_map();
  cp.pending_node_ids = pending_node_ids.to_vector();
  cp.workflow_inputs = workflow_inputs;
  cp.current_level = current_level;
  cp.created_at = created_at;
  cp.version = version;
  return cp;
}

std::string SharedCheckpoint::encode() const {
  // Encode the pieces first, so the text is allocated once.
  std::size_t size = 0;
  completed_nodes.for_each([&](const CompletedOutput& e) { size += e.json_member().size() + 1; });
  return encode_record(
      *this, size,
      [&](std::string& out) {
        bool first = true;
        completed_nodes.for_each([&](const CompletedOutput& e) {
          if (!first) out += ',';
          first = false;
          out += e.json_member();
        });
      },
      [&](std::string& out) {
        IdList list;
        pending_node_ids.for_each([&](const std::string& id) { list.add(out, id); });
      });
}

Result<WorkflowCheckpoint, json::Error> WorkflowCheckpoint::decode(std::string_view text) {
  return json::read_document<WorkflowCheckpoint>(text, read_checkpoint);
}

}  // namespace quorvel::core
