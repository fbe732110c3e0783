#include "vorda/extract/handler_introspection.hpp"

#include <cstring>
#include <mutex>
#include <set>
#include <utility>

#include "vorda/extract/annotation_classifier.hpp"

namespace quorvel::python::platform {

namespace {

using frame::Ref;

bool text_of(PyObject* o, std::string& out) {
  Py_ssize_t n = 0;
  const char* u = PyUnicode_AsUTF8AndSize(o, &n);
  if (u == nullptr) return false;
  out.assign(u, static_cast<std::size_t>(n));
  return true;
}

// The attribute as text when it exists and is a str; errors cleared.
std::optional<std::string> text_attr(PyObject* o, const char* name) {
  Ref v = Ref::steal(PyObject_GetAttrString(o, name));
  std::string out;
  if (!v || !PyUnicode_Check(v.get()) || !text_of(v.get(), out)) {
    PyErr_Clear();
    return std::nullopt;
  }
  return out;
}

// hasattr with any error read as false.
bool has_attr(PyObject* o, const char* name) {
  const int r = PyObject_HasAttrString(o, name);
  PyErr_Clear();
  return r == 1;
}

bool is_bool_like(PyObject* o) {
  if (PyBool_Check(o)) return true;
  const char* tp = Py_TYPE(o)->tp_name;
  return std::strcmp(tp, "numpy.bool_") == 0 || std::strcmp(tp, "numpy.bool") == 0;
}

ExtractParamKind kind_of(ExtractorCode code) {
  switch (code) {
    case ExtractorCode::kHeaders: return ExtractParamKind::Headers;
    case ExtractorCode::kBytes: return ExtractParamKind::Bytes;
    case ExtractorCode::kState: return ExtractParamKind::State;
    case ExtractorCode::kRequest: return ExtractParamKind::Request;
    case ExtractorCode::kMultipart: return ExtractParamKind::Multipart;
    case ExtractorCode::kPath: return ExtractParamKind::Path;
    case ExtractorCode::kQuery: return ExtractParamKind::Query;
    case ExtractorCode::kTypedHeader: return ExtractParamKind::TypedHeader;
    case ExtractorCode::kNone: break;
  }
  return ExtractParamKind::Plain;
}

std::string_view raw_kind_text(ExtractParamKind kind) {
  switch (kind) {
    case ExtractParamKind::Path: return "raw path string";
    case ExtractParamKind::Query: return "raw query dict";
    default: return "raw header string";
  }
}

// `Parameter.empty` of inspect, a new reference.
Ref parameter_empty() {
  Ref inspect = Ref::steal(PyImport_ImportModule("inspect"));
  if (!inspect) return Ref();
  Ref parameter = Ref::steal(PyObject_GetAttrString(inspect.get(), "Parameter"));
  if (!parameter) return Ref();
  return Ref::steal(PyObject_GetAttrString(parameter.get(), "empty"));
}

// One parameter of the signature into `out`; false with the error set.
bool plan_parameter(const std::string& handler, PyObject* item, PyObject* hints, ExtractParam& out) {
  if (!PyTuple_Check(item) || PyTuple_GET_SIZE(item) != 2) {
    PyErr_SetString(PyExc_TypeError, "signature parameters item is not a tuple");
    return false;
  }
  PyObject* name = PyTuple_GET_ITEM(item, 0);
  PyObject* param = PyTuple_GET_ITEM(item, 1);
  if (!PyUnicode_Check(name)) {
    frame::raise_not_instance(name, "str", nullptr);
    return false;
  }
  if (!text_of(name, out.name)) return false;

  Ref annotation;
  if (hints != nullptr) {
    annotation = Ref::steal(PyObject_GetItem(hints, name));
    if (!annotation) PyErr_Clear();
  }
  if (!annotation) {
    annotation = Ref::steal(PyObject_GetAttrString(param, "annotation"));
    if (!annotation) return false;
  }
  Ref default_value = Ref::steal(PyObject_GetAttrString(param, "default"));
  if (!default_value) PyErr_Clear();
  Ref empty = parameter_empty();
  if (!empty) return false;
  const bool has_default = default_value && default_value.get() != empty.get();

  if (has_default && has_attr(default_value.get(), "dependable") && has_attr(default_value.get(), "use_cache")) {
    Ref dependable = Ref::steal(PyObject_GetAttrString(default_value.get(), "dependable"));
    if (!dependable) return false;
    Ref use_cache = Ref::steal(PyObject_GetAttrString(default_value.get(), "use_cache"));
    if (!use_cache) return false;
    if (!is_bool_like(use_cache.get())) {
      PyErr_Format(PyExc_TypeError, "Depends(use_cache=...) must be a bool, got %s", Py_TYPE(use_cache.get())->tp_name);
      return false;
    }
    const int truth = PyObject_IsTrue(use_cache.get());
    if (truth < 0) return false;
    out.kind = ExtractParamKind::Depends;
    out.use_cache = truth == 1;
    if (auto q = text_attr(dependable.get(), "__qualname__")) {
      out.dependency_name = std::move(*q);
    } else if (auto n = text_attr(dependable.get(), "__name__")) {
      out.dependency_name = std::move(*n);
    }
    out.dependable = frame::SharedRef(dependable.get());
    return true;
  }

  out.kind = kind_of(classify_extractor_annotation(annotation.get()));
  if (out.kind == ExtractParamKind::Path || out.kind == ExtractParamKind::Query ||
      out.kind == ExtractParamKind::TypedHeader) {
    Ref type_arg = Ref::steal(annotation_type_argument(annotation.get()));
    if (type_arg) {
      out.type_arg = frame::SharedRef(type_arg.get());
    } else {
      warn_unresolved_type_arg(handler, out.name, annotation.get(), raw_kind_text(out.kind));
    }
  }
  return true;
}

std::mutex g_warned_mu;
std::set<std::string>* g_warned = nullptr;  // never freed: it lives as long as the process

}  // namespace

void warn_unresolved_type_arg(std::string_view handler, std::string_view param, PyObject* annotation,
                              std::string_view raw_kind) noexcept {
  try {
    if (!PyUnicode_Check(annotation)) return;
    std::string text;
    if (!text_of(annotation, text)) {
      PyErr_Clear();
      return;
    }
    if (text.find('[') == std::string::npos) return;
    std::string key = std::string(handler) + "::" + std::string(param) + "::" + text;
    {
      std::lock_guard lock(g_warned_mu);
      if (g_warned == nullptr) g_warned = new std::set<std::string>();
      if (!g_warned->insert(std::move(key)).second) return;
    }
    const std::string message =
        "vorda.endpoint_extract: handler '" + std::string(handler) + "' parameter '" + std::string(param) +
        "' annotated '" + text +
        "' \xE2\x80\x94 the declared type coercion was DROPPED because the type argument could not be resolved "
        "(PEP 563 stringized annotation referencing a locally-defined type); the handler will receive the " +
        std::string(raw_kind) +
        ". Define the annotated type at module scope (or avoid `from __future__ import annotations`) to enable "
        "coercion.";
    // A warning turned into an error by the filters is dropped here too:
    // warnings never fail a registration.
    if (PyErr_WarnEx(PyExc_UserWarning, message.c_str(), 1) != 0) PyErr_Clear();
  } catch (...) {
  }
}

std::optional<ExtractHandlerSpec> introspect_extract_handler(std::string name, PyObject* callable, PyObject* state,
                                                             std::shared_ptr<DependencyOverrides> overrides) {
  Ref inspect = Ref::steal(PyImport_ImportModule("inspect"));
  if (!inspect) return std::nullopt;
  Ref signature = Ref::steal(PyObject_CallMethod(inspect.get(), "signature", "O", callable));
  if (!signature) return std::nullopt;
  Ref parameters = Ref::steal(PyObject_GetAttrString(signature.get(), "parameters"));
  if (!parameters) return std::nullopt;

  Ref typing = Ref::steal(PyImport_ImportModule("typing"));
  if (!typing) return std::nullopt;
  Ref get_type_hints = Ref::steal(PyObject_GetAttrString(typing.get(), "get_type_hints"));
  if (!get_type_hints) return std::nullopt;
  // Unresolvable hints (a local type under postponed evaluation) leave the
  // raw annotations to classify.
  Ref hints = Ref::steal(PyObject_CallOneArg(get_type_hints.get(), callable));
  if (!hints) PyErr_Clear();

  Ref items = Ref::steal(PyObject_CallMethod(parameters.get(), "items", nullptr));
  if (!items) return std::nullopt;
  Ref iter = Ref::steal(PyObject_GetIter(items.get()));
  if (!iter) return std::nullopt;

  ExtractHandlerSpec spec;
  while (Ref item = Ref::steal(PyIter_Next(iter.get()))) {
    ExtractParam param;
    if (!plan_parameter(name, item.get(), hints.get(), param)) return std::nullopt;
    spec.params.push_back(std::move(param));
  }
  if (PyErr_Occurred()) return std::nullopt;
  spec.name = std::move(name);
  spec.callable = frame::SharedRef(callable);
  spec.overrides = std::move(overrides);
  if (state != nullptr && state != Py_None) spec.state = frame::SharedRef(state);
  return spec;
}

}  // namespace quorvel::python::platform
