// Rich comparison of the enumeration-like value classes (TaskStatus,
// InfraLevel): `==` compares the native values of two instances of the same
// class, `!=` negates Python's full `==` (so foreign operands fall back to
// identity), and every ordering is NotImplemented, so Python raises its
// TypeError. Pair it with Py_tp_hash = PyObject_HashNotImplemented.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"

namespace quorvel::python {

template <class Py>
PyObject* value_richcompare(PyObject* self, PyObject* other, int op) noexcept {
  return frame::guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    if (op == Py_EQ) {
      if (!Py::check(other)) Py_RETURN_NOTIMPLEMENTED;
      frame::SharedBorrow a, b;
      if (!a.take(Py::of(self)->borrow) || !b.take(Py::of(other)->borrow)) return nullptr;
      return frame::boolean(Py::of(self)->value == Py::of(other)->value);
    }
    if (op == Py_NE) {
      frame::Ref eq = frame::Ref::steal(PyObject_RichCompare(self, other, Py_EQ));
      if (!eq) return nullptr;
      const int truth = PyObject_IsTrue(eq.get());
      if (truth < 0) return nullptr;
      return frame::boolean(truth == 0);
    }
    Py_RETURN_NOTIMPLEMENTED;
  });
}

}  // namespace quorvel::python
