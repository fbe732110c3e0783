// InMemoryGraphStore: the property graph behind GraphDatabaseNode.
//
// Labelled nodes with properties and directed, typed relationships, all
// behind one mutex. Node ids are "node_<n>" from a counter that starts at 1
// and only grows, so ids are never reused. Deleting a node moves the last
// node into its place (the id index follows the moved node) and removes
// every relationship that touches it. Relationships are only created and
// removed with their nodes; nothing reads them back. Nothing is persisted.
//
// Poisoning: an operation that exits by an exception while holding the lock
// leaves the store unusable, and every later operation fails with
// "lock poisoned: poisoned lock: another task failed inside".
//
// Thread safety: every member may be called from any thread; operations are
// serialised by the one lock, held for the whole operation.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::datastore {

class InMemoryGraphStore {
 public:
  using Outcome = Result<core::Value, core::NodeError>;

  // The new node's id as a String.
  Outcome create_node(std::vector<std::string> labels, core::ValueMap properties);
  // Bool true; "source node not found: <id>" / "target node not found: <id>".
  Outcome create_relationship(std::string_view from, std::string_view to, std::string type,
                              core::ValueMap properties);
  // Bool true; "node not found: <id>".
  Outcome delete_node(std::string_view id);
  // Array of node Objects {id, labels, properties} carrying `label` whose
  // properties equal every entry of `filter`, in node order.
  Outcome match_nodes(std::string_view label, const core::ValueMap& filter);
  // Reads "MATCH (v:Label {key: value, ...})" (values always Strings); any
  // other text fails with "unsupported query syntax: <text>".
  Outcome query(std::string_view text);

  // For tests: the number of stored relationships.
  std::size_t relationship_count();

 private:
  struct Node {
    std::string id;
    std::vector<std::string> labels;
    core::ValueMap properties;
  };
  struct Relationship {
    std::uint32_t from;
    std::uint32_t to;
    std::string type;
    core::ValueMap properties;
  };
  class Guard;

  core::Value match_locked(std::string_view label, const core::ValueMap& filter) const;

  std::mutex mutex_;
  bool poisoned_ = false;
  std::vector<Node> nodes_;
  std::vector<Relationship> relationships_;
  std::unordered_map<std::string, std::uint32_t> index_;
  std::uint64_t next_id_ = 1;
};

}  // namespace quorvel::nodes::datastore
