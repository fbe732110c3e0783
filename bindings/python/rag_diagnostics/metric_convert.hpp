// The conversions the retrieval diagnostics share: Python iterables of
// identifiers and scores into native lists, and metric values and reports
// back into Python, where an undefined (NaN) metric is the str "NaN".
//
// These converters name the argument in their own messages, so no
// "while processing" note is added. Everything needs the interpreter lock;
// false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <string>
#include <vector>

#include "tools/rag_diagnostics/rag_metrics.hpp"

namespace quorvel::python::rag_diagnostics {

// Any iterable of str (a str yields its characters), in iteration order.
// TypeError "<name> must be an iterable of str: <Type>: <message>" when it
// cannot be iterated, "<name>[i] must be a str (got <type>)" for an item that
// is not a str or cannot be encoded as UTF-8; an exception raised by the
// iterator itself passes through.
bool str_list_arg(PyObject* o, const std::string& name, tools::IdList& out);
// An iterable of iterables of str; the outer failure reads "<name> must be
// an iterable of iterable[str]: ...", an inner one names both positions
// ("<name>[i][j] must be a str (got int)").
bool str_list_list_arg(PyObject* o, const std::string& name, std::vector<tools::IdList>& out);
// An iterable of numbers: exact floats as they are, anything else through
// the interpreter's float conversion. TypeError "<name> must be an iterable
// of float: ..." or "<name>[i] must be a float".
bool float_list_arg(PyObject* o, const std::string& name, std::vector<double>& out);

// A float, or the str "NaN" for NaN.
PyObject* metric_value(double d);
// The report as a new dict with its seven keys in field order.
PyObject* report_to_dict(const tools::RAGReport& report);
// Raises ValueError with the error's message.
void raise_metrics_error(const tools::RagMetricsError& error);

}  // namespace quorvel::python::rag_diagnostics
