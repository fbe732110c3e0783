// The argument and result conversions of the express methods: data dicts
// to records, sequences of FilterCondition to filter lists, records to
// dicts.
//
// Need the interpreter lock; false/nullptr means a Python exception is set
// and nothing partial is kept.
#pragma once

#include <Python.h>

#include <vector>

#include "core/value/value.hpp"
#include "zantoria/express/filter.hpp"

namespace quorvel::python {

// A data dict as a record: the dict (or subclass) walked in its order, keys
// str, values through py_to_value. A non-dict, a foreign key, a failed
// value or a dict changed meanwhile ("dictionary changed size during
// iteration", "dictionary keys changed during iteration") raises with the
// note for `param`; nothing partial is kept.
bool dict_to_record(PyObject* o, const char* param, core::ValueMap& out);
// A new dict, one str key per column.
PyObject* record_to_dict(const core::ValueMap& record);

// A sequence (not a str) of FilterCondition objects, each copied under a
// shared borrow, in iteration order. A str, a non-sequence, a foreign item
// or a borrow conflict raises TypeError/RuntimeError with the note for
// `param`; an error of the iteration itself is raised unchanged.
bool filters_from_py(PyObject* o, const char* param, std::vector<::quorvel::zantoria::express::FilterCondition>& out);

}  // namespace quorvel::python
