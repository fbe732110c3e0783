/*
 * Reads dict entries and text arguments for the enterprise classes. The entry readers rest on one
 * lookup, find_entry, which require_entry turns into a KeyError for an absent key. The bool
 * readers stop at the first step that fails, so the Python exception set there is the one the
 * caller passes on. For the optional readers an absent key is no failure: they return true and
 * leave `out` alone.
 */
#include "enterprise/enterprise_args.hpp"

#include "convert/convert.hpp"
#include "convert/sequence_args.hpp"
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

bool find_entry(PyObject* dict, const char* key, frame::Ref& out) {
  frame::Ref k = frame::Ref::steal(PyUnicode_FromString(key));
  if (!k) return false;
  out = frame::Ref::borrow(PyDict_GetItemWithError(dict, k.get()));
  // A null result means either no such key or a lookup that raised, and the pending exception
  // tells the two apart. No exception may therefore be pending on entry.
  return out || PyErr_Occurred() == nullptr;
}

bool require_entry(PyObject* dict, const char* key, std::string_view missing, frame::Ref& out) {
  if (!find_entry(dict, key, out)) return false;
  if (!out) {
    frame::raise(PyExc_KeyError, missing);
    return false;
  }
  return true;
}

bool entry_text(PyObject* o, std::string& out) {
  if (!PyUnicode_Check(o)) {
    frame::raise_not_instance(o, "str", nullptr);
    return false;
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(o, &n);
  if (s == nullptr) return false;
  out.assign(s, static_cast<std::size_t>(n));
  return true;
}

bool required_entry_text(PyObject* dict, const char* key, std::string_view missing, std::string& out) {
  frame::Ref item;
  return require_entry(dict, key, missing, item) && entry_text(item.get(), out);
}

bool optional_entry_text(PyObject* dict, const char* key, std::optional<std::string>& out, bool none_is_absent) {
  frame::Ref item;
  if (!find_entry(dict, key, item)) return false;
  if (!item || (none_is_absent && item.get() == Py_None)) return true;
  std::string text;
  if (!entry_text(item.get(), text)) return false;
  // Assigned only after the conversion succeeded, so a failed read leaves `out` as it was.
  out = std::move(text);
  return true;
}

bool optional_entry_texts(PyObject* dict, const char* key, std::vector<std::string>& out) {
  frame::Ref item;
  if (!find_entry(dict, key, item)) return false;
  return !item || arg_str_list(item.get(), key, out);
}

frame::Ref dict_item(PyObject* dict, const char* key, bool& failed) {
  frame::Ref out;
  failed = !find_entry(dict, key, out);
  return out;
}

}  // namespace quorvel::python::enterprise_bindings
