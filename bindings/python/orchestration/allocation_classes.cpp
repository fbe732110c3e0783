// OrchEnvelopeAllocator, OrchChildAllocation, OrchBudgetEvaluator and
// OrchBudgetPolicy: a parent's envelope split among its children, a budget
// dimension graded against its thresholds, and the policy settings Python
// code carries.
#include <Python.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "common/float_text.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "orchestration/virn_classes.hpp"
#include "tamrix/planning/budget_warnings.hpp"

namespace quorvel::python::orchestration {
namespace {

using common::shortest_float;
using frame::read_shared;
using frame::str;
namespace planning = tamrix::planning;
using planning::ChildAllocation;

std::string four_places(double x) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", x);
  return buf;
}

PyObject* allocation_list(Result<std::vector<ChildAllocation>, tamrix::executor::OrchestrationError> r) {
  if (!r) return frame::raise(PyExc_ValueError, r.error().to_string()), nullptr;
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(r->size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < r->size(); ++i) {
    PyObject* item = PyOrchChildAllocation::create(std::move((*r)[i]));
    if (item == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

// ---------------------------------------------------------------------------
// OrchEnvelopeAllocator

constexpr frame::Signature kAllocatorSig{"OrchEnvelopeAllocator.__new__()", {}, 0};

PyObject* allocator_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kAllocatorSig, args, nargs, kwnames)) return nullptr;
  return PyOrchEnvelopeAllocator::create_in(type, Stateless{});
}

constexpr frame::Param kEqualParams[] = {{"child_ids"}, {"reserve_pct"}};
constexpr frame::Signature kEqualSig{"OrchEnvelopeAllocator.allocate_equal()", kEqualParams, 2};

PyObject* allocate_equal(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::vector<std::string> ids;
  double reserve = 0.0;
  if (!a.parse(kEqualSig, args, nargs, kwnames) || !arg_str_list(a[0], a.name(0), ids) ||
      !frame::arg_f64(a[1], a.name(1), reserve)) {
    return nullptr;
  }
  return allocation_list(planning::allocate_equal(ids, reserve));
}

constexpr frame::Param kWeightedParams[] = {{"children"}, {"reserve_pct"}};
constexpr frame::Signature kWeightedSig{"OrchEnvelopeAllocator.allocate_weighted()", kWeightedParams, 2};

// (str, float) pairs; a tuple of another length or of other types is the
// argument's TypeError.
bool arg_weighted_children(PyObject* o, const char* param, std::vector<std::pair<std::string, double>>& out) {
  return for_each_sequence_item(o, param, [&](PyObject* item) {
    if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
      frame::raise(PyExc_TypeError, std::string("expected a tuple of (str, float), got ") + Py_TYPE(item)->tp_name);
      frame::add_param_note(param);
      return false;
    }
    std::string_view id;
    double score = 0.0;
    if (!frame::arg_str(PyTuple_GET_ITEM(item, 0), param, id) ||
        !frame::arg_f64(PyTuple_GET_ITEM(item, 1), param, score)) {
      return false;
    }
    out.emplace_back(std::string(id), score);
    return true;
  });
}

PyObject* allocate_weighted(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::vector<std::pair<std::string, double>> children;
  double reserve = 0.0;
  if (!a.parse(kWeightedSig, args, nargs, kwnames) || !arg_weighted_children(a[0], a.name(0), children) ||
      !frame::arg_f64(a[1], a.name(1), reserve)) {
    return nullptr;
  }
  return allocation_list(planning::allocate_weighted(children, reserve));
}

PyMethodDef kAllocatorMethods[] = {
    frame::static_method<&allocate_equal>("allocate_equal", kEqualSig, "Allocate budget equally across children."),
    frame::static_method<&allocate_weighted>("allocate_weighted", kWeightedSig,
                                             "Allocate budget weighted by complexity scores."),
    frame::end_of_methods(),
};
PyType_Slot kAllocatorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&allocator_new>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchChildAllocation

constexpr frame::Param kChildParams[] = {{"child_id"}, {"financial_ratio"}, {"temporal_ratio"}};
constexpr frame::Signature kChildSig{"OrchChildAllocation.__new__()", kChildParams, 3};

PyObject* child_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  std::string_view id;
  ChildAllocation c;
  if (!a.parse(kChildSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), id) ||
      !frame::arg_f64(a[1], a.name(1), c.financial_ratio) || !frame::arg_f64(a[2], a.name(2), c.temporal_ratio)) {
    return nullptr;
  }
  c.child_id = std::string(id);
  return PyOrchChildAllocation::create_in(type, std::move(c));
}
PyObject* child_id(PyObject* self) {
  return read_shared<PyOrchChildAllocation>(self, [](const ChildAllocation& c) { return str(c.child_id); });
}
PyObject* child_fin(PyObject* self) {
  return read_shared<PyOrchChildAllocation>(self,
                                            [](const ChildAllocation& c) { return PyFloat_FromDouble(c.financial_ratio); });
}
PyObject* child_temp(PyObject* self) {
  return read_shared<PyOrchChildAllocation>(self,
                                            [](const ChildAllocation& c) { return PyFloat_FromDouble(c.temporal_ratio); });
}
PyObject* child_repr(PyObject* self) {
  return read_shared<PyOrchChildAllocation>(self, [](const ChildAllocation& c) {
    return str("OrchChildAllocation('" + c.child_id + "', fin=" + four_places(c.financial_ratio) +
               ", temp=" + four_places(c.temporal_ratio) + ")");
  });
}
PyGetSetDef kChildGetSets[] = {
    frame::getter<&child_id>("child_id", nullptr),
    frame::getter<&child_fin>("financial_ratio", nullptr),
    frame::getter<&child_temp>("temporal_ratio", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kChildSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&child_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&child_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchBudgetEvaluator

constexpr frame::Signature kEvaluatorSig{"OrchBudgetEvaluator.__new__()", {}, 0};

PyObject* evaluator_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kEvaluatorSig, args, nargs, kwnames)) return nullptr;
  return PyOrchBudgetEvaluator::create_in(type, Stateless{});
}

constexpr frame::Param kEvaluateParams[] = {{"dimension"},
                                            {"usage_pct"},
                                            {"flag_threshold", false, "0.80"},
                                            {"hold_threshold", false, "0.95"},
                                            {"node_id", false, "None"}};
constexpr frame::Signature kEvaluateSig{"OrchBudgetEvaluator.evaluate()", kEvaluateParams, 5};

bool threshold_in_range(double t, const char* name) {
  if (t >= 0.0 && t <= 1.0) return true;
  frame::raise(PyExc_ValueError,
               std::string(name) + " out of range: " + shortest_float(t) + " (must be within [0.0, 1.0])");
  return false;
}

bool set_item(PyObject* dict, const char* key, PyObject* value) {
  frame::Ref v = frame::Ref::steal(value);
  return v && PyDict_SetItemString(dict, key, v.get()) == 0;
}

PyObject* evaluate(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  std::string_view dimension;
  double usage = 0.0, flag = 0.80, hold = 0.95;
  std::optional<std::string> node_id;
  if (!a.parse(kEvaluateSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), dimension) ||
      !frame::arg_f64(a[1], a.name(1), usage) || (frame::given(a[2]) && !frame::arg_f64(a[2], a.name(2), flag)) ||
      (frame::given(a[3]) && !frame::arg_f64(a[3], a.name(3), hold)) ||
      !frame::arg_optional_str(a[4], a.name(4), node_id)) {
    return nullptr;
  }
  if (!threshold_in_range(flag, "flag_threshold") || !threshold_in_range(hold, "hold_threshold")) return nullptr;
  auto warning = planning::evaluate_budget(dimension, flag, hold, std::move(node_id), usage);
  if (!warning) return frame::none();
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict || !set_item(dict.get(), "zone", str(planning::level_name(warning->zone))) ||
      !set_item(dict.get(), "dimension", str(warning->dimension)) ||
      !set_item(dict.get(), "message", str(warning->message)) ||
      !set_item(dict.get(), "usage_pct", PyFloat_FromDouble(warning->usage_pct)) ||
      !set_item(dict.get(), "threshold", PyFloat_FromDouble(warning->threshold))) {
    return nullptr;
  }
  return dict.release();
}

PyMethodDef kEvaluatorMethods[] = {
    frame::static_method<&evaluate>(
        "evaluate", kEvaluateSig,
        "Evaluate a single budget dimension.\n\nReturns a dict with \"zone\", \"dimension\", \"message\", "
        "\"usage_pct\" and \"threshold\", or None if below flag threshold. Raises ValueError if either threshold is "
        "outside [0.0, 1.0] (NaN and the infinities included)."),
    frame::end_of_methods(),
};
PyType_Slot kEvaluatorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&evaluator_new>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchBudgetPolicy

constexpr frame::Param kPolicyParams[] = {{"default_reserve_pct", false, "0.05"},
                                          {"min_child_budget_dollars", false, "0.01"},
                                          {"complexity_weight_enabled", false, "True"}};
constexpr frame::Signature kPolicySig{"OrchBudgetPolicy.__new__()", kPolicyParams, 3};

PyObject* policy_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  BudgetPolicy p;
  if (!a.parse(kPolicySig, args, nargs, kwnames) ||
      (frame::given(a[0]) && !frame::arg_f64(a[0], a.name(0), p.default_reserve_pct)) ||
      (frame::given(a[1]) && !frame::arg_f64(a[1], a.name(1), p.min_child_budget_dollars)) ||
      (frame::given(a[2]) && !frame::arg_bool(a[2], a.name(2), p.complexity_weight_enabled))) {
    return nullptr;
  }
  return PyOrchBudgetPolicy::create_in(type, p);
}
PyObject* policy_reserve(PyObject* self) {
  return read_shared<PyOrchBudgetPolicy>(self,
                                         [](const BudgetPolicy& p) { return PyFloat_FromDouble(p.default_reserve_pct); });
}
PyObject* policy_min_child(PyObject* self) {
  return read_shared<PyOrchBudgetPolicy>(
      self, [](const BudgetPolicy& p) { return PyFloat_FromDouble(p.min_child_budget_dollars); });
}
PyObject* policy_weighted(PyObject* self) {
  return read_shared<PyOrchBudgetPolicy>(self,
                                         [](const BudgetPolicy& p) { return frame::boolean(p.complexity_weight_enabled); });
}
PyObject* policy_repr(PyObject* self) {
  return read_shared<PyOrchBudgetPolicy>(self, [](const BudgetPolicy& p) {
    return str("OrchBudgetPolicy(reserve=" + shortest_float(p.default_reserve_pct) +
               ", min_child=" + shortest_float(p.min_child_budget_dollars) + ")");
  });
}
PyGetSetDef kPolicyGetSets[] = {
    frame::getter<&policy_reserve>("default_reserve_pct", nullptr),
    frame::getter<&policy_min_child>("min_child_budget_dollars", nullptr),
    frame::getter<&policy_weighted>("complexity_weight_enabled", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kPolicySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&policy_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&policy_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec OrchEnvelopeAllocatorClass::spec() {
  return {"builtins.OrchEnvelopeAllocator",
          frame::class_doc("OrchEnvelopeAllocator", kAllocatorSig, "Envelope allocator functions (equal, weighted)."),
          kAllocatorMethods, nullptr, kAllocatorSlots};
}
frame::ClassSpec OrchChildAllocationClass::spec() {
  return {"builtins.OrchChildAllocation", frame::class_doc("OrchChildAllocation", kChildSig, "A child's budget allocation."),
          nullptr, kChildGetSets, kChildSlots};
}
frame::ClassSpec OrchBudgetEvaluatorClass::spec() {
  return {"builtins.OrchBudgetEvaluator",
          frame::class_doc("OrchBudgetEvaluator", kEvaluatorSig,
                           "Evaluate budget and return warnings.\n\nWraps the orchestration component's "
                           "evaluate_budget."),
          kEvaluatorMethods, nullptr, kEvaluatorSlots};
}
frame::ClassSpec OrchBudgetPolicyClass::spec() {
  return {"builtins.OrchBudgetPolicy",
          frame::class_doc("OrchBudgetPolicy", kPolicySig, "Budget allocation policy configuration."), nullptr,
          kPolicyGetSets, kPolicySlots};
}

}  // namespace quorvel::python::orchestration
