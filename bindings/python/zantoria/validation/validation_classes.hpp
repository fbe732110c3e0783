// The Python classes ValidationLayer (per-model field rules, Python
// callables among them, checked against a record dict), FieldValidationError
// (the value a field validator returns; never raised) and CrossFieldRule (a
// declared relation between two fields, stored as given).
//
// Everything runs on the calling thread with the interpreter lock held; a
// custom rule's callable is called with it held and the layer borrowed
// shared, so a callable that adds a rule to its own layer gets "Already
// borrowed" in its report. false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <string>

#include "frame/frame.hpp"
#include "zantoria/validation/validation.hpp"
#include "zantoria/validation/validation_error.hpp"

namespace quorvel::python::zantoria_area {

struct ValidationLayerClass {
  using Value = zantoria::ValidationLayer;
  static constexpr const char* kName = "ValidationLayer";
  static frame::ClassSpec spec();
};
using PyValidationLayer = frame::Class<ValidationLayerClass>;

struct FieldValidationErrorClass {
  using Value = zantoria::FieldValidationError;  // `value` is never kept
  static constexpr const char* kName = "FieldValidationError";
  static frame::ClassSpec spec();
};
using PyFieldValidationError = frame::Class<FieldValidationErrorClass>;

// The four texts exactly as given: the comparison word is not checked.
struct CrossFieldRuleTexts {
  std::string field_a;
  std::string field_b;
  std::string comparison;
  std::string message;
};

struct CrossFieldRuleClass {
  using Value = CrossFieldRuleTexts;
  static constexpr const char* kName = "CrossFieldRule";
  static frame::ClassSpec spec();
};
using PyCrossFieldRule = frame::Class<CrossFieldRuleClass>;

}  // namespace quorvel::python::zantoria_area
