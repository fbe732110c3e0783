// Hyper-parameter grids from Python: a dict of name -> list of candidate
// values, for the searches that take one (the engine's workflow, the grid
// search class).
//
// param_grid_from_py reads a dict (subclasses too) into a grid in ascending
// name order:
//   a key that is not a str          the str conversion's TypeError
//   a value that is not a list       TypeError "param_grid values must be
//     (subclasses count)             lists, got <type> for key '<key>'"
//   each element, the first kind that takes it: True / False (NumPy's bool
//   too) -> Bool; an int within int64 (by the index protocol) -> Int; anything with a float value (a larger int too) ->
//   Float; a str -> Text; None -> None; else TypeError "unsupported
//   parameter value type: <type>" ("unknown" when the type name cannot be
//   read)
//   a dict changed meanwhile         the interpreter's RuntimeError
// The winning values go back as params_to_pydict (ml_frame.hpp) writes them.
//
// Needs the interpreter lock; false means a Python error is set.
#pragma once

#include <Python.h>

#include "ml/model_selection/search.hpp"

namespace quorvel::python::ml {

bool param_grid_from_py(PyObject* dict, quorvel::ml::model_selection::ParamGrid& out);

}  // namespace quorvel::python::ml
