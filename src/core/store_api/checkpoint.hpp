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
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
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

// One completed node's outputs as checkpoints keep them: made once when the
// node completes and shared by the run and by every checkpoint taken after.
// Its piece of the checkpoint text, `"<node id>":<outputs JSON>`, is written
// on first use and kept, so a run's checkpoints encode each output once.
// Immutable; safe to share between threads.
class CompletedOutput {
 public:
  CompletedOutput(std::string node_id, ValueMap outputs)
      : node_id_(std::move(node_id)), outputs_(std::move(outputs)) {}
  CompletedOutput(const CompletedOutput&) = delete;
  CompletedOutput& operator=(const CompletedOutput&) = delete;

  const std::string& node_id() const noexcept { return node_id_; }
  const ValueMap& outputs() const noexcept { return outputs_; }
  // The member of `completed_nodes` this entry writes: key, colon, outputs.
  std::string_view json_member() const;

 private:
  std::string node_id_;
  ValueMap outputs_;
  mutable std::once_flag encoded_;
  mutable std::string json_member_;
};

// Node id -> CompletedOutput, in node id order: a persistent map. A map is
// never changed; `with` gives a new one that shares every entry and all but
// a logarithmic path of the tree with this one, so the checkpoints of one
// run hold their completed outputs once between them and copying a map is
// O(1). Safe to read and copy from any thread.
class SharedNodeOutputs {
 public:
  using Entry = std::shared_ptr<const CompletedOutput>;

  SharedNodeOutputs() noexcept = default;
  // The entries of `outputs`, sharing its values.
  static SharedNodeOutputs from_map(const NodeOutputs& outputs);

  std::size_t size() const noexcept { return size_; }
  bool empty() const noexcept { return size_ == 0; }
  // The entry of `node_id`, or null.
  const CompletedOutput* find(std::string_view node_id) const noexcept;
  // This map with `entry` added, replacing an entry of the same node id.
  [[nodiscard]] SharedNodeOutputs with(Entry entry) const;
  // Calls `f(const CompletedOutput&)` for each entry in node id order.
  template <class F>
  void for_each(F&& f) const;
  // The plain form, sharing the values.
  NodeOutputs to_map() const;

 private:
  struct Node;
  using NodePtr = std::shared_ptr<const Node>;
  struct Node {
    Entry entry;
    NodePtr left;
    NodePtr right;
    int height = 1;
  };
  static NodePtr make(Entry entry, NodePtr left, NodePtr right);
  static NodePtr balance(Entry entry, NodePtr left, NodePtr right);
  static NodePtr insert(const NodePtr& tree, Entry entry, bool& added);
  static NodePtr from_sorted(const std::vector<Entry>& entries, std::size_t begin, std::size_t end);

  NodePtr root_;
  std::size_t size_ = 0;
};

template <class F>
void SharedNodeOutputs::for_each(F&& f) const {
  // In order over an explicit stack; the tree's height is logarithmic.
  std::vector<const Node*> stack;
  const Node* at = root_.get();
  while (at != nullptr || !stack.empty()) {
    while (at != nullptr) {
      stack.push_back(at);
      at = at->left.get();
    }
    at = stack.back();
    stack.pop_back();
    f(*at->entry);
    at = at->right.get();
  }
}

// A checkpoint's pending node ids without a list of its own: spans of a
// list of ids shared by all checkpoints of a run (its workflow's node ids
// in level order). Safe to read and copy from any thread.
class PendingNodeIds {
 public:
  using Span = std::pair<std::uint32_t, std::uint32_t>;  // [first, last) positions in the shared list

  PendingNodeIds() = default;
  // The ids of `ids`, every one of them pending.
  explicit PendingNodeIds(std::vector<std::string> ids);
  // The ids at `spans` (ascending, disjoint) of the shared list `ids`.
  PendingNodeIds(std::shared_ptr<const std::vector<std::string>> ids, std::vector<Span> spans)
      : ids_(std::move(ids)), spans_(std::move(spans)) {}

  bool empty() const noexcept { return spans_.empty(); }
  std::vector<std::string> to_vector() const;
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [first, last] : spans_) {
      for (std::uint32_t i = first; i < last; ++i) f((*ids_)[i]);
    }
  }

 private:
  std::shared_ptr<const std::vector<std::string>> ids_;
  std::vector<Span> spans_;
};

// A WorkflowCheckpoint whose completed outputs and pending ids are shared
// with the run that took it and with that run's other checkpoints instead
// of copied: what the runtime saves while a run goes on. It reads and
// encodes as the WorkflowCheckpoint `to_checkpoint()` gives, byte for byte.
struct SharedCheckpoint {
  std::string checkpoint_id;
  std::string run_id;
  std::string workflow_hash;
  SharedNodeOutputs completed_nodes;
  PendingNodeIds pending_node_ids;
  ValueMap workflow_inputs;
  std::uint64_t current_level = 0;
  std::string created_at;
  std::uint32_t version = WorkflowCheckpoint::kFormatVersion;

  // The same checkpoint, sharing the values of `checkpoint`.
  static SharedCheckpoint from_checkpoint(const WorkflowCheckpoint& checkpoint);
  // The plain form; the values stay shared.
  WorkflowCheckpoint to_checkpoint() const;
  // Equal to to_checkpoint().encode(), assembled from the entries' kept
  // pieces.
  std::string encode() const;
};

}  // namespace quorvel::core
