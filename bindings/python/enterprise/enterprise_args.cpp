#include "enterprise/enterprise_args.hpp"

#include "convert/convert.hpp"
#include "frame/debug_render.hpp"
#include "frame/frame.hpp"

namespace quorvel::python::enterprise_bindings {

std::string quoted(std::string_view text) {
  std::string out;
  frame::append_debug_quoted(out, text);
  return out;
}

bool arg_attribute_map(PyObject* o, const char* param, core::ValueMap& out) {
  return frame::arg_dict(o, param) && py_dict_to_value_map(o, out);
}

frame::Ref dict_item(PyObject* dict, const char* key, bool& failed) {
  failed = false;
  frame::Ref name = frame::Ref::steal(PyUnicode_FromString(key));
  if (!name) {
    failed = true;
    return {};
  }
  PyObject* item = PyDict_GetItemWithError(dict, name.get());
  if (item == nullptr) {
    failed = PyErr_Occurred() != nullptr;
    return {};
  }
  return frame::Ref::steal(Py_NewRef(item));
}

DictWriter::DictWriter() : dict_(frame::Ref::steal(PyDict_New())) { ok_ = static_cast<bool>(dict_); }

DictWriter& DictWriter::set(const char* key, PyObject* value) {
  frame::Ref held = frame::Ref::steal(value);
  if (ok_) ok_ = held && PyDict_SetItemString(dict_.get(), key, held.get()) == 0;
  return *this;
}

}  // namespace quorvel::python::enterprise_bindings
