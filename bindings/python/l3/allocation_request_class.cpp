// AllocationRequest: a read-only record of child id and two ratios, stored
// unchanged (no range check: the split checks them).
#include "l3/allocation_request_class.hpp"

#include <string>
#include <utility>

#include "common/float_text.hpp"
#include "convert/sequence_args.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {
namespace {

using tamrix::AllocationRequest;

// The order here is the index order request_new relies on: a[0] is child_id, a[1] financial_ratio
// and a[2] temporal_ratio. Reordering one without the other would put values in the wrong fields.
constexpr frame::Param kNewParams[] = {{"child_id"}, {"financial_ratio"}, {"temporal_ratio"}};
constexpr frame::Signature kNewSig{"AllocationRequest.__new__()", kNewParams, 3};

// Arguments are converted left to right and the first failure ends the call, so a Python object is
// created only once all three have been read.
PyObject* request_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view child;
  AllocationRequest r;
  // The ratios are written straight into r, while the id arrives as a view and needs the copy made
  // below.
  if (!frame::arg_str(a[0], a.name(0), child) || !frame::arg_f64(a[1], a.name(1), r.financial_ratio) ||
      !frame::arg_f64(a[2], a.name(2), r.temporal_ratio)) {
    return nullptr;
  }
  // A string_view owns no characters, so the record takes its own copy that can outlive the
  // arguments.
  r.child_id = std::string(child);
  return PyAllocationRequest::create_in(type, std::move(r));
}

// Shared path of the getters and the repr. The borrow b lives until f has returned, so the record
// is still held while f builds its Python result; f must return a new reference, or nullptr with
// an exception set.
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

// The id is inserted without quotes or escaping, so an id of "a, b" reads as child=a, b in the
// text.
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

}  // namespace

bool extract_allocation_requests(PyObject* o, std::vector<AllocationRequest>& out) {
  return arg_record_list<PyAllocationRequest>(o, "requests", out);
}

// The nullptr fills the method-table position: the class offers only getters and slots. The
// docstring is built from the same kNewSig that request_new parses with, so the two cannot drift
// apart.
frame::ClassSpec AllocationRequestClass::spec() {
  return {"builtins.AllocationRequest",
          frame::class_doc("AllocationRequest", kNewSig,
                           "A request to allocate a portion of a parent's envelope to a child.\n\nArgs:\n    child_id: "
                           "Identifier for this child.\n    financial_ratio: Fraction of parent's financial budget "
                           "(0.0-1.0).\n    temporal_ratio: Fraction of parent's temporal budget (0.0-1.0)."),
          nullptr, kGetSets, kSlots};
}

}  // namespace quorvel::python
