// The Python class WriteScope: what a caller declares for a scoped write
// (an optional tenant and an optional row classification), handed to the
// `*_scoped` express methods. Immutable after construction.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <optional>
#include <string>

#include "frame/frame.hpp"
#include "zantoria/express/express.hpp"

namespace quorvel::python {

// What a WriteScope declares: the tenant and row classification of the
// write's WriteOptions.
struct WriteScope {
  std::optional<std::string> tenant_id;
  std::optional<zantoria::DataClassification> classification;
};

struct WriteScopeClass {
  using Value = WriteScope;
  static constexpr const char* kName = "WriteScope";
  static frame::ClassSpec spec();
};
using PyWriteScope = frame::Class<WriteScopeClass>;

// A WriteScope argument, its tenant and classification copied into `out`
// under a shared hold of the object (`validate` is left as it is); anything
// else raises the argument TypeError naming `param`.
bool extract_write_scope(PyObject* o, const char* param, zantoria::express::WriteOptions& out);

}  // namespace quorvel::python
