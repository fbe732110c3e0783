// The Python classes QueryEngine and QueryStats: per-text execution
// statistics that Python code feeds after running its queries, over the
// framework's sharded statistics tracker (at most 4096 distinct texts).
//
// QueryEngine's methods keep the interpreter lock and take only a shared
// borrow: the tracker synchronises itself with its shard locks. A
// QueryStats is a copy made when its list was built.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
//
// Durations and totals are nanoseconds in 64 bits and saturate near 292
// years.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "zantoria/observability/query_metrics.hpp"

namespace quorvel::python::zantoria_area {

struct QueryStatsClass {
  using Value = zantoria::observability::QueryStats;
  static constexpr const char* kName = "QueryStats";
  static frame::ClassSpec spec();
};
using PyQueryStats = frame::Class<QueryStatsClass>;

struct QueryEngineClass {
  using Value = zantoria::observability::QueryEngine;
  static constexpr const char* kName = "QueryEngine";
  static frame::ClassSpec spec();
};
using PyQueryEngine = frame::Class<QueryEngineClass>;

}  // namespace quorvel::python::zantoria_area
