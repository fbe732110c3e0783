/*
 * Turns the Python arguments of the express methods into owned C++ values and records back into
 * dicts; both argument converters fill a local first and move it into `out` only on success, so a
 * failed call leaves the caller's value as it was.
 */
#include "zantoria/express_args.hpp"

#include <utility>

#include "convert/convert.hpp"
#include "frame/frame.hpp"
#include "zantoria/filter_classes.hpp"

namespace quorvel::python {

using frame::Ref;
using ::quorvel::zantoria::express::FilterCondition;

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

PyObject* record_to_dict(const core::ValueMap& record) { return value_map_to_py_dict(record); }

bool filters_from_py(PyObject* o, const char* param, std::vector<FilterCondition>& out) {
  // A text is refused outright, never split into characters.
  if (PyUnicode_Check(o)) return frame::arg_sequence(o, param);
  // Sets, dicts and generators stop here, though they could be iterated.
  if (!PySequence_Check(o)) {
    frame::raise_not_instance(o, "Sequence", param);
    return false;
  }
  Ref iter = Ref::steal(PyObject_GetIter(o));
  if (!iter) return false;
  std::vector<FilterCondition> conditions;
  while (Ref item = Ref::steal(PyIter_Next(iter.get()))) {
    frame::SharedBorrow b;
    PyFilterCondition::Obj* c = PyFilterCondition::extract(item.get(), param, b);
    if (c == nullptr) return false;
    conditions.push_back(c->value);
  }
  // PyIter_Next returns null both at the end and on an error, so only this check keeps a broken
  // iteration from passing as a shorter list.
  if (PyErr_Occurred()) return false;
  out = std::move(conditions);
  return true;
}

}  // namespace quorvel::python
