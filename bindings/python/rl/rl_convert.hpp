// How the reinforcement-learning area's values cross the Python boundary:
// observations and actions (an unsigned int is Discrete, a sequence of
// numbers a one-dimensional Box), space descriptions, info maps and errors.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <optional>
#include <string>

#include "tools/rl/grid_worlds.hpp"
#include "tools/rl/rl.hpp"

namespace quorvel::python::rl {

using quorvel::rl::InfoMap;
using quorvel::rl::RlError;
using quorvel::rl::Space;
using quorvel::rl::SpaceValue;

// ValueError "expected int (discrete) or list[float] (box), got {}" (the
// type's short name) for anything else.
bool space_value_from_py(PyObject* o, SpaceValue& out);
// Discrete as int, Box as a new list of floats; RuntimeError "Phase 0 does
// not expose composite SpaceValue variants to Python yet: {}" otherwise.
PyObject* space_value_to_py(const SpaceValue& value);
// {"kind": "discrete", "n": n}, {"kind": "box", "low", "high", "shape"} or
// {"kind": <debug text>}; a new dict every call.
PyObject* space_to_dict(const Space& space);
// Each value as its compact JSON text.
PyObject* info_to_dict(const InfoMap& info);
// Environment and space errors as ValueError with the bare message, the
// others as RuntimeError with the display text. Always returns nullptr.
PyObject* rl_error_to_py(const RlError& error);

// An optional unsigned 64-bit argument: None or omitted leaves `out` empty;
// otherwise the frame's OverflowError/TypeError with the note for `name`.
bool arg_optional_u64(PyObject* o, const char* name, std::optional<std::uint64_t>& out);
// A generator of `rounds` keyed from `seed`, or from the system's entropy
// without one; an entropy failure raises RuntimeError "from_entropy failed:
// {}" instead of ending the process.
bool make_rng(std::optional<std::uint64_t> seed, int rounds, quorvel::rl::RlRng& out);

// "'<type>' object is not an instance of '<expected>'" ("'None' is not an
// instance of '<expected>'" for None), the text of a failed type check.
std::string not_instance_text(PyObject* given, const char* expected);

}  // namespace quorvel::python::rl
