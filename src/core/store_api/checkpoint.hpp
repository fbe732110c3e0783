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

// The completed outputs of one run in the order they were taken in: an
// append-only list whose entries never move, so that a checkpoint can hold
// a prefix of it while the run goes on appending. One writer at a time (the
// run, under its results lock); readers read only entries appended before
// their prefix was taken.
class CompletedLog {
 public:
  using Entry = std::shared_ptr<const CompletedOutput>;

  CompletedLog() = default;
  CompletedLog(const CompletedLog&) = delete;
  CompletedLog& operator=(const CompletedLog&) = delete;

  std::size_t size() const noexcept { return size_; }
  void append(Entry entry);
  const CompletedOutput& operator[](std::size_t i) const noexcept;

  // The first `count` entries in node id order, each id once with its
  // latest entry. The order of the longest prefix read so far is kept, so
  // that reading the next one merges in only the entries taken in since,
  // instead of sorting them all again. Safe from any thread.
  std::shared_ptr<const std::vector<const CompletedOutput*>> in_order(std::size_t count) const;

 private:
  // Block k holds kFirstBlock << k entries, so a block, once made, stays
  // where it is and no entry is ever copied.
  static constexpr std::size_t kFirstBlock = 16;
  static constexpr std::size_t kBlocks = 40;
  static std::pair<std::size_t, std::size_t> locate(std::size_t i) noexcept;

  std::unique_ptr<Entry[]> blocks_[kBlocks];
  std::size_t size_ = 0;
  mutable std::mutex order_mu_;
  mutable std::shared_ptr<const std::vector<const CompletedOutput*>> order_;  // under order_mu_
  mutable std::size_t order_count_ = 0;                                         // under order_mu_
};

// A checkpoint's completed outputs: the first `count` entries of a run's
// CompletedLog, read as a map from node id to outputs (of two entries of one
// id the later wins). Copying is O(1); every copy shares the log. Safe to
// read and copy from any thread.
class SharedNodeOutputs {
 public:
  SharedNodeOutputs() noexcept = default;
  SharedNodeOutputs(std::shared_ptr<const CompletedLog> log, std::size_t count) noexcept
      : log_(std::move(log)), count_(count) {}
  // The entries of `outputs`, sharing its values.
  static SharedNodeOutputs from_map(const NodeOutputs& outputs);

  // Entries taken in (an id taken in twice counts twice).
  std::size_t entries() const noexcept { return count_; }
  // The entries in node id order, each id once with its latest outputs.
  std::shared_ptr<const std::vector<const CompletedOutput*>> in_order() const;
  // The plain form, sharing the values.
  NodeOutputs to_map() const;

 private:
  std::shared_ptr<const CompletedLog> log_;
  std::size_t count_ = 0;
};

// A checkpoint's pending node ids without a list of its own: spans of a
// list of ids shared by all checkpoints of a run (its workflow's node ids
// in level order). Safe to read and copy from any thread.
class PendingNodeIds {
 public:
  using Span = std::pair<std::uint32_t, std::uint32_t>;  // [first, last) positions in the shared list

  PendingNodeIds() = default;
  // The ids of `ids`, every one of them pending.
  explicit PendingNodeIds(std::vector<std::string> ids);
  // The ids at `spans` (ascending, disjoint, none empty) of the shared list
  // `ids`.
  PendingNodeIds(std::shared_ptr<const std::vector<std::string>> ids, const std::vector<Span>& spans);

  bool empty() const noexcept { return first_.first == first_.second; }
  std::vector<std::string> to_vector() const;
  template <class F>
  void for_each(F&& f) const {
    if (empty()) return;
    for (std::uint32_t i = first_.first; i < first_.second; ++i) f((*ids_)[i]);
    for (const auto& [first, last] : more_) {
      for (std::uint32_t i = first; i < last; ++i) f((*ids_)[i]);
    }
  }

 private:
  std::shared_ptr<const std::vector<std::string>> ids_;
  // The first span apart: most checkpoints have one (the levels to come).
  Span first_{0, 0};
  std::vector<Span> more_;
};

// A WorkflowCheckpoint whose completed outputs and pending ids are shared
// with the run that took it and with that run's other checkpoints instead
// of copied: what the runtime saves while a run goes on. It reads and
// encodes as the WorkflowCheckpoint `to_checkpoint()` gives, byte for byte.
struct SharedCheckpoint {
  // Texts are shared too: a run's checkpoints hold its id, its workflow
  // hash and, within a second, their created_at text once between them.
  SharedText checkpoint_id;
  SharedText run_id;
  SharedText workflow_hash;
  SharedNodeOutputs completed_nodes;
  PendingNodeIds pending_node_ids;
  ValueMap workflow_inputs;
  std::uint64_t current_level = 0;
  SharedText created_at;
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
