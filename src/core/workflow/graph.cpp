/*
 * Orders and groups the nodes of a directed graph, with nodes and edges both named by index. The
 * constructor builds outgoing and incoming edge lists once, and the algorithms then only read
 * them. An acyclic graph goes through topological_order, whose result acyclic_levels needs as
 * input; cyclic_levels accepts a graph with cycles and needs no order. Both depth-first searches
 * keep their own stacks, so long paths do not deepen the call stack.
 */
#include "core/workflow/graph.hpp"

#include <algorithm>
#include <cstdint>
#include <deque>
#include <limits>
#include <utility>

namespace quorvel::core::graph {
namespace {

constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

// Compressed adjacency: for each node, its edge numbers in descending order.
void fill_adjacency(std::size_t n, const std::vector<Edge>& edges, bool by_source,
                    std::vector<std::size_t>& offsets, std::vector<std::size_t>& list) {
  offsets.assign(n + 1, 0);
  // Counts land one slot high, so the running sum turns them into start positions: degrees 2, 0, 1
  // give offsets 0, 2, 2, 3. Endpoints must be below n, since they index without a check.
  for (const Edge& e : edges) ++offsets[(by_source ? e.source : e.target) + 1];
  for (std::size_t v = 0; v < n; ++v) offsets[v + 1] += offsets[v];
  std::vector<std::size_t> cursor(offsets.begin(), offsets.end() - 1);
  list.resize(edges.size());
  // Walking down from the last edge gives the descending order. topological_order pushes targets
  // in that order, so the lowest-numbered edge ends up on top and is explored first.
  for (std::size_t e = edges.size(); e-- > 0;) {
    std::size_t v = by_source ? edges[e].source : edges[e].target;
    list[cursor[v]++] = e;
  }
}

// Nodes keep their relative sequence from `order` within each level. An empty graph gives no
// levels, not one empty level.
std::vector<std::vector<std::size_t>> group_levels(const std::vector<std::size_t>& level,
                                                   std::span<const std::size_t> order) {
  std::size_t deepest = 0;
  for (std::size_t l : level) deepest = std::max(deepest, l);
  std::vector<std::vector<std::size_t>> levels(level.empty() ? 0 : deepest + 1);
  for (std::size_t v : order) levels[level[v]].push_back(v);
  return levels;
}

}  // namespace

Digraph::Digraph(std::size_t node_count, std::vector<Edge> edges) : node_count_(node_count), edges_(std::move(edges)) {
  // Reads the member because the parameter has been moved from.
  fill_adjacency(node_count_, edges_, true, out_offsets_, out_edges_);
  fill_adjacency(node_count_, edges_, false, in_offsets_, in_edges_);
}

std::optional<std::vector<std::size_t>> topological_order(const Digraph& g) {
  const std::size_t n = g.node_count();
  std::vector<std::uint8_t> discovered(n, 0), finished(n, 0);
  std::vector<std::size_t> stack, finish;
  finish.reserve(n);
  for (std::size_t root = 0; root < n; ++root) {
    if (discovered[root]) continue;
    stack.push_back(root);
    while (!stack.empty()) {
      std::size_t x = stack.back();
      if (!discovered[x]) {
        discovered[x] = 1;
        for (std::size_t e : g.outgoing(x)) {
          std::size_t t = g.edge(e).target;
          // A self-loop must be caught here: its two ends share one position, so the strict
          // comparison at the end would miss it.
          if (t == x) return std::nullopt;
          if (!discovered[t]) stack.push_back(t);
        }
      } else {
        stack.pop_back();
        // A node can be stacked several times before its first visit; only the first pop after
        // discovery records it, so `finish` holds each node once.
        if (!finished[x]) {
          finished[x] = 1;
          finish.push_back(x);
        }
      }
    }
  }
  std::reverse(finish.begin(), finish.end());

  // The depth-first order is only a candidate: an edge pointing backwards in
  // it means a cycle.
  std::vector<std::size_t> position(n);
  for (std::size_t i = 0; i < n; ++i) position[finish[i]] = i;
  for (std::size_t e = 0; e < g.edge_count(); ++e) {
    // For 0 -> 1 -> 0 the candidate is 0, 1, and the edge from 1 back to 0 fails this test.
    if (position[g.edge(e).target] < position[g.edge(e).source]) return std::nullopt;
  }
  return finish;
}

std::vector<std::vector<std::size_t>> strongly_connected_components(const Digraph& g) {
  // Pearce's single-stack variant of Tarjan: root_index 0 = unvisited; a node
  // whose component is complete gets a component number counting down from
  // the top, so it never lowers anyone's root index.
  const std::size_t n = g.node_count();
  std::vector<std::size_t> root_index(n, 0);
  std::vector<std::size_t> stack;
  std::vector<std::vector<std::size_t>> components;
  std::size_t index = 1;
  std::size_t component = std::numeric_limits<std::size_t>::max();

  struct Frame {
    std::size_t v;
    std::size_t next_edge;
    bool local_root;
  };
  std::vector<Frame> frames;

  auto enter = [&](std::size_t v) {
    root_index[v] = index++;
    frames.push_back({v, 0, true});
  };
  auto absorb = [&](Frame& f, std::size_t w) {
    // A smaller root index means `w` reaches an earlier node that is still open, so `f.v` cannot
    // be the root of its component.
    if (root_index[w] < root_index[f.v]) {
      root_index[f.v] = root_index[w];
      f.local_root = false;
    }
  };

  for (std::size_t start = 0; start < n; ++start) {
    if (root_index[start] != 0) continue;
    enter(start);
    while (!frames.empty()) {
      Frame& f = frames.back();
      auto out = g.outgoing(f.v);
      if (f.next_edge < out.size()) {
        std::size_t w = g.edge(out[f.next_edge++]).target;
        if (root_index[w] == 0) {
          enter(w);  // `f` may dangle now; absorbed when `w` returns
        } else {
          absorb(f, w);
        }
        continue;
      }
      const Frame done = f;
      frames.pop_back();
      const std::size_t v = done.v;
      if (done.local_root) {
        std::size_t adjustment = 1;
        std::size_t begin = stack.size();
        // `stack` holds finished nodes whose component is still open; those at or above v's root
        // index belong with `v`. For 0 -> 1 -> 0, node 1 takes root index 1 from node 0, so
        // finishing 0 collects {1, 0}.
        while (begin > 0 && root_index[v] <= root_index[stack[begin - 1]]) {
          root_index[stack[begin - 1]] = component;
          ++adjustment;
          --begin;
        }
        root_index[v] = component;
        stack.push_back(v);
        components.emplace_back(stack.begin() + static_cast<std::ptrdiff_t>(begin), stack.end());
        stack.resize(begin);
        // Gives back one index per member, keeping live indices low while component numbers
        // descend from the top.
        index -= adjustment;
        --component;
      } else {
        stack.push_back(v);
      }
      // Passes a lowered root index up to the parent; if `v` just completed a component, its
      // number is too large to have any effect.
      if (!frames.empty()) absorb(frames.back(), v);
    }
  }
  return components;
}

std::vector<std::vector<std::size_t>> acyclic_levels(const Digraph& g, std::span<const std::size_t> topo) {
  std::vector<std::size_t> level(g.node_count(), 0);
  for (std::size_t v : topo) {
    std::size_t l = 0;
    // The level is the longest path from a source: with 0 -> 1, 1 -> 2 and 0 -> 2, node 2 gets
    // level 2. `topo` must list sources before targets, or a level would be read before it is set.
    for (std::size_t e : g.incoming(v)) l = std::max(l, level[g.edge(e).source] + 1);
    level[v] = l;
  }
  return group_levels(level, topo);
}

std::vector<std::vector<std::size_t>> cyclic_levels(const Digraph& g) {
  const std::size_t n = g.node_count();
  std::vector<std::size_t> level(n, kNone);
  std::deque<std::size_t> queue;
  for (std::size_t v = 0; v < n; ++v) {
    if (g.incoming(v).empty()) {
      level[v] = 0;
      queue.push_back(v);
    }
  }
  // When every node has an incoming edge there is no natural start, so node 0 serves as one.
  if (queue.empty() && n > 0) {
    level[0] = 0;
    queue.push_back(0);
  }
  std::size_t deepest = 0;
  while (!queue.empty()) {
    std::size_t v = queue.front();
    queue.pop_front();
    for (std::size_t e : g.outgoing(v)) {
      std::size_t t = g.edge(e).target;
      // The first visit wins, so a level is the fewest edges from a start, and cycles end here.
      if (level[t] != kNone) continue;
      level[t] = level[v] + 1;
      deepest = std::max(deepest, level[t]);
      queue.push_back(t);
    }
  }
  // Unreached nodes share one extra last level: with 0 -> 1 and a separate cycle 2 -> 3 -> 2,
  // nodes 2 and 3 get level 2. kNone must be gone before grouping, which uses levels as indices.
  for (std::size_t& l : level) {
    if (l == kNone) l = deepest + 1;
  }
  std::vector<std::size_t> order(n);
  for (std::size_t v = 0; v < n; ++v) order[v] = v;
  return group_levels(level, order);
}

}  // namespace quorvel::core::graph
