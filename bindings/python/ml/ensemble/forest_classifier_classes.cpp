/*
 * Creates two forest classifiers for Python from one constructor template. The template is
 * instantiated with each class's Model and signature, and the resulting function is passed to the
 * record frame by that class's spec.
 */
#include "ml/ensemble/forest_classifier_classes.hpp"

#include <string>
#include <utility>

#include "ml/ensemble/forest_arguments.hpp"

namespace quorvel::python::ml {

namespace {

constexpr frame::Signature kRandomForestClassifierSig{"RandomForestClassifier.__new__()", kForestParams, 4};
constexpr frame::Signature kExtraTreesClassifierSig{"ExtraTreesClassifier.__new__()", kForestParams, 4};

// The Model selects the record to fill and the object to create, while Sig selects the signature
// used for parsing; the two must name the same class. Fields that the argument reader does not set
// keep the values the record was constructed with.
template <class Model, const frame::Signature& Sig>
PyObject* forest_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  typename Model::Config config;
  if (!read_forest_arguments(Sig, args, nargs, kw, config)) return nullptr;
  return new_record<Model>(type, std::move(config));
}

}  // namespace

frame::ClassSpec RandomForestClassifierClass::spec() {
  const std::string doc = std::string("Random forest classifier.") + kForestArgsDoc;
  return record_spec<Model, &forest_new<Model, kRandomForestClassifierSig>>("quorvel.ml.RandomForestClassifier",
                                                                            kRandomForestClassifierSig, doc.c_str());
}

frame::ClassSpec ExtraTreesClassifierClass::spec() {
  const std::string doc = std::string("Extra-Trees classifier.") + kForestArgsDoc;
  return record_spec<Model, &forest_new<Model, kExtraTreesClassifierSig>>("quorvel.ml.ExtraTreesClassifier",
                                                                          kExtraTreesClassifierSig, doc.c_str());
}

}  // namespace quorvel::python::ml
