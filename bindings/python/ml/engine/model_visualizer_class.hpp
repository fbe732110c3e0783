// ModelVisualizer: the engine's chart data (src/ml/engine/visualiser/) from
// Python as plain dicts and lists; it draws nothing. Six static methods,
// callable on the class or an instance; an instance holds nothing.
//
// y_true, y_pred and y_scores are 1-D float64 arrays (nothing converted);
// labels and importances any sequence of numbers (a 1-D array too),
// feature_names a sequence of str; a str where a sequence belongs is
// TypeError "Can't extract `str` to `Vec`" with the argument's note; n_bins
// an unsigned int. Engine errors are RuntimeError with their display text.
// roc_curve's "auc" is the trapezoid sum over the curve's points, computed
// here. Keys come in the order each method's dict lists them.
//
// No state, no lock; every call runs on the calling thread and needs the
// interpreter lock (nullptr means a Python error is set).
#pragma once

#include "frame/frame.hpp"

namespace quorvel::python::ml {

struct ModelVisualizerClass {
  struct Value {};
  static constexpr const char* kName = "ModelVisualizer";
  static frame::ClassSpec spec();
};
using PyModelVisualizer = frame::Class<ModelVisualizerClass>;

}  // namespace quorvel::python::ml
