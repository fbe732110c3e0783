// AllocationRequest: a read-only record of child id and two ratios, stored
// unchanged (no range check: the split checks them).
#include "l3/allocation_request_class.hpp"

#include <string>
#include <utility>

#include "common/float_text.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {
namespace {

using frame::Ref;
using tamrix::AllocationRequest;

constexpr frame::Param kNewParams[] = {{"child_id"}, {"financial_ratio"}, {"temporal_ratio"}};
constexpr frame::Signature kNewSig{"AllocationRequest.__new__()", kNewParams, 3};

PyObject* request_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view child;
  AllocationRequest r;
  if (!frame::arg_str(a[0], a.name(0), child) || !frame::arg_f64(a[1], a.name(1), r.financial_ratio) ||
      !frame::arg_f64(a[2], a.name(2), r.temporal_ratio)) {
    return nullptr;
  }
  r.child_id = std::string(child);
  return PyAllocationRequest::create_in(type, std::move(r));
}

template <class F>
PyObject* read(PyObject* self, F f) {
  frame::SharedBorrow b;
  if (!b.take(PyAllocationRequest::of(self)->borrow)) return nullptr;
  return f(PyAllocationRequest::of(self)->value);
}

PyObject* child_id(PyObject* self) {
  return read(self, [](const AllocationRequest& r) { return frame::str(r.child_id); });
}
PyObject* financial_ratio(PyObject* self) {
  return read(self, [](const AllocationRequest& r) { return PyFloat_FromDouble(r.financial_ratio); });
}
PyObject* temporal_ratio(PyObject* self) {
  return read(self, [](const AllocationRequest& r) { return PyFloat_FromDouble(r.temporal_ratio); });
}

PyObject* request_repr(PyObject* self) {
  return read(self, [](const AllocationRequest& r) {
    return frame::str("AllocationRequest(child=" + r.child_id + ", fin=" + common::shortest_float(r.financial_ratio) +
                      ", temp=" + common::shortest_float(r.temporal_ratio) + ")");
  });
}

PyGetSetDef kGetSets[] = {
    frame::getter<&child_id>("child_id", nullptr),
    frame::getter<&financial_ratio>("financial_ratio", nullptr),
    frame::getter<&temporal_ratio>("temporal_ratio", nullptr),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&request_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&request_repr>)},
    {0, nullptr},
};

// list and tuple outright; any other object must pass the interpreter's
// sequence check and be a collections.abc.Sequence, so that an object with a
// bare __getitem__ is not taken for a list of requests.
bool is_sequence(PyObject* o) {
  if (PyList_Check(o) || PyTuple_Check(o)) return true;
  if (!PySequence_Check(o)) return false;
  Ref abc = Ref::steal(PyImport_ImportModule("collections.abc"));
  if (!abc) return false;
  Ref sequence = Ref::steal(PyObject_GetAttrString(abc.get(), "Sequence"));
  if (!sequence) return false;
  const int is = PyObject_IsInstance(o, sequence.get());
  if (is < 0) PyErr_Clear();
  return is == 1;
}

}  // namespace

bool extract_allocation_requests(PyObject* o, std::vector<AllocationRequest>& out) {
  constexpr const char* kParam = "requests";
  if (PyUnicode_Check(o)) {
    frame::raise(PyExc_TypeError, "Can't extract `str` to `Vec`");
    frame::add_param_note(kParam);
    return false;
  }
  if (!is_sequence(o)) {
    if (PyErr_Occurred()) PyErr_Clear();
    frame::raise_not_instance(o, "Sequence", kParam);
    return false;
  }
  std::vector<AllocationRequest> requests;
  const Py_ssize_t hint = PySequence_Size(o);
  if (hint < 0) {
    PyErr_Clear();
  } else {
    requests.reserve(static_cast<std::size_t>(hint));
  }
  Ref iter = Ref::steal(PyObject_GetIter(o));
  if (!iter) {
    frame::add_param_note(kParam);
    return false;
  }
  while (Ref item = Ref::steal(PyIter_Next(iter.get()))) {
    frame::SharedBorrow b;
    PyAllocationRequest::Obj* request = PyAllocationRequest::extract(item.get(), kParam, b);
    if (request == nullptr) return false;
    requests.push_back(request->value);
  }
  if (PyErr_Occurred()) {
    frame::add_param_note(kParam);
    return false;
  }
  out = std::move(requests);
  return true;
}

frame::ClassSpec AllocationRequestClass::spec() {
  return {"builtins.AllocationRequest",
          frame::class_doc("AllocationRequest", kNewSig,
                           "A request to allocate a portion of a parent's envelope to a child.\n\nArgs:\n    child_id: "
                           "Identifier for this child.\n    financial_ratio: Fraction of parent's financial budget "
                           "(0.0-1.0).\n    temporal_ratio: Fraction of parent's temporal budget (0.0-1.0)."),
          nullptr, kGetSets, kSlots};
}

}  // namespace quorvel::python
