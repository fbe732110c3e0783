#include "zantoria/validation/validator_classes.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "common/float_text.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "zantoria/validation/validation_classes.hpp"

namespace quorvel::python::zantoria_area {
namespace {

using zantoria::FieldValidationError;

// None, or the failure as a new FieldValidationError.
PyObject* outcome_to_py(std::optional<FieldValidationError> failure) {
  if (!failure) return frame::none();
  return PyFieldValidationError::create(std::move(*failure));
}

// "<Class>.<method>()", the name argument errors give, made once per class.
template <class Def>
const char* call_name(const char* method) {
  static const std::string validate = std::string(Def::kName) + ".validate()";
  static const std::string construct = std::string(Def::kName) + ".__new__()";
  return std::string_view(method) == "validate" ? validate.c_str() : construct.c_str();
}

constexpr frame::Param kValidateParams[] = {{"field_name"}, {"value"}};

template <class Def>
const frame::Signature& validate_sig() {
  static const frame::Signature sig{call_name<Def>("validate"), kValidateParams, 2};
  return sig;
}

// The constructor's Signature; `params` is the same at every call for a class.
template <class Def>
const frame::Signature& new_sig(std::span<const frame::Param> params) {
  static const frame::Signature sig{call_name<Def>("__new__"), params, params.size()};
  return sig;
}

// validate(field_name, value) of a validator of texts.
template <class Def>
PyObject* text_validate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<frame::Class<Def>, 2> call;
  if (!call.begin(validate_sig<Def>(), self, args, nargs, kwnames)) return nullptr;
  std::string_view field, text;
  if (!frame::arg_str(call[0], "field_name", field) || !frame::arg_str(call[1], "value", text)) return nullptr;
  return outcome_to_py(call.value().check(field, text));
}

template <class Def>
PyObject* validator_name(PyObject* self) {
  return frame::read_shared<frame::Class<Def>>(self, [](const typename Def::Value&) {
    return frame::str(Def::Value::kName);
  });
}

constexpr const char* kValidateDoc =
    "Validate a field value.\n\n"
    "Returns:\n    None if valid, or a ``FieldValidationError`` if invalid.";
constexpr const char* kNameDoc = "Returns the validator name.";

// The classes without constructor arguments: email, URL, UUID and phone.
template <class Def>
PyObject* plain_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(new_sig<Def>({}), args, nargs, kwnames)) return nullptr;
  return frame::Class<Def>::create_in(type, typename Def::Value());
}

template <class Def>
PyObject* plain_repr(PyObject* self) {
  return frame::read_shared<frame::Class<Def>>(self, [](const typename Def::Value&) {
    return frame::str(std::string(Def::kName) + "()");
  });
}

template <class Def>
frame::ClassSpec plain_spec(const char* full_name, const char* doc) {
  static PyMethodDef methods[] = {frame::method<&text_validate<Def>>("validate", validate_sig<Def>(), kValidateDoc),
                                  frame::end_of_methods()};
  static PyGetSetDef getsets[] = {frame::getter<&validator_name<Def>>("name", kNameDoc), frame::end_of_getsets()};
  static PyType_Slot slots[] = {
      {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&plain_new<Def>>)},
      {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&plain_repr<Def>>)},
      {0, nullptr},
  };
  return {full_name, frame::class_doc(Def::kName, new_sig<Def>({}), doc), methods, getsets, slots};
}

// ---------------------------------------------------------------------------
// LengthValidator

constexpr frame::Param kBoundParams[] = {{"min", false}, {"max", false}};

// `min` and `max`, each left unset when omitted or None, else read by `extract`.
template <class T>
bool read_bounds(const frame::Args<2>& a, std::optional<T> (&bounds)[2], bool (*extract)(PyObject*, const char*, T&)) {
  for (std::size_t i = 0; i < 2; ++i) {
    if (!frame::given(a[i])) continue;
    T value{};
    if (!extract(a[i], kBoundParams[i].name, value)) return false;
    bounds[i] = value;
  }
  return true;
}

PyObject* optional_u64(const std::optional<std::uint64_t>& n) {
  return n ? PyLong_FromUnsignedLongLong(*n) : frame::none();
}
PyObject* optional_f64(const std::optional<double>& d) { return d ? PyFloat_FromDouble(*d) : frame::none(); }

PyObject* length_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(new_sig<LengthValidatorClass>(kBoundParams), args, nargs, kwnames)) return nullptr;
  std::optional<std::uint64_t> bounds[2];
  if (!read_bounds(a, bounds, &frame::arg_u64)) return nullptr;
  return PyLengthValidator::create_in(type, zantoria::LengthValidator(bounds[0], bounds[1]));
}

PyObject* length_min(PyObject* self) {
  return frame::read_shared<PyLengthValidator>(self, [](const zantoria::LengthValidator& v) { return optional_u64(v.min()); });
}
PyObject* length_max(PyObject* self) {
  return frame::read_shared<PyLengthValidator>(self, [](const zantoria::LengthValidator& v) { return optional_u64(v.max()); });
}

PyObject* length_repr(PyObject* self) {
  return frame::read_shared<PyLengthValidator>(self, [](const zantoria::LengthValidator& v) {
    const auto text = [](const std::optional<std::uint64_t>& n) { return n ? std::to_string(*n) : std::string("None"); };
    return frame::str("LengthValidator(min=" + text(v.min()) + ", max=" + text(v.max()) + ")");
  });
}

PyMethodDef kLengthMethods[] = {
    frame::method<&text_validate<LengthValidatorClass>>("validate", validate_sig<LengthValidatorClass>(), kValidateDoc),
    frame::end_of_methods()};
PyGetSetDef kLengthGetSets[] = {
    frame::getter<&length_min>("min", "Minimum length, or None."),
    frame::getter<&length_max>("max", "Maximum length, or None."),
    frame::getter<&validator_name<LengthValidatorClass>>("name", kNameDoc),
    frame::end_of_getsets(),
};
PyType_Slot kLengthSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&length_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&length_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// RangeValidator

PyObject* range_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(new_sig<RangeValidatorClass>(kBoundParams), args, nargs, kwnames)) return nullptr;
  std::optional<double> bounds[2];
  if (!read_bounds(a, bounds, &frame::arg_f64)) return nullptr;
  return PyRangeValidator::create_in(type, zantoria::RangeValidator(bounds[0], bounds[1]));
}

PyObject* range_validate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyRangeValidator, 2> call;
  if (!call.begin(validate_sig<RangeValidatorClass>(), self, args, nargs, kwnames)) return nullptr;
  std::string_view field;
  double value = 0;
  if (!frame::arg_str(call[0], "field_name", field) || !frame::arg_f64(call[1], "value", value)) return nullptr;
  return outcome_to_py(call.value().check(field, value));
}

PyObject* range_min(PyObject* self) {
  return frame::read_shared<PyRangeValidator>(self, [](const zantoria::RangeValidator& v) { return optional_f64(v.min()); });
}
PyObject* range_max(PyObject* self) {
  return frame::read_shared<PyRangeValidator>(self, [](const zantoria::RangeValidator& v) { return optional_f64(v.max()); });
}

PyObject* range_repr(PyObject* self) {
  return frame::read_shared<PyRangeValidator>(self, [](const zantoria::RangeValidator& v) {
    const auto text = [](const std::optional<double>& d) { return d ? common::shortest_float(*d) : std::string("None"); };
    return frame::str("RangeValidator(min=" + text(v.min()) + ", max=" + text(v.max()) + ")");
  });
}

PyMethodDef kRangeMethods[] = {
    frame::method<&range_validate>("validate", validate_sig<RangeValidatorClass>(),
                                   "Validate a numeric field value.\n\n"
                                   "Returns:\n    None if valid, or a ``FieldValidationError`` if invalid."),
    frame::end_of_methods(),
};
PyGetSetDef kRangeGetSets[] = {
    frame::getter<&range_min>("min", "Minimum value, or None."),
    frame::getter<&range_max>("max", "Maximum value, or None."),
    frame::getter<&validator_name<RangeValidatorClass>>("name", kNameDoc),
    frame::end_of_getsets(),
};
PyType_Slot kRangeSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&range_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&range_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// PatternValidator

constexpr frame::Param kPatternParams[] = {{"pattern"}};

PyObject* pattern_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(new_sig<PatternValidatorClass>(kPatternParams), args, nargs, kwnames)) return nullptr;
  std::string_view pattern;
  if (!frame::arg_str(a[0], "pattern", pattern)) return nullptr;
  auto compiled = zantoria::PatternValidator::compile(std::string(pattern));
  if (!compiled) {
    frame::raise(PyExc_ValueError, "invalid regular expression: '" + std::string(pattern) + "'");
    return nullptr;
  }
  return PyPatternValidator::create_in(type, std::move(*compiled));
}

PyObject* pattern_text(PyObject* self) {
  return frame::read_shared<PyPatternValidator>(self,
                                                [](const zantoria::PatternValidator& v) { return frame::str(v.pattern()); });
}

PyObject* pattern_repr(PyObject* self) {
  return frame::read_shared<PyPatternValidator>(self, [](const zantoria::PatternValidator& v) {
    std::string out = "PatternValidator(pattern=";
    frame::append_debug_quoted(out, v.pattern());
    out += ')';
    return frame::str(out);
  });
}

PyMethodDef kPatternMethods[] = {frame::method<&text_validate<PatternValidatorClass>>(
                                     "validate", validate_sig<PatternValidatorClass>(), kValidateDoc),
                                 frame::end_of_methods()};
PyGetSetDef kPatternGetSets[] = {
    frame::getter<&pattern_text>("pattern", "The pattern string."),
    frame::getter<&validator_name<PatternValidatorClass>>("name", kNameDoc),
    frame::end_of_getsets(),
};
PyType_Slot kPatternSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&pattern_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&pattern_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec EmailValidatorClass::spec() {
  return plain_spec<EmailValidatorClass>(
      "builtins.EmailValidator",
      "Validates e-mail addresses: exactly one \"@\" with text on both sides and a domain "
      "that contains \".\" but neither starts nor ends with it.");
}

frame::ClassSpec UrlValidatorClass::spec() {
  return plain_spec<UrlValidatorClass>(
      "builtins.UrlValidator",
      "Validates URLs: the text must start with \"http://\" or \"https://\" and have a host "
      "after the scheme.");
}

frame::ClassSpec UuidValidatorClass::spec() {
  return plain_spec<UuidValidatorClass>("builtins.UuidValidator",
                                        "Validates UUIDs in the 8-4-4-4-12 hexadecimal form, in either case.");
}

frame::ClassSpec PhoneValidatorClass::spec() {
  return plain_spec<PhoneValidatorClass>(
      "builtins.PhoneValidator",
      "Validates international phone numbers: a leading \"+\" and 7 to 15 digits; other "
      "characters are ignored by the count.");
}

frame::ClassSpec LengthValidatorClass::spec() {
  return {"builtins.LengthValidator",
          frame::class_doc(
              "LengthValidator", new_sig<LengthValidatorClass>(kBoundParams),
              "Validates the length of a text in characters (Unicode code "
              "points, not bytes).\n\nArgs:\n    min: Minimum length, or None.\n    max: Maximum length, or None."),
          kLengthMethods, kLengthGetSets, kLengthSlots};
}

frame::ClassSpec RangeValidatorClass::spec() {
  return {"builtins.RangeValidator",
          frame::class_doc("RangeValidator", new_sig<RangeValidatorClass>(kBoundParams),
                           "Validates that a number is finite and within an inclusive "
                           "range.\n\nArgs:\n    min: Minimum value, or None.\n    max: Maximum value, or None."),
          kRangeMethods, kRangeGetSets, kRangeSlots};
}

frame::ClassSpec PatternValidatorClass::spec() {
  return {"builtins.PatternValidator",
          frame::class_doc(
              "PatternValidator", new_sig<PatternValidatorClass>(kPatternParams),
              "Validates text against a regular expression, compiled once. The "
              "expression matches anywhere in the text; use \"^\" and \"$\" for a full match. \\d and \\w are "
              "Unicode-aware; look-around and backreferences are not supported.\n\nArgs:\n    pattern: The regular "
              "expression.\n\nRaises:\n    ValueError: If the pattern does not compile."),
          kPatternMethods, kPatternGetSets, kPatternSlots};
}

}  // namespace quorvel::python::zantoria_area
