#include "convert/convert.hpp"

#include <datetime.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <type_traits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "convert/json_scalar.hpp"
#include "core/value/json.hpp"
#include "core/value/json_parser.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

namespace {

using frame::Ref;

// The texts of the dict keys met by the conversions of one thread, kept
// from one conversion to the next. Dicts of one shape repeat their keys
// (literal keys are interned, json.loads shares them), whether they come in
// one list or one call at a time, so one shared text per distinct key saves
// an allocation and its release for every key of every record; the texts
// are immutable, so sharing them is invisible. Two direct-mapped tables: by
// key object (a hit needs neither the UTF-8 form nor hashing), then by key
// bytes for equal keys that are distinct objects. A slot holds a reference
// to its key object, so the address cannot be reused by another string
// while the slot names it; only short plain str keys are held, so the table
// never keeps a large string alive nor delays a subclass's finalizer. A
// colliding key simply replaces a slot's entry. A conversion that runs
// Python code (an isoformat()) may start another on the same thread: each
// get() is whole before any such code runs, and the texts handed out are
// owned copies.
class KeyTexts {
 public:
  KeyTexts() = default;
  KeyTexts(const KeyTexts&) = delete;
  KeyTexts& operator=(const KeyTexts&) = delete;
  // Runs at thread exit, perhaps without the interpreter lock.
  ~KeyTexts() {
    if (slots_) {
      for (auto& slot : slots_->by_object) frame::release_later(slot.key);
    }
  }

  // The text of `key`, a str (or subclass) instance; false with the
  // encoding error set when it has no UTF-8 form.
  bool get(PyObject* key, core::SharedText& out) {
    if (!slots_) slots_.emplace();  // built on first use: scalars and lists never pay for it
    ObjectSlot& slot = slots_->by_object[object_index(key)];
    if (slot.key == key) {
      out = slot.text;
      return true;
    }
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(key, &n);
    if (s == nullptr) return false;
    const std::string_view bytes(s, static_cast<std::size_t>(n));
    if (bytes.size() > kMaxKeyBytes) {
      out = core::SharedText(bytes);
      return true;
    }
    core::SharedText& shared = slots_->by_text[text_index(bytes)];
    if (shared.view() != bytes) shared = core::SharedText(bytes);
    out = shared;
    // A str subclass may carry a finalizer; only plain str objects are held.
    if (!PyUnicode_CheckExact(key)) return true;
    Py_INCREF(key);
    PyObject* old = std::exchange(slot.key, key);
    slot.text = out;
    Py_XDECREF(old);  // last: a str subclass's finalizer may run code
    return true;
  }

 private:
  static constexpr std::size_t kBits = 8;
  static constexpr std::size_t kSlots = std::size_t{1} << kBits;
  static constexpr std::size_t kMaxKeyBytes = 64;
  struct ObjectSlot {
    PyObject* key = nullptr;
    core::SharedText text;
  };
  struct Slots {
    ObjectSlot by_object[kSlots];
    core::SharedText by_text[kSlots];
  };
  static std::size_t object_index(PyObject* key) noexcept {
    return static_cast<std::size_t>((reinterpret_cast<std::uintptr_t>(key) >> 4) * 0x9E3779B97F4A7C15ull) >>
           (64 - kBits);
  }
  static std::size_t text_index(std::string_view bytes) noexcept {
    std::uint64_t h = 1469598103934665603ull ^ bytes.size();
    for (const char c : bytes) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return static_cast<std::size_t>(h ^ (h >> 29)) & (kSlots - 1);
  }
  std::optional<Slots> slots_;
};

// Puts a small dict's entries in key order, so ValueMap::from_entries finds
// them sorted and need not sort (its stable sort allocates a buffer). Equal
// keys (str subclasses may make them) keep their dict order, and
// from_entries keeps the later. Larger dicts are left to from_entries.
// Records of one shape list the same key texts in the same order, so the
// last order found (one per thread, like the key texts) is kept with its key
// texts (held, so they cannot be freed and their addresses reused) and
// reused when the next dict's texts are the very same ones. A few shapes
// are kept, by the first key's text and the size: a record and the record
// nested in it (a request and its payload) alternate, and with one shape
// each would put the other's order out.
class SmallOrder {
 public:
  static constexpr std::size_t kMax = 32;

  void apply(std::vector<core::ValueMap::Entry>& entries) {
    const std::size_t n = entries.size();
    if (n < 2 || n > kMax) return;
    Keys keys;  // left uninitialised past n
    for (std::size_t i = 0; i < n; ++i) keys.put(i, entries[i].first.view());
    Shape& shape = shapes_[slot(keys, n)];
    if (!shape.same(keys, n)) {
      std::size_t i = 1;
      while (i < n && keys[i - 1] < keys[i]) ++i;
      if (i == n) return;
      shape.remember(entries, keys, n);
    }
    shape.permute(entries, n);
  }

 private:
  struct Keys {
    const char* data[kMax];
    std::size_t size[kMax];
    void put(std::size_t i, std::string_view key) noexcept {
      data[i] = key.data();
      size[i] = key.size();
    }
    std::string_view operator[](std::size_t i) const noexcept { return {data[i], size[i]}; }
  };

  static constexpr std::size_t kShapes = 4;

  static std::size_t slot(const Keys& keys, std::size_t n) noexcept {
    const auto h = (reinterpret_cast<std::uintptr_t>(keys.data[0]) >> 4) ^ n;
    return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> 62);
  }

  struct Shape {
    bool same(const Keys& keys, std::size_t n) const noexcept {
      if (n != shape_size_) return false;
      for (std::size_t i = 0; i < n; ++i) {
        if (keys.data[i] != shape_keys_[i].data() || keys.size[i] != shape_keys_[i].size()) return false;
      }
      return true;
    }

    void remember(const std::vector<core::ValueMap::Entry>& entries, const Keys& keys, std::size_t n) {
      for (std::size_t k = 0; k < n; ++k) order_[k] = static_cast<std::uint8_t>(k);
      for (std::size_t k = 1; k < n; ++k) {
        const std::uint8_t cur = order_[k];
        std::size_t j = k;
        for (; j > 0 && keys[cur] < keys[order_[j - 1]]; --j) order_[j] = order_[j - 1];
        order_[j] = cur;
      }
      for (std::size_t k = 0; k < n; ++k) {
        held_[k] = entries[k].first;
        shape_keys_[k] = keys[k];
      }
      for (std::size_t k = n; k < shape_size_; ++k) held_[k] = core::SharedText();
      shape_size_ = n;
    }

    // Moves each entry once along its cycle of the order.
    void permute(std::vector<core::ValueMap::Entry>& entries, std::size_t n) const {
      bool placed[kMax] = {};
      for (std::size_t start = 0; start < n; ++start) {
        if (placed[start] || order_[start] == start) continue;
        core::ValueMap::Entry held = std::move(entries[start]);
        std::size_t at = start;
        for (;;) {
          placed[at] = true;
          const std::size_t from = order_[at];
          if (from == start) {
            entries[at] = std::move(held);
            break;
          }
          entries[at] = std::move(entries[from]);
          at = from;
        }
      }
    }

    std::size_t shape_size_ = 0;
    std::uint8_t order_[kMax];
    std::string_view shape_keys_[kMax];
    core::SharedText held_[kMax];
  };

  Shape shapes_[kShapes];
};

// The containers on the path from the root, for the self-containment check.
KeyTexts& thread_key_texts() {
  static thread_local KeyTexts texts;
  return texts;
}

SmallOrder& thread_small_order() {
  static thread_local SmallOrder order;
  return order;
}

struct Walk {
  KeyTexts& keys = thread_key_texts();
  SmallOrder& order = thread_small_order();
  PyObject* path[kMaxNesting];
  int depth = 0;
  bool json_payload = false;  // py_dict_to_json_payload's rules
  LateCopies* late = nullptr;  // where large strings go, when given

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
bool convert_list(PyObject* list, core::Value& out, Walk& walk);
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

// Replaces `out` with a Value built in place from `args`, skipping the
// general move assignment (a visit of both variants) for the common leaves.
template <class... Args>
inline void place(core::Value& out, Args&&... args) noexcept {
  static_assert(std::is_nothrow_constructible_v<core::Value, Args&&...>);
  std::destroy_at(&out);
  std::construct_at(&out, std::forward<Args>(args)...);
}

// The exact built-in scalar types, which run no Python code to convert and
// so need no reference of their own. 1: converted, 0: not one of them,
// -1: error set.
inline int convert_exact_scalar(PyObject* obj, PyTypeObject* tp, core::Value& out, bool json_payload,
                                LateCopies* late) {
  if (tp == &PyFloat_Type) {
    const double d = PyFloat_AS_DOUBLE(obj);
    if (json_payload && !std::isfinite(d)) {
      place(out);
    } else {
      place(out, d);
    }
    return 1;
  }
  if (tp == &PyLong_Type) {
    long long v = PyLong_AsLongLong(obj);
    if (v == -1 && PyErr_Occurred()) return -1;
    place(out, static_cast<std::int64_t>(v));
    return 1;
  }
  if (tp == &PyUnicode_Type) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(obj, &n);
    if (s == nullptr) return -1;
    const std::string_view bytes(s, static_cast<std::size_t>(n));
    core::SharedText text = late != nullptr && bytes.size() >= LateCopies::kMinBytes ? late->text(obj, bytes)
                                                                                      : core::SharedText(bytes);
    place(out, std::move(text));
    return 1;
  }
  if (obj == Py_None) {
    place(out);
    return 1;
  }
  if (tp == &PyBool_Type) {
    place(out, obj == Py_True);
    return 1;
  }
  return 0;
}

bool convert_list(PyObject* list, core::Value& out, Walk& walk) {
  if (!walk.enter(list)) return false;
  core::Array items;
  items.reserve(static_cast<std::size_t>(PyList_GET_SIZE(list)));
  // The size is read each round: code run by the conversion may shrink the list.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(list); ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    core::Value& slot = items.emplace_back();
    const int done = convert_exact_scalar(item, Py_TYPE(item), slot, walk.json_payload, walk.late);
    if (done < 0) return false;
    if (done == 0) {
      Ref held = Ref::borrow(item);  // its conversion may run code that drops it from the list
      if (!convert(item, slot, walk)) return false;
    }
  }
  walk.leave();
  out = core::Value(std::move(items));
  return true;
}

bool convert(PyObject* obj, core::Value& out, Walk& walk) {
  PyTypeObject* tp = Py_TYPE(obj);
  if (const int done = convert_exact_scalar(obj, tp, out, walk.json_payload, walk.late); done != 0) return done > 0;
  if (tp == &PyDict_Type) {
    core::ValueMap map;
    if (!convert_dict(obj, map, walk)) return false;
    out = core::Value(std::move(map));
    return true;
  }
  if (tp == &PyList_Type) return convert_list(obj, out, walk);
  // Subclasses of the built-in types, in the order that decides them.
  if (PyLong_Check(obj)) {
    long long v = PyLong_AsLongLong(obj);
    if (v == -1 && PyErr_Occurred()) return false;
    out = core::Value(static_cast<std::int64_t>(v));
    return true;
  }
  if (PyFloat_Check(obj)) {
    const double d = PyFloat_AsDouble(obj);
    if (d == -1.0 && PyErr_Occurred()) return false;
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
  if (PyList_Check(obj)) return convert_list(obj, out, walk);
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
    core::SharedText key_text;
    if (!PyUnicode_Check(k) || !walk.keys.get(k, key_text)) {
      PyErr_Clear();
      frame::raise(PyExc_TypeError, "dict keys must be strings");
      return false;
    }
    core::Value& converted = entries.emplace_back(std::move(key_text), core::Value()).second;
    const int done = convert_exact_scalar(v, Py_TYPE(v), converted, walk.json_payload, walk.late);
    if (done < 0) return false;
    if (done == 0) {
      Ref key = Ref::borrow(k);
      Ref value = Ref::borrow(v);
      if (!convert(v, converted, walk)) return false;
    }
    if (reinterpret_cast<PyDictObject*>(dict)->ma_version_tag != version) {
      frame::raise(PyExc_RuntimeError, PyDict_GET_SIZE(dict) != size ? "dictionary changed size during iteration"
                                                                      : "dictionary keys changed during iteration");
      return false;
    }
  }
  _Pragma("GCC diagnostic pop")
  walk.leave();
  walk.order.apply(entries);
  out = core::ValueMap::from_entries(std::move(entries));
  return true;
}

// The platform's JSON conversion (py_to_json): the rules are tried in a
// fixed order and the first that applies decides, so an object is never
// refused for its type. Rules 3 and 4 are only tried when the type has the
// slot the interpreter's conversion would use: the answer is the same, and
// dicts, lists and strings do not pay for a raised and cleared TypeError.
constexpr std::string_view kWireConversionTarget = "quorvel_python::tamrix::streaming";

struct JsonWalk {
  KeyTexts& keys = thread_key_texts();
  SmallOrder& order = thread_small_order();
  int depth = 0;
  // The platform's form: the JSON reader's own bound and text, and str()
  // for other objects. The layer-3 form writes deeper values than it reads
  // back, and repr().
  int max_depth = core::json::kMaxDepth;
  const char* too_deep = "recursion limit exceeded";
  bool use_repr = false;
  // The wire records' dicts warn when an object falls through to str():
  // a tuple silently becoming its text is worth a line in the log.
  bool warn_on_text_fallback = false;
  // The layer-3 form counts a dict changed under its walk as a broken
  // invariant (the internal-failure exception), not as a caller's error.
  bool changed_is_panic = false;

  void raise_changed(const char* message) const {
    if (changed_is_panic) {
      frame::detail::raise_panic(message);
    } else {
      frame::raise(PyExc_RuntimeError, message);
    }
  }

  bool enter() {
    // A container that holds itself ends here instead of exhausting the
    // native stack.
    if (depth >= max_depth) {
      frame::raise(PyExc_ValueError, too_deep);
      return false;
    }
    ++depth;
    return true;
  }
  void leave() { --depth; }
};

bool json_convert(PyObject* obj, core::Value& out, JsonWalk& walk);

bool json_text(PyObject* text, core::Value& out) {
  Py_ssize_t n = 0;
  const char* s = PyUnicode_AsUTF8AndSize(text, &n);
  if (s == nullptr) return false;
  out = core::Value(std::string_view(s, static_cast<std::size_t>(n)));
  return true;
}

// The exact built-in types, each decided by its own rule. 1: converted,
// 0: not one of them, -1: error set.
inline int json_exact_scalar(PyObject* obj, PyTypeObject* tp, core::Value& out) {
  if (tp == &PyFloat_Type) {
    const double d = PyFloat_AS_DOUBLE(obj);
    if (std::isfinite(d)) {
      place(out, d);
    } else {
      place(out);
    }
    return 1;
  }
  if (tp == &PyLong_Type) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(obj, &overflow);
    if (overflow != 0) return 0;  // past 64 bits: the float rule, else its digits
    place(out, static_cast<std::int64_t>(v));
    return 1;
  }
  if (tp == &PyUnicode_Type || obj == Py_None || tp == &PyBool_Type) return convert_exact_scalar(obj, tp, out, true, nullptr);
  return 0;
}

bool json_list(PyObject* list, core::Value& out, JsonWalk& walk) {
  if (!walk.enter()) return false;
  const Py_ssize_t start = PyList_GET_SIZE(list);
  core::Array items;
  items.reserve(static_cast<std::size_t>(start));
  // Code run by the conversion may grow the list (read up to its first
  // length) or shrink it (read up to its new end).
  for (Py_ssize_t i = 0; i < start && i < PyList_GET_SIZE(list); ++i) {
    PyObject* item = PyList_GET_ITEM(list, i);
    core::Value& slot = items.emplace_back();
    const int done = json_exact_scalar(item, Py_TYPE(item), slot);
    if (done < 0) return false;
    if (done == 0) {
      Ref held = Ref::borrow(item);  // its conversion may run code that drops it from the list
      if (!json_convert(item, slot, walk)) return false;
    }
  }
  walk.leave();
  out = core::Value(std::move(items));
  return true;
}

bool json_dict(PyObject* dict, core::Value& out, JsonWalk& walk) {
  if (!walk.enter()) return false;
  const Py_ssize_t size = PyDict_GET_SIZE(dict);
  std::vector<core::ValueMap::Entry> entries;
  entries.reserve(static_cast<std::size_t>(size));
  auto changed = [&](Py_ssize_t seen) {
    if (PyDict_GET_SIZE(dict) != size) {
      walk.raise_changed("dictionary changed size during iteration");
      return true;
    }
    if (seen > size) {
      walk.raise_changed("dictionary keys changed during iteration");
      return true;
    }
    return false;
  };
  Py_ssize_t pos = 0;
  Py_ssize_t seen = 0;
  PyObject *k, *v;
  while (PyDict_Next(dict, &pos, &k, &v)) {
    if (changed(++seen)) return false;
    if (!PyUnicode_Check(k)) {
      frame::raise(PyExc_TypeError, "'" + frame::type_name(k) + "' object is not an instance of 'str'");
      return false;
    }
    core::SharedText key_text;
    if (!walk.keys.get(k, key_text)) return false;
    core::Value& converted = entries.emplace_back(std::move(key_text), core::Value()).second;
    const int done = json_exact_scalar(v, Py_TYPE(v), converted);
    if (done < 0) return false;
    if (done == 0) {
      Ref key = Ref::borrow(k);
      Ref value = Ref::borrow(v);
      if (!json_convert(v, converted, walk)) return false;
      if (changed(seen)) return false;
    }
  }
  if (changed(seen)) return false;
  walk.leave();
  walk.order.apply(entries);
  out = core::Value(core::ValueMap::from_entries(std::move(entries)));
  return true;
}

// Rule 2's NumPy half: the scalar's truth value; false (nothing set) when
// it has none or it raised.
bool json_numpy_bool(PyObject* obj, core::Value& out) {
  if (!is_numpy_bool(obj)) return false;
  PyNumberMethods* nb = Py_TYPE(obj)->tp_as_number;
  if (nb == nullptr || nb->nb_bool == nullptr) return false;
  const int truth = nb->nb_bool(obj);
  if (truth < 0) {
    PyErr_Clear();
    return false;
  }
  out = core::Value(truth != 0);
  return true;
}

bool json_convert(PyObject* obj, core::Value& out, JsonWalk& walk) {
  PyTypeObject* tp = Py_TYPE(obj);
  if (const int done = json_exact_scalar(obj, tp, out); done != 0) return done > 0;
  if (tp == &PyDict_Type) return json_dict(obj, out, walk);
  if (tp == &PyList_Type) return json_list(obj, out, walk);
  if (json_numpy_bool(obj, out)) return true;
  PyNumberMethods* nb = tp->tp_as_number;
  const bool has_index = nb != nullptr && nb->nb_index != nullptr;
  if (PyLong_Check(obj) || has_index) {
    const long long v = PyLong_AsLongLong(obj);
    if (!(v == -1 && PyErr_Occurred())) {
      out = core::Value(static_cast<std::int64_t>(v));
      return true;
    }
    PyErr_Clear();
  }
  if (PyFloat_Check(obj) || PyLong_Check(obj) || has_index || (nb != nullptr && nb->nb_float != nullptr)) {
    const double d = PyFloat_AsDouble(obj);
    if (!(d == -1.0 && PyErr_Occurred())) {
      out = std::isfinite(d) ? core::Value(d) : core::Value();
      return true;
    }
    PyErr_Clear();
  }
  if (PyUnicode_Check(obj)) return json_text(obj, out);
  if (PyDict_Check(obj)) return json_dict(obj, out, walk);
  if (PyList_Check(obj)) return json_list(obj, out, walk);
  if (walk.warn_on_text_fallback) {
    common::log::warn(kWireConversionTarget,
                      "py_any_to_json_value: unsupported Python type, falling back to string conversion",
                      {{"type", frame::type_name(obj)}});
  }
  Ref text = Ref::steal(walk.use_repr ? PyObject_Repr(obj) : PyObject_Str(obj));
  return text && json_text(text.get(), out);
}

// Python strings for the map keys met during one conversion. Results are
// mostly lists of records sharing their keys; one string per distinct key
// saves making it again for every record, and the dict reuses its cached
// hash. Two direct-mapped tables: by the address of the key's bytes (keys
// converted from Python, or copied within the engine, share one text, so a
// hit needs no hashing or comparing of bytes; the value being converted
// outlives the conversion, so an address names one text throughout), then
// by the bytes. A colliding key simply replaces the slot's entry.
}  // namespace

class KeyStrings {
 public:
  KeyStrings() = default;
  KeyStrings(const KeyStrings&) = delete;
  KeyStrings& operator=(const KeyStrings&) = delete;
  ~KeyStrings() { clear(); }

  // Drops every string held and empties the slots, visiting only the ones
  // filled: a small conversion fills a few of the 256.
  void clear() noexcept {
    for (std::size_t i = 0; i < filled_count_; ++i) {
      Slot& slot = slot_at(filled_[i]);
      Py_XDECREF(slot.str);
      slot = Slot{};
    }
    filled_count_ = 0;
  }

  // A new reference to the string for `key`, or nullptr with an error set.
  PyObject* get(std::string_view key) {
    if (key.size() > kMaxKeyBytes) return frame::str(key);
    const std::size_t at_index = address_index(key.data());
    Slot& at = by_address_[at_index];
    if (at.str != nullptr && at.key.data() == key.data() && at.key.size() == key.size()) {
      Py_INCREF(at.str);
      return at.str;
    }
    const std::size_t bytes_index = hash(key) & (kSlots - 1);
    Slot& slot = by_bytes_[bytes_index];
    if (slot.str == nullptr || slot.key != key) {
      PyObject* made = frame::str(key);
      if (made == nullptr) return nullptr;
      fill(slot, kSlots + bytes_index, key, made);
    }
    Py_INCREF(slot.str);
    fill(at, at_index, key, slot.str);
    Py_INCREF(slot.str);
    return slot.str;
  }

 private:
  static constexpr std::size_t kBits = 7;
  static constexpr std::size_t kSlots = std::size_t{1} << kBits;
  static constexpr std::size_t kMaxKeyBytes = 64;
  struct Slot {
    std::string_view key;
    PyObject* str = nullptr;
  };
  // Slot `index` of both tables: by address first, then by bytes.
  Slot& slot_at(std::uint8_t index) noexcept { return index < kSlots ? by_address_[index] : by_bytes_[index - kSlots]; }
  // Takes over the reference `str`; `index` is the slot's, as slot_at reads it.
  void fill(Slot& slot, std::size_t index, std::string_view key, PyObject* str) {
    if (slot.str == nullptr) filled_[filled_count_++] = static_cast<std::uint8_t>(index);
    PyObject* old = std::exchange(slot.str, str);
    slot.key = key;
    Py_XDECREF(old);
  }
  static std::size_t address_index(const char* p) noexcept {
    return static_cast<std::size_t>(reinterpret_cast<std::uintptr_t>(p) * 0x9E3779B97F4A7C15ull) >> (64 - kBits);
  }
  static std::size_t hash(std::string_view key) noexcept {
    std::size_t h = 1469598103934665603ull ^ key.size();
    for (const char c : key) h = (h ^ static_cast<unsigned char>(c)) * 1099511628211ull;
    return h ^ (h >> 29);
  }
  Slot by_address_[kSlots];
  Slot by_bytes_[kSlots];
  // Which slots hold a string, each once.
  std::uint8_t filled_[2 * kSlots];
  std::size_t filled_count_ = 0;
};

namespace {

PyObject* to_py(const core::Value& value, int depth, KeyStrings& keys);

PyObject* map_to_py(const core::ValueMap& map, int depth, KeyStrings& keys) {
  Ref dict = Ref::steal(_PyDict_NewPresized(static_cast<Py_ssize_t>(map.size())));
  if (!dict) return nullptr;
  for (const auto& [key, v] : map) {
    Ref k = Ref::steal(keys.get(key.view()));
    if (!k) return nullptr;
    Ref item = Ref::steal(to_py(v, depth + 1, keys));
    if (!item || PyDict_SetItem(dict.get(), k.get(), item.get()) < 0) return nullptr;
  }
  return dict.release();
}

// A value that is neither an array nor an object.
PyObject* scalar_to_py(const core::Value& value) {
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
    case core::ValueKind::Array:
    case core::ValueKind::Object:
      break;
  }
  Py_RETURN_NONE;
}

PyObject* to_py(const core::Value& value, int depth, KeyStrings& keys) {
  if (depth > kMaxNesting) {
    frame::raise(PyExc_RecursionError, "maximum nesting depth exceeded while converting from Quorvel Value");
    return nullptr;
  }
  switch (value.kind()) {
    case core::ValueKind::Null:
    case core::ValueKind::Bool:
    case core::ValueKind::Integer:
    case core::ValueKind::Float:
    case core::ValueKind::String:
    case core::ValueKind::Bytes:
      return scalar_to_py(value);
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
  // A lone scalar needs none of the walk's tables, whose set-up and release
  // would cost more than its conversion.
  if (const int done = convert_exact_scalar(obj, Py_TYPE(obj), out, false, nullptr); done != 0) return done > 0;
  Walk walk;
  return convert(obj, out, walk);
}

bool py_to_json(PyObject* obj, core::Value& out) {
  if (const int done = json_exact_scalar(obj, Py_TYPE(obj), out); done != 0) return done > 0;
  JsonWalk walk;
  return json_convert(obj, out, walk);
}

JsonWalk l3_walk() {
  JsonWalk walk;
  walk.max_depth = 128;
  walk.too_deep = "value nests deeper than 128 levels";
  walk.use_repr = true;
  walk.changed_is_panic = true;
  return walk;
}

bool l3_py_to_json(PyObject* obj, core::Value& out) {
  if (const int done = json_exact_scalar(obj, Py_TYPE(obj), out); done != 0) return done > 0;
  JsonWalk walk = l3_walk();
  return json_convert(obj, out, walk);
}

bool l3_dict_to_json_map(PyObject* dict, core::ValueMap& out) {
  JsonWalk walk = l3_walk();
  core::Value object;
  if (!json_dict(dict, object, walk)) return false;
  out = std::move(*object.as_object());
  return true;
}

bool py_dict_to_json_map(PyObject* dict, core::ValueMap& out) {
  JsonWalk walk;
  core::Value object;
  if (!json_dict(dict, object, walk)) return false;
  out = std::move(*object.as_object());
  return true;
}

bool py_any_to_json_value(PyObject* obj, core::Value& out) {
  JsonWalk walk;
  walk.warn_on_text_fallback = true;
  return json_convert(obj, out, walk);
}

bool dict_to_json_object(PyObject* dict, core::ValueMap& out) {
  JsonWalk walk;
  walk.warn_on_text_fallback = true;
  core::Value object;
  if (!json_dict(dict, object, walk)) return false;
  out = std::move(*object.as_object());
  return true;
}

PyObject* json_object_to_dict(const core::Value& value) {
  if (const core::ValueMap* map = value.as_object()) return value_map_to_py_dict(*map);
  return PyDict_New();
}

bool py_dict_to_value_map(PyObject* dict, core::ValueMap& out) {
  Walk walk;
  return convert_dict(dict, out, walk);
}

bool py_dict_to_value_map(PyObject* dict, core::ValueMap& out, LateCopies& late) {
  Walk walk;
  walk.late = &late;
  return convert_dict(dict, out, walk);
}

core::SharedText LateCopies::text(PyObject* owner, std::string_view bytes) {
  char* to = nullptr;
  core::SharedText text = core::SharedText::unfilled(bytes.size(), to);
  copies_.push_back(Copy{to, bytes, frame::SharedRef(owner)});
  return text;
}

void LateCopies::copy() noexcept {
  for (const Copy& c : copies_) std::memcpy(c.to, c.from.data(), c.from.size());
}

bool py_dict_to_json_payload(PyObject* dict, core::ValueMap& out) {
  Walk walk;
  walk.json_payload = true;
  return convert_dict(dict, out, walk);
}

PyObject* value_to_py(const core::Value& value) {
  if (value.kind() != core::ValueKind::Array && value.kind() != core::ValueKind::Object) return scalar_to_py(value);
  KeyStrings keys;
  return to_py(value, 0, keys);
}

PyObject* value_map_to_py_dict(const core::ValueMap& map) {
  KeyStrings keys;
  return map_to_py(map, 0, keys);
}

namespace {

// A cleared key cache kept per thread for the next MapConverter: a run's
// result is converted by one, and making the 4 KB cache each time cost more
// than converting a small result.
thread_local std::unique_ptr<KeyStrings> t_spare_keys;

}  // namespace

MapConverter::MapConverter() : keys_(t_spare_keys ? std::move(t_spare_keys) : std::make_unique<KeyStrings>()) {}

MapConverter::~MapConverter() {
  // Cleared here, under the interpreter lock: the spare holds no string, so
  // the thread's exit frees it without touching the interpreter.
  keys_->clear();
  if (!t_spare_keys) t_spare_keys = std::move(keys_);
}

PyObject* MapConverter::dict(const core::ValueMap& map) { return map_to_py(map, 0, *keys_); }

PyObject* MapConverter::key(std::string_view text) { return keys_->get(text); }

namespace {

// What json.dumps and the reader together make of the plain values, without
// the text in between: exact dicts with str keys, lists, tuples, str,
// 64-bit ints, finite floats, bool and None. Anything else (another key or
// item type, a subclass, a non-finite float, an int past 64 bits, nesting
// the reader would refuse) is false with no error set, and the caller takes
// the json.dumps road, which has the answer and the errors for it.
constexpr int kDumpsDepthLimit = core::json::kMaxDepth;

bool plain_json(PyObject* o, core::Value& out, int depth) {
  if (o == Py_None) {
    out = core::Value();
    return true;
  }
  if (o == Py_True || o == Py_False) {
    out = core::Value(o == Py_True);
    return true;
  }
  if (PyUnicode_CheckExact(o)) {
    Py_ssize_t n = 0;
    const char* s = PyUnicode_AsUTF8AndSize(o, &n);
    if (s == nullptr) {
      // A lone surrogate: json.dumps escapes it, the reader refuses it.
      PyErr_Clear();
      return false;
    }
    out = core::Value(std::string_view(s, static_cast<std::size_t>(n)));
    return true;
  }
  if (PyLong_CheckExact(o)) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
    if (overflow != 0 || (v == -1 && PyErr_Occurred())) {
      PyErr_Clear();
      return false;
    }
    out = core::Value(static_cast<std::int64_t>(v));
    return true;
  }
  if (PyFloat_CheckExact(o)) {
    const double d = PyFloat_AS_DOUBLE(o);
    if (!std::isfinite(d)) return false;
    out = core::Value(d);
    return true;
  }
  if (depth >= kDumpsDepthLimit) return false;
  if (PyList_CheckExact(o) || PyTuple_CheckExact(o)) {
    const Py_ssize_t n = PySequence_Fast_GET_SIZE(o);
    core::Array items;
    items.reserve(static_cast<std::size_t>(n));
    for (Py_ssize_t i = 0; i < PySequence_Fast_GET_SIZE(o); ++i) {
      core::Value item;
      if (!plain_json(PySequence_Fast_GET_ITEM(o, i), item, depth + 1)) return false;
      items.push_back(std::move(item));
    }
    out = core::Value(std::move(items));
    return true;
  }
  if (PyDict_CheckExact(o)) {
    std::vector<core::ValueMap::Entry> entries;
    entries.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(o)));
    Py_ssize_t pos = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(o, &pos, &key, &value)) {
      if (!PyUnicode_CheckExact(key)) return false;
      Py_ssize_t n = 0;
      const char* s = PyUnicode_AsUTF8AndSize(key, &n);
      if (s == nullptr) {
        PyErr_Clear();
        return false;
      }
      core::Value item;
      if (!plain_json(value, item, depth + 1)) return false;
      entries.emplace_back(core::SharedText(std::string_view(s, static_cast<std::size_t>(n))), std::move(item));
    }
    out = core::Value(core::ValueMap::from_entries(std::move(entries)));
    return true;
  }
  return false;
}

}  // namespace

bool json_value_via_dumps(PyObject* obj, core::Value& out) {
  if (plain_json(obj, out, 0)) return true;
  std::string text;
  if (!frame::json_dumps_text(obj, text)) return false;
  auto parsed = core::json::read(text);
  if (!parsed) {
    frame::raise(PyExc_RuntimeError, "json parse: " + parsed.error().to_string());
    return false;
  }
  out = std::move(parsed).value();
  return true;
}

}  // namespace quorvel::python
