// Data exploration from Python over src/ml/profiling/: the module function
// `data_profile`, the class `DataExplorer` (profile, detect_drift) and the
// read-only configuration `AlertConfig` whose thresholds an explorer's
// alerts use:
//
//   null percentage    high_null_pct_threshold       (data_profile: 0.05)
//   correlation        high_correlation_threshold    (0.95)
//   skewness           skewness_threshold            (2.0)
//   cardinality ratio  high_cardinality_ratio        (0.5)
//   zero percentage    zero_pct_threshold            (0.8)
//   duplicates         duplicate_pct_threshold       (0.05)
//   imbalance          1 - imbalance_ratio_threshold (0.9)
//
// constant_threshold is kept and shown but changes no alert (the constant
// rule is the profiler's own). detect_drift compares the two profiles with
// the fixed shifts 0.05 (nulls), 0.2 (relative mean), 0.3 (cardinality).
//
// profile_to_pydict: n_rows, n_columns, duplicate_rows, duplicate_pct,
// memory_bytes, columns, correlations (the Pearson matrix, only when the
// profile has one), alerts. alert_to_pydict: column, type, severity,
// message. Arrays are read in place under read borrows; the profile runs
// with the interpreter lock released once the input is large.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string_view>

#include "frame/frame.hpp"
#include "ml/profiling/profile.hpp"

namespace quorvel::python::ml {

struct AlertConfigValues {
  double high_correlation_threshold = 0.9;
  double high_null_pct_threshold = 0.05;
  std::uint64_t constant_threshold = 1;
  double high_cardinality_ratio = 0.9;
  double skewness_threshold = 2.0;
  double zero_pct_threshold = 0.5;
  double imbalance_ratio_threshold = 0.1;
  double duplicate_pct_threshold = 0.0;
};

struct AlertConfigClass {
  using Value = AlertConfigValues;
  static constexpr const char* kName = "AlertConfig";
  static frame::ClassSpec spec();
};
using PyAlertConfig = frame::Class<AlertConfigClass>;

struct DataExplorerClass {
  using Value = AlertConfigValues;
  static constexpr const char* kName = "DataExplorer";
  static frame::ClassSpec spec();
};
using PyDataExplorer = frame::Class<DataExplorerClass>;

PyObject* profile_to_pydict(const quorvel::ml::profiling::DataProfile& profile);
PyObject* alert_to_pydict(const quorvel::ml::profiling::ProfileAlert& alert);

// The method-table entry of the data exploration function `name`, or nullptr.
PyMethodDef* data_exploration_function(std::string_view name);

}  // namespace quorvel::python::ml
