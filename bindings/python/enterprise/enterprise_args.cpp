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

DictWriter::DictWriter() : dict_(frame::Ref::steal(PyDict_New())) { ok_ = static_cast<bool>(dict_); }

DictWriter& DictWriter::set(const char* key, PyObject* value) {
  frame::Ref held = frame::Ref::steal(value);
  if (ok_) ok_ = held && PyDict_SetItemString(dict_.get(), key, held.get()) == 0;
  return *this;
}

}  // namespace quorvel::python::enterprise_bindings
