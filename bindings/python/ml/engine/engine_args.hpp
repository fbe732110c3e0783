// Argument readers the ML engine classes share: dict keys, optional texts
// and versions, and the single-path-component rule for names that become
// file names in a directory back end.
//
// Need the interpreter lock; false means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "frame/frame.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::python::ml {

// A dict key that must be a str: TypeError "'<type>' object is not an
// instance of 'str'", without an argument name.
bool key_str(PyObject* key, std::string_view& out);
// None or absent: nullopt; else arg_str / arg_u64 / arg_u32 with the note.
bool optional_str(PyObject* o, const char* param, std::optional<std::string>& out);
bool optional_u64(PyObject* o, const char* param, std::optional<std::uint64_t>& out);
bool optional_u32(PyObject* o, const char* param, std::optional<std::uint32_t>& out);

// True when `name` is one file name: not "", ".", "..", and without '/',
// '\\' or NUL.
bool single_path_component(std::string_view name) noexcept;
// RuntimeError "invalid input: invalid <what> '<name>': must be a single
// path component" unless single_path_component(name).
bool check_path_component(std::string_view name, const char* what);

// An unsigned 64-bit integer as a new int.
inline PyObject* py_u64(std::uint64_t v) { return PyLong_FromUnsignedLongLong(v); }

// None for a success, else RuntimeError with the error's display text.
PyObject* none_or_raise(Result<void, quorvel::ml::MlError>&& result);

// A new list of item(element) for each element, in order; nullptr as soon
// as an item is.
template <class Range, class F>
PyObject* list_of(const Range& range, F item) {
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(std::size(range))));
  if (!list) return nullptr;
  Py_ssize_t i = 0;
  for (const auto& element : range) {
    PyObject* o = item(element);
    if (o == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), i++, o);
  }
  return list.release();
}

}  // namespace quorvel::python::ml
