/*
 * Turns a Python object into an owned JSON value, trying a direct conversion first and falling
 * back on json.dumps text that is read back exactly.
 */
#include "delegate/json_values.hpp"

#include "convert/json_tree.hpp"

#include <string>
#include <utility>

#include "delegate/delegate_errors.hpp"
#include "delegate/dispatch_engine.hpp"
#include "delegate/spine_classes.hpp"

namespace quorvel::python {

bool py_to_json_value(PyObject* obj, ovex::canonical::JsonValue& out) {
  // Plain JSON objects give the same value without the text.
  if (plain_json_tree(obj, out)) return true;
  std::string text;
  // The exception is already set by the dump, so it passes through unchanged.
  if (!json_dumps_text(obj, text)) return false;
  auto read = delegate::read_exact_json(text);
  if (!read) {
    raise_delegate(frame::ExceptionId::DelegateError, "value is not JSON-serializable: " + read.error());
    return false;
  }
  out = std::move(*read);
  return true;
}

}  // namespace quorvel::python
