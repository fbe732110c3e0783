/*
 * Converts Python values to compact JSON text and JSON text back to new Python objects, each way
 * through one recursive function that branches on the type. write_value calls write_dict and
 * write_sequence, which call it back with the depth one higher; read_py follows the tokens of a
 * json::Reader. The writer appends to one shared string. Failure sets a Python exception and
 * returns false or nullptr, which callers pass straight up.
 */
#include "ml/engine/json_conversion.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "core/value/json.hpp"
#include "core/value/json_record.hpp"
#include "frame/frame.hpp"

namespace quorvel::python::ml {

namespace json = quorvel::core::json;

namespace {

// Compares the type's name, so NumPy need not be included or imported; NumPy 2 renamed the scalar,
// hence two spellings.
bool is_numpy_bool(PyObject* o) {
  const std::string_view name = Py_TYPE(o)->tp_name;
  return name == "numpy.bool_" || name == "numpy.bool";
}

void append_u64(std::string& out, std::uint64_t v) { out += std::to_string(v); }
void append_i64(std::string& out, std::int64_t v) { out += std::to_string(v); }

// Returns false so that callers can return its result directly. The 127 in the text is a literal:
// change it along with kMaxJsonNesting.
bool too_deep() {
  frame::raise(PyExc_ValueError, "value nested too deeply for JSON conversion (limit 127)");
  return false;
}

bool write_value(PyObject* o, std::string& out, int depth);

bool write_byte_array(const char* data, Py_ssize_t n, std::string& out) {
  out.reserve(out.size() + static_cast<std::size_t>(n) * 4 + 2);
  out += '[';
  char digits[4];
  for (Py_ssize_t i = 0; i < n; ++i) {
    if (i != 0) out += ',';
    unsigned v = static_cast<unsigned char>(data[i]);
    int k = 4;
    // Fills the buffer from the right: 205 stores 5, 0, 2 and ends with k = 1, so three characters
    // are appended. Testing after the body lets 0 still yield one digit.
    do {
      digits[--k] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    out.append(digits + k, static_cast<std::size_t>(4 - k));
  }
  out += ']';
  return true;
}

// o must be a list or a tuple: the PySequence_Fast macros read its storage without checking the
// type.
bool write_sequence(PyObject* o, std::string& out, int depth) {
  // The outermost container has depth 0, so the 127th level has depth 126 and passes, while the
  // next one, even empty, is refused. Scalars are not counted.
  if (depth >= kMaxJsonNesting) return too_deep();
  out += '[';
  // A list may shrink under code an item's conversion runs: read it by index
  // each time rather than through a pointer taken once.
  for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(o); ++i) {
    if (i != 0) out += ',';
    // Owning the item keeps it alive if its own conversion removes it from the list.
    frame::Ref item = frame::Ref::borrow(PySequence_Fast_GET_ITEM(o, i));
    if (!write_value(item.get(), out, depth + 1)) return false;
  }
  out += ']';
  return true;
}

// Works on a snapshot: the pairs are collected, sorted and written from `items`, while the live
// dict is consulted afterwards only to detect changes.
bool write_dict(PyObject* o, std::string& out, int depth) {
  if (depth >= kMaxJsonNesting) return too_deep();
  struct Item {
    std::string_view key;
    // Keeps alive the str whose cached UTF-8 buffer `key` points into.
    frame::Ref key_obj;
    frame::Ref value;
  };
  std::vector<Item> items;
  const Py_ssize_t size = PyDict_Size(o);
  items.reserve(static_cast<std::size_t>(size));
  Py_ssize_t pos = 0;
  PyObject* k = nullptr;
  PyObject* v = nullptr;
  // PyDict_Next needs a dict that does not change, so no value is converted inside this loop.
  while (PyDict_Next(o, &pos, &k, &v)) {
    if (!PyUnicode_Check(k)) {
      frame::raise(PyExc_TypeError, "dict keys must be str, not " + frame::type_name(k));
      return false;
    }
    Py_ssize_t n = 0;
    const char* text = PyUnicode_AsUTF8AndSize(k, &n);
    if (text == nullptr) return false;
    items.push_back({std::string_view(text, static_cast<std::size_t>(n)), frame::Ref::borrow(k), frame::Ref::borrow(v)});
  }
  // Orders by unsigned bytes, so "B" comes before "a" and "x10" before "x9".
  std::sort(items.begin(), items.end(), [](const Item& a, const Item& b) { return a.key < b.key; });
  out += '{';
  bool first = true;
  for (const Item& item : items) {
    if (!first) out += ',';
    first = false;
    json::write_string(out, item.key);
    out += ':';
    if (!write_value(item.value.get(), out, depth + 1)) return false;
    // Converting a value can run Python code, so the size is compared after each one.
    if (PyDict_Size(o) != size) {
      frame::raise(PyExc_RuntimeError, "dictionary changed size during iteration");
      return false;
    }
  }
  // Equal size does not prove equal keys: dropping one and adding another keeps the count. Looking
  // up each snapshot key catches that.
  for (const Item& item : items) {
    const int has = PyDict_Contains(o, item.key_obj.get());
    if (has < 0) return false;
    if (has == 0) {
      frame::raise(PyExc_RuntimeError, "dictionary keys changed during iteration");
      return false;
    }
  }
  out += '}';
  return true;
}

bool write_value(PyObject* o, std::string& out, int depth) {
  if (o == Py_None) {
    out += "null";
    return true;
  }
  // Must precede the integer branch: bool is a subclass of int, and True would come out as 1.
  if (PyBool_Check(o) || is_numpy_bool(o)) {
    const int t = PyObject_IsTrue(o);
    if (t < 0) return false;
    out += t ? "true" : "false";
    return true;
  }
  // Example: 2^63 overflows int64 and is written through the unsigned path; 2^64 and anything
  // below -2^63 fail both and go on to the float branch. A failing __index__ also gets there, its
  // exception cleared.
  if (PyLong_Check(o) || PyIndex_Check(o)) {
    frame::Ref index = frame::Ref::steal(PyNumber_Index(o));
    if (index) {
      int overflow = 0;
      const long long v = PyLong_AsLongLongAndOverflow(index.get(), &overflow);
      if (overflow == 0 && !(v == -1 && PyErr_Occurred())) {
        append_i64(out, v);
        return true;
      }
      PyErr_Clear();
      const unsigned long long u = PyLong_AsUnsignedLongLong(index.get());
      if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
        append_u64(out, u);
        return true;
      }
    }
    PyErr_Clear();
  }
  {
    double d = 0;
    bool have = false;
    if (PyFloat_Check(o)) {
      d = PyFloat_AS_DOUBLE(o);
      have = true;
    } else if (!PyUnicode_Check(o) && Py_TYPE(o)->tp_as_number != nullptr &&
               (Py_TYPE(o)->tp_as_number->nb_float != nullptr || Py_TYPE(o)->tp_as_number->nb_index != nullptr)) {
      d = PyFloat_AsDouble(o);
      if (d == -1.0 && PyErr_Occurred()) {
        // The error is dropped and the later type tests get their turn; an int too large for a
        // double, such as 10**400, ends in the TypeError at the bottom.
        PyErr_Clear();
      } else {
        have = true;
      }
    }
    if (have) {
      if (!std::isfinite(d)) {
        frame::raise(PyExc_ValueError, "non-finite float cannot be JSON-encoded");
        return false;
      }
      json::write_float(out, d);
      return true;
    }
  }
  if (PyUnicode_Check(o)) {
    Py_ssize_t n = 0;
    const char* text = PyUnicode_AsUTF8AndSize(o, &n);
    if (text == nullptr) return false;
    json::write_string(out, std::string_view(text, static_cast<std::size_t>(n)));
    return true;
  }
  if (PyBytes_Check(o)) return write_byte_array(PyBytes_AS_STRING(o), PyBytes_GET_SIZE(o), out);
  if (PyByteArray_Check(o)) {
    // Copied first: nothing the writer runs can resize it, but the bytes are
    // the caller's object.
    std::string bytes(PyByteArray_AS_STRING(o), static_cast<std::size_t>(PyByteArray_GET_SIZE(o)));
    return write_byte_array(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), out);
  }
  if (PyDict_Check(o)) return write_dict(o, out, depth);
  if (PyList_Check(o) || PyTuple_Check(o)) return write_sequence(o, out, depth);
  frame::raise(PyExc_TypeError, "unsupported value type for JSON conversion: " + frame::type_name(o));
  return false;
}

// ---------------------------------------------------------------------------

PyObject* reader_error(const json::Error& e) {
  frame::raise(PyExc_RuntimeError, e.to_string());
  return nullptr;
}

PyObject* read_py(json::Reader& r);

PyObject* read_number(json::Reader& r) {
  // A copy taken before r moves on, so that the same digits can be read a second time: 2^64 - 1
  // does not fit int64, and its double would be rounded to 2^64, but the probe reads it exactly.
  json::Reader probe = r;
  auto value = r.read_value();
  if (!value) return reader_error(value.error());
  if (const std::int64_t* i = value->as_integer()) return PyLong_FromLongLong(*i);
  // An integer past int64 reads as a float; the exact digits say whether it
  // is an unsigned one.
  if (auto u = json::read_u64(probe)) return PyLong_FromUnsignedLongLong(*u);
  const double* d = value->as_float();
  return PyFloat_FromDouble(d != nullptr ? *d : 0.0);
}

PyObject* read_py(json::Reader& r) {
  using Token = json::Reader::Token;
  switch (r.peek()) {
    case Token::Null: {
      if (auto s = r.skip_value(); !s) return reader_error(s.error());
      return frame::none();
    }
    case Token::Bool: {
      auto b = r.read_bool();
      if (!b) return reader_error(b.error());
      return frame::boolean(*b);
    }
    case Token::Number:
      return read_number(r);
    case Token::String: {
      auto s = r.read_string();
      if (!s) return reader_error(s.error());
      return frame::str(*s);
    }
    case Token::ArrayStart: {
      if (auto s = r.begin_array(); !s) return reader_error(s.error());
      frame::Ref list = frame::Ref::steal(PyList_New(0));
      if (!list) return nullptr;
      for (;;) {
        auto more = r.has_next_element();
        if (!more) return reader_error(more.error());
        if (!*more) break;
        frame::Ref item = frame::Ref::steal(read_py(r));
        if (!item || PyList_Append(list.get(), item.get()) != 0) return nullptr;
      }
      return list.release();
    }
    case Token::ObjectStart: {
      if (auto s = r.begin_object(); !s) return reader_error(s.error());
      std::vector<std::pair<std::string, frame::Ref>> members;
      for (;;) {
        auto key = r.next_key();
        if (!key) return reader_error(key.error());
        if (!*key) break;
        frame::Ref value = frame::Ref::steal(read_py(r));
        if (!value) return nullptr;
        members.emplace_back(std::move(**key), std::move(value));
      }
      // Python dicts keep insertion order, so sorting here fixes the order callers see. Stability
      // leaves repeated keys in document order, and the later one wins in PyDict_SetItem.
      std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      frame::Ref dict = frame::Ref::steal(PyDict_New());
      if (!dict) return nullptr;
      for (auto& [key, value] : members) {
        frame::Ref k = frame::Ref::steal(frame::str(key));
        if (!k || PyDict_SetItem(dict.get(), k.get(), value.get()) != 0) return nullptr;
      }
      return dict.release();
    }
    default:
      return reader_error(r.invalid_type("a JSON value"));
  }
}

}  // namespace

// Appends to `out` without clearing it; after a failure the text written so far stays there.
bool py_to_json(PyObject* value, std::string& out) { return write_value(value, out, 0); }

PyObject* json_value_to_py(std::string_view json_text) {
  json::Reader r(json_text);
  frame::Ref value = frame::Ref::steal(read_py(r));
  if (!value) return nullptr;
  // Checked once the value is complete, so text left over after it is an error and the built
  // object is released.
  if (auto done = r.finish(); !done) return reader_error(done.error());
  return value.release();
}

}  // namespace quorvel::python::ml
