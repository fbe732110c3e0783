#include "tamrix/l3/topo_sort.hpp"

#include <string_view>
#include <variant>

#include <boost/unordered/unordered_flat_map.hpp>

namespace quorvel::tamrix::l3 {

Result<std::vector<std::uint32_t>, std::monostate> dependency_levels(std::size_t n,
                                                                     std::span<const DependencyEdge> edges) {
  // Dependents in one flat array (counting sort by dependency).
  std::vector<std::uint32_t> in_degree(n, 0), start(n + 1, 0);
  for (const DependencyEdge& e : edges) {
    ++in_degree[e.dependent];
    ++start[e.dependency + 1];
  }
  for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  std::vector<std::uint32_t> dependents(edges.size());
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (const DependencyEdge& e : edges) dependents[fill[e.dependency]++] = e.dependent;
  }
  // The queue is one array: each level is the stretch pushed while the
  // previous level was being popped.
  std::vector<std::uint32_t> queue;
  queue.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    if (in_degree[i] == 0) queue.push_back(static_cast<std::uint32_t>(i));
  }
  std::vector<std::uint32_t> level(n, 0);
  std::size_t head = 0;
  std::uint32_t depth = 0;
  while (head < queue.size()) {
    const std::size_t end = queue.size();
    for (; head < end; ++head) {
      const std::uint32_t v = queue[head];
      level[v] = depth;
      for (std::uint32_t k = start[v]; k < start[v + 1]; ++k) {
        const std::uint32_t w = dependents[k];
        if (--in_degree[w] == 0) queue.push_back(w);
      }
    }
    ++depth;
  }
  if (queue.size() != n) return Err(std::monostate{});
  return level;
}

Result<Levels, AgentError> topo_sort(std::span<const std::string> names, const DependencyMap& dependencies) {
  boost::unordered_flat_map<std::string_view, std::uint32_t> index;
  index.reserve(names.size());
  std::vector<const std::string*> nodes;
  nodes.reserve(names.size());
  for (const std::string& name : names) {
    if (index.emplace(name, static_cast<std::uint32_t>(nodes.size())).second) nodes.push_back(&name);
  }
  // Walking the map once finds each given name's list as a lookup per name
  // would, without hashing every name a second time in a node-based table.
  std::vector<DependencyEdge> edges;
  edges.reserve(dependencies.size() * 2);
  for (const auto& [name, list] : dependencies) {
    const auto node = index.find(std::string_view(name));
    if (node == index.end()) continue;
    for (const std::string& d : list) {
      if (auto found = index.find(std::string_view(d)); found != index.end()) {
        edges.push_back({found->second, node->second});
      }
    }
  }
  auto level = dependency_levels(nodes.size(), edges);
  if (!level) return Err(AgentError::config("circular dependency detected in dependency graph"));
  Levels out;
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const std::uint32_t l = (*level)[i];
    if (out.size() <= l) out.resize(l + 1);
    out[l].push_back(*nodes[i]);
  }
  return out;
}

}  // namespace quorvel::tamrix::l3
