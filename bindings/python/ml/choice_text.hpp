// The choice words of the ML constructors (a kernel, a method, a covariance
// type, ...): a text the constructor has already converted, matched exactly
// and case-sensitively against its table once every argument is converted.
//
//   parse_choice(text, "kernel", kKernels, "'rbf' or 'linear'", out)
//
// sets `out` to the matching row's value and is true; any other text raises
// ValueError "Unknown <name> '<text>': expected <expected>" (the text as
// given) and is false. Needs the interpreter lock.
#pragma once

#include <Python.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "frame/frame.hpp"

namespace quorvel::python::ml {

template <class T>
struct Choice {
  std::string_view text;
  T value;
};

template <class T, std::size_t N>
bool parse_choice(std::string_view text, const char* name, const Choice<T> (&table)[N], const char* expected,
                  T& out) {
  for (const Choice<T>& row : table) {
    if (row.text == text) {
      out = row.value;
      return true;
    }
  }
  frame::raise(PyExc_ValueError,
               std::string("Unknown ") + name + " '" + std::string(text) + "': expected " + expected);
  return false;
}

}  // namespace quorvel::python::ml
