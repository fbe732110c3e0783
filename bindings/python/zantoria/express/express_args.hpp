// The argument and result conversions of the express methods: data dicts
// to records, sequences of FilterCondition, AggregateSpec or str to native
// lists, records to dicts and lists of dicts.
//
// Need the interpreter lock; false/nullptr means a Python exception is set
// and nothing partial is kept.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>
#include <vector>

#include "core/value/value.hpp"
#include "zantoria/express/aggregate_statements.hpp"
#include "zantoria/express/filter.hpp"

namespace quorvel::python {

// The constructor arguments of both express classes: `database_url` a str,
// `auto_migrate` a bool (left as it is when omitted, nullptr).
bool connect_args_from_py(PyObject* database_url, PyObject* auto_migrate, std::string_view& url_out,
                          bool& auto_migrate_out);

// A data dict as a record: the dict (or subclass) walked in its order, keys
// str, values through py_to_value. A non-dict, a foreign key, a failed
// value or a dict changed meanwhile ("dictionary changed size during
// iteration", "dictionary keys changed during iteration") raises with the
// note for `param`; nothing partial is kept.
bool dict_to_record(PyObject* o, const char* param, core::ValueMap& out);

// The `model_name` argument, a str, copied into `out`.
bool model_name_arg(PyObject* o, std::string& out);
// A new dict, one str key per column, in the record's (byte) key order.
PyObject* record_to_dict(const core::ValueMap& record);
// A new list of such dicts, in the order given.
PyObject* records_to_list(const std::vector<core::ValueMap>& records);

// A sequence (not a str) of FilterCondition objects, each copied under a
// shared borrow, in iteration order. A str, a non-sequence, a foreign item
// or a borrow conflict raises TypeError/RuntimeError with the note for
// `param`; an error of the iteration itself is raised unchanged.
bool filters_from_py(PyObject* o, const char* param, std::vector<::quorvel::zantoria::express::FilterCondition>& out);
// The same for AggregateSpec objects (operation, field and alias copied).
bool specs_from_py(PyObject* o, const char* param, std::vector<::quorvel::zantoria::express::AggregateSpec>& out);
// A sequence (not a str) of str, each copied; a foreign item raises the
// type-check TypeError naming 'str'.
bool str_sequence_from_py(PyObject* o, const char* param, std::vector<std::string>& out);

}  // namespace quorvel::python
