/*
 * Python objects come in as text: the argument is dumped with json.dumps and read back by the
 * engine's JSON reader, and only a value that passes both steps is moved into the caller's `out`.
 * Values go back out through the engine's direct conversion, with no text between. Validation
 * errors leave as an exception instance carrying its violations, so callers need only return their
 * own failure value.
 */
#include "a2a/json_value.hpp"

#include <string>

#include "convert/convert.hpp"
#include "core/value/json.hpp"
#include "frame/exceptions.hpp"
#include "frame/frame.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {

bool json_value_from_py(PyObject* obj, core::Value& out) {
  std::string text;
  if (!frame::json_dumps_text(obj, text)) return false;
  auto parsed = core::json::read(text);
  if (!parsed) {
    frame::raise(PyExc_ValueError, "value is not JSON-serializable: " + parsed.error().to_string());
    return false;
  }
  out = std::move(parsed).value();
  return true;
}

// The && stops at a failed bind, so the conversion never runs with an exception already set.
bool json_value_arg(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                    core::Value& out) {
  frame::Args<1> a;
  return a.parse(sig, args, nargs, kwnames) && json_value_from_py(a[0], out);
}

PyObject* json_value_to_py(const core::Value& value) {
  // The engine's conversion keeps a map's byte order as the dict's insertion
  // order, and JSON values hold no unsigned integers (2^63 and up are read
  // as floats), so it is exactly the conversion wanted here.
  return value_to_py(value);
}

// The instance is built first because `violations` has to be attached before it becomes the
// current exception.
bool raise_a2a_validation_error(const a2a::A2AError& error) {
  PyObject* cls = frame::exception(frame::ExceptionId::A2AValidationError);
  if (cls == nullptr) return false;
  frame::Ref message = frame::Ref::steal(frame::str(error.message));
  if (!message) return false;
  frame::Ref exc = frame::Ref::steal(PyObject_CallOneArg(cls, message.get()));
  if (!exc) return false;
  const std::vector<a2a::Violation> violations = error.violations();
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(violations.size())));
  if (!list) return false;
  for (std::size_t i = 0; i < violations.size(); ++i) {
    // Lengths are passed explicitly, so text holding a NUL byte is not cut short. PyList_SET_ITEM
    // then takes over the reference to `pair`, which is why nothing releases it here.
    PyObject* pair = Py_BuildValue("(s#s#)", violations[i].field.data(), static_cast<Py_ssize_t>(violations[i].field.size()),
                                   violations[i].description.data(),
                                   static_cast<Py_ssize_t>(violations[i].description.size()));
    if (pair == nullptr) return false;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), pair);
  }
  if (PyObject_SetAttrString(exc.get(), "violations", list.get()) < 0) return false;
  PyErr_SetObject(cls, exc.get());
  return false;
}

}  // namespace quorvel::python
