// The envelope's field values in and out of Python, shared by
// ConstraintEnvelope and the five dimension classes so that both convert a
// field the same way.
//
// Out: new objects every call (lists of str, float or None, int or None,
// a list of (start_hour, end_hour) tuples or None).
// In (an omitted argument, nullptr, reads as None): each converter leaves
// `out` untouched on failure and gives the
// conversion's own exception with the note "while processing '<param>'":
//   optional float   None, or anything float() takes (no range check)
//   optional u64     None, or an int 0..2^64-1 (OverflowError outside)
//   optional texts   None, or a sequence of str (never a str itself:
//                    "Can't extract `str` to `Vec`")
//   hour windows     None, or a sequence of 2-tuples of ints 0..255: a
//                    non-tuple item TypeError, another length ValueError
//                    "expected tuple of length 2, but got tuple of length
//                    N", an hour outside 0..255 OverflowError "out of range
//                    integral type conversion attempted"; no order check
//
// Needs the interpreter lock; nullptr/false means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "tamrix/envelope/constraint_envelope.hpp"

namespace quorvel::python {

PyObject* text_list(const tamrix::TextList& list);
PyObject* optional_text_list(const std::optional<tamrix::TextList>& list);
PyObject* optional_float(const std::optional<double>& v);
PyObject* optional_u64(const std::optional<std::uint64_t>& v);
PyObject* hour_windows(const std::optional<std::vector<tamrix::HourWindow>>& hours);

bool arg_optional_float(PyObject* o, const char* param, std::optional<double>& out);
bool arg_optional_u64(PyObject* o, const char* param, std::optional<std::uint64_t>& out);
bool arg_optional_text_list(PyObject* o, const char* param, std::optional<tamrix::TextList>& out);
bool arg_hour_windows(PyObject* o, const char* param, std::optional<std::vector<tamrix::HourWindow>>& out);

}  // namespace quorvel::python
