#include "zantoria/express/express_args.hpp"

#include <string_view>
#include <utility>

#include "convert/convert.hpp"
#include "frame/frame.hpp"
#include "zantoria/express/aggregate_classes.hpp"
#include "zantoria/express/filter_classes.hpp"

namespace quorvel::python {

using frame::Ref;
using ::quorvel::zantoria::express::AggregateSpec;
using ::quorvel::zantoria::express::FilterCondition;

namespace {

// The walk the sequence arguments share: a text refused outright (never
// split into characters), a non-sequence refused naming 'Sequence', then
// each item through `take(item, list)` in iteration order. The list is
// sized from the sequence's length when it has one.
template <class T, class Take>
bool sequence_from_py(PyObject* o, const char* param, std::vector<T>& out, Take take) {
  if (PyUnicode_Check(o)) return frame::arg_sequence(o, param);
  if (!PySequence_Check(o)) {
    frame::raise_not_instance(o, "Sequence", param);
    return false;
  }
  std::vector<T> items;
  if (Py_ssize_t n = PySequence_Size(o); n > 0) {
    items.reserve(static_cast<std::size_t>(n));
  } else if (n < 0) {
    PyErr_Clear();  // a sequence without a length is still iterated
  }
  Ref iter = Ref::steal(PyObject_GetIter(o));
  if (!iter) return false;
  while (Ref item = Ref::steal(PyIter_Next(iter.get()))) {
    if (!take(item.get(), items)) return false;
  }
  if (PyErr_Occurred()) return false;
  out = std::move(items);
  return true;
}

// An item copied out of an instance of class Py under a shared borrow.
template <class Py>
auto copy_instance(const char* param) {
  return [param](PyObject* item, std::vector<typename Py::Value>& items) {
    frame::SharedBorrow b;
    typename Py::Obj* obj = Py::extract(item, param, b);
    if (obj == nullptr) return false;
    items.push_back(obj->value);
    return true;
  };
}

}  // namespace

bool connect_args_from_py(PyObject* database_url, PyObject* auto_migrate, std::string_view& url_out,
                          bool& auto_migrate_out) {
  return frame::arg_str(database_url, "database_url", url_out) &&
         (auto_migrate == nullptr || frame::arg_bool(auto_migrate, "auto_migrate", auto_migrate_out));
}

bool dict_to_record(PyObject* o, const char* param, core::ValueMap& out) {
  if (!frame::arg_dict(o, param)) return false;
  core::ValueMap record;
  if (!py_dict_to_value_map(o, record)) {
    frame::add_param_note(param);
    return false;
  }
  out = std::move(record);
  return true;
}

// A record's keys are its own: a key cache (value_map_to_py_dict's) would
// cost more to set up than it saves.
PyObject* record_to_dict(const core::ValueMap& record) {
  Ref dict = Ref::steal(_PyDict_NewPresized(static_cast<Py_ssize_t>(record.size())));
  if (!dict) return nullptr;
  for (const auto& [key, v] : record) {
    Ref k = Ref::steal(frame::str(key.view()));
    if (!k) return nullptr;
    Ref item = Ref::steal(value_to_py(v));
    if (!item || PyDict_SetItem(dict.get(), k.get(), item.get()) < 0) return nullptr;
  }
  return dict.release();
}

PyObject* records_to_list(const std::vector<core::ValueMap>& records) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(records.size())));
  if (!list) return nullptr;
  // One key cache for the list: its rows share their keys.
  MapConverter convert;
  for (std::size_t i = 0; i < records.size(); ++i) {
    PyObject* row = convert.dict(records[i]);
    if (row == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), row);  // steals
  }
  return list.release();
}

bool filters_from_py(PyObject* o, const char* param, std::vector<FilterCondition>& out) {
  return sequence_from_py(o, param, out, copy_instance<PyFilterCondition>(param));
}

bool specs_from_py(PyObject* o, const char* param, std::vector<AggregateSpec>& out) {
  return sequence_from_py(o, param, out, copy_instance<PyAggregateSpec>(param));
}

bool str_sequence_from_py(PyObject* o, const char* param, std::vector<std::string>& out) {
  return sequence_from_py(o, param, out, [param](PyObject* item, std::vector<std::string>& items) {
    std::string_view text;
    if (!frame::arg_str(item, param, text)) return false;
    items.emplace_back(text);
    return true;
  });
}

bool model_name_arg(PyObject* o, std::string& out) {
  std::string_view text;
  if (!frame::arg_str(o, "model_name", text)) return false;
  out.assign(text);
  return true;
}

}  // namespace quorvel::python
