// The constructor arguments the four forest classes share, for both
// frames: (n_estimators=100, max_depth=None, min_samples_split=2,
// random_state=None) converted into any forest record with those fields,
// and the argument block of their class texts.
//
// Needs the interpreter lock; false means a Python error is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "ml/arg_reader.hpp"

namespace quorvel::python::ml {

inline constexpr frame::Param kForestParams[] = {{"n_estimators", false, "100"},
                                                 {"max_depth", false, nullptr},
                                                 {"min_samples_split", false, "2"},
                                                 {"random_state", false, nullptr}};

// Follows the description line of each forest's class text.
inline constexpr const char kForestArgsDoc[] =
    "\n\nArgs:\n"
    "    n_estimators: Number of trees (default 100).\n"
    "    max_depth: Maximum depth per tree (None = unlimited).\n"
    "    min_samples_split: Minimum samples to split (default 2).\n"
    "    random_state: Random seed (None = non-deterministic).";

template <class Params>
bool read_forest_arguments(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kw,
                           Params& p) {
  ArgReader<4> k;
  return k.parse(sig, args, nargs, kw) && k.count(0, p.n_estimators)
                                              .opt_count(1, p.max_depth)
                                              .count(2, p.min_samples_split)
                                              .seed(3, p.random_state)
                                              .ok();
}

}  // namespace quorvel::python::ml
