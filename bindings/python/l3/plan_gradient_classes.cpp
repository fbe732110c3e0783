// PlanGradient, DimensionGradient and GradientClassification. Every
// PlanGradient Python holds passed the gradient check: the constructor,
// from_json and set_dimension_threshold refuse to make or leave another.
#include <cmath>
#include <string>
#include <utility>

#include "common/float_text.hpp"
#include "core/value/json_record.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "l3/plan_value_classes.hpp"
#include "tamrix/l3/plan_json.hpp"

namespace quorvel::python {
namespace {

using common::plain_float;
using tamrix::l3::DimensionGradient;
using tamrix::l3::GradientZone;
using tamrix::l3::PlanGradient;

// Gives Python a plan's gradient settings, a pair of thresholds for one dimension, and the zone
// and action chosen for a node event. For PlanGradient, arguments or JSON are first turned into a
// native value, then passed through checked(), and only then wrapped or stored, so a refusal
// leaves no half-built object behind. DimensionGradient does its own range and order tests in its
// constructor, and GradientClassification is only read. Failures set a Python exception and return
// nullptr. The getters and reprs read the held value, and the spec() functions at the end bind the
// tables to the three classes.
bool checked(const PlanGradient& g) {
  auto ok = g.validate();
  // ok holds an error only when validation failed, so error() is read under this test alone. The
  // exception is set here, and callers just return nullptr.
  if (!ok) frame::raise(PyExc_ValueError, ok.error().to_string());
  return static_cast<bool>(ok);
}

// Float seconds to whole seconds and nanoseconds, rounded to the nearest
// nanosecond; what cannot be held (negative, NaN, infinite, 2^64 s or
// more) is refused instead of wrapping.
bool to_duration(double secs, core::RetryDuration& out) {
  // NaN compares false here and falls through to the next test. Negative zero also passes and ends
  // up as zero seconds.
  if (secs < 0) {
    frame::raise(PyExc_ValueError, "cannot convert float seconds to Duration: value is negative");
    return false;
  }
  constexpr double kLimit = 18446744073709551616.0;  // 2^64
  // The negated form matters: NaN < kLimit is false, so NaN is refused along with infinity and
  // large values, whereas secs >= kLimit would let NaN through. Converting such a value to
  // uint64_t below would be undefined behaviour.
  if (!(secs < kLimit)) {
    frame::raise(PyExc_ValueError, "cannot convert float seconds to Duration: value is either too big or NaN");
    return false;
  }
  const double whole = std::floor(secs);
  // For 1.25, whole is 1 and the remainder 0.25 gives 250000000 nanoseconds.
  double nanos = std::round((secs - whole) * 1e9);
  std::uint64_t s = static_cast<std::uint64_t>(whole);
  // Rounding can reach a full second, which has to be carried over. For 0.9999999999 the product
  // is about 999999999.9, which rounds to 1000000000, so the result is 1 second and 0 nanoseconds.
  if (nanos >= 1e9) {
    nanos -= 1e9;
    if (s == UINT64_MAX) {
      frame::raise(PyExc_ValueError, "cannot convert float seconds to Duration: value is either too big or NaN");
      return false;
    }
    ++s;
  }
  // After the carry nanos is below 1e9, so it fits in 32 bits. out is written only on success; a
  // refused value leaves the caller's duration as it was.
  out = core::RetryDuration{s, static_cast<std::uint32_t>(nanos)};
  return true;
}

// The quoted defaults are text and do not set anything in gradient_new. The values used for
// omitted arguments come from that function's locals and from a fresh PlanGradient, so a changed
// default has to be changed in both places.
constexpr frame::Param kNewParams[] = {
    {"retry_budget", false, "2"},           {"after_retry_exhaustion", false, "\"Held\""},
    {"resolution_timeout_secs", false, "300.0"}, {"optional_node_failure", false, "\"Flagged\""},
    {"budget_flag_threshold", false, "0.80"},   {"budget_hold_threshold", false, "0.95"}};
constexpr frame::Signature kNewSig{"PlanGradient.__new__()", kNewParams, 6};

// Builds the gradient in stages: parse the call, convert the arguments that were passed, turn the
// zone names into zones, convert the timeout, then validate the whole. The first stage that fails
// sets the exception and ends the call.
PyObject* gradient_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<6> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  // Numeric arguments are converted straight into g, so an omitted retry budget or threshold keeps
  // the value that PlanGradient gives itself.
  PlanGradient g;
  std::string_view after = "Held", optional = "Flagged";
  double timeout = 300.0;
  // An omitted argument is a null slot, and the && skips its converter. An explicit None is not
  // null, so it does reach the converter.
  if ((a[0] != nullptr && !frame::arg_u64(a[0], a.name(0), g.retry_budget)) ||
      (a[1] != nullptr && !frame::arg_str(a[1], a.name(1), after)) ||
      (a[2] != nullptr && !frame::arg_f64(a[2], a.name(2), timeout)) ||
      (a[3] != nullptr && !frame::arg_str(a[3], a.name(3), optional)) ||
      (a[4] != nullptr && !frame::arg_f64(a[4], a.name(4), g.budget_flag_threshold)) ||
      (a[5] != nullptr && !frame::arg_f64(a[5], a.name(5), g.budget_hold_threshold))) {
    return nullptr;
  }
  // Each pair joins a zone name to the address of the field it fills, so one loop body serves
  // both. after_retry_exhaustion comes first, so if both names are bad, its error is the one
  // reported.
  for (auto [text, zone] : {std::pair{after, &g.after_retry_exhaustion}, std::pair{optional, &g.optional_node_failure}}) {
    auto parsed = tamrix::l3::parse_gradient_zone(text);
    if (!parsed) {
      frame::raise(PyExc_ValueError, parsed.error());
      return nullptr;
    }
    *zone = *parsed;
  }
  // The timeout has to be stored before checked() runs, so that validation sees the complete
  // gradient. Both calls set their own exception on failure.
  if (!to_duration(timeout, g.resolution_timeout) || !checked(g)) return nullptr;
  // type is the class Python asked for, which may be a subclass, so it is passed on instead of
  // assuming PlanGradient.
  return PyPlanGradient::create_in(type, std::move(g));
}

PyObject* retry_budget(PyObject* self) {
  return frame::read_shared<PyPlanGradient>(
      self, [](const PlanGradient& g) { return PyLong_FromUnsignedLongLong(g.retry_budget); });
}
PyObject* flag_threshold(PyObject* self) {
  return frame::read_shared<PyPlanGradient>(
      self, [](const PlanGradient& g) { return PyFloat_FromDouble(g.budget_flag_threshold); });
}
PyObject* hold_threshold(PyObject* self) {
  return frame::read_shared<PyPlanGradient>(
      self, [](const PlanGradient& g) { return PyFloat_FromDouble(g.budget_hold_threshold); });
}
// Joins the two parts back into one float: 1 second and 250000000 nanoseconds give 1.25. A double
// has 53 bits of precision, so for very large second counts the fraction is lost.
PyObject* timeout_secs(PyObject* self) {
  return frame::read_shared<PyPlanGradient>(self, [](const PlanGradient& g) {
    return PyFloat_FromDouble(static_cast<double>(g.resolution_timeout.secs) +
                              static_cast<double>(g.resolution_timeout.nanos) / 1e9);
  });
}

constexpr frame::Param kDimensionParams[] = {{"dimension"}, {"flag_threshold"}, {"hold_threshold"}};
constexpr frame::Signature kSetSig{"PlanGradient.set_dimension_threshold()", kDimensionParams, 3};

// Adds or replaces the threshold pair of one dimension. It makes no range test of its own and
// relies on checked() for the whole gradient, which keeps the rules for a pair in one place.
PyObject* set_dimension_threshold(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyPlanGradient, 3> call;
  if (!call.begin(kSetSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view dimension;
  DimensionGradient d;
  // All three arguments are converted into locals before the held gradient is copied, so a wrong
  // type ends the call with nothing changed.
  if (!frame::arg_str(call[0], call.name(0), dimension) || !frame::arg_f64(call[1], call.name(1), d.flag_threshold) ||
      !frame::arg_f64(call[2], call.name(2), d.hold_threshold)) {
    return nullptr;
  }
  // Checked on a copy, so a refused pair leaves the earlier one in place.
  PlanGradient next = call.value();
  // A repeated dimension replaces its earlier pair: after 0.5/0.7 and then 0.6/0.9 for the same
  // name, only 0.6/0.9 remains. The key is copied into a std::string because the view does not own
  // its characters.
  next.dimension_thresholds.insert_or_assign(std::string(dimension), d);
  if (!checked(next)) return nullptr;
  // This is the only write to the held gradient, and it comes after the last step that can refuse
  // the input.
  call.value() = std::move(next);
  return frame::none();
}

constexpr frame::Signature kToJsonSig{"PlanGradient.to_json()", {}, 0};

PyObject* to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPlanGradient> call;
  if (!call.begin(kToJsonSig, self, args, nargs, kwnames)) return nullptr;
  std::string out;
  out.reserve(256);
  tamrix::l3::write_gradient(out, call.value());
  return frame::str(out);
}

constexpr frame::Param kJsonParams[] = {{"s"}};
constexpr frame::Signature kFromJsonSig{"PlanGradient.from_json()", kJsonParams, 1};

PyObject* from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(kFromJsonSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  // read_document is given the text and read_gradient, the reader for this type. An error at this
  // stage means that the text could not be turned into a gradient at all.
  auto read = core::json::read_document<PlanGradient>(text, tamrix::l3::read_gradient);
  if (!read) {
    frame::raise(PyExc_ValueError, read.error().to_string());
    return nullptr;
  }
  // Text that reads well can still hold values that validation refuses, so the constructor's check
  // is repeated before Python gets the object.
  if (!checked(*read)) return nullptr;
  // A static method is not told which class it was called through, so this uses create, without a
  // type, where the constructor uses create_in.
  return PyPlanGradient::create(std::move(*read));
}

// Shows the two global thresholds and the retry budget only. The zones, the timeout and the
// dimension overrides are left out, so two gradients with the same repr may still differ.
PyObject* gradient_repr(PyObject* self) {
  return frame::read_shared<PyPlanGradient>(self, [](const PlanGradient& g) {
    return frame::str("PlanGradient(flag=" + plain_float(g.budget_flag_threshold) +
                      ", hold=" + plain_float(g.budget_hold_threshold) +
                      ", retries=" + std::to_string(g.retry_budget) + ")");
  });
}

PyMethodDef kGradientMethods[] = {
    frame::method<&set_dimension_threshold>("set_dimension_threshold", kSetSig,
                                            "Adds a per-dimension gradient threshold override."),
    frame::method<&to_json>("to_json", kToJsonSig, "Serializes to a JSON string."),
    frame::static_method<&from_json>("from_json", kFromJsonSig, "Deserializes from a JSON string."),
    frame::end_of_methods(),
};
// Four of the six constructor settings can be read back here. The two zones and the per-dimension
// overrides have no getter.
PyGetSetDef kGradientGetSets[] = {
    frame::getter<&retry_budget>("retry_budget", "The retry budget count."),
    frame::getter<&flag_threshold>("budget_flag_threshold", "The flag threshold (0.0-1.0)."),
    frame::getter<&hold_threshold>("budget_hold_threshold", "The hold threshold (0.0-1.0)."),
    frame::getter<&timeout_secs>("resolution_timeout_secs", "The resolution timeout in seconds."),
    frame::end_of_getsets(),
};
// Construction happens entirely in the new slot, so Python receives either a validated gradient or
// an exception. The zero entry ends the list for CPython.
PyType_Slot kGradientSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&gradient_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&gradient_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// DimensionGradient

constexpr frame::Param kPairParams[] = {{"flag_threshold"}, {"hold_threshold"}};
constexpr frame::Signature kPairSig{"DimensionGradient.__new__()", kPairParams, 2};

// Makes the checks itself, since a lone pair belongs to no PlanGradient whose validation could
// cover it. Both values have to pass the range test before they are compared.
PyObject* dimension_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  DimensionGradient d;
  if (!a.parse(kPairSig, args, nargs, kwnames) || !frame::arg_f64(a[0], a.name(0), d.flag_threshold) ||
      !frame::arg_f64(a[1], a.name(1), d.hold_threshold)) {
    return nullptr;
  }
  // Both ends are allowed, so 0.0 and 1.0 pass. NaN and the infinities are refused by isfinite.
  auto in_range = [](double x) { return std::isfinite(x) && x >= 0.0 && x <= 1.0; };
  if (!in_range(d.flag_threshold) || !in_range(d.hold_threshold)) {
    frame::raise(PyExc_ValueError, "thresholds must be finite values in [0.0, 1.0]");
    return nullptr;
  }
  // Equal values are refused too: 0.8 and 0.8 fail, while 0.0 and 1.0 form the widest accepted
  // pair. The range test has to come first, because a comparison with NaN is false and would let
  // it past this line.
  if (d.flag_threshold >= d.hold_threshold) {
    frame::raise(PyExc_ValueError, "flag_threshold must be < hold_threshold");
    return nullptr;
  }
  return PyDimensionGradient::create_in(type, d);
}
PyObject* dimension_flag(PyObject* self) {
  return frame::read_shared<PyDimensionGradient>(
      self, [](const DimensionGradient& d) { return PyFloat_FromDouble(d.flag_threshold); });
}
PyObject* dimension_hold(PyObject* self) {
  return frame::read_shared<PyDimensionGradient>(
      self, [](const DimensionGradient& d) { return PyFloat_FromDouble(d.hold_threshold); });
}
PyObject* dimension_repr(PyObject* self) {
  return frame::read_shared<PyDimensionGradient>(self, [](const DimensionGradient& d) {
    return frame::str("DimensionGradient(flag=" + plain_float(d.flag_threshold) +
                      ", hold=" + plain_float(d.hold_threshold) + ")");
  });
}
// The null texts leave both attributes without a docstring. Their meaning is given in the class
// text instead.
PyGetSetDef kDimensionGetSets[] = {
    frame::getter<&dimension_flag>("flag_threshold", nullptr),
    frame::getter<&dimension_hold>("hold_threshold", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kDimensionSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&dimension_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&dimension_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// GradientClassification

using Action = GradientClassificationValue::Action;
// Indexed by the numeric value of Action, so the names have to stay in the order of the
// enumerators. A new action without a name here would read past the end of the array.
constexpr std::string_view kActionNames[] = {"Proceed", "Retry", "Hold", "Block", "Skip"};

PyObject* classification_zone(PyObject* self) {
  return frame::read_shared<PyGradientClassification>(self, [](const GradientClassificationValue& c) {
    return frame::str(tamrix::l3::gradient_zone_name(c.zone));
  });
}
// Proceed and Retry are returned as the bare name; the other actions get the reason added. Hold
// with the reason "over budget" gives "Hold: over budget", and an empty reason still leaves the
// colon and space.
PyObject* classification_action(PyObject* self) {
  return frame::read_shared<PyGradientClassification>(self, [](const GradientClassificationValue& c) {
    std::string text(kActionNames[static_cast<std::size_t>(c.action)]);
    if (c.action != Action::Proceed && c.action != Action::Retry) text += ": " + c.reason;
    return frame::str(text);
  });
}
// Returns the name without the reason, so callers can compare it for equality, which the text from
// classification_action does not allow for Hold, Block or Skip.
PyObject* classification_action_type(PyObject* self) {
  return frame::read_shared<PyGradientClassification>(self, [](const GradientClassificationValue& c) {
    return frame::str(kActionNames[static_cast<std::size_t>(c.action)]);
  });
}
// Leaves the reason out; classification_action is the reader that includes it.
PyObject* classification_repr(PyObject* self) {
  return frame::read_shared<PyGradientClassification>(self, [](const GradientClassificationValue& c) {
    return frame::str("GradientClassification(zone=" + std::string(tamrix::l3::gradient_zone_name(c.zone)) +
                      ", action=" + std::string(kActionNames[static_cast<std::size_t>(c.action)]) + ")");
  });
}
PyGetSetDef kClassificationGetSets[] = {
    frame::getter<&classification_zone>("zone", "The gradient zone as a string."),
    frame::getter<&classification_action>("action", "The recommended action as a string."),
    frame::getter<&classification_action_type>(
        "action_type", "The action type: \"Proceed\", \"Retry\", \"Hold\", \"Block\", or \"Skip\"."),
    frame::end_of_getsets(),
};
// Only a repr is supplied, with no entry for construction from Python.
PyType_Slot kClassificationSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&classification_repr>)},
    {0, nullptr},
};

}  // namespace

// kNewSig goes into the class text here and also drives the argument parsing in gradient_new, so
// one table serves both uses.
frame::ClassSpec PlanGradientClass::spec() {
  return {"builtins.PlanGradient",
          frame::class_doc(
              "PlanGradient", kNewSig,
              "Gradient configuration for plan execution.\n\nControls how the tracker maps budget consumption "
              "fractions to gradient zones.\n\nArgs:\n    retry_budget: How many retries before holding on retryable "
              "failure.\n    after_retry_exhaustion: Zone after retries exhausted (\"Held\" or \"Blocked\").\n    "
              "resolution_timeout_secs: Seconds to wait for held resolution.\n    optional_node_failure: Zone for "
              "optional node failures (not \"Blocked\").\n    budget_flag_threshold: Global flag threshold "
              "(0.0-1.0).\n    budget_hold_threshold: Global hold threshold (0.0-1.0).\n\nExample:\n    g = "
              "PlanGradient()\n    g = PlanGradient(budget_flag_threshold=0.70, budget_hold_threshold=0.90)"),
          kGradientMethods, kGradientGetSets, kGradientSlots};
}

// The null is the place of the method table: this class has getters and slots but no methods.
frame::ClassSpec DimensionGradientClass::spec() {
  return {"builtins.DimensionGradient",
          frame::class_doc("DimensionGradient", kPairSig,
                           "Per-dimension gradient thresholds.\n\nOverrides the global flag/hold thresholds for a "
                           "specific dimension.\n\nArgs:\n    flag_threshold: Fraction at which the zone transitions "
                           "to Flagged.\n    hold_threshold: Fraction at which the zone transitions to Held."),
          nullptr, kDimensionGetSets, kDimensionSlots};
}

// The text is passed as it is, without class_doc, because this class has no constructor signature
// to go with it.
frame::ClassSpec GradientClassificationClass::spec() {
  return {"builtins.GradientClassification",
          "Result of gradient classification for a node event.\n\nContains the zone and recommended action.", nullptr,
          kClassificationGetSets, kClassificationSlots};
}

}  // namespace quorvel::python
