/*
 * Builds the Python type specs of the five neighbour classes and their constructors. A constructor
 * starts from a default-constructed engine record, lets the argument reader write its single
 * keyword into that record, and wraps the result in a new instance, leaving training to the
 * Model's fit. The k and radius classes share one constructor template per keyword, instantiated
 * with a record type and a signature, while the centroid class has a plain function.
 */
#include "ml/supervised/neighbor_classes.hpp"

#include <string>

#include "ml/arg_reader.hpp"

namespace quorvel::python::ml {

namespace {

namespace nb = quorvel::ml::neighbors;

// The default is text here and is repeated in the docstrings below, so a change has to reach both.
constexpr frame::Param kNeighborsParams[] = {{"n_neighbors", false, "5"}};
constexpr frame::Param kRadiusParams[] = {{"radius", false, "1.0"}};
// Null stands where the others give a default text; the docstring explains None as no shrinkage.
constexpr frame::Param kCentroidParams[] = {{"shrink_threshold", false, nullptr}};
constexpr frame::Signature kKnnClassifierSig{"KNeighborsClassifier.__new__()", kNeighborsParams, 1};
constexpr frame::Signature kKnnRegressorSig{"KNeighborsRegressor.__new__()", kNeighborsParams, 1};
constexpr frame::Signature kRadiusClassifierSig{"RadiusNeighborsClassifier.__new__()", kRadiusParams, 1};
constexpr frame::Signature kRadiusRegressorSig{"RadiusNeighborsRegressor.__new__()", kRadiusParams, 1};
constexpr frame::Signature kCentroidSig{"NearestCentroid.__new__()", kCentroidParams, 1};

// Works for a record with an n_neighbors field. Params must be the record behind the class's
// Model, because spec() names the two separately.
template <class Params, const frame::Signature& Sig>
PyObject* k_neighbors_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<1> k;
  Params p;
  // Parsing has to succeed before slot 0 is read, and || keeps that order. With
  // KNeighborsClassifier(7), slot 0 holds 7, count writes it to p.n_neighbors, and the new
  // instance prints as "KNeighborsClassifier(n_neighbors=7, unfitted)".
  if (!k.parse(Sig, args, nargs, kw) || !k.count(0, p.n_neighbors).ok()) return nullptr;
  return new_record<NeighborModel<Params>>(type, p);
}

template <class Params, const frame::Signature& Sig>
PyObject* radius_neighbors_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<1> k;
  Params p;
  // Slot 0 is read as a float, not a count, so 2.5 is a valid radius.
  if (!k.parse(Sig, args, nargs, kw) || !k.real(0, p.radius).ok()) return nullptr;
  return new_record<NeighborModel<Params>>(type, p);
}

PyObject* nearest_centroid_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  ArgReader<1> k;
  nb::NearestCentroidParams p;
  // opt_real, unlike real, also takes None, so an explicit None is not a conversion error.
  if (!k.parse(kCentroidSig, args, nargs, kw) || !k.opt_real(0, p.shrink_threshold).ok()) return nullptr;
  return new_record<NeighborModel<nb::NearestCentroidParams>>(type, p);
}

}  // namespace

frame::ClassSpec KNeighborsClassifierClass::spec() {
  return record_spec<Model, &k_neighbors_new<nb::KNeighborsClassifierParams, kKnnClassifierSig>>(
      "quorvel.ml.KNeighborsClassifier", kKnnClassifierSig,
      "K-nearest-neighbours classifier.\n\n"
      "Args:\n"
      "    n_neighbors: Number of neighbours (default 5).");
}

frame::ClassSpec KNeighborsRegressorClass::spec() {
  return record_spec<Model, &k_neighbors_new<nb::KNeighborsRegressorParams, kKnnRegressorSig>>(
      "quorvel.ml.KNeighborsRegressor", kKnnRegressorSig,
      "K-nearest-neighbours regressor.\n\n"
      "Args:\n"
      "    n_neighbors: Number of neighbours (default 5).");
}

frame::ClassSpec RadiusNeighborsClassifierClass::spec() {
  return record_spec<Model, &radius_neighbors_new<nb::RadiusNeighborsClassifierParams, kRadiusClassifierSig>>(
      "quorvel.ml.RadiusNeighborsClassifier", kRadiusClassifierSig,
      "Radius-neighbours classifier.\n\n"
      "Args:\n"
      "    radius: Search radius (default 1.0).");
}

frame::ClassSpec RadiusNeighborsRegressorClass::spec() {
  return record_spec<Model, &radius_neighbors_new<nb::RadiusNeighborsRegressorParams, kRadiusRegressorSig>>(
      "quorvel.ml.RadiusNeighborsRegressor", kRadiusRegressorSig,
      "Radius-neighbours regressor.\n\n"
      "Args:\n"
      "    radius: Search radius (default 1.0).");
}

frame::ClassSpec NearestCentroidClass::spec() {
  // The constructor names kCentroidSig in its body instead of taking it as a template argument, so
  // replacing the signature means editing both places.
  return record_spec<Model, &nearest_centroid_new>("quorvel.ml.NearestCentroid", kCentroidSig,
                                                   "Nearest-centroid classifier.\n\n"
                                                   "Args:\n"
                                                   "    shrink_threshold: Optional centroid shrinkage threshold "
                                                   "(None = no shrinkage).");
}

}  // namespace quorvel::python::ml
