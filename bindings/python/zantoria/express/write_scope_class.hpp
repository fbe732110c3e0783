// The Python class WriteScope: what a caller declares for a scoped write
// (an optional tenant and an optional row classification), handed to the
// `*_scoped` express methods. Immutable after construction.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "zantoria/express/express.hpp"

namespace quorvel::python {

struct WriteScopeClass {
  using Value = zantoria::express::WriteScope;
  static constexpr const char* kName = "WriteScope";
  static frame::ClassSpec spec();
};
using PyWriteScope = frame::Class<WriteScopeClass>;

// A WriteScope argument, copied under a shared hold of the object; anything
// else raises the argument TypeError naming `param`.
bool extract_write_scope(PyObject* o, const char* param, zantoria::express::WriteScope& out);

}  // namespace quorvel::python
