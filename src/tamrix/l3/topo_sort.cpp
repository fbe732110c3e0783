#include "tamrix/l3/topo_sort.hpp"

#include <string_view>
#include <variant>

namespace quorvel::tamrix::l3 {

Result<std::vector<std::uint32_t>, std::monostate> dependency_levels(
    std::span<const std::vector<std::uint32_t>> predecessors) {
  const std::size_t n = predecessors.size();
  // Dependents in one flat array (counting sort by dependency).
  std::vector<std::uint32_t> in_degree(n, 0), start(n + 1, 0);
  for (std::size_t i = 0; i < n; ++i) {
    in_degree[i] = static_cast<std::uint32_t>(predecessors[i].size());
    for (std::uint32_t d : predecessors[i]) ++start[d + 1];
  }
  for (std::size_t i = 0; i < n; ++i) start[i + 1] += start[i];
  std::vector<std::uint32_t> dependents(start[n]);
  {
    std::vector<std::uint32_t> fill(start.begin(), start.end() - 1);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::uint32_t d : predecessors[i]) dependents[fill[d]++] = static_cast<std::uint32_t>(i);
    }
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
  std::unordered_map<std::string_view, std::uint32_t> index;
  index.reserve(names.size());
  std::vector<const std::string*> nodes;
  nodes.reserve(names.size());
  for (const std::string& name : names) {
    if (index.emplace(name, static_cast<std::uint32_t>(nodes.size())).second) nodes.push_back(&name);
  }
  std::vector<std::vector<std::uint32_t>> predecessors(nodes.size());
  for (std::size_t i = 0; i < nodes.size(); ++i) {
    const auto it = dependencies.find(*nodes[i]);
    if (it == dependencies.end()) continue;
    for (const std::string& d : it->second) {
      if (auto found = index.find(d); found != index.end()) predecessors[i].push_back(found->second);
    }
  }
  auto level = dependency_levels(predecessors);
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
