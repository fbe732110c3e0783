#include "zantoria/error/zantoria_error.hpp"

#include <string>

#include "frame/exceptions.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

namespace {

// Driver messages are not always UTF-8 (a server speaking latin1, say):
// undecodable bytes become U+FFFD rather than turning the error into a
// UnicodeDecodeError that has lost the operation and the kind.
frame::Ref decoded(std::string_view text) {
  return frame::Ref::steal(PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace"));
}

// Raises `cls(text)` with its `model` attribute set.
void raise_with_model(PyObject* cls, const std::string& text, const std::string& model) {
  frame::Ref message = decoded(text);
  if (!message) return;
  frame::Ref instance = frame::Ref::steal(PyObject_CallOneArg(cls, message.get()));
  if (!instance) return;
  frame::Ref name = decoded(model);
  if (!name || PyObject_SetAttrString(instance.get(), "model", name.get()) < 0) {
    PyErr_WriteUnraisable(instance.get());
  }
  PyErr_SetObject(cls, instance.get());
}

}  // namespace

PyObject* zantoria_err_to_py(std::string_view op, const zantoria::ZantoriaError& error) {
  std::string text(op);
  text += " failed: ";
  text += error.to_string();
  const std::string* model = nullptr;
  frame::ExceptionId id{};
  if (const auto* e = error.get<zantoria::ZantoriaError::TenantRequired>()) {
    model = &e->model;
    id = frame::ExceptionId::TenantRequiredError;
  } else if (const auto* e = error.get<zantoria::ZantoriaError::RowClassificationRequired>()) {
    model = &e->model;
    id = frame::ExceptionId::RowClassificationRequiredError;
  }
  if (model == nullptr) {
    if (frame::Ref message = decoded(text)) PyErr_SetObject(PyExc_RuntimeError, message.get());
    return nullptr;
  }
  PyObject* cls = frame::exception(id);
  if (cls == nullptr) return nullptr;
  raise_with_model(cls, text, *model);
  return nullptr;
}

}  // namespace quorvel::python
