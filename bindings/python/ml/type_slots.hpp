// The type slots of an ML class that has a constructor and a text form
// alone, its methods and attributes being in its ClassSpec.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"

namespace quorvel::python::ml {

template <frame::NewFn New, frame::UnaryFn Repr>
PyType_Slot* new_repr_slots() {
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<New>)},
      {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<Repr>)},
      {0, nullptr},
  };
  return slots;
}

}  // namespace quorvel::python::ml
