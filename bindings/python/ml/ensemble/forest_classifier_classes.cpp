#include "ml/ensemble/forest_classifier_classes.hpp"

#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "frame/method_call.hpp"
#include "ml/ensemble/estimators.hpp"
#include "ml/ensemble/forest_arguments.hpp"
#include "ml/float64_arrays.hpp"
#include "ml/ml_frame.hpp"
#include "ml/supervised/supervised_frame.hpp"

namespace quorvel::python::ml {

namespace {

namespace qml = quorvel::ml;
namespace ens = quorvel::ml::ensemble;

// What differs between the two classes: the engine fit.
template <class Def>
struct Forest;

template <>
struct Forest<RandomForestClassifierClass> {
  static constexpr frame::Signature kNewSig{"RandomForestClassifier.__new__()", kForestParams, 4};
  static auto fit(const ens::RandomForestClassifierParams& p, qml::MatrixView x, qml::VectorView y) {
    return ens::fit_random_forest_classifier(p, x, y);
  }
};

template <>
struct Forest<ExtraTreesClassifierClass> {
  static constexpr frame::Signature kNewSig{"ExtraTreesClassifier.__new__()", kForestParams, 4};
  static auto fit(const ens::ExtraTreesParams& p, qml::MatrixView x, qml::VectorView y) {
    return ens::fit_extra_trees_classifier(p, x, y);
  }
};

template <class Def>
PyObject* raise_unfitted() {
  frame::raise(PyExc_RuntimeError, std::string(Def::kName) + " is not fitted yet -- call fit() first");
  return nullptr;
}

template <class Def>
PyObject* forest_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kw) {
  typename Def::Value value;
  if (!read_forest_arguments(Forest<Def>::kNewSig, args, nargs, kw, value.config)) return nullptr;
  return frame::Class<Def>::create_in(type, std::move(value));
}

template <class Def>
PyObject* fit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<frame::Class<Def>, 2> call;
  if (!call.begin(kFitSig, self, args, nargs, kwnames)) return nullptr;
  Array2 x;
  Array1 y;
  if (!extract_array2_f64(call[0], call.name(0), x) || !extract_array1_f64(call[1], call.name(1), y)) return nullptr;
  const auto& config = call.value().config;
  const qml::MatrixView xv = x.view();
  const qml::VectorView yv = y.view();
  auto fitted = engine_call(xv.size() + yv.size(), [&] { return Forest<Def>::fit(config, xv, yv); });
  if (!fitted) return ml_error_to_py(fitted.error());
  using Fitted = std::remove_cvref_t<decltype(*fitted)>;
  std::unique_ptr<const Fitted> model = std::make_unique<const Fitted>(std::move(*fitted));
  // Whichever forest leaves the slot goes once the lock is let go.
  auto& slot = *call.value().slot;
  StateLock held = lock_state_or_raise(slot.mutex);
  if (!held) return nullptr;
  std::swap(slot.model, model);
  return frame::none();
}

// The held forest's answer under the slot's lock: answer(forest) gives a
// Result, turned into Python by convert.
template <class Def, class Answer, class Convert>
PyObject* with_forest(PyObject* self, Answer answer, Convert convert) {
  auto& slot = *frame::Class<Def>::of(self)->value.slot;
  StateLock held = lock_state_or_raise(slot.mutex);
  if (!held) return nullptr;
  if (slot.model == nullptr) return raise_unfitted<Def>();
  const auto& forest = *slot.model;
  return result_to_py(answer(forest), convert);
}

template <class Def>
PyObject* predict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<frame::Class<Def>, 1> call;
  if (!call.begin(kPredictSig, self, args, nargs, kwnames)) return nullptr;
  Array2 x;
  if (!extract_array2_f64(call[0], call.name(0), x)) return nullptr;
  const qml::MatrixView xv = x.view();
  return with_forest<Def>(
      self, [&](const auto& forest) { return engine_call(xv.size(), [&] { return forest.predict(xv); }); },
      [](std::vector<double>&& p) { return owned_array(std::move(p)); });
}

template <class Def>
PyObject* score(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<frame::Class<Def>, 2> call;
  if (!call.begin(kScoreSig, self, args, nargs, kwnames)) return nullptr;
  Array2 x;
  Array1 y;
  if (!extract_array2_f64(call[0], call.name(0), x) || !extract_array1_f64(call[1], call.name(1), y)) return nullptr;
  const qml::MatrixView xv = x.view();
  const qml::VectorView yv = y.view();
  return with_forest<Def>(
      self, [&](const auto& forest) { return engine_call(xv.size(), [&] { return forest.score(xv, yv); }); },
      [](double s) { return PyFloat_FromDouble(s); });
}

template <class Def>
PyObject* get_params(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<frame::Class<Def>> call;
  if (!call.begin(kGetParamsSig, self, args, nargs, kwnames)) return nullptr;
  return params_to_pydict(ens::get_params(call.value().config));
}

template <class Def>
PyObject* repr(PyObject* self) {
  frame::SharedBorrow borrow;
  auto* obj = frame::Class<Def>::of(self);
  if (!borrow.take(obj->borrow)) return nullptr;
  bool fitted = false;
  {
    StateLock held = lock_state_or_raise(obj->value.slot->mutex);
    if (!held) return nullptr;
    fitted = obj->value.slot->model != nullptr;
  }
  return frame::str(std::string(Def::kName) + "(n_estimators=" + std::to_string(obj->value.config.n_estimators) +
                    (fitted ? ", fitted)" : ", unfitted)"));
}

template <class Def>
frame::ClassSpec spec_of(const char* full_name, const char* description) {
  static PyMethodDef methods[] = {
      frame::method<&fit<Def>>("fit", kFitSig, ""),
      frame::method<&predict<Def>>("predict", kPredictSig, ""),
      frame::method<&score<Def>>("score", kScoreSig, ""),
      frame::method<&get_params<Def>>("get_params", kGetParamsSig, ""),
      frame::end_of_methods(),
  };
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&forest_new<Def>>)},
      {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&repr<Def>>)},
      {0, nullptr},
  };
  const std::string doc = std::string(description) + kForestArgsDoc;
  return {full_name, frame::class_doc(Def::kName, Forest<Def>::kNewSig, doc.c_str()), methods, nullptr, slots};
}

}  // namespace

frame::ClassSpec RandomForestClassifierClass::spec() {
  return spec_of<RandomForestClassifierClass>("quorvel.ml.RandomForestClassifier", "Random forest classifier.");
}

frame::ClassSpec ExtraTreesClassifierClass::spec() {
  return spec_of<ExtraTreesClassifierClass>("quorvel.ml.ExtraTreesClassifier", "Extra-Trees classifier.");
}

}  // namespace quorvel::python::ml
