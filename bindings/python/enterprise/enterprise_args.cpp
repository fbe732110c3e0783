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

}  // namespace quorvel::python::enterprise_bindings
