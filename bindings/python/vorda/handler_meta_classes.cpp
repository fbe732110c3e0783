// HandlerParam and HandlerInfo.
#include "vorda/handler_meta_classes.hpp"

#include <string>
#include <string_view>
#include <utility>

#include "convert/sequence_args.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::platform {

namespace {

using vorda::HandlerParam;
using vorda::ParamType;

template <class Py, class F>
PyObject* read(PyObject* self, F f) {
  frame::SharedBorrow b;
  if (!b.take(Py::of(self)->borrow)) return nullptr;
  return f(Py::of(self)->value);
}

// The accepted type texts, exact and case-sensitive.
struct TypeText {
  std::string_view text;
  ParamType::Kind kind;
};
constexpr TypeText kTypeTexts[] = {
    {"string", ParamType::Kind::Text},  {"str", ParamType::Kind::Text},     {"integer", ParamType::Kind::Integer},
    {"int", ParamType::Kind::Integer},  {"float", ParamType::Kind::Float},  {"number", ParamType::Kind::Float},
    {"boolean", ParamType::Kind::Flag}, {"bool", ParamType::Kind::Flag},    {"object", ParamType::Kind::Map},
    {"dict", ParamType::Kind::Map},     {"array", ParamType::Kind::List},   {"list", ParamType::Kind::List},
    {"any", ParamType::Kind::Any},
};

// HandlerParam ---------------------------------------------------------------

constexpr frame::Param kParamParams[] = {
    {"name"}, {"param_type", false, "\"string\""}, {"required", false, "True"}, {"description", false}};
constexpr frame::Signature kParamSig{"HandlerParam.__new__()", kParamParams, 4};

PyObject* param_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kParamSig, args, nargs, kwnames)) return nullptr;
  HandlerParam p;
  p.required = true;
  std::string_view name;
  std::string_view type_text = "string";
  std::string_view description;
  if (!frame::arg_str(a[0], a.name(0), name)) return nullptr;
  if (a[1] != nullptr && !frame::arg_str(a[1], a.name(1), type_text)) return nullptr;
  if (a[2] != nullptr && !frame::arg_flag(a[2], a.name(2), p.required)) return nullptr;
  if (frame::given(a[3])) {
    if (!frame::arg_str(a[3], a.name(3), description)) return nullptr;
    p.description = std::string(description);
  }
  const TypeText* match = nullptr;
  for (const TypeText& t : kTypeTexts) {
    if (t.text == type_text) {
      match = &t;
      break;
    }
  }
  if (match == nullptr) {
    frame::raise(PyExc_ValueError, "unknown param type: " + std::string(type_text));
    return nullptr;
  }
  p.name = std::string(name);
  p.param_type = ParamType(match->kind);
  return PyHandlerParam::create_in(type, std::move(p));
}

PyObject* param_name(PyObject* self) {
  return read<PyHandlerParam>(self, [](const HandlerParam& p) { return frame::str(p.name); });
}
PyObject* param_required(PyObject* self) {
  return read<PyHandlerParam>(self, [](const HandlerParam& p) { return frame::boolean(p.required); });
}

PyObject* param_repr(PyObject* self) {
  return read<PyHandlerParam>(self, [](const HandlerParam& p) {
    std::string s = "HandlerParam(";
    frame::append_debug_quoted(s, p.name);
    s += p.required ? ", required=true)" : ", required=false)";
    return frame::str(s);
  });
}

PyGetSetDef kParamGetSets[] = {
    frame::getter<&param_name>("name", "The parameter name."),
    frame::getter<&param_required>("required", "Whether the parameter is required."),
    frame::end_of_getsets(),
};

PyType_Slot kParamSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&param_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&param_repr>)},
    {0, nullptr},
};

constexpr const char* kParamDoc =
    "A handler parameter definition.\n\n"
    "Defines input parameters for Vorda handlers, used for API documentation,\n"
    "CLI argument generation, and MCP tool schema.\n\n"
    "Args:\n"
    "    name: Parameter name.\n"
    "    param_type: Type string: \"string\", \"integer\", \"float\", \"bool\", \"object\", \"array\", \"any\".\n"
    "    required: Whether the parameter is required (default: True).\n"
    "    description: Optional parameter description.";

// HandlerInfo ----------------------------------------------------------------

constexpr frame::Param kInfoParams[] = {{"path"}, {"method"}, {"description", false}, {"tags", false}};
constexpr frame::Signature kInfoSig{"HandlerInfo.__new__()", kInfoParams, 4};

PyObject* info_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kInfoSig, args, nargs, kwnames)) return nullptr;
  std::string_view path, method, description;
  HandlerInfo info;
  if (!frame::arg_str(a[0], a.name(0), path) || !frame::arg_str(a[1], a.name(1), method)) return nullptr;
  if (frame::given(a[2])) {
    if (!frame::arg_str(a[2], a.name(2), description)) return nullptr;
    info.description = std::string(description);
  }
  if (frame::given(a[3]) && !arg_str_list(a[3], a.name(3), info.tags)) return nullptr;
  info.path = std::string(path);
  info.method = std::string(method);
  return PyHandlerInfo::create_in(type, std::move(info));
}

PyObject* info_path(PyObject* self) {
  return read<PyHandlerInfo>(self, [](const HandlerInfo& i) { return frame::str(i.path); });
}
PyObject* info_method(PyObject* self) {
  return read<PyHandlerInfo>(self, [](const HandlerInfo& i) { return frame::str(i.method); });
}
PyObject* info_description(PyObject* self) {
  return read<PyHandlerInfo>(
      self, [](const HandlerInfo& i) { return i.description ? frame::str(*i.description) : frame::none(); });
}
PyObject* info_tags(PyObject* self) {
  return read<PyHandlerInfo>(self, [](const HandlerInfo& i) -> PyObject* {
    frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(i.tags.size())));
    if (!list) return nullptr;
    for (std::size_t k = 0; k < i.tags.size(); ++k) {
      PyObject* tag = frame::str(i.tags[k]);
      if (tag == nullptr) return nullptr;
      PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(k), tag);
    }
    return list.release();
  });
}

PyObject* info_repr(PyObject* self) {
  return read<PyHandlerInfo>(self, [](const HandlerInfo& i) {
    std::string s = "HandlerInfo(path=";
    frame::append_debug_quoted(s, i.path);
    s += ", method=";
    frame::append_debug_quoted(s, i.method);
    s += ")";
    return frame::str(s);
  });
}

PyGetSetDef kInfoGetSets[] = {
    frame::getter<&info_path>("path", "The route path."),
    frame::getter<&info_method>("method", "The HTTP method."),
    frame::getter<&info_description>("description", "Optional description."),
    frame::getter<&info_tags>("tags", "Tags for grouping."),
    frame::end_of_getsets(),
};

PyType_Slot kInfoSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&info_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&info_repr>)},
    {0, nullptr},
};

constexpr const char* kInfoDoc =
    "Metadata about a single handler for OpenAPI generation.\n\n"
    "Args:\n"
    "    path: The route path (e.g., \"/api/greet\").\n"
    "    method: The HTTP method (e.g., \"POST\", \"GET\").\n"
    "    description: Optional human-readable description.\n"
    "    tags: Tags for grouping related endpoints (default: []).";

}  // namespace

bool extract_handler_params(PyObject* o, std::optional<std::vector<HandlerParam>>& out) {
  if (!frame::given(o)) {
    out.reset();
    return true;
  }
  std::vector<HandlerParam> params;
  if (!arg_record_list<PyHandlerParam>(o, "params", params)) return false;
  out = std::move(params);
  return true;
}

frame::ClassSpec HandlerParamClass::spec() {
  return {"builtins.HandlerParam", frame::class_doc("HandlerParam", kParamSig, kParamDoc), nullptr, kParamGetSets,
          kParamSlots};
}

frame::ClassSpec HandlerInfoClass::spec() {
  return {"builtins.HandlerInfo", frame::class_doc("HandlerInfo", kInfoSig, kInfoDoc), nullptr, kInfoGetSets,
          kInfoSlots};
}

}  // namespace quorvel::python::platform
