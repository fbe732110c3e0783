// DriftMonitor: the engine's drift monitor (ml/engine/drift/) from Python,
// comparing production data and predictions with a reference sample.
//
//   DriftMonitor(reference, feature_names, config=None)
//       reference a 2-D float64 array, feature_names a sequence of str (a
//       str refused); config None or a dict overriding psi_threshold 0.2,
//       ks_threshold 0.05 (floats), num_bins 10, window_size 100 (unsigned
//       ints), other keys ignored; else TypeError "config must be a dict".
//       A value's own TypeError / OverflowError is raised unchanged.
//   check(current), set_prediction_reference(predictions),
//   check_predictions(predictions), reset_reference(data)
//       take the exclusive borrow before their argument ("Already
//       borrowed"), and run the engine with the interpreter lock released
//       when the data is large (ml_frame.hpp's engine_call).
//   history(), reference_snapshot(), config(), feature_names()
//       shared borrow.
//
// Dicts (keys in this order; the per-feature dicts in feature_names order):
//   report      features {name: result}, prediction_drift (None), overall_drifted
//   result      feature_name, psi, ks_statistic, ks_p_value, drifted
//   snapshot    feature_distributions {name: distribution},
//               prediction_distribution (or None), sample_count
//   distribution distribution_snapshot_to_dict below
// Engine errors are RuntimeError with their display text. Needs the
// interpreter lock.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "ml/engine/drift/drift_monitor.hpp"

namespace quorvel::python::ml {

struct DriftMonitorClass {
  struct Value {
    quorvel::ml::engine::DriftMonitor monitor;
  };
  static constexpr const char* kName = "DriftMonitor";
  static frame::ClassSpec spec();
};
using PyDriftMonitor = frame::Class<DriftMonitorClass>;

// One reference distribution as a new dict: "bins" (list of float edges),
// "counts" (list of int), "mean", "std_dev", "min", "max"; nullptr with the
// error of a failed insertion.
PyObject* distribution_snapshot_to_dict(const quorvel::ml::engine::FeatureReference& snapshot);

}  // namespace quorvel::python::ml
