#include "convert/convert.hpp"

#include <datetime.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "frame/frame.hpp"

namespace quorvel::python {

namespace {

using frame::Ref;

// The containers on the path from the root, for the self-containment check.
struct Walk {
  PyObject* path[kMaxNesting];
  int depth = 0;
  bool json_payload = false;  // py_dict_to_json_payload's rules

  bool enter(PyObject* container) {
    if (depth >= kMaxNesting) {
      frame::raise(PyExc_RecursionError, "maximum nesting depth exceeded while converting to Quorvel Value");
      return false;
    }
    for (int i = 0; i < depth; ++i) {
      if (path[i] == container) {
        frame::raise(PyExc_ValueError, "circular reference detected while converting to Quorvel Value");
        return false;
      }
    }
    path[depth++] = container;
    return true;
  }
  void leave() { --depth; }
};

bool convert(PyObject* obj, core::Value& out, Walk& walk);
bool convert_dict(PyObject* dict, core::ValueMap& out, Walk& walk);

bool datetime_ready() {
  if (PyDateTimeAPI != nullptr) return true;
  PyDateTime_IMPORT;
  return PyDateTimeAPI != nullptr;
}

bool is_uuid(PyObject* obj) {
  PyTypeObject* tp = Py_TYPE(obj);
  if (std::string(frame::type_name(obj)) != "UUID") return false;
  Ref mod = Ref::steal(PyObject_GetAttrString(reinterpret_cast<PyObject*>(tp), "__module__"));
  if (!mod) {
    PyErr_Clear();
    return false;
  }
  return PyUnicode_Check(mod.get()) && PyUnicode_CompareWithASCIIString(mod.get(), "uuid") == 0;
}

bool text_result(PyObject* result, core::Value& out) {
  if (result == nullptr) return false;
  Ref owned = Ref::steal(result);
  if (!PyUnicode_Check(result)) {
    frame::raise_not_instance(result, "str", nullptr);
    return false;
  }
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(result, &n);
  if (s == nullptr) return false;
  out = core::Value(std::string_view(s, static_cast<std::size_t>(n)));
  return true;
}

bool convert_other(PyObject* obj, core::Value& out) {
  if (!datetime_ready()) return false;
  if (PyDateTime_Check(obj) || PyDate_Check(obj) || PyTime_Check(obj)) {
    return text_result(PyObject_CallMethod(obj, "isoformat", nullptr), out);
  }
  if (is_uuid(obj)) return text_result(PyObject_Str(obj), out);
  frame::raise(PyExc_TypeError, "cannot convert Python type '" + frame::type_name(obj) + "' to Quorvel Value");
  return false;
}

bool convert(PyObject* obj, core::Value& out, Walk& walk) {
  if (obj == Py_None) {
    out = core::Value();
    return true;
  }
  PyTypeObject* tp = Py_TYPE(obj);
  if (tp == &PyBool_Type) {
    out = core::Value(obj == Py_True);
    return true;
  }
  if (PyLong_Check(obj)) {
    long long v = PyLong_AsLongLong(obj);
    if (v == -1 && PyErr_Occurred()) return false;
    out = core::Value(static_cast<std::int64_t>(v));
    return true;
  }
  if (PyFloat_Check(obj)) {
    double d;
    if (tp == &PyFloat_Type) {
      d = PyFloat_AS_DOUBLE(obj);
    } else {
      d = PyFloat_AsDouble(obj);
      if (d == -1.0 && PyErr_Occurred()) return false;
    }
    out = walk.json_payload && !std::isfinite(d) ? core::Value() : core::Value(d);
    return true;
  }
  if (PyUnicode_Check(obj)) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(obj, &n);
    if (s == nullptr) return false;
    out = core::Value(std::string_view(s, static_cast<std::size_t>(n)));
    return true;
  }
  if (walk.json_payload && !PyList_Check(obj) && !PyDict_Check(obj)) {
    return text_result(PyObject_Str(obj), out);
  }
  if (PyBytes_Check(obj)) {
    out = core::Value::bytes(std::string_view(PyBytes_AS_STRING(obj), static_cast<std::size_t>(PyBytes_GET_SIZE(obj))));
    return true;
  }
  if (PyList_Check(obj)) {
    if (!walk.enter(obj)) return false;
    core::Array items;
    items.reserve(static_cast<std::size_t>(PyList_GET_SIZE(obj)));
    // The size is read each round: code run by the conversion may shrink the list.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(obj); ++i) {
      Ref item = Ref::borrow(PyList_GET_ITEM(obj, i));
      core::Value v;
      if (!convert(item.get(), v, walk)) return false;
      items.push_back(std::move(v));
    }
    walk.leave();
    out = core::Value(std::move(items));
    return true;
  }
  if (PyDict_Check(obj)) {
    core::ValueMap map;
    if (!convert_dict(obj, map, walk)) return false;
    out = core::Value(std::move(map));
    return true;
  }
  return convert_other(obj, out);
}

bool convert_dict(PyObject* dict, core::ValueMap& out, Walk& walk) {
  if (!walk.enter(dict)) return false;
  const Py_ssize_t size = PyDict_GET_SIZE(dict);
  // The version tag moves on every change to the dict.
  _Pragma("GCC diagnostic push") _Pragma("GCC diagnostic ignored \"-Wdeprecated-declarations\"")
  const auto version = reinterpret_cast<PyDictObject*>(dict)->ma_version_tag;
  std::vector<core::ValueMap::Entry> entries;
  entries.reserve(static_cast<std::size_t>(size));
  Py_ssize_t pos = 0;
  PyObject *k, *v;
  while (PyDict_Next(dict, &pos, &k, &v)) {
    Ref key = Ref::borrow(k);
    Ref value = Ref::borrow(v);
    const char* s = nullptr;
    Py_ssize_t n = 0;
    if (PyUnicode_Check(k)) s = PyUnicode_AsUTF8AndSize(k, &n);
    if (s == nullptr) {
      PyErr_Clear();
      frame::raise(PyExc_TypeError, "dict keys must be strings");
      return false;
    }
    core::Value converted;
    if (!convert(v, converted, walk)) return false;
    if (reinterpret_cast<PyDictObject*>(dict)->ma_version_tag != version) {
      frame::raise(PyExc_RuntimeError, PyDict_GET_SIZE(dict) != size ? "dictionary changed size during iteration"
                                                                      : "dictionary keys changed during iteration");
      return false;
    }
    entries.emplace_back(core::SharedText(std::string_view(s, static_cast<std::size_t>(n))), std::move(converted));
  }
  _Pragma("GCC diagnostic pop")
  walk.leave();
  out = core::ValueMap::from_entries(std::move(entries));
  return true;
}

// Python strings for the map keys met during one conversion. Results are
// mostly lists of records sharing their keys; one string per distinct key
// saves making it again for every record, and the dict reuses its cached
// hash. Direct-mapped: a colliding key simply replaces the slot's entry.
class KeyStrings {
 public:
  KeyStrings() = default;
  KeyStrings(const KeyStrings&) = delete;
  KeyStrings& operator=(const KeyStrings&) = delete;
  ~KeyStrings() {
    for (auto& slot : slots_) Py_XDECREF(slot.str);
  }

  // A new reference to the string for `key`, or nullptr with an error set.
  PyObject* get(std::string_view key) {
    if (key.size() > kMaxKeyBytes) return frame::str(key);
    Slot& slot = slots_[hash(key) & (kSlots - 1)];
    if (slot.str != nullptr && slot.key == key) {
      Py_INCREF(slot.str);
      return slot.str;
    }
    PyObject* made = frame::str(key);
    if (made == nullptr) return nullptr;
    Py_XDECREF(slot.str);
    Py_INCREF(made);
    slot.str = made;
    slot.key = key;  // the value being converted outlives the conversion
    return made;
  }

 private:
  static constexpr std::size_t kSlots = 128;
  static constexpr std::size_t kMaxKeyBytes = 64;
  struct Slot {
    std::string_view key;
    PyObject* str = nullptr;
  };
  static std::size_t hash(std::string_view key) noexcept {
    std::size_t h = 1469598103934665603ull ^ key.size();
    for (const char c : key) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h ^ (h >> 29);
  }
  Slot slots_[kSlots];
};

PyObject* to_py(const core::Value& value, int depth, KeyStrings& keys);

PyObject* map_to_py(const core::ValueMap& map, int depth, KeyStrings& keys) {
  Ref dict = Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (const auto& [key, v] : map) {
    Ref k = Ref::steal(keys.get(key.view()));
    if (!k) return nullptr;
    Ref item = Ref::steal(to_py(v, depth + 1, keys));
    if (!item || PyDict_SetItem(dict.get(), k.get(), item.get()) < 0) return nullptr;
  }
  return dict.release();
}

PyObject* to_py(const core::Value& value, int depth, KeyStrings& keys) {
  if (depth > kMaxNesting) {
    frame::raise(PyExc_RecursionError, "maximum nesting depth exceeded while converting from Quorvel Value");
    return nullptr;
  }
  switch (value.kind()) {
    case core::ValueKind::Null:
      Py_RETURN_NONE;
    case core::ValueKind::Bool:
      return PyBool_FromLong(*value.as_bool());
    case core::ValueKind::Integer:
      return PyLong_FromLongLong(*value.as_integer());
    case core::ValueKind::Float:
      return PyFloat_FromDouble(*value.as_float());
    case core::ValueKind::String:
      return frame::str(value.as_string()->view());
    case core::ValueKind::Bytes: {
      auto b = value.as_bytes()->view();
      return PyBytes_FromStringAndSize(b.data(), static_cast<Py_ssize_t>(b.size()));
    }
    case core::ValueKind::Array: {
      const core::Array& items = *value.as_array();
      Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
      if (!list) return nullptr;
      for (std::size_t i = 0; i < items.size(); ++i) {
        PyObject* item = to_py(items[i], depth + 1, keys);
        if (item == nullptr) return nullptr;
        PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), item);
      }
      return list.release();
    }
    case core::ValueKind::Object:
      return map_to_py(*value.as_object(), depth, keys);
  }
  Py_RETURN_NONE;
}

}  // namespace

bool py_to_value(PyObject* obj, core::Value& out) {
  Walk walk;
  return convert(obj, out, walk);
}

bool py_dict_to_value_map(PyObject* dict, core::ValueMap& out) {
  Walk walk;
  return convert_dict(dict, out, walk);
}

bool py_dict_to_json_payload(PyObject* dict, core::ValueMap& out) {
  Walk walk;
  walk.json_payload = true;
  return convert_dict(dict, out, walk);
}

PyObject* value_to_py(const core::Value& value) {
  KeyStrings keys;
  return to_py(value, 0, keys);
}

PyObject* value_map_to_py_dict(const core::ValueMap& map) {
  KeyStrings keys;
  return map_to_py(map, 0, keys);
}

}  // namespace quorvel::python
