// Both directions take a direct road for plain values and give exactly what
// the text road (json.dumps and the reader in; the writer and json.loads
// out) would: governed calls and MCP records convert their arguments and
// results on every call, and the text road costs a Python call and a parse
// each time.
#include "mcp/json_payload.hpp"

#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/value/json.hpp"
#include "frame/frame.hpp"

namespace quorvel::python::mcp_area {
namespace {

using core::Value;
using core::ValueKind;

PyObject* text_road_to_py(const Value& value) {
  std::string text;
  // Most payloads fit, so the common case grows the buffer once.
  text.reserve(128);
  core::json::write(text, value);
  return frame::json_loads_text(text);
}

// Well below the reader's 127 open containers, so a value taken here would
// read back from its text too; a deeper or self-containing one takes the
// text road, whose errors are json.dumps' own.
constexpr int kMaxDepth = 100;

// The value json.dumps(obj) would read back as, for exact dicts with exact
// str keys, exact lists and tuples, exact str, int within int64, finite
// float, bool and None. False with no exception set for anything else.
// Runs no Python code, so nothing changes under the walk.
bool plain_value(PyObject* o, int depth, Value& out) {
  if (o == Py_None) {
    out = Value();
    return true;
  }
  if (o == Py_True || o == Py_False) {
    out = Value(o == Py_True);
    return true;
  }
  PyTypeObject* type = Py_TYPE(o);
  if (type == &PyUnicode_Type) {
    Py_ssize_t n = 0;
    const char* text = PyUnicode_AsUTF8AndSize(o, &n);
    if (text == nullptr) {
      PyErr_Clear();  // a lone surrogate: json.dumps escapes it
      return false;
    }
    out = Value(std::string_view(text, static_cast<std::size_t>(n)));
    return true;
  }
  if (type == &PyLong_Type) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow != 0) return false;
    out = Value(static_cast<std::int64_t>(v));
    return true;
  }
  if (type == &PyFloat_Type) {
    const double d = PyFloat_AS_DOUBLE(o);
    if (!std::isfinite(d)) return false;
    out = Value(d);
    return true;
  }
  if (depth >= kMaxDepth) return false;
  if (type == &PyList_Type || type == &PyTuple_Type) {
    const Py_ssize_t n = Py_SIZE(o);
    PyObject** items = type == &PyList_Type ? PySequence_Fast_ITEMS(o) : &PyTuple_GET_ITEM(o, 0);
    std::vector<Value> values(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < n; ++i) {
      if (!plain_value(items[i], depth + 1, values[static_cast<std::size_t>(i)])) return false;
    }
    out = Value(core::Array(std::move(values)));
    return true;
  }
  if (type == &PyDict_Type) {
    std::vector<core::ValueMap::Entry> entries;
    entries.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(o)));
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* item = nullptr;
    while (PyDict_Next(o, &pos, &key, &item)) {
      // Other keys json.dumps writes as text of its own making.
      if (Py_TYPE(key) != &PyUnicode_Type) return false;
      Py_ssize_t n = 0;
      const char* text = PyUnicode_AsUTF8AndSize(key, &n);
      if (text == nullptr) {
        PyErr_Clear();
        return false;
      }
      Value v;
      if (!plain_value(item, depth + 1, v)) return false;
      entries.emplace_back(core::SharedText(std::string_view(text, static_cast<std::size_t>(n))), std::move(v));
    }
    out = Value(core::ValueMap::from_entries(std::move(entries)));
    return true;
  }
  return false;
}

// The str of an object key. Governance dicts repeat a small set of keys on
// every call (the decision's, the policy snapshot's, a tool's argument
// names), so short keys are made once and shared, their hash computed
// once; a str is immutable, so sharing one shows nowhere. The table is
// bounded and guarded by the interpreter lock, which every caller holds.
PyObject* key_str(std::string_view key) {
  constexpr std::size_t kLongestShared = 64;
  constexpr std::size_t kMostShared = 1024;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  static auto* shared = new std::unordered_map<std::string, PyObject*, Hash, std::equal_to<>>();
  if (key.size() > kLongestShared) return frame::str(key);
  if (auto it = shared->find(key); it != shared->end()) return Py_NewRef(it->second);
  PyObject* made = frame::str(key);
  if (made == nullptr || shared->size() >= kMostShared) return made;
  PyUnicode_InternInPlace(&made);
  shared->emplace(std::string(key), Py_NewRef(made));
  return made;
}

// What json.loads of the value's text gives; nullptr with the error set.
PyObject* to_py(const Value& v) {
  switch (v.kind()) {
    case ValueKind::Null: return frame::none();
    case ValueKind::Bool: return frame::boolean(*v.as_bool());
    case ValueKind::Integer: return PyLong_FromLongLong(*v.as_integer());
    case ValueKind::Float: {
      const double d = *v.as_float();
      // The writer writes a non-finite float as null.
      return std::isfinite(d) ? PyFloat_FromDouble(d) : frame::none();
    }
    case ValueKind::String: return frame::str(v.as_string()->view());
    case ValueKind::Array: {
      const core::Array& items = *v.as_array();
      frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
      if (!list) return nullptr;
      Py_ssize_t i = 0;
      for (const Value& item : items) {
        PyObject* o = to_py(item);
        if (o == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), i++, o);
      }
      return list.release();
    }
    case ValueKind::Object: {
      frame::Ref dict = frame::Ref::steal(PyDict_New());
      if (!dict) return nullptr;
      for (const auto& [key, item] : *v.as_object()) {
        frame::Ref k = frame::Ref::steal(key_str(key.view()));
        frame::Ref o = frame::Ref::steal(k ? to_py(item) : nullptr);
        if (!o || PyDict_SetItem(dict.get(), k.get(), o.get()) != 0) return nullptr;
      }
      return dict.release();
    }
    case ValueKind::Bytes: break;
  }
  // Bytes are written as Base64 text: the text road says what they become.
  return text_road_to_py(v);
}

}  // namespace

bool plain_from_py(PyObject* obj, core::Value& out) { return plain_value(obj, 0, out); }

bool payload_from_py(PyObject* obj, std::string_view refusal, core::Value& out) {
  if (plain_value(obj, 0, out)) return true;
  std::string text;
  if (!frame::json_dumps_text(obj, text)) return false;
  auto read = core::json::read(text);
  if (!read) {
    frame::raise(PyExc_ValueError, std::string(refusal) + read.error().to_string());
    return false;
  }
  out = std::move(*read);
  return true;
}

PyObject* payload_to_py(const core::Value& value) { return to_py(value); }

PyObject* raise_deserialization_failed(const core::json::Error& error) {
  frame::raise(PyExc_ValueError, "deserialization failed: " + error.to_string());
  return nullptr;
}

}  // namespace quorvel::python::mcp_area
