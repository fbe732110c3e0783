// Lease: the immutable proof of holding a lock, minted only by the locks.
#include <string>
#include <utility>

#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "lock/lock.hpp"

namespace quorvel::python::lock {

namespace {

using frame::read_shared;

struct LeaseClass {
  using Value = stores::Lease;
  static constexpr const char* kName = "Lease";
  static frame::ClassSpec spec();
};
using PyLease = frame::Class<LeaseClass>;

PyObject* lease_key(PyObject* self) {
  return read_shared<PyLease>(self, [](const stores::Lease& l) { return frame::str(l.key()); });
}

PyObject* lease_fence(PyObject* self) {
  return read_shared<PyLease>(self, [](const stores::Lease& l) { return PyLong_FromUnsignedLongLong(l.fence()); });
}

PyObject* lease_holder(PyObject* self) {
  return read_shared<PyLease>(self, [](const stores::Lease& l) { return frame::str(l.holder()); });
}

PyObject* lease_repr(PyObject* self) {
  return read_shared<PyLease>(self, [](const stores::Lease& l) {
    std::string out = "Lease(key=";
    frame::append_debug_quoted(out, l.key());
    out += ", fence=" + std::to_string(l.fence()) + ", holder=";
    frame::append_debug_quoted(out, l.holder());
    out += ")";
    return frame::str(out);
  });
}

PyGetSetDef kGetSets[] = {
    frame::getter<&lease_key>("key", "The lock key this lease holds."),
    frame::getter<&lease_fence>("fence",
                                "The fencing token — strictly increases on every acquisition of `key`.\n"
                                "Present it to the protected resource so stale-holder writes are rejected."),
    frame::getter<&lease_holder>("holder",
                                 "The opaque per-acquisition holder id (a UUID v4).\n"
                                 "Distinguishes this acquisition from a later one, even at the\n"
                                 "same key."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&lease_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&lease_repr>)},
    {Py_tp_richcompare, reinterpret_cast<void*>(&frame::equality_richcompare<PyLease>)},
    {Py_tp_hash, reinterpret_cast<void*>(&PyObject_HashNotImplemented)},
    {0, nullptr},
};

frame::ClassSpec LeaseClass::spec() {
  return {"builtins.Lease",
          "A held distributed lock with its fencing token.\n\n"
          "Returned by `try_acquire(...)` / `acquire(...)`. Present `lease.fence` to any\n"
          "resource you mutate under the lock so it can reject writes from a stale\n"
          "holder (the fencing-token model). Pass the whole `Lease` back to\n"
          "`extend(...)` / `release(...)`.\n\n"
          "Leases are immutable and minted only by a lock; there is no Python\n"
          "constructor, so `release(lease)` can only be called with a lease that was\n"
          "actually acquired.",
          nullptr, kGetSets, kSlots};
}

}  // namespace

PyObject* lease_to_py(stores::Lease lease) { return PyLease::create(std::move(lease)); }

std::optional<stores::Lease> extract_lease_arg(PyObject* arg, const char* param) {
  frame::SharedBorrow borrow;
  auto* obj = PyLease::extract(arg, param, borrow);
  if (obj == nullptr) return std::nullopt;
  return obj->value;
}

bool add_lease_class(PyObject* module) { return frame::add_class<LeaseClass>(module); }

}  // namespace quorvel::python::lock
