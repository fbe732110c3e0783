// PlanNodeOutput: a reference to one named output of one plan node, an
// immutable pair of free texts compared by value.
#include <memory>
#include <string>
#include <utility>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "l3/agent_value_classes.hpp"

namespace quorvel::python {
namespace {

using tamrix::l3::PlanNodeOutput;

constexpr frame::Param kNewParams[] = {{"source_node"}, {"output_key"}};
constexpr frame::Signature kNewSig{"PlanNodeOutput.__new__()", kNewParams, 2};

// The checks run left to right and stop at the first failure, so the arguments are looked at only
// after parse has filled them. The value is built on the stack and moved into a Python object at
// the end, so a bad argument leaves no half-made object behind.
PyObject* output_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  PlanNodeOutput o;
  if (!a.parse(kNewSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), o.source_node) ||
      !frame::arg_text(a[1], a.name(1), o.output_key)) {
    return nullptr;
  }
  return PyPlanNodeOutput::create_in(type, std::move(o));
}

PyObject* source_node(PyObject* self) {
  return frame::read_shared<PyPlanNodeOutput>(self, [](const PlanNodeOutput& o) { return frame::str(o.source_node); });
}
PyObject* output_key(PyObject* self) {
  return frame::read_shared<PyPlanNodeOutput>(self, [](const PlanNodeOutput& o) { return frame::str(o.output_key); });
}

// The full stop is not escaped: node "a.b" with key "c" prints as node "a"
// with key "b.c" does, though the two differ.
PyObject* output_repr(PyObject* self) {
  // The texts are joined without quotes: node "a" with key "b" prints as PlanNodeOutput(a.b).
  return frame::read_shared<PyPlanNodeOutput>(self, [](const PlanNodeOutput& o) {
    return frame::str("PlanNodeOutput(" + o.source_node + "." + o.output_key + ")");
  });
}

// This function goes into its slot directly, not through a trampoline as output_repr does, so it
// wraps its own body in frame::guarded, with nullptr as the failure value.
PyObject* output_richcompare(PyObject* self, PyObject* other, int op) noexcept {
  return frame::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    // Inequality is derived from equality, so the two cannot drift apart. The ordering operators
    // get NotImplemented, which Python turns into a TypeError if the other operand has no answer
    // either.
    if (op == Py_NE) return frame::negated_equality(self, other);
    if (op != Py_EQ) Py_RETURN_NOTIMPLEMENTED;
    frame::SharedBorrow mine;
    if (!mine.take(PyPlanNodeOutput::of(self)->borrow)) return nullptr;
    frame::SharedBorrow held;
    const PlanNodeOutput* theirs = extract_plan_node_output_arg(other, held, "other");
    // A failed extraction leaves an exception set, and CPython does not allow a result to be
    // returned with one pending, so it is cleared first. NotImplemented then lets Python ask the
    // other operand.
    if (theirs == nullptr) {
      PyErr_Clear();
      Py_RETURN_NOTIMPLEMENTED;
    }
    return frame::boolean(PyPlanNodeOutput::of(self)->value == *theirs);
  });
}

PyGetSetDef kGetSets[] = {
    frame::getter<&source_node>("source_node", nullptr),
    frame::getter<&output_key>("output_key", nullptr),
    frame::end_of_getsets(),
};

// Equality goes by value but no hash is offered, so hash() raises TypeError and an instance cannot
// be a dict key or set member. The zero entry ends the table.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&output_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&output_repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&output_richcompare)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

}  // namespace

// The returned pointer points into the Python object itself, so the caller must keep both `holder`
// and the object alive while using it. Null means the extraction failed.
const PlanNodeOutput* extract_plan_node_output_arg(PyObject* o, frame::SharedBorrow& holder, const char* param) {
  // A borrow the holder still has is given back before the next is taken.
  std::destroy_at(&holder);
  // The holder must be a live object again before extract fills it, and because its owner will
  // destroy it later.
  std::construct_at(&holder);
  auto* obj = PyPlanNodeOutput::extract(o, param, holder);
  return obj == nullptr ? nullptr : &obj->value;
}

// The null pointer stands where PlanState passes its method table: this class has getters and
// slots but no methods.
frame::ClassSpec PlanNodeOutputClass::spec() {
  return {"builtins.PlanNodeOutput",
          frame::class_doc("PlanNodeOutput", kNewSig,
                           "A reference to a specific output from another node.\n\nArgs:\n    source_node: The node "
                           "that produces this output.\n    output_key: The key within that node's output map."),
          nullptr, kGetSets, kSlots};
}

}  // namespace quorvel::python
