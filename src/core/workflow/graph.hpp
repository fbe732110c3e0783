// A small directed multigraph over node indices, with the orders the workflow
// builder relies on. Every walk is iterative, so chains of any length are safe.
// Immutable once built; safe to read from several threads.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <vector>

namespace quorvel::core::graph {

struct Edge {
  std::size_t source;
  std::size_t target;
};

class Digraph {
 public:
  Digraph() = default;
  // Edges are numbered in the order given; endpoints must be < node_count.
  Digraph(std::size_t node_count, std::vector<Edge> edges);

  std::size_t node_count() const noexcept { return node_count_; }
  std::size_t edge_count() const noexcept { return edges_.size(); }
  const Edge& edge(std::size_t e) const noexcept { return edges_[e]; }
  // Edge numbers leaving / entering `v`, most recently added first.
  std::span<const std::size_t> outgoing(std::size_t v) const noexcept {
    return {out_edges_.data() + out_offsets_[v], out_edges_.data() + out_offsets_[v + 1]};
  }
  std::span<const std::size_t> incoming(std::size_t v) const noexcept {
    return {in_edges_.data() + in_offsets_[v], in_edges_.data() + in_offsets_[v + 1]};
  }

 private:
  std::size_t node_count_ = 0;
  std::vector<Edge> edges_;
  std::vector<std::size_t> out_offsets_{0}, out_edges_;
  std::vector<std::size_t> in_offsets_{0}, in_edges_;
};

// Depth-first topological order: roots tried from index 0 upward, each
// node's successors pushed most-recent-edge first, the finish order
// reversed. nullopt when the graph has a cycle (self-loops included).
std::optional<std::vector<std::size_t>> topological_order(const Digraph& g);

// Strongly connected components, in the order Tarjan's search (Pearce's
// variant) completes them: reverse topological order of the condensation.
// Within a component, nodes come in backtracking order, its root last.
std::vector<std::vector<std::size_t>> strongly_connected_components(const Digraph& g);

// Execution levels of an acyclic graph: a node without incoming edges is at
// level 0, any other one level past its deepest source. Each level lists its
// nodes in `topo` order.
std::vector<std::vector<std::size_t>> acyclic_levels(const Digraph& g, std::span<const std::size_t> topo);

// Execution levels of a graph with cycles: breadth-first from the nodes
// without incoming edges (node 0 when there are none); nodes left unreached
// share one level past the deepest. Each level lists its nodes in index order.
std::vector<std::vector<std::size_t>> cyclic_levels(const Digraph& g);

}  // namespace quorvel::core::graph
