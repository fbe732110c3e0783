// The ML engine classes' two crossings between Python objects and the one
// JSON codec (src/core/value/), for engine records that Python sees as dicts
// and Python values the engine reads as records.
//
// py_to_json writes a Python value as compact JSON text, testing in this
// order: None; bool (or NumPy's bool scalar); an int or __index__ object
// within int64, then within uint64; a float (exact, else __float__, so ints
// past 64 bits too), finite only: ValueError "non-finite float cannot be
// JSON-encoded"; str; bytes, then bytearray, as an array of byte values; a
// dict (str keys only: TypeError "dict keys must be str, not <type>"), its
// keys written in ascending byte order; a list, then a tuple, as an array.
// Anything else: TypeError "unsupported value type for JSON conversion:
// <type name>". Containers nest at most kMaxJsonNesting levels (the next,
// or a container holding itself: ValueError "value nested too deeply for
// JSON conversion (limit 127)"), never deeper than the stack allows. A dict
// changed by code the conversion runs (an __index__ or __float__ method):
// RuntimeError "dictionary changed size during iteration" or "dictionary
// keys changed during iteration".
//
// json_value_to_py reads one JSON document into new objects: null None,
// booleans bool, integers int (from 2^63 up read as unsigned), other numbers
// float, strings str, arrays lists, objects dicts whose keys are inserted
// in ascending byte order at every level.
//
// Need the interpreter lock and keep it; false / nullptr means a Python
// exception is set.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

namespace quorvel::python::ml {

inline constexpr int kMaxJsonNesting = 127;

bool py_to_json(PyObject* value, std::string& out);

// A document the codec wrote; a malformed one raises RuntimeError with the
// reader's message.
PyObject* json_value_to_py(std::string_view json_text);

}  // namespace quorvel::python::ml
