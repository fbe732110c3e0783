// The Python class ErrorEnhancer: no instances, one static method `enhance`
// that sorts an error text into one of the framework's error kinds by its
// wording and returns the framework enhancer's message, context and
// suggestion as a dict. No I/O; runs with the interpreter lock held.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"

namespace quorvel::python {

struct ErrorEnhancerClass {
  struct Value {};  // never made: the class has no constructor
  static constexpr const char* kName = "ErrorEnhancer";
  static frame::ClassSpec spec();
};
using PyErrorEnhancer = frame::Class<ErrorEnhancerClass>;

}  // namespace quorvel::python
