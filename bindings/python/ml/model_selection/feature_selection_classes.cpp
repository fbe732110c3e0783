/*
 * Defines two Python classes on the shared unsupervised frame, which supplies most of their
 * construction, attribute and display code. SelectKBest settings are converted in the constructor,
 * used by a fit of its own that also takes a target, and the fitted selection is stored in the
 * object for transform and the score attributes to read. RFE only keeps and displays its settings.
 * The spec functions tie the constructors, methods and attributes together for type creation.
 */
#include "ml/model_selection/feature_selection_classes.hpp"

#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "ml/arg_reader.hpp"

namespace quorvel::python::ml {

namespace {

namespace qml = quorvel::ml;
namespace dc = quorvel::ml::decomposition;

// The accepted words are listed twice, in the message text and in the rows, and the row count is a
// template argument. A new score function needs all three changed.
constexpr Choices<dc::ScoreFunc, 3> kScoreFuncs{"score_func",
                                                "'f_classif', 'f_regression', or 'chi2'",
                                                {{{"f_classif", dc::ScoreFunc::FClassif},
                                                  {"f_regression", dc::ScoreFunc::FRegression},
                                                  {"chi2", dc::ScoreFunc::Chi2}}}};

constexpr frame::Param kSelectParams[] = {{"score_func", false, "\"f_classif\""}, {"k", false, "10"}};
constexpr frame::Signature kSelectSig{"SelectKBest.__new__()", kSelectParams, 2};

// `params` begins with the engine struct's own defaults, and an omitted k leaves that value alone,
// so the "10" shown in the signature has to agree with it.
PyObject* select_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  ArgReader<2> r;
  std::string_view score_func = "f_classif";
  dc::SelectKBest params;
  if (!r.parse(kSelectSig, args, nargs, kwnames) || !r.text(0, score_func).count(1, params.k).ok()) return nullptr;
  if (!choose(kScoreFuncs, score_func, params.score_func)) return nullptr;
  return new_unsupervised<SelectKBestClass>(type, params);
}

constexpr frame::Param kFitParams[] = {{"x"}, {"y"}};
constexpr frame::Signature kFitSig{"SelectKBest.fit()", kFitParams, 2};

// The frame's fit forms take one array; this one takes the target too.
PyObject* select_fit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PySelectKBest, 2> call;
  Array2 x;
  Array1 y;
  if (!call.begin(kFitSig, self, args, nargs, kwnames) || !extract_array2_f64(call[0], call.name(0), x) ||
      !extract_array1_f64(call[1], call.name(1), y)) {
    return nullptr;
  }
  auto& value = call.value();
  const qml::MatrixView xv = x.view();
  const qml::VectorView yv = y.view();
  // The selection is built apart from the object and stored only once it is complete, so the error
  // return below leaves value.inner untouched.
  auto fitted = engine_call(xv.size(), [&] { return dc::SelectKBest::fit(value.params, xv, yv); });
  if (!fitted) return ml_error_to_py(fitted.error());
  if (!unsupervised_detail::store_fitted(*value.inner, std::make_unique<dc::FittedSelectKBest>(std::move(*fitted)))) {
    return nullptr;
  }
  return frame::none();
}

std::vector<double> scores_of(const dc::FittedSelectKBest& f) { return f.scores; }
std::vector<double> pvalues_of(const dc::FittedSelectKBest& f) { return f.pvalues; }

constexpr frame::Param kRfeParams[] = {{"n_features_to_select"}, {"step", false, "1"}};
constexpr frame::Signature kRfeSig{"RFE.__new__()", kRfeParams, 2};

PyObject* rfe_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  ArgReader<2> r;
  RfeSettings settings;
  if (!r.parse(kRfeSig, args, nargs, kwnames) ||
      !r.count(0, settings.n_features_to_select).count(1, settings.step).ok()) {
    return nullptr;
  }
  // The adjusted value is what gets stored and displayed: RFE(3, step=0) shows
  // n_features_to_select=3, step=1. Negative steps are not changed here.
  if (settings.step == 0) settings.step = 1;
  return new_unsupervised<RFEClass>(type, settings);
}

}  // namespace

// The tables are static because Python's method and attribute descriptors keep pointers into them
// for as long as the type exists.
frame::ClassSpec SelectKBestClass::spec() {
  static PyMethodDef methods[] = {
      frame::method<&select_fit>("fit", kFitSig, "Fit on training data (requires target y)."),
      apply_entry<SelectKBestClass, kTransformName, &dc::SelectKBest::transform>("Select top-k features from X."),
      frame::end_of_methods(),
  };
  static PyGetSetDef getsets[] = {
      attribute_entry<SelectKBestClass, &scores_of>("scores_", "Per-feature scores."),
      attribute_entry<SelectKBestClass, &pvalues_of>("pvalues_", "Per-feature p-values."),
      frame::end_of_getsets(),
  };
  return unsupervised_spec<SelectKBestClass, &select_new>(
      kSelectSig,
      "Select K features with the highest scores.\n\n"
      "Args:\n"
      "    score_func: Scoring function (\"f_classif\", \"f_regression\", \"chi2\").\n"
      "    k: Number of top features to select.",
      methods, getsets);
}
// The trailing separator is part of the contract, as the frame's text follows directly: k = 10
// gives "k=10, ". The score function is not shown.
std::string SelectKBestClass::repr_fields(const Params& p) { return "k=" + std::to_string(p.k) + ", "; }

frame::ClassSpec RFEClass::spec() {
  // The table holds only its end marker, so Python sees an empty method list; the attribute table
  // is left out with a null instead.
  static PyMethodDef methods[] = {frame::end_of_methods()};
  return unsupervised_spec<RFEClass, &rfe_new>(
      kRfeSig,
      "Recursive Feature Elimination.\n\n"
      "Note: RFE requires an importance function which cannot be passed from Python.\n"
      "Its fitted results are reachable only when the library's own pipelines drive it.\n"
      "For Python usage, SelectKBest is the recommended alternative.\n\n"
      "Args:\n"
      "    n_features_to_select: Number of features to keep.\n"
      "    step: Features removed per iteration (default 1).",
      methods, nullptr);
}
std::string RFEClass::repr_fields(const Params& p) {
  return "n_features_to_select=" + std::to_string(p.n_features_to_select) + ", step=" + std::to_string(p.step) + ", ";
}

}  // namespace quorvel::python::ml
