/*
 * Lets Python attach rules to the fields of named models, run them over a record and read the
 * failures, and adds two small classes that just hold texts. Rules enter the layer either built
 * from a type name and a value or wrapped around a Python callable. Validation turns the dict into
 * a core record, lets the core run the rules and turns each failure into a dict. A custom rule
 * cannot raise through the core's pass, so it leaves an interrupt in thread-local state, which
 * validate() must empty before the pass and check after it. The two text classes are not fed to
 * the layer here.
 */
#include "zantoria/validation/validation_classes.hpp"

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "convert/convert.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::zantoria_area {
namespace {

using frame::Ref;
using zantoria::FieldValidationError;
using zantoria::ValidationRule;

// ---------------------------------------------------------------------------
// Custom rules

// The name of an object's type, "<unknown>" when it cannot be read.
std::string type_name_or_unknown(PyObject* o) {
  // An empty name stands for failure here, so messages built from the result always have something
  // to show in the type's place.
  std::string name = frame::type_name(o);
  return name.empty() ? std::string("<unknown>") : name;
}

// The pending exception as "<type name>: <text>", cleared.
std::string take_raised_text() {
  // PyErr_Fetch hands over owned references and clears the error indicator. The value may still be
  // null or a bare argument at this stage; normalizing turns it into an exception instance, which
  // the type name and str() below depend on. The three Refs then release everything on each way
  // out, the traceback included.
  PyObject *type, *value, *tb;
  PyErr_Fetch(&type, &value, &tb);
  PyErr_NormalizeException(&type, &value, &tb);
  Ref t = Ref::steal(type), v = Ref::steal(value), b = Ref::steal(tb);
  if (!v) return "<unknown>: ";
  std::string out = type_name_or_unknown(v.get()) + ": ";
  // str() runs Python code and may itself fail, which leaves text null. The placeholder is used
  // then, and the PyErr_Clear below removes that second error. For ValueError("bad") the result is
  // "ValueError: bad".
  Ref text = Ref::steal(PyObject_Str(v.get()));
  const char* u = text ? PyUnicode_AsUTF8(text.get()) : nullptr;
  out += u ? u : "<exception str() failed>";
  PyErr_Clear();
  return out;
}

// Ctrl-C or sys.exit() inside a custom rule must stop the caller, not become
// a line of the report: the rule keeps the exception here, the remaining
// custom rules of the call stand aside, and validate() raises it once the
// core's pass is over. Raw pointers, so that a thread's exit never releases
// them without the interpreter lock.
struct PendingInterrupt {
  // The three pointers are owned references as PyErr_Fetch delivers them, and type doubles as the
  // sign that something is kept. They must be filled and emptied together, with the interpreter
  // lock held.
  PyObject* type = nullptr;
  PyObject* value = nullptr;
  PyObject* traceback = nullptr;
  bool set() const noexcept { return type != nullptr; }
};
// One slot for each thread, so an interrupt kept during one thread's validation cannot silence the
// rules or end the validation of another.
thread_local PendingInterrupt t_interrupt;

void discard_interrupt() noexcept {
  Py_CLEAR(t_interrupt.type);
  Py_CLEAR(t_interrupt.value);
  Py_CLEAR(t_interrupt.traceback);
}

// Raises the kept exception, if any; true when one was raised.
bool raise_kept_interrupt() noexcept {
  if (!t_interrupt.set()) return false;
  // PyErr_Restore takes over the references, so each pointer is exchanged for null; without that a
  // later discard_interrupt() would release them a second time.
  PyErr_Restore(std::exchange(t_interrupt.type, nullptr), std::exchange(t_interrupt.value, nullptr),
                std::exchange(t_interrupt.traceback, nullptr));
  return true;
}

// The rule's check: the callable gets the value back as a Python object and
// must answer a bool; whatever it raises (an Exception) or returns instead
// becomes the failure message, never an exception of validate().
ValidationRule custom_rule(PyObject* callable, std::string field, std::string message) {
  // The check outlives the call that registers it, so it owns a reference to the callable and its
  // own copies of the texts. An empty optional means passed, a string is the failure message.
  auto check = [callable = frame::SharedRef(callable), field = std::move(field),
                message = std::move(message)](const core::Value& v) -> std::optional<std::string> {
    // Python objects are touched from here on, so the lock is taken first; declared first, it is
    // also released last, after arg and result have dropped their references.
    frame::GilAcquire gil;
    // Once an interrupt is kept, no further callable runs in this pass. Reporting a pass is
    // harmless, because validate() raises the exception and returns no report.
    if (t_interrupt.set()) return std::nullopt;
    // The callable receives an object rebuilt from the core value, not the one the caller put in
    // the dict, so a rule should not depend on object identity. A value that cannot be converted
    // counts as a failure of the rule.
    Ref arg = Ref::steal(value_to_py(v));
    if (!arg) {
      return "custom rule on '" + field + "': value not convertible (" + frame::take_error_text(false) + ")";
    }
    Ref result = Ref::steal(PyObject_CallOneArg(callable.get(), arg.get()));
    // KeyboardInterrupt, SystemExit and GeneratorExit derive from BaseException but not from
    // Exception, and so land here, while a ValueError falls through to the report. This test must
    // come before take_raised_text(), which clears the pending exception.
    if (!result && !PyErr_ExceptionMatches(PyExc_Exception)) {
      // PyErr_Fetch overwrites the pointers without releasing what they held, so the slot is
      // emptied first. If a callable runs validate() itself and lets the interrupt out, the inner
      // call has already moved it into the pending exception, and it is kept again here for the
      // outer call.
      discard_interrupt();
      PyErr_Fetch(&t_interrupt.type, &t_interrupt.value, &t_interrupt.traceback);
      return std::nullopt;
    }
    if (!result) return "custom rule on '" + field + "' raised: " + take_raised_text();
    bool passed = false;
    // Only what arg_flag accepts counts as an answer. A callable that forgets its return statement
    // yields None and is reported as "returned NoneType, expected bool" instead of passing. The
    // error set by the refused conversion is cleared because the message takes its place.
    if (!frame::arg_flag(result.get(), "result", passed)) {
      PyErr_Clear();
      return "custom rule on '" + field + "' returned " + type_name_or_unknown(result.get()) + ", expected bool";
    }
    if (passed) return std::nullopt;
    return message;
  };
  // The name "custom" is the same for each callable, so two custom rules on one field can be told
  // apart only by their messages.
  return ValidationRule::custom("custom", std::move(check));
}

// ---------------------------------------------------------------------------
// ValidationLayer

constexpr frame::Signature kLayerNewSig{"ValidationLayer.__new__()", {}, 0};

PyObject* layer_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kLayerNewSig, args, nargs, kwnames)) return nullptr;
  // Creates the object in the type Python passed to __new__ instead of naming a fixed one, so a
  // type derived from this one would get instances of itself.
  return PyValidationLayer::create_in(type, zantoria::ValidationLayer());
}

// Text for the error on an unknown type. It is not consulted when choosing a rule, so a branch
// added to rule_from() must be added here too, and in the doc of add_rule.
constexpr const char* kRuleTypes = "min_length, max_length, pattern, range, one_of";

// The rule of `rule_type` built from `value`, or nothing with an exception set.
std::optional<ValidationRule> rule_from(std::string_view rule_type, PyObject* value) {
  constexpr const char* kParam = "value";
  if (rule_type == "min_length" || rule_type == "max_length") {
    std::uint64_t n = 0;
    // Both length limits are read as unsigned 64-bit integers, so the conversion can fail with an
    // exception set; the empty optional then tells the caller not to add anything.
    if (!frame::arg_u64(value, kParam, n)) return std::nullopt;
    return rule_type == "min_length" ? ValidationRule::min_length(n) : ValidationRule::max_length(n);
  }
  if (rule_type == "pattern") {
    std::string_view p;
    if (!frame::arg_str(value, kParam, p)) return std::nullopt;
    return ValidationRule::pattern(std::string(p));
  }
  if (rule_type == "range") {
    // Lists only: a tuple such as (1, 10) raises TypeError, while a list of the wrong length, such
    // as [1, 5, 10], raises ValueError. [1, 10] gives min 1 and max 10. The type test must come
    // first, since the PyList_GET macros below do not check what they are given.
    if (!PyList_Check(value)) {
      frame::raise(PyExc_TypeError, "range rule value must be a list [min, max]");
      return std::nullopt;
    }
    if (PyList_GET_SIZE(value) != 2) {
      frame::raise(PyExc_ValueError, "range rule value must be a list [min, max] with exactly 2 elements");
      return std::nullopt;
    }
    // Held, since a __float__ may change the list under us.
    Ref lo = Ref::borrow(PyList_GET_ITEM(value, 0));
    Ref hi = Ref::borrow(PyList_GET_ITEM(value, 1));
    double min = 0, max = 0;
    // Converts left to right and stops at the first failure, so one exception is pending and it
    // concerns the first bad bound.
    if (!frame::arg_f64(lo.get(), kParam, min) || !frame::arg_f64(hi.get(), kParam, max)) return std::nullopt;
    return ValidationRule::range(min, max);
  }
  if (rule_type == "one_of") {
    if (!PyList_Check(value)) {
      frame::raise(PyExc_TypeError, "one_of rule value must be a list of strings");
      return std::nullopt;
    }
    std::vector<std::string> allowed;
    allowed.reserve(static_cast<std::size_t>(PyList_GET_SIZE(value)));
    // One element that is not a string refuses the whole rule, so no partial list is registered.
    // Each view is copied, because the rule outlives the Python list. An empty list is accepted
    // and gives a rule with no allowed values.
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(value); ++i) {
      std::string_view s;
      if (!frame::arg_str(PyList_GET_ITEM(value, i), kParam, s)) return std::nullopt;
      allowed.emplace_back(s);
    }
    return ValidationRule::one_of(std::move(allowed));
  }
  // Matching is exact, so "Min_Length" ends up here as well. "custom" does too: callables go
  // through add_custom_rule().
  frame::raise(PyExc_ValueError,
               "unknown rule type: '" + std::string(rule_type) + "'. Valid types: " + std::string(kRuleTypes));
  return std::nullopt;
}

constexpr frame::Param kAddRuleParams[] = {{"model"}, {"field"}, {"rule_type"}, {"value"}};
constexpr frame::Signature kAddRuleSig{"ValidationLayer.add_rule()", kAddRuleParams, 4};

// Everything that can be refused is read before the layer is touched: the three texts, then the
// rule with its value. A failed call therefore leaves the layer's rules as they were. The rule's
// value goes to rule_from() as an object, because its expected type depends on rule_type.
PyObject* layer_add_rule(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyValidationLayer, 4> call;
  if (!call.begin(kAddRuleSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view model, field, rule_type;
  if (!frame::arg_str(call[0], "model", model) || !frame::arg_str(call[1], "field", field) ||
      !frame::arg_str(call[2], "rule_type", rule_type)) {
    return nullptr;
  }
  auto rule = rule_from(rule_type, call[3]);
  if (!rule) return nullptr;
  call.value().add_rule(model, field, std::move(*rule));
  return frame::none();
}

constexpr frame::Param kAddCustomParams[] = {{"model"}, {"field"}, {"callable"}, {"error_message", false}};
constexpr frame::Signature kAddCustomSig{"ValidationLayer.add_custom_rule()", kAddCustomParams, 4};

PyObject* layer_add_custom_rule(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyValidationLayer, 4> call;
  if (!call.begin(kAddCustomSig, self, args, nargs, kwnames)) return nullptr;
  // The default applies only when the argument is absent, which shows as a null entry in call[3].
  // The views point into str objects held by the caller, which is enough for this call but not for
  // the stored rule.
  std::string_view model, field, message = "custom validation failed";
  if (!frame::arg_str(call[0], "model", model) || !frame::arg_str(call[1], "field", field) ||
      (call[3] != nullptr && !frame::arg_str(call[3], "error_message", message))) {
    return nullptr;
  }
  // Checked at registration, so a wrong argument is raised where it was passed instead of turning
  // up later as a failure in each report.
  if (!PyCallable_Check(call[2])) {
    frame::raise(PyExc_TypeError,
                 "add_custom_rule: `callable` must be callable, got " + type_name_or_unknown(call[2]));
    return nullptr;
  }
  // Field and message are copied into the rule. The field is passed twice: the layer files the
  // rule under it, and the rule names it in its own messages.
  call.value().add_rule(model, field, custom_rule(call[2], std::string(field), std::string(message)));
  return frame::none();
}

// The report's keys, made once for the process.
struct ReportKeys {
  // Interned strings made once save creating the same three keys for each failure. The references
  // are kept on purpose and never released.
  PyObject* field = PyUnicode_InternFromString("field");
  PyObject* rule = PyUnicode_InternFromString("rule");
  PyObject* message = PyUnicode_InternFromString("message");
  bool ok() const noexcept { return field && rule && message; }
};

PyObject* report_dict(const FieldValidationError& e) {
  // Built on the first failure reported, with the interpreter lock held. If a key could not be
  // made, the null stays for the life of the process, so ok() is asked on each call and not just
  // after construction.
  static const ReportKeys keys;
  if (!keys.ok()) {
    frame::raise(PyExc_MemoryError, "report keys");
    return nullptr;
  }
  Ref d = Ref::steal(PyDict_New());
  if (!d) return nullptr;
  // Pairs each key with a pointer to its text, so the strings are not copied. The validator member
  // is published under the key "rule": a failed min_length rule gives a dict with "field", "rule"
  // and "message".
  for (const auto& [key, text] : {std::pair{keys.field, &e.field}, std::pair{keys.rule, &e.validator},
                                  std::pair{keys.message, &e.message}}) {
    Ref v = Ref::steal(frame::str(*text));
    // PyDict_SetItem takes its own reference, so v still releases ours. On failure d releases the
    // half-filled dict, and the exception is already set.
    if (!v || PyDict_SetItem(d.get(), key, v.get()) < 0) return nullptr;
  }
  return d.release();
}

constexpr frame::Param kValidateParams[] = {{"model"}, {"data"}};
constexpr frame::Signature kValidateSig{"ValidationLayer.validate()", kValidateParams, 2};

// The path from a Python dict to a list of failures. Argument errors and values that cannot be
// converted raise; broken rules are returned as data, so an empty list means that none of the
// model's rules failed.
PyObject* layer_validate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyValidationLayer, 2> call;
  if (!call.begin(kValidateSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view model;
  if (!frame::arg_str(call[0], "model", model) || !frame::arg_dict(call[1], "data")) return nullptr;
  core::ValueMap record;
  // The whole dict is converted before any rule runs, so one unsupported value ends the call even
  // if no rule concerns its key. The rules then work on record, not on the caller's dict.
  if (!py_dict_to_value_map(call[1], record)) {
    frame::add_param_note("data");
    return nullptr;
  }
  // An exception left in this thread's slot would make the custom rules stand aside and then be
  // raised for a record it has nothing to do with, so the pass starts with an empty slot.
  discard_interrupt();
  const auto failures = call.value().validate(model, record);
  // Must come before the report is built: rules that stood aside counted as passed, so failures is
  // incomplete once an interrupt is kept, and no Python object should be created with an exception
  // pending.
  if (raise_kept_interrupt()) return nullptr;
  return frame::list_of(failures, [](const FieldValidationError& e) { return report_dict(e); });
}

constexpr frame::Param kModelParams[] = {{"model"}};
constexpr frame::Signature kHasRulesSig{"ValidationLayer.has_rules()", kModelParams, 1};
constexpr frame::Signature kRuleCountSig{"ValidationLayer.rule_count()", kModelParams, 1};

PyObject* layer_has_rules(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyValidationLayer, 1> call;
  if (!call.begin(kHasRulesSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view model;
  if (!frame::arg_str(call[0], "model", model)) return nullptr;
  // Asks by model name alone; the fields do not matter, so one rule on one field is enough for
  // True.
  return frame::boolean(call.value().has_rules_for(model));
}

PyObject* layer_rule_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyValidationLayer, 1> call;
  if (!call.begin(kRuleCountSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view model;
  if (!frame::arg_str(call[0], "model", model)) return nullptr;
  return PyLong_FromSize_t(call.value().rule_count(model));
}

// The text is constant and says nothing about the rules held, so use rule_count() to inspect a
// layer.
PyObject* layer_repr(PyObject* self) {
  return frame::read_shared<PyValidationLayer>(self, [](const zantoria::ValidationLayer&) {
    return frame::str("ValidationLayer()");
  });
}

PyMethodDef kLayerMethods[] = {
    frame::method<&layer_add_rule>(
        "add_rule",
        "add_rule($self, model, field, rule_type, value)\n--\n\nAdd a validation rule for a model field.\n\n"
        "Args:\n    model: Model name (e.g. \"User\").\n    field: Field name (e.g. \"email\").\n"
        "    rule_type: One of \"min_length\", \"max_length\", \"pattern\", \"range\", \"one_of\".\n"
        "    value: Rule parameter: int for min_length/max_length, str for pattern,\n"
        "        [min, max] for range, list[str] for one_of.\n\n"
        "Rules are kept in the order added and all of them run."),
    frame::method<&layer_add_custom_rule>(
        "add_custom_rule",
        "add_custom_rule($self, model, field, callable, error_message='custom validation failed')\n--\n\n"
        "Add a Python callable as a validation rule for a model field.\n\n"
        "The callable gets the field's value and must return a bool: True passes, False reports\n"
        "``error_message``. Fail-closed: an Exception it raises, or a result that is not a bool,\n"
        "is reported as a violation; KeyboardInterrupt and SystemExit end ``validate``.\n"
        "An absent or None field does not reach the callable\n"
        "(nullability is the concern of StrictMode, not of a rule).\n\n"
        "The callable runs on the thread that calls ``validate`` with the interpreter lock held,\n"
        "so it should be short and must not wait for a thread that needs the lock."),
    frame::method<&layer_validate>(
        "validate",
        "validate($self, model, data)\n--\n\nValidate a record dict against the model's rules.\n\n"
        "Returns a list of {\"field\", \"rule\", \"message\"} dicts, empty when the record is valid."),
    frame::method<&layer_has_rules>("has_rules",
                                    "has_rules($self, model)\n--\n\nWhether any rule is registered for the model."),
    frame::method<&layer_rule_count>(
        "rule_count", "rule_count($self, model)\n--\n\nThe number of rules registered for the model, over all its fields."),
    frame::end_of_methods(),
};

PyType_Slot kLayerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&layer_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&layer_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// FieldValidationError

// A getter of one text member of the value of class Py.
template <class Py, std::string Py::Value::*Member>
PyObject* text_member(PyObject* self) {
  // The member is a template argument because a getset entry is bound to a plain function, which
  // cannot carry a captured choice. Each use below thus becomes a function of its own, and both
  // text classes share this body.
  return frame::read_shared<Py>(self, [](const typename Py::Value& v) { return frame::str(v.*Member); });
}

constexpr frame::Param kErrorNewParams[] = {{"field"}, {"message"}, {"validator"}};
constexpr frame::Signature kErrorNewSig{"FieldValidationError.__new__()", kErrorNewParams, 3};

PyObject* error_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kErrorNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view field, message, validator;
  if (!frame::arg_str(a[0], "field", field) || !frame::arg_str(a[1], "message", message) ||
      !frame::arg_str(a[2], "validator", validator)) {
    return nullptr;
  }
  // The order changes here: Python passes field, message, validator, but the struct is filled as
  // field, validator, message. All of these are strings, so swapping two would still compile and
  // put the validator's name into the message. The last member has no Python argument and stays
  // empty.
  return PyFieldValidationError::create_in(
      type, FieldValidationError{std::string(field), std::string(validator), std::string(message), std::nullopt});
}

// str() uses the core's own wording, whereas repr() below lists the fields for debugging.
PyObject* error_str(PyObject* self) {
  return frame::read_shared<PyFieldValidationError>(
      self, [](const FieldValidationError& e) { return frame::str(e.to_string()); });
}

PyObject* error_repr(PyObject* self) {
  return frame::read_shared<PyFieldValidationError>(self, [](const FieldValidationError& e) {
    // Lists the fields in the constructor's order, not the struct's, so the output reads like the
    // call that would make the object. The quoting helper keeps a quote or line break inside a
    // text from blurring where it ends.
    std::string out = "FieldValidationError(field=";
    frame::append_debug_quoted(out, e.field);
    out += ", message=";
    frame::append_debug_quoted(out, e.message);
    out += ", validator=";
    frame::append_debug_quoted(out, e.validator);
    out += ')';
    return frame::str(out);
  });
}

PyGetSetDef kErrorGetSets[] = {
    frame::getter<&text_member<PyFieldValidationError, &FieldValidationError::field>>(
        "field", "The field that failed validation."),
    frame::getter<&text_member<PyFieldValidationError, &FieldValidationError::message>>(
        "message", "A human-readable error message."),
    frame::getter<&text_member<PyFieldValidationError, &FieldValidationError::validator>>(
        "validator", "The name of the validator that produced the error."),
    frame::end_of_getsets(),
};

PyType_Slot kErrorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&error_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&error_repr>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&error_str>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// CrossFieldRule

constexpr frame::Param kCrossNewParams[] = {{"field_a"}, {"field_b"}, {"comparison"}, {"message"}};
constexpr frame::Signature kCrossNewSig{"CrossFieldRule.__new__()", kCrossNewParams, 4};

// Only records the four texts. No fields are looked up and no comparison is run here, and the
// operator is kept as the text given.
PyObject* cross_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kCrossNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view field_a, field_b, comparison, message;
  if (!frame::arg_str(a[0], "field_a", field_a) || !frame::arg_str(a[1], "field_b", field_b) ||
      !frame::arg_str(a[2], "comparison", comparison) || !frame::arg_str(a[3], "message", message)) {
    return nullptr;
  }
  return PyCrossFieldRule::create_in(type, CrossFieldRuleTexts{std::string(field_a), std::string(field_b),
                                                               std::string(comparison), std::string(message)});
}

PyObject* cross_repr(PyObject* self) {
  return frame::read_shared<PyCrossFieldRule>(self, [](const CrossFieldRuleTexts& r) {
    // Puts the operator between the fields so that the rule reads as a condition: field_a "start",
    // comparison "lt" and field_b "end" give "CrossFieldRule(start lt end, message=" followed by
    // the quoted message. Only the message is quoted.
    std::string out = "CrossFieldRule(" + r.field_a + " " + r.comparison + " " + r.field_b + ", message=";
    frame::append_debug_quoted(out, r.message);
    out += ')';
    return frame::str(out);
  });
}

PyGetSetDef kCrossGetSets[] = {
    frame::getter<&text_member<PyCrossFieldRule, &CrossFieldRuleTexts::field_a>>(
        "field_a", "The first field."),
    frame::getter<&text_member<PyCrossFieldRule, &CrossFieldRuleTexts::field_b>>(
        "field_b", "The second field."),
    frame::getter<&text_member<PyCrossFieldRule, &CrossFieldRuleTexts::comparison>>(
        "comparison", "The comparison operator."),
    frame::getter<&text_member<PyCrossFieldRule, &CrossFieldRuleTexts::message>>(
        "message", "The error message when validation fails."),
    frame::end_of_getsets(),
};

PyType_Slot kCrossSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&cross_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&cross_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec ValidationLayerClass::spec() {
  // The null in the fourth place means no properties: the rules can be counted and run from Python
  // but not read back.
  return {"builtins.ValidationLayer",
          "ValidationLayer()\n--\n\nCustom validation rules for Zantoria model fields.\n\n"
          "Register rules per model/field and validate data before database operations.\n\n"
          "Example:\n    layer = ValidationLayer()\n    layer.add_rule(\"User\", \"name\", \"min_length\", 2)\n"
          "    layer.add_rule(\"User\", \"name\", \"max_length\", 100)\n"
          "    layer.add_rule(\"User\", \"status\", \"one_of\", [\"active\", \"inactive\"])\n"
          "    errors = layer.validate(\"User\", {\"name\": \"A\", \"status\": \"active\"})",
          kLayerMethods, nullptr, kLayerSlots};
}

frame::ClassSpec FieldValidationErrorClass::spec() {
  // Here the method table is the null one: the class offers only its three read-only texts, repr
  // and str. The dicts returned by validate() are separate and are not instances of this class.
  return {"builtins.FieldValidationError",
          "FieldValidationError(field, message, validator)\n--\n\nA validation error for a single field.\n\n"
          "Attributes:\n    field: The field that failed validation.\n    message: A human-readable error message.\n"
          "    validator: The name of the validator that produced the error.\n\n"
          "Example:\n    err = FieldValidationError(\"email\", \"not a valid email\", \"email\")",
          nullptr, kErrorGetSets, kErrorSlots};
}

frame::ClassSpec CrossFieldRuleClass::spec() {
  return {"builtins.CrossFieldRule",
          "CrossFieldRule(field_a, field_b, comparison, message)\n--\n\nA cross-field validation rule comparing two "
          "fields, such as an end date that must come after a start date.\n\n"
          "Args:\n    field_a: The first field.\n    field_b: The second field.\n"
          "    comparison: The comparison operator, e.g. \"lt\", \"lte\", \"gt\", \"gte\", \"eq\" or \"neq\".\n"
          "    message: The error message when validation fails.",
          nullptr, kCrossGetSets, kCrossSlots};
}

}  // namespace quorvel::python::zantoria_area
