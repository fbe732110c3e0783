// NumPy's C API for the ML area. Every file of the area includes this header
// instead of numpy/arrayobject.h, so they all share the one function table
// that numpy_ready() fills the first time it is called: by the first ML
// call that takes or returns an array, never at import, so a program that
// uses no ML class never imports NumPy. Needs the interpreter lock.
#pragma once

#include <Python.h>

#ifndef NPY_NO_DEPRECATED_API
#define NPY_NO_DEPRECATED_API NPY_1_7_API_VERSION
#endif
#define PY_ARRAY_UNIQUE_SYMBOL quorvel_ml_numpy_api
#ifndef QUORVEL_NUMPY_IMPORT
#define NO_IMPORT_ARRAY
#endif
#include <numpy/arrayobject.h>

namespace quorvel::python::ml {

// True once the table is filled; false with ImportError set when NumPy
// cannot be imported.
bool import_numpy();
inline bool numpy_ready() { return PY_ARRAY_UNIQUE_SYMBOL != nullptr || import_numpy(); }

}  // namespace quorvel::python::ml
