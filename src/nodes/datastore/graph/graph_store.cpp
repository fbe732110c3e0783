/*
 * Keeps nodes in a dense vector, with an index from id to position and relationships that refer to
 * nodes by position. Each public method first takes a Guard, which holds the mutex for the whole
 * call and marks the store poisoned if an exception passes through. Those returning an Outcome
 * then refuse to work on a poisoned store. Because positions shift on deletion, delete_node must
 * bring the vector, the index and the relationships back into agreement before it returns. query
 * parses its text into a label and properties and shares match_locked with match_nodes.
 */
#include "nodes/datastore/graph/graph_store.hpp"

#include <exception>
#include <utility>

#include "common/white_space.hpp"
#include "nodes/support/text_support.hpp"
#include "nodes/support/value_conversions.hpp"

namespace quorvel::nodes::datastore {

namespace {

using core::Array;
using core::NodeError;
using core::Value;
using core::ValueMap;

NodeError poisoned_error() {
  return NodeError::execution_failed("lock poisoned: poisoned lock: another task failed inside");
}

NodeError unsupported(std::string_view text) {
  return NodeError::execution_failed("unsupported query syntax: " + std::string(text));
}

// Every leading and trailing `quote` removed.
std::string_view strip(std::string_view s, char quote) {
  while (!s.empty() && s.front() == quote) s.remove_prefix(1);
  while (!s.empty() && s.back() == quote) s.remove_suffix(1);
  return s;
}

}  // namespace

// Holds the store's lock; an exception leaving the scope marks the store
// poisoned.
class InMemoryGraphStore::Guard {
 public:
  // The count of exceptions already in flight is stored so that the destructor can tell a new one
  // from one that was active before the call began.
  explicit Guard(InMemoryGraphStore& store)
      : store_(store), lock_(store.mutex_), exceptions_(std::uncaught_exceptions()) {}
  ~Guard() {
    // The destructor body runs before lock_ is destroyed, so the flag is written while the mutex
    // is still held.
    if (std::uncaught_exceptions() > exceptions_) store_.poisoned_ = true;
  }
  bool poisoned() const { return store_.poisoned_; }

 private:
  InMemoryGraphStore& store_;
  std::lock_guard<std::mutex> lock_;
  int exceptions_;
};

InMemoryGraphStore::Outcome InMemoryGraphStore::create_node(std::vector<std::string> labels, ValueMap properties) {
  Guard guard(*this);
  if (guard.poisoned()) return Err(poisoned_error());
  std::string id = "node_" + std::to_string(next_id_);
  ++next_id_;
  // The current size is the position the new node will get, so this must come before push_back. If
  // push_back throws, index and vector disagree, and the Guard's poisoning keeps later operations
  // away from them.
  index_.emplace(id, static_cast<std::uint32_t>(nodes_.size()));
  nodes_.push_back(Node{id, std::move(labels), std::move(properties)});
  return Value(std::string_view(id));
}

InMemoryGraphStore::Outcome InMemoryGraphStore::create_relationship(std::string_view from, std::string_view to,
                                                                    std::string type, ValueMap properties) {
  Guard guard(*this);
  if (guard.poisoned()) return Err(poisoned_error());
  auto source = index_.find(std::string(from));
  if (source == index_.end()) return Err(NodeError::execution_failed("source node not found: " + std::string(from)));
  auto target = index_.find(std::string(to));
  if (target == index_.end()) return Err(NodeError::execution_failed("target node not found: " + std::string(to)));
  // Both lookups have succeeded by now, so a failed call stores nothing. Positions are stored
  // instead of ids, which is why delete_node has to renumber them.
  relationships_.push_back(Relationship{source->second, target->second, std::move(type), std::move(properties)});
  return Value(true);
}

InMemoryGraphStore::Outcome InMemoryGraphStore::delete_node(std::string_view id) {
  Guard guard(*this);
  if (guard.poisoned()) return Err(poisoned_error());
  auto it = index_.find(std::string(id));
  if (it == index_.end()) return Err(NodeError::execution_failed("node not found: " + std::string(id)));
  // Copied out first because erasing the entry invalidates the iterator.
  const std::uint32_t pos = it->second;
  index_.erase(it);
  // Must precede the renumbering below; otherwise relationships of the moved node would already
  // carry pos and be erased too.
  std::erase_if(relationships_, [pos](const Relationship& r) { return r.from == pos || r.to == pos; });
  const auto last = static_cast<std::uint32_t>(nodes_.size() - 1);
  // With four nodes and pos 1, the node at 3 moves to 1, its index entry becomes 1, and
  // relationship ends of 3 become 1. When the last node itself is deleted there is nothing to
  // move, and writing to the index could bring back an entry for it.
  if (pos != last) {
    nodes_[pos] = std::move(nodes_[last]);
    index_[nodes_[pos].id] = pos;
    // Relationships of the moved node follow it to its new position.
    for (Relationship& r : relationships_) {
      if (r.from == last) r.from = pos;
      if (r.to == last) r.to = pos;
    }
  }
  nodes_.pop_back();
  return Value(true);
}

// The caller must already hold the lock, as the mutex is not recursive. A node needs the label and
// every filter entry; an empty filter accepts each node with that label.
Value InMemoryGraphStore::match_locked(std::string_view label, const ValueMap& filter) const {
  std::vector<Value> out;
  for (const Node& n : nodes_) {
    bool labelled = false;
    for (const std::string& l : n.labels) labelled = labelled || l == label;
    if (!labelled) continue;
    bool ok = true;
    for (const auto& [k, v] : filter) {
      const Value* p = n.properties.get(k.view());
      if (p == nullptr || !(*p == v)) {
        ok = false;
        break;
      }
    }
    if (!ok) continue;
    ValueMap object;
    object.insert("id", Value(std::string_view(n.id)));
    object.insert("labels", Value(string_array(n.labels)));
    object.insert("properties", Value(n.properties));
    out.emplace_back(std::move(object));
  }
  return Value(Array(std::move(out)));
}

InMemoryGraphStore::Outcome InMemoryGraphStore::match_nodes(std::string_view label, const ValueMap& filter) {
  Guard guard(*this);
  if (guard.poisoned()) return Err(poisoned_error());
  return match_locked(label, filter);
}

InMemoryGraphStore::Outcome InMemoryGraphStore::query(std::string_view text) {
  Guard guard(*this);
  if (guard.poisoned()) return Err(poisoned_error());
  const std::string_view trimmed = common::trim_white_space(text);
  // Upper-casing serves only this test, so "match" works too, while label and properties are cut
  // from the text as written.
  if (unicode_upper(trimmed).rfind("MATCH", 0) != 0) return Err(unsupported(text));
  const std::size_t colon = trimmed.find(':');
  if (colon == std::string_view::npos) return Err(unsupported(text));
  // In MATCH (n:Person {name: 'Ann'}) the scan starts after the first colon and stops at the
  // space, giving Person.
  std::size_t end = colon + 1;
  while (end < trimmed.size() && trimmed[end] != ')' && trimmed[end] != '{' &&
         common::white_space_at(trimmed, end) == 0) {
    ++end;
  }
  const std::string_view label = common::trim_white_space(trimmed.substr(colon + 1, end - colon - 1));
  if (label.empty()) return Err(unsupported(text));
  ValueMap properties;
  const std::size_t open = trimmed.find('{');
  const std::size_t close = trimmed.find('}');
  // A "}" before the first "{" leaves no property pattern: an empty one.
  if (open != std::string_view::npos && close != std::string_view::npos && open < close) {
    std::string_view pattern = trimmed.substr(open + 1, close - open - 1);
    while (true) {
      const std::size_t comma = pattern.find(',');
      const std::string_view piece = common::trim_white_space(pattern.substr(0, comma));
      // Splitting at the first colon keeps later ones in the value: at: 10:30 gives the key at and
      // the value 10:30. Pieces that are empty or have no colon are skipped.
      const std::size_t sep = piece.find(':');
      if (!piece.empty() && sep != std::string_view::npos) {
        const std::string_view key = strip(strip(common::trim_white_space(piece.substr(0, sep)), '"'), '\'');
        const std::string_view value = strip(strip(common::trim_white_space(piece.substr(sep + 1)), '"'), '\'');
        properties.insert(key, Value(value));
      }
      if (comma == std::string_view::npos) break;
      pattern.remove_prefix(comma + 1);
    }
  }
  return match_locked(label, properties);
}

std::size_t InMemoryGraphStore::relationship_count() {
  Guard guard(*this);
  // Returns a plain number with no room for an error, so the poisoned flag is not consulted.
  return relationships_.size();
}

}  // namespace quorvel::nodes::datastore
