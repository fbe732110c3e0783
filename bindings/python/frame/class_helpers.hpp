// Small pieces most binding classes need around their native value: reading
// it under a shared borrow and writing it under an exclusive one, value and
// integer equality for the comparison slot, and the usual conversions of
// optional texts and lists.
//
// Every function needs the interpreter lock; nullptr means a Python
// exception is set.
#pragma once

#include <Python.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "common/hash.hpp"
#include "frame/frame.hpp"

namespace quorvel::python::frame {

// `f(value)` for the object's native value, read under a shared borrow that
// lasts the call ("Already mutably borrowed" when held exclusively).
template <class Py, class F>
PyObject* read_shared(PyObject* self, F f) {
  SharedBorrow b;
  if (!b.take(Py::of(self)->borrow)) return nullptr;
  return f(Py::of(self)->value);
}

// A setter's body: `f(value)`, true on success, under an exclusive borrow
// ("Already borrowed" when any borrow is held); 0 or -1 as setters return.
template <class Py, class F>
int write_exclusive(PyObject* self, F f) {
  ExclusiveBorrow b;
  if (!b.take(Py::of(self)->borrow)) return -1;
  return f(Py::of(self)->value) ? 0 : -1;
}

// `!=` as the negation of Python's full `==` on the two operands (whose
// error propagates), so a foreign operand falls back to identity.
inline PyObject* negated_equality(PyObject* self, PyObject* other) {
  Ref eq = Ref::steal(PyObject_RichCompare(self, other, Py_EQ));
  if (!eq) return nullptr;
  const int truth = PyObject_IsTrue(eq.get());
  if (truth < 0) return nullptr;
  return boolean(truth == 0);
}

// Py_tp_richcompare of the enumeration-like value classes: `==` compares the
// native values of two instances of the class, `!=` negates Python's full
// `==` (so a foreign operand falls back to identity), and every ordering is
// NotImplemented, so Python raises its TypeError. Pair it with Py_tp_hash =
// PyObject_HashNotImplemented.
template <class Py>
PyObject* value_richcompare(PyObject* self, PyObject* other, int op) noexcept {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    if (op == Py_EQ) {
      if (!Py::check(other)) Py_RETURN_NOTIMPLEMENTED;
      SharedBorrow a, b;
      if (!a.take(Py::of(self)->borrow) || !b.take(Py::of(other)->borrow)) return nullptr;
      return boolean(Py::of(self)->value == Py::of(other)->value);
    }
    if (op == Py_NE) return negated_equality(self, other);
    Py_RETURN_NOTIMPLEMENTED;
  });
}

// Py_tp_richcompare of the integer-valued enumerations (Py::Value an enum):
// `==` and `!=` compare the member numbers of two instances, or a member's
// number with any object the index protocol turns into a signed 64-bit
// integer (an int, a bool, an object with __index__; never a float), in
// full, not cut to the enum's width. Anything else, an int beyond 64 bits
// included, is NotImplemented with no error left behind, and so is every
// ordering. Pair it with Py_tp_hash = PyObject_HashNotImplemented.
template <class Py>
PyObject* integer_richcompare(PyObject* self, PyObject* other, int op) noexcept {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    auto number = [](const typename Py::Value& v) {
      return static_cast<long long>(static_cast<std::underlying_type_t<typename Py::Value>>(v));
    };
    SharedBorrow a;
    if (!a.take(Py::of(self)->borrow)) return nullptr;
    long long theirs = 0;
    if (Py::check(other)) {
      SharedBorrow b;
      if (!b.take(Py::of(other)->borrow)) return nullptr;
      theirs = number(Py::of(other)->value);
    } else {
      // PyLong_AsLongLong reads through __index__ only, so a float fails.
      theirs = PyLong_AsLongLong(other);
      if (theirs == -1 && PyErr_Occurred() != nullptr) {
        PyErr_Clear();
        Py_RETURN_NOTIMPLEMENTED;
      }
    }
    const bool equal = number(Py::of(self)->value) == theirs;
    return boolean(op == Py_EQ ? equal : !equal);
  });
}

// Py_tp_richcompare of record classes that compare by value: `==` and `!=`
// between two instances of the class, NotImplemented for anything else
// (orderings and foreign operands alike).
template <class Py>
PyObject* equality_richcompare(PyObject* self, PyObject* other, int op) noexcept {
  return guarded<PyObject*>(nullptr, [&]() -> PyObject* {
    if ((op != Py_EQ && op != Py_NE) || !Py::check(other)) Py_RETURN_NOTIMPLEMENTED;
    SharedBorrow a, b;
    if (!a.take(Py::of(self)->borrow) || !b.take(Py::of(other)->borrow)) return nullptr;
    const bool equal = Py::of(self)->value == Py::of(other)->value;
    return boolean(op == Py_EQ ? equal : !equal);
  });
}

// The hash of an enumeration-like value that is the same in every process:
// SipHash-1-3 under the zero key over `index` as 8 little-endian bytes, -1
// (Python's error mark) reported as -2.
inline Py_hash_t index_hash(std::uint64_t index) noexcept {
  char bytes[8];
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>(index >> (8 * i));
  const auto h = static_cast<Py_hash_t>(common::siphash13(0, 0, std::string_view(bytes, sizeof bytes)));
  return h == -1 ? -2 : h;
}

// The text, or None.
inline PyObject* optional_str(const std::optional<std::string>& text) { return text ? str(*text) : none(); }

// A str argument copied out, converted as arg_str does (the note naming
// `param` on failure).
inline bool arg_text(PyObject* o, const char* param, std::string& out) {
  std::string_view text;
  if (!arg_str(o, param, text)) return false;
  out = std::string(text);
  return true;
}

// An optional str argument: omitted or None leaves `out` absent; anything
// else converts as arg_str does (the note naming `param` on failure).
inline bool arg_optional_str(PyObject* o, const char* param, std::optional<std::string>& out) {
  if (o == nullptr || o == Py_None) return true;
  std::string_view text;
  if (!arg_str(o, param, text)) return false;
  out = std::string(text);
  return true;
}

// An argument that must be an instance of Py: its native value copied into
// `out` (a value or an optional of it) under a shared borrow that ends with
// the call; Py::extract's TypeError or borrow error otherwise.
template <class Py, class Out>
bool copy_instance(PyObject* o, const char* param, Out& out) {
  SharedBorrow b;
  auto* given = Py::extract(o, param, b);
  if (given == nullptr) return false;
  out = given->value;
  return true;
}

// A new dict of the (key, new reference) items, keys in the given order.
// Every value is released here; a nullptr value (its error set) fails the
// whole dict. The values are made before the call, so each is released even
// when an earlier one failed.
template <std::size_t N>
PyObject* dict_of(const std::pair<const char*, PyObject*> (&items)[N]) {
  Ref d = Ref::steal(PyDict_New());
  bool ok = static_cast<bool>(d);
  for (const auto& [key, value] : items) {
    ok = ok && value != nullptr && PyDict_SetItemString(d.get(), key, value) == 0;
    Py_XDECREF(value);
  }
  return ok ? d.release() : nullptr;
}

// A new list of `convert(item)` for each item, in order; `convert` gets each
// item as an lvalue, so it may move from a container the caller gave up.
template <class Items, class Convert>
PyObject* list_of(Items&& items, Convert convert) {
  Ref list = Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  Py_ssize_t i = 0;
  for (auto& item : items) {
    PyObject* o = convert(item);
    if (o == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), i++, o);
  }
  return list.release();
}

// A new list of new objects of class Py, one per item, in order; the items
// are moved in when the container is given up (an rvalue), else copied.
template <class Py, class Items>
PyObject* list_of_new(Items&& items) {
  return list_of(items, [](auto& item) {
    if constexpr (std::is_rvalue_reference_v<Items&&>) {
      return Py::create(std::move(item));
    } else {
      return Py::create(item);
    }
  });
}

// A new list of 2-tuples of str, in order, from (name, value) records
// (`.name`/`.value`, as header lists hold them) or std::pairs of texts.
template <class Pairs>
PyObject* string_pairs_to_pylist(const Pairs& pairs) {
  return list_of(pairs, [](const auto& item) -> PyObject* {
    auto tuple_of = [](std::string_view a, std::string_view b) {
      return Py_BuildValue("(s#s#)", a.data(), static_cast<Py_ssize_t>(a.size()), b.data(),
                           static_cast<Py_ssize_t>(b.size()));
    };
    if constexpr (requires { item.name; item.value; }) {
      return tuple_of(item.name, item.value);
    } else {
      return tuple_of(item.first, item.second);
    }
  });
}

}  // namespace quorvel::python::frame
