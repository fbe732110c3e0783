// OrchDiagnosisCategory and OrchDiagnosis: how a failed node is classed and
// what the planner suggests doing about it.
#include <array>
#include <string>
#include <utility>

#include "core/value/json.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "orchestration/orch_frame.hpp"
#include "orchestration/planning_classes.hpp"

namespace quorvel::python::orchestration {
namespace {

using frame::read_shared;
using frame::str;
using planning::Diagnosis;
using planning::DiagnosisCategory;

constexpr std::array<std::string_view, 5> kCategoryNames{"transient", "permanent", "resource", "dependency",
                                                         "configuration"};

bool read_category(std::string_view text, DiagnosisCategory& out) {
  const auto index = parse_variant(OrchEnum::DiagnosisCategory, text, kCategoryNames);
  if (!index) return false;
  out = static_cast<DiagnosisCategory>(*index);
  return true;
}
std::string category_name(DiagnosisCategory c) { return std::string(kCategoryNames[static_cast<std::size_t>(c)]); }

constexpr frame::Param kNameParams[] = {{"name"}};
constexpr frame::Signature kCategorySig{"OrchDiagnosisCategory.__new__()", kNameParams, 1};

PyObject* category_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view name;
  DiagnosisCategory c{};
  if (!a.parse(kCategorySig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), name) ||
      !read_category(name, c)) {
    return nullptr;
  }
  return PyOrchDiagnosisCategory::create_in(type, c);
}
PyObject* category_name_get(PyObject* self) {
  return read_shared<PyOrchDiagnosisCategory>(self, [](DiagnosisCategory c) { return str(category_name(c)); });
}
PyObject* category_repr(PyObject* self) {
  return read_shared<PyOrchDiagnosisCategory>(
      self, [](DiagnosisCategory c) { return str("OrchDiagnosisCategory('" + category_name(c) + "')"); });
}
PyGetSetDef kCategoryGetSets[] = {
    frame::getter<&category_name_get>("name", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kCategorySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&category_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&category_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&category_name_get>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchDiagnosis

constexpr frame::Param kDiagnosisParams[] = {
    {"category"}, {"root_cause"}, {"suggested_strategy"}, {"retryable"}, {"context", false}};
constexpr frame::Signature kDiagnosisSig{"OrchDiagnosis.__new__()", kDiagnosisParams, 5};

PyObject* diagnosis_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  std::string_view category, strategy;
  std::optional<std::string> context;
  Diagnosis d;
  if (!a.parse(kDiagnosisSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), category) ||
      !frame::arg_text(a[1], a.name(1), d.root_cause) || !frame::arg_str(a[2], a.name(2), strategy) ||
      !frame::arg_bool(a[3], a.name(3), d.retryable) || !frame::arg_optional_str(a[4], a.name(4), context) ||
      !read_category(category, d.category)) {
    return nullptr;
  }
  if (!read_strategy(strategy, d.suggested_strategy)) return nullptr;
  if (context) {
    if (!json_value_arg(*context, d.context)) return nullptr;
  } else {
    d.context = core::Value(core::ValueMap{});
  }
  return PyOrchDiagnosis::create_in(type, std::move(d));
}
PyObject* diagnosis_category(PyObject* self) {
  return read_shared<PyOrchDiagnosis>(self,
                                      [](const Diagnosis& d) { return PyOrchDiagnosisCategory::create(d.category); });
}
PyObject* diagnosis_root_cause(PyObject* self) {
  return read_shared<PyOrchDiagnosis>(self, [](const Diagnosis& d) { return str(d.root_cause); });
}
PyObject* diagnosis_strategy(PyObject* self) {
  return read_shared<PyOrchDiagnosis>(
      self, [](const Diagnosis& d) { return PyOrchRecoveryStrategy::create(d.suggested_strategy); });
}
PyObject* diagnosis_retryable(PyObject* self) {
  return read_shared<PyOrchDiagnosis>(self, [](const Diagnosis& d) { return frame::boolean(d.retryable); });
}
PyObject* diagnosis_context(PyObject* self) {
  return read_shared<PyOrchDiagnosis>(self, [](const Diagnosis& d) { return str(core::json::write(d.context)); });
}
PyObject* diagnosis_repr(PyObject* self) {
  return read_shared<PyOrchDiagnosis>(self, [](const Diagnosis& d) {
    return str("OrchDiagnosis(" + category_name(d.category) + ", retryable=" + (d.retryable ? "true" : "false") +
               ")");
  });
}
PyGetSetDef kDiagnosisGetSets[] = {
    frame::getter<&diagnosis_category>("category", nullptr),
    frame::getter<&diagnosis_root_cause>("root_cause", nullptr),
    frame::getter<&diagnosis_strategy>("suggested_strategy", nullptr),
    frame::getter<&diagnosis_retryable>("retryable", nullptr),
    frame::getter<&diagnosis_context>("context", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kDiagnosisSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&diagnosis_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&diagnosis_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec OrchDiagnosisCategoryClass::spec() {
  return {"builtins.OrchDiagnosisCategory",
          frame::class_doc("OrchDiagnosisCategory", kCategorySig,
                           "Diagnosis category for failure classification.\n\nValues: \"transient\", \"permanent\", "
                           "\"resource\", \"dependency\", \"configuration\"."),
          nullptr, kCategoryGetSets, kCategorySlots};
}
frame::ClassSpec OrchDiagnosisClass::spec() {
  return {"builtins.OrchDiagnosis",
          frame::class_doc("OrchDiagnosis", kDiagnosisSig, "Diagnosis result from failure analysis."), nullptr,
          kDiagnosisGetSets, kDiagnosisSlots};
}

}  // namespace quorvel::python::orchestration
