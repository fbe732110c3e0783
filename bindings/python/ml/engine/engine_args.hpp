// Argument readers the ML engine classes share: dict keys, optional texts
// and versions, and the single-path-component rule for names that become
// file names in a directory back end.
//
// Need the interpreter lock; false means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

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

}  // namespace quorvel::python::ml
