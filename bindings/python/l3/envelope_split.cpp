// split_envelope and validate_split: dividing a parent ConstraintEnvelope
// among children by AllocationRequests, with a reserve for the parent.
#include <string>
#include <vector>

#include "frame/frame.hpp"
#include "l3/allocation_request_class.hpp"
#include "l3/register.hpp"
#include "tamrix/envelope/envelope_split.hpp"
#include "trust_directory/constraint_envelope_class.hpp"

namespace quorvel::python {
namespace {

using frame::Ref;

// The three arguments, converted in order; the parent stays borrowed shared
// through `parent_borrow` for the rest of the call.
struct SplitArgs {
  // Points into the Python object itself, not at a copy, so it may be read just as long as the
  // caller's SharedBorrow is held.
  const tamrix::ConstraintEnvelope* parent = nullptr;
  std::vector<tamrix::AllocationRequest> requests;
  double reserve_pct = 0.0;
};

constexpr frame::Param kParams[] = {{"parent"}, {"requests"}, {"reserve_pct"}};
constexpr frame::Signature kSplitSig{"split_envelope()", kParams, 3};
constexpr frame::Signature kValidateSig{"validate_split()", kParams, 3};

// Common front half of both functions: a false result makes them return nullptr at once, so a
// Python exception has to be pending by then. The borrow is passed in by the caller because
// out.parent must stay valid after this function returns, through the split or the validation.
bool convert_args(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                  frame::SharedBorrow& parent_borrow, SplitArgs& out) {
  PyObject* a[3];
  if (!frame::parse_args(sig, args, nargs, kwnames, a)) return false;
  PyConstraintEnvelope::Obj* parent = extract_constraint_envelope(a[0]);
  if (parent == nullptr) {
    frame::add_param_note("parent");
    return false;
  }
  // The borrow is taken before the address of value is stored, and a refused borrow ends the call
  // with the parameter named in the note.
  if (!parent_borrow.take(parent->borrow)) {
    frame::add_param_note("parent");
    return false;
  }
  out.parent = &parent->value;
  // Short-circuit order matters: when both requests and reserve_pct are bad, the requests error is
  // the one reported.
  return extract_allocation_requests(a[1], out.requests) && frame::arg_f64(a[2], "reserve_pct", out.reserve_pct);
}

PyObject* split_envelope(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::SharedBorrow parent_borrow;
  SplitArgs in;
  if (!convert_args(kSplitSig, args, nargs, kwnames, parent_borrow, in)) return nullptr;
  auto children = tamrix::split_constraint_envelope(*in.parent, in.requests, in.reserve_pct);
  if (!children) {
    frame::raise(PyExc_ValueError, children.error().to_string());
    return nullptr;
  }
  // The list is created at its final length with empty slots, which the loop fills. If a child
  // cannot be created, Ref drops the list, and its deallocation releases the children already
  // stored and skips the slots still null.
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(children->size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < children->size(); ++i) {
    PyObject* child = PyConstraintEnvelope::create(std::move((*children)[i]));
    if (child == nullptr) return nullptr;
    // PyList_SET_ITEM takes over the reference to child, so it is not released here.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), child);
  }
  return list.release();
}

PyObject* validate_split(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::SharedBorrow parent_borrow;
  SplitArgs in;
  if (!convert_args(kValidateSig, args, nargs, kwnames, parent_borrow, in)) return nullptr;
  auto valid = tamrix::validate_envelope_split(*in.parent, in.requests, in.reserve_pct);
  if (!valid) {
    frame::raise(PyExc_ValueError, valid.error().to_string());
    return nullptr;
  }
  return frame::none();
}

PyMethodDef kFunctions[] = {
    frame::function<&split_envelope>(
        "split_envelope", kSplitSig,
        "Splits a parent envelope into child envelopes according to allocation requests.\n\nArgs:\n    parent: The "
        "parent ConstraintEnvelope.\n    requests: List of AllocationRequest objects.\n    reserve_pct: Fraction of "
        "budget reserved for the parent (0.0-1.0).\n\nReturns:\n    List of child ConstraintEnvelope objects."),
    frame::function<&validate_split>(
        "validate_split", kValidateSig,
        "Validates a split without applying it. Returns None if valid, or raises ValueError."),
    frame::end_of_methods(),
};

}  // namespace

// Stops at the end_of_methods entry, recognised by its null ml_name; an entry placed after it
// would not be registered.
bool add_envelope_split_functions(PyObject* module) {
  for (PyMethodDef* def = kFunctions; def->ml_name != nullptr; ++def) {
    if (!frame::add_function(module, def)) return false;
  }
  return true;
}

}  // namespace quorvel::python
