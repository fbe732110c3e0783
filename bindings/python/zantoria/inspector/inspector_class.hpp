// The Python class ZantoriaInspector: no instances, five static methods that
// read a connected Zantoria's live schema and data (tables, one table's
// columns and row count, its indexes, its row count, a sample of its rows)
// on that object's runtime with the interpreter lock released.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"

namespace quorvel::python {

struct ZantoriaInspectorClass {
  struct Value {};  // never made: the class has no constructor
  static constexpr const char* kName = "ZantoriaInspector";
  static frame::ClassSpec spec();
};
using PyZantoriaInspector = frame::Class<ZantoriaInspectorClass>;

}  // namespace quorvel::python
