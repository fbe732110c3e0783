/*
 * Turns Python arguments into native lists, and native metrics, reports and errors back into
 * Python objects. The three list converters fill a local vector and move it into the caller's
 * output after the last item has converted, so a failed call leaves that output as it was. Item
 * errors carry the argument name and position.
 */
#include "rag_diagnostics/metric_convert.hpp"

#include <cmath>

#include "frame/frame.hpp"

namespace quorvel::python::rag_diagnostics {
namespace {

using frame::Ref;

// The iterator of `o`, or TypeError "<name> must be an iterable of <what>:
// <Type>: <message>".
Ref iterate(PyObject* o, const std::string& name, const char* what) {
  Ref it = Ref::steal(PyObject_GetIter(o));
  if (!it)
    frame::raise(PyExc_TypeError, name + " must be an iterable of " + what + ": " + frame::take_error_text(true));
  return it;
}

// Size hint for the native list; a failing hint is no error.
void reserve_for(PyObject* o, std::size_t& out) {
  const Py_ssize_t n = PyObject_LengthHint(o, 0);
  if (n < 0) {
    // A raising length hint leaves an exception set. It must be cleared here, or the
    // PyErr_Occurred check after the item loop would take it for a failed iteration.
    PyErr_Clear();
    return;
  }
  out = static_cast<std::size_t>(n);
}

bool item_str(PyObject* item, const std::string& name, std::size_t i, std::string& out) {
  // A str that has no UTF-8 form, such as one with a lone surrogate, drops its encoding error and
  // falls through to the same TypeError as a non-str item.
  if (PyUnicode_Check(item)) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(item, &n);
    if (s != nullptr) {
      out.assign(s, static_cast<std::size_t>(n));
      return true;
    }
    PyErr_Clear();
  }
  std::string type = frame::type_name(item);
  if (type.empty()) type = "?";
  frame::raise(PyExc_TypeError, name + "[" + std::to_string(i) + "] must be a str (got " + type + ")");
  return false;
}

}  // namespace

bool str_list_arg(PyObject* o, const std::string& name, tools::IdList& out) {
  tools::IdList ids;
  // Exact types only: a subclass may define its own __iter__, so it takes the iterator path below.
  if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) {
    // Reading str items runs no Python code, so the list cannot change
    // under the loop.
    PyObject* const* items = PySequence_Fast_ITEMS(o);
    const auto n = static_cast<std::size_t>(PySequence_Fast_GET_SIZE(o));
    ids.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
      if (!item_str(items[i], name, i, ids[i])) return false;
    }
    out = std::move(ids);
    return true;
  }
  Ref it = iterate(o, name, "str");
  if (!it) return false;
  std::size_t hint = 0;
  reserve_for(o, hint);
  ids.reserve(hint);
  std::size_t i = 0;
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
    if (!item_str(item.get(), name, i++, ids.emplace_back())) return false;
  }
  // PyIter_Next returns null both at the end and on an exception; the error flag tells them apart.
  if (PyErr_Occurred()) return false;
  out = std::move(ids);
  return true;
}

bool str_list_list_arg(PyObject* o, const std::string& name, std::vector<tools::IdList>& out) {
  Ref it = iterate(o, name, "iterable[str]");
  if (!it) return false;
  std::vector<tools::IdList> lists;
  std::size_t i = 0;
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
    // The outer position becomes part of the inner name: an int as first item of the third list
    // under "retrieved_batches" reads "retrieved_batches[2][0] must be a str (got int)".
    if (!str_list_arg(item.get(), name + "[" + std::to_string(i++) + "]", lists.emplace_back())) return false;
  }
  if (PyErr_Occurred()) return false;
  out = std::move(lists);
  return true;
}

bool float_list_arg(PyObject* o, const std::string& name, std::vector<double>& out) {
  Ref it = iterate(o, name, "float");
  if (!it) return false;
  std::vector<double> values;
  std::size_t hint = 0;
  reserve_for(o, hint);
  values.reserve(hint);
  std::size_t i = 0;
  while (Ref item = Ref::steal(PyIter_Next(it.get()))) {
    double d = PyFloat_CheckExact(item.get()) ? PyFloat_AS_DOUBLE(item.get()) : PyFloat_AsDouble(item.get());
    // -1.0 is also an ordinary score, so it counts as a failure only together with a set
    // exception.
    if (d == -1.0 && PyErr_Occurred()) {
      // The conversion's own error is dropped: the position says more.
      PyErr_Clear();
      frame::raise(PyExc_TypeError, name + "[" + std::to_string(i) + "] must be a float");
      return false;
    }
    values.push_back(d);
    ++i;
  }
  if (PyErr_Occurred()) return false;
  out = std::move(values);
  return true;
}

PyObject* metric_value(double d) { return std::isnan(d) ? frame::str("NaN") : PyFloat_FromDouble(d); }

PyObject* report_to_dict(const tools::RAGReport& r) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  const auto& means = tools::kRAGReportMeans;
  for (std::size_t i = 0; i < tools::kRAGReportFields.size(); ++i) {
    Ref key = Ref::steal(frame::str(tools::kRAGReportFields[i]));
    // Field i reads means[i] while i is below means.size(), and counts[i - means.size()] after
    // that. The field names must therefore list the means first, each group in the order of its
    // member table.
    Ref value =
        Ref::steal(i < means.size() ? metric_value(r.*means[i])
                                    : PyLong_FromUnsignedLongLong(r.*tools::kRAGReportCounts[i - means.size()]));
    if (!key || !value || PyDict_SetItem(dict.get(), key.get(), value.get()) != 0) return nullptr;
  }
  return dict.release();
}

void raise_metrics_error(const tools::RagMetricsError& error) { frame::raise(PyExc_ValueError, error.to_string()); }

}  // namespace quorvel::python::rag_diagnostics
