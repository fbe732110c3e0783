/*
 * Finds circular waits among processes by a depth-first search. Input objects become wait records,
 * the records become a directed graph from waiter to holder, and each edge that leads back onto
 * the current search path yields one cycle. The cycles are then turned back into names, from which
 * the outputs and the sorted list of involved processes are made.
 */
#include "nodes/monitoring/deadlock_detector.hpp"

#include <algorithm>
#include <map>
#include <string_view>

#include "nodes/monitoring/monitoring_frame.hpp"

namespace quorvel::nodes::monitoring {

namespace {

using core::Array;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

MonitorTypeSpec spec() {
  return {
      "DeadlockDetectorNode",
      kMonitoringCategory,
      "Detect deadlocks in resource-wait graphs via cycle detection",
      {"monitoring", "deadlock", "concurrency"},
      {
          {"edges", ParamType::array(ParamType::Kind::Object), "Resource-wait edges: [{holder, waiter, resource}]",
           true},
          {"detection_algorithm", ParamType::Kind::String, "Detection method: cycle_detection (default)", false,
           false},
      },
      {
          {"deadlock_detected", ParamType::Kind::Boolean, "Whether a deadlock was detected"},
          {"cycles", ParamType::array(ParamType::array(ParamType::Kind::String)),
           "List of detected cycles (each is a list of process IDs)"},
          {"involved_processes", ParamType::array(ParamType::Kind::String), "All processes involved in deadlocks"},
          {"resolution_suggestion", ParamType::Kind::String, "Suggested resolution for detected deadlocks"},
      },
  };
}

// A vertex is an index valid in both vectors. The names are views into the wait records, so those
// must outlive the graph and stay unchanged.
struct Graph {
  std::vector<std::string_view> names;
  // Targets of each vertex's edges in the order added; the search walks
  // them backwards, most recent first.
  std::vector<std::vector<std::size_t>> targets;
};

// Vertices are numbered by first appearance, holder before waiter. Records {holder A, waiter B}
// and {holder B, waiter A} give A = 0 and B = 1, with edges 1 to 0 and 0 to 1.
Graph build_graph(const std::vector<WaitRecord>& records) {
  Graph g;
  std::map<std::string_view, std::size_t> index;
  auto vertex = [&](std::string_view name) {
    auto [it, added] = index.try_emplace(name, g.names.size());
    if (added) {
      g.names.push_back(name);
      g.targets.emplace_back();
    }
    return it->second;
  };
  // This pass registers every name, so the `at` lookups of the next pass cannot throw.
  for (const WaitRecord& r : records) {
    vertex(r.holder);
    vertex(r.waiter);
  }
  for (const WaitRecord& r : records) g.targets[index.at(r.waiter)].push_back(index.at(r.holder));
  return g;
}

// The recursive walk, unrolled: each frame is a vertex on the path and how
// many of its edges (counted from the most recent) are already followed.
std::vector<std::vector<std::size_t>> search(const Graph& g) {
  // The path never holds more than n vertices, so this largest value cannot be mistaken for a
  // position.
  constexpr std::size_t kOffPath = static_cast<std::size_t>(-1);
  const std::size_t n = g.names.size();
  std::vector<bool> visited(n, false);
  std::vector<std::size_t> path_position(n, kOffPath);  // the vertex's place in the path, or kOffPath
  std::vector<std::size_t> path;
  std::vector<std::size_t> followed;  // parallel to `path`
  std::vector<std::vector<std::size_t>> cycles;

  auto enter = [&](std::size_t u) {
    visited[u] = true;
    path_position[u] = path.size();
    path.push_back(u);
    followed.push_back(0);
  };
  // Trying each vertex as a root reaches parts of the graph that are not connected to one another.
  for (std::size_t root = 0; root < n; ++root) {
    if (visited[root]) continue;
    enter(root);
    while (!path.empty()) {
      const std::size_t u = path.back();
      const std::vector<std::size_t>& out = g.targets[u];
      // This reference points into `followed`, and `enter` may reallocate that vector. The count
      // must therefore be raised before `enter` is called and not touched after it.
      std::size_t& done = followed.back();
      if (done == out.size()) {
        // Only the path mark is cleared; `visited` stays set, so a vertex is entered once and the
        // search ends even on cyclic graphs.
        path_position[u] = kOffPath;
        path.pop_back();
        followed.pop_back();
        continue;
      }
      const std::size_t v = out[out.size() - 1 - done];
      ++done;
      if (!visited[v]) {
        enter(v);
      } else if (path_position[v] != kOffPath) {
        // The cycle is the path from v to its end: with path 0, 2, 5 and an edge from 5 to 2 it is
        // 2, 5. The closing vertex is not repeated, and a process waiting on itself gives a cycle
        // of one.
        cycles.emplace_back(path.begin() + static_cast<std::ptrdiff_t>(path_position[v]), path.end());
      }
    }
  }
  return cycles;
}

WaitRecord read_record(const ValueMap& m) {
  return {std::string(string_or(m, "holder", "unknown")), std::string(string_or(m, "waiter", "unknown")),
          std::string(string_or(m, "resource", "unknown"))};
}

}  // namespace

// Within a cycle each process waits for the next, and the last for the first. The names are copied
// out, so the result does not depend on `records`.
std::vector<std::vector<std::string>> find_wait_cycles(const std::vector<WaitRecord>& records) {
  const Graph g = build_graph(records);
  std::vector<std::vector<std::string>> out;
  for (const std::vector<std::size_t>& cycle : search(g)) {
    std::vector<std::string> names;
    names.reserve(cycle.size());
    for (std::size_t v : cycle) names.emplace_back(g.names[v]);
    out.push_back(std::move(names));
  }
  return out;
}

Result<ValueMap, NodeError> detect_deadlocks(const ValueMap& inputs) {
  const Array* edges = array_input(inputs, "edges");
  if (edges == nullptr) return Err(NodeError::missing_input("edges"));
  std::vector<WaitRecord> records;
  records.reserve(edges->size());
  // Elements that are not objects are skipped; an empty array gives no cycles and a normal "no
  // deadlock" result.
  for (const Value& element : *edges) {
    if (const ValueMap* m = element.as_object()) records.push_back(read_record(*m));
  }

  const std::vector<std::vector<std::string>> cycles = find_wait_cycles(records);
  std::vector<std::string> involved;
  Array cycle_values;
  for (const auto& cycle : cycles) {
    Array names;
    for (const std::string& name : cycle) {
      names.push_back(Value(name));
      involved.push_back(name);
    }
    cycle_values.push_back(Value(std::move(names)));
  }
  // std::unique drops only adjacent repeats, hence the sort. Cycles A, B and B, C give A, B, C,
  // and the suggestion text below reports 3 processes.
  std::sort(involved.begin(), involved.end());
  involved.erase(std::unique(involved.begin(), involved.end()), involved.end());
  Array involved_values;
  for (const std::string& name : involved) involved_values.push_back(Value(name));

  ValueMap out;
  out.insert("deadlock_detected", Value(!cycles.empty()));
  out.insert("cycles", Value(std::move(cycle_values)));
  out.insert("resolution_suggestion",
             Value(cycles.empty() ? std::string("No deadlock detected.")
                                  : "Deadlock detected involving " + std::to_string(involved.size()) +
                                        " processes. Consider releasing resources in a consistent order or using "
                                        "timeout-based acquisition."));
  out.insert("involved_processes", Value(std::move(involved_values)));
  return out;
}

std::unique_ptr<core::NodeFactory> make_deadlock_detector_factory() {
  return make_pure_monitor_factory(spec(), detect_deadlocks);
}

}  // namespace quorvel::nodes::monitoring
