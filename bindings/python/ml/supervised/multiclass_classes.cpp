/*
 * Builds the Python type specs of the two reduction wrappers and the constructor they share.
 * Construction parses one argument, turns it into an owned estimator and moves that into a new
 * record; no fitting happens here. Each spec passes its signature twice, as the constructor's
 * template argument and to record_spec, and the two must agree.
 */
#include "ml/supervised/multiclass_classes.hpp"

#include <memory>
#include <utility>

#include "ml/extract_estimator.hpp"

namespace quorvel::python::ml {

namespace {

constexpr frame::Param kEstimatorParams[] = {{"estimator"}};
constexpr frame::Signature kOneVsRestSig{"OneVsRestClassifier.__new__()", kEstimatorParams, 1};
constexpr frame::Signature kOneVsOneSig{"OneVsOneClassifier.__new__()", kEstimatorParams, 1};

template <class Model, const frame::Signature& Sig>
PyObject* multiclass_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  frame::Args<1> a;
  if (!a.parse(Sig, args, nargs, kw)) return nullptr;
  // Sole owner until the move below, so an early return cannot leak the estimator.
  std::unique_ptr<quorvel::ml::DynEstimator> estimator = extract_estimator(a[0]);
  if (estimator == nullptr) return nullptr;
  return new_record<Model>(type, std::move(estimator));
}

}  // namespace

frame::ClassSpec OneVsRestClassifierClass::spec() {
  // Model is this class's own alias, which selects the one-vs-rest fit.
  return record_spec<Model, &multiclass_new<Model, kOneVsRestSig>>(
      "quorvel.ml.OneVsRestClassifier", kOneVsRestSig,
      "One-vs-Rest multiclass strategy wrapping a binary estimator.\n\n"
      "Args:\n"
      "    estimator: A supervised estimator to clone per class.");
}

frame::ClassSpec OneVsOneClassifierClass::spec() {
  return record_spec<Model, &multiclass_new<Model, kOneVsOneSig>>(
      "quorvel.ml.OneVsOneClassifier", kOneVsOneSig,
      "One-vs-One multiclass strategy wrapping a binary estimator.\n\n"
      "Args:\n"
      "    estimator: A supervised estimator to clone per class pair.");
}

}  // namespace quorvel::python::ml
