// A Python value of plain JSON objects as a trust-protocol JSON value
// (ovex/canonical.hpp), built straight from the objects: the value
// json.dumps(obj) followed by canonical::parse_json would give, without
// writing and reading the text.
//
//   JsonValue value;
//   if (!plain_json_tree(dict, value)) { /* take the json.dumps road */ }
//
// Plain means: exact dict with exact str keys, exact list, exact str
// (encodable as UTF-8), exact int within -2^63..2^64-1, finite exact float,
// bool and None, nested fewer than kPlainTreeMaxDepth containers deep. For
// anything else (a tuple, a subclass, a non-str key, NaN, a wider int, a
// lone surrogate, a deeper or self-containing value) it returns false with
// no exception set and `out` unspecified, so the caller's text road, whose
// conversions and errors are json.dumps' and the reader's, decides. No
// Python code runs during the walk, so nothing can change the value under it.
//
// Needs the interpreter lock.
#pragma once

#include <Python.h>

#include <cstddef>

#include "ovex/canonical.hpp"

namespace quorvel::python {

// Below the JSON reader's 127 open containers, so every value taken here
// reads back from its text as well.
inline constexpr std::size_t kPlainTreeMaxDepth = 100;

bool plain_json_tree(PyObject* obj, ovex::canonical::JsonValue& out);

}  // namespace quorvel::python
