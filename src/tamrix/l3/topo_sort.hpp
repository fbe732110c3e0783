// Ordering a dependency graph into levels (Kahn's algorithm, one level per
// snapshot of the ready queue): each name lands in the level equal to the
// length of its longest chain of dependencies.
//
//   topo_sort({"a", "b", "c"}, {{"b", {"a"}}, {"c", {"a", "b"}}})   // [[a], [b], [c]]
//
// The order inside a level is unspecified. Linear in names plus
// dependency entries; pure and thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "tamrix/error/agent_error.hpp"

namespace quorvel::tamrix::l3 {

using Levels = std::vector<std::vector<std::string>>;
using DependencyMap = std::unordered_map<std::string, std::vector<std::string>>;

// The levels of `names`, where dependencies[n] lists what n depends on; a
// dependency outside `names` is ignored, a name given twice counts once.
// A cycle fails with AgentError::config("circular dependency detected in
// dependency graph") and no levels.
Result<Levels, AgentError> topo_sort(std::span<const std::string> names, const DependencyMap& dependencies);

// One dependency of the index form: `dependent` depends on `dependency`.
struct DependencyEdge {
  std::uint32_t dependency;
  std::uint32_t dependent;
};

// The index form the plan check shares, over nodes 0 .. node_count - 1
// (every edge's ends below node_count). Gives each node's level, or
// nothing when the graph has a cycle.
Result<std::vector<std::uint32_t>, std::monostate> dependency_levels(std::size_t node_count,
                                                                     std::span<const DependencyEdge> edges);

}  // namespace quorvel::tamrix::l3
