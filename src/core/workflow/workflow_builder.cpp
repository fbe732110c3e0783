/*
 * Collects node and connection definitions and turns them into an immutable Workflow. Adding only
 * appends; build() does the checking, resolves ids to indices, and derives the graph, the levels
 * and a flat table of incoming connections. Node indices and connection numbers follow the order
 * of addition throughout, and the derived tables depend on that. A failed build returns an error
 * and leaves the builder as it was, as everything is assembled in a fresh object. The snake-case
 * helpers supply the automatic ids.
 */
#include "core/workflow/workflow_builder.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_set>
#include <utility>

#include <unicode/uchar.h>
#include <unicode/ustring.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include "common/log.hpp"
#include "core/workflow/graph.hpp"

namespace quorvel::core {
namespace {

// Appends the full (possibly multi-character) root-locale lowercase of `c`.
void append_lowercase(std::string& out, UChar32 c) {
  // A code point beyond U+FFFF takes two UTF-16 units, hence the size.
  UChar src[2];
  int32_t src_len = 0;
  U16_APPEND_UNSAFE(src, src_len, c);
  UChar lower[8];
  UErrorCode status = U_ZERO_ERROR;
  int32_t lower_len = u_strToLower(lower, 8, src, src_len, "", &status);
  // Any failure, a result longer than the buffer included, falls back to the one-to-one mapping,
  // which always fits.
  if (U_FAILURE(status)) {
    lower_len = 0;
    U16_APPEND_UNSAFE(lower, lower_len, u_tolower(c));
  }
  // Goes back to UTF-8 one code point at a time, as one capital may give several: U+0130 becomes
  // "i" plus U+0307, three bytes in all.
  for (int32_t i = 0; i < lower_len;) {
    UChar32 l;
    U16_NEXT(lower, i, lower_len, l);
    char buf[4];
    int32_t n = 0;
    U8_APPEND_UNSAFE(buf, n, l);
    out.append(buf, static_cast<std::size_t>(n));
  }
}

// A component of two or more nodes is always cyclic, while a single node counts only if it has an
// edge to itself. With A->B, B->A, C->C and a plain D, the result holds A, B and C but not D. The
// ids of separate cycles run together in one list.
std::vector<std::string> cycle_node_ids(const graph::Digraph& g, const std::vector<WorkflowNode>& nodes) {
  std::vector<std::string> ids;
  for (const auto& component : graph::strongly_connected_components(g)) {
    if (component.size() >= 2) {
      for (std::size_t v : component) ids.push_back(nodes[v].id);
      continue;
    }
    const std::size_t v = component.front();
    for (std::size_t e : g.outgoing(v)) {
      if (g.edge(e).target == v) {
        ids.push_back(nodes[v].id);
        // Parallel self-loops must not list the node twice.
        break;
      }
    }
  }
  return ids;
}

std::string missing_node_reason(std::string_view end, const std::string& node_id) {
  return std::string(end) + " node '" + node_id + "' does not exist in the workflow";
}

}  // namespace

// Walks the UTF-8 text by code point and copies whatever is not uppercase byte for byte.
// Underscores already present are not merged: "My_Node" gives "my__node", one from the text and
// one put before the "N". The length must fit in int32_t.
std::string to_lower_snake_case(std::string_view name) {
  std::string out;
  out.reserve(name.size() + 4);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(name.data());
  const auto length = static_cast<int32_t>(name.size());
  for (int32_t i = 0; i < length;) {
    const int32_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    // U8_NEXT yields a negative value for ill-formed bytes; the test for it keeps them out of the
    // case lookup, so they are copied unchanged.
    const bool upper = c >= 0 && (c < 0x80 ? (c >= 'A' && c <= 'Z') : u_isUUppercase(c) != 0);
    if (!upper) {
      out.append(name.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(i - start)));
      continue;
    }
    if (start != 0) out += '_';
    if (c < 0x80) {
      out += static_cast<char>(c - 'A' + 'a');
    } else {
      append_lowercase(out, c);
    }
  }
  return out;
}

WorkflowBuilder WorkflowBuilder::from_definition(const WorkflowDefinition& definition) {
  WorkflowBuilder b;
  b.nodes_ = definition.nodes;
  b.connections_ = definition.connections;
  b.enable_cycles_ = definition.enable_cycles;
  return b;
}

void WorkflowBuilder::add_node(std::string type_name, std::string node_id, ValueMap config) {
  nodes_.push_back({std::move(type_name), std::move(node_id), std::move(config)});
}

std::string WorkflowBuilder::add_node_auto_id(std::string type_name, ValueMap config) {
  // One counter serves all type names, so adding "LogNode" and then "AddNode" gives "log_node_0"
  // and "add_node_1".
  std::string id = to_lower_snake_case(type_name) + "_" + std::to_string(auto_id_counter_);
  ++auto_id_counter_;
  add_node(std::move(type_name), id, std::move(config));
  return id;
}

void WorkflowBuilder::add_connection(std::string source_node, std::string source_output, std::string target_node,
                                     std::string target_input) {
  connections_.push_back(
      {std::move(source_node), std::move(source_output), std::move(target_node), std::move(target_input)});
}

WorkflowDefinition WorkflowBuilder::to_definition() const {
  return WorkflowDefinition{"1.0", nodes_, connections_, enable_cycles_};
}

Result<std::shared_ptr<const Workflow>, WorkflowError> WorkflowBuilder::build(const NodeRegistry& registry) const {
  common::log::Span span("quorvel_core::workflow", "build",
                         {{"node_count", std::to_string(nodes_.size())},
                          {"connection_count", std::to_string(connections_.size())}});

  if (nodes_.empty()) return Err(WorkflowError::empty_workflow());

  // Every id is checked before any node is created.
  {
    // The views point into nodes_, which this const method does not change, so no id is copied.
    std::unordered_set<std::string_view> seen;
    seen.reserve(nodes_.size());
    for (const NodeDefinition& n : nodes_) {
      if (!seen.insert(n.node_id).second) return Err(WorkflowError::duplicate_node_id(n.node_id));
    }
  }

  // The constructor is private and open to this class as a friend, so std::make_shared could not
  // call it.
  std::shared_ptr<Workflow> wf(new Workflow());
  wf->nodes_.reserve(nodes_.size());
  wf->index_by_id_.reserve(nodes_.size());
  for (const NodeDefinition& n : nodes_) {
    // Asked before creation so that an unknown type gets its own error instead of a creation
    // failure.
    if (registry.get_metadata(n.type_name) == nullptr) return Err(WorkflowError::unknown_node_type(n.type_name));
    NodeResult created = registry.create(n.type_name, n.config);
    if (!created) {
      return Err(WorkflowError::node_creation_failed(n.node_id, n.type_name, std::move(created).error()));
    }
    // Must run before the push_back: the current size is the index the new node is about to take.
    wf->index_by_id_.emplace(n.node_id, wf->nodes_.size());
    wf->nodes_.push_back({n.node_id, std::move(created).value(), n.config});
  }
  wf->id_order_.resize(wf->nodes_.size());
  for (std::size_t i = 0; i < wf->id_order_.size(); ++i) wf->id_order_[i] = i;
  // Ids are unique by now, so the order is fully determined: ids "b", "a", "c" give 1, 0, 2.
  std::sort(wf->id_order_.begin(), wf->id_order_.end(),
            [&nodes = wf->nodes_](std::size_t a, std::size_t b) { return nodes[a].id < nodes[b].id; });

  std::vector<graph::Edge> edges;
  edges.reserve(connections_.size());
  wf->connections_.reserve(connections_.size());
  for (const ConnectionDefinition& c : connections_) {
    auto source = wf->index_of(c.source_node);
    if (!source) {
      return Err(WorkflowError::invalid_connection(c.source_node, c.source_output, c.target_node, c.target_input,
                                                   missing_node_reason("source", c.source_node)));
    }
    auto target = wf->index_of(c.target_node);
    if (!target) {
      return Err(WorkflowError::invalid_connection(c.source_node, c.source_output, c.target_node, c.target_input,
                                                   missing_node_reason("target", c.target_node)));
    }
    // Both vectors grow together, so edge number e in the graph is also the index of its
    // connection. The incoming table below relies on this; skipping an entry in just one of them
    // would attach the wrong inputs.
    edges.push_back({*source, *target});
    wf->connections_.push_back({*source, *target, SharedText(c.source_output), SharedText(c.target_input)});
  }
  wf->graph_ = graph::Digraph(wf->nodes_.size(), std::move(edges));
  const graph::Digraph& g = wf->graph_;

  // An order exists exactly when the graph is acyclic, so enabling cycles changes nothing for such
  // a graph. The levels are computed before the order is moved into the workflow. In the cyclic
  // branch the order stays empty.
  if (auto topo = graph::topological_order(g)) {
    wf->levels_ = graph::acyclic_levels(g, *topo);
    wf->topological_order_ = std::move(*topo);
  } else if (!enable_cycles_) {
    return Err(WorkflowError::cycle_detected(cycle_node_ids(g, wf->nodes_)));
  } else {
    wf->levels_ = graph::cyclic_levels(g);
    wf->has_cycles_ = true;
  }
  // make_unique value-initialises the array, so each hint starts out false.
  wf->quick_levels_ = std::make_unique<std::atomic<bool>[]>(wf->levels_.size());

  // Flattens the connections by target: node v owns the entries from offset v up to offset v + 1,
  // so there is one offset more than there are nodes. With three nodes and connections 0->2 and
  // 1->2, the offsets are 0, 0, 0, 2 and the entries come from node 1, then node 0, keeping the
  // graph's newest-first order.
  wf->incoming_offsets_.reserve(wf->nodes_.size() + 1);
  wf->incoming_offsets_.push_back(0);
  wf->incoming_.reserve(wf->connections_.size());
  for (std::size_t v = 0; v < wf->nodes_.size(); ++v) {
    for (std::size_t e : g.incoming(v)) {
      const WorkflowConnection& c = wf->connections_[e];
      wf->incoming_.push_back({c.source, c.source_output, c.target_input});
    }
    wf->incoming_offsets_.push_back(wf->incoming_.size());
  }
  return std::shared_ptr<const Workflow>(std::move(wf));
}

}  // namespace quorvel::core
