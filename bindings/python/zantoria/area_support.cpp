#include "zantoria/area_support.hpp"

#include "convert/convert.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::zantoria_area {

bool arg_params(PyObject* o, const char* param, std::vector<core::Value>& out) {
  if (!frame::arg_list(o, param)) return false;
  std::vector<core::Value> values;
  const Py_ssize_t n = PyList_GET_SIZE(o);
  values.reserve(static_cast<std::size_t>(n));
  // Index each time: a conversion may run Python code that shrinks the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(o); ++i) {
    frame::Ref item = frame::Ref::borrow(PyList_GET_ITEM(o, i));
    core::Value v;
    if (!py_to_value(item.get(), v)) {
      frame::add_param_note(param);
      return false;
    }
    values.push_back(std::move(v));
  }
  out = std::move(values);
  return true;
}

bool opt_str(PyObject* o, const char* param, std::optional<std::string>& out) {
  if (!frame::given(o)) return true;
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  out.emplace(text);
  return true;
}

bool opt_i64(PyObject* o, const char* param, std::optional<std::int64_t>& out) {
  if (!frame::given(o)) return true;
  std::int64_t v = 0;
  if (!frame::arg_i64(o, param, v)) return false;
  out = v;
  return true;
}

bool set_column_list(PyObject* dict, std::span<const std::string> columns) {
  frame::Ref list = frame::Ref::steal(frame::list_of(columns, [](const std::string& c) { return frame::str(c); }));
  return list && PyDict_SetItemString(dict, "columns", list.get()) == 0;
}

}  // namespace quorvel::python::zantoria_area
