// The Python field validators EmailValidator, UrlValidator, UuidValidator,
// PhoneValidator, PatternValidator, LengthValidator and RangeValidator: each
// wraps the framework's validator of that name, and its `validate(field_name,
// value)` gives None or a new FieldValidationError.
//
// Validators never change after construction; every call runs on the
// calling thread with the interpreter lock held. false/nullptr means a
// Python exception is set.
#pragma once

#include <Python.h>

#include "frame/frame.hpp"
#include "zantoria/validation/field_validators.hpp"

namespace quorvel::python::zantoria_area {

// Each class names its native validator (`Value`) and its Python name.

struct EmailValidatorClass {
  using Value = zantoria::EmailValidator;
  static constexpr const char* kName = "EmailValidator";
  static frame::ClassSpec spec();
};
using PyEmailValidator = frame::Class<EmailValidatorClass>;

struct UrlValidatorClass {
  using Value = zantoria::UrlValidator;
  static constexpr const char* kName = "UrlValidator";
  static frame::ClassSpec spec();
};
using PyUrlValidator = frame::Class<UrlValidatorClass>;

struct UuidValidatorClass {
  using Value = zantoria::UuidValidator;
  static constexpr const char* kName = "UuidValidator";
  static frame::ClassSpec spec();
};
using PyUuidValidator = frame::Class<UuidValidatorClass>;

struct PhoneValidatorClass {
  using Value = zantoria::PhoneValidator;
  static constexpr const char* kName = "PhoneValidator";
  static frame::ClassSpec spec();
};
using PyPhoneValidator = frame::Class<PhoneValidatorClass>;

struct LengthValidatorClass {
  using Value = zantoria::LengthValidator;
  static constexpr const char* kName = "LengthValidator";
  static frame::ClassSpec spec();
};
using PyLengthValidator = frame::Class<LengthValidatorClass>;

struct RangeValidatorClass {
  using Value = zantoria::RangeValidator;
  static constexpr const char* kName = "RangeValidator";
  static frame::ClassSpec spec();
};
using PyRangeValidator = frame::Class<RangeValidatorClass>;

struct PatternValidatorClass {
  using Value = zantoria::PatternValidator;
  static constexpr const char* kName = "PatternValidator";
  static frame::ClassSpec spec();
};
using PyPatternValidator = frame::Class<PatternValidatorClass>;

}  // namespace quorvel::python::zantoria_area
