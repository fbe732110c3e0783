// The read-many methods of ZantoriaExpress: list, count, count_by, sum_by
// and aggregate, each with its _with_tenant twin. Each is a row of the
// express parameters (limit and offset as 64-bit integers: -1 is a value,
// a float a TypeError), every argument converted in parameter order before
// any database work, over the one express operation of its kind run
// through the call frame; rows come back as dicts (the grouped ones with
// their keys in byte order), a count as an int.
//
// Need the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <span>

namespace quorvel::python {

// Their entries of the class's method table, in table order, with their
// documentation texts.
std::span<const PyMethodDef> express_query_methods();

}  // namespace quorvel::python
