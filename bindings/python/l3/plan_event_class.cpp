// PlanEvent: one plan event read from its JSON form; never changed after.
#include <string>
#include <utility>

#include "convert/convert.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "l3/plan_value_classes.hpp"

namespace quorvel::python {
namespace {

using tamrix::l3::PlanEvent;

// Wraps a native plan event as a Python object that is built from JSON text and then only read.
// from_json parses the text and moves the resulting event into a new Python object; to_json and
// to_dict render the whole event, while the getters and the repr pick out its name and critical
// flag. The method, getter and slot tables gather these functions, and spec() hands the tables to
// the class framework. No function here writes to the held event, so the read calls can come in
// any order.
constexpr frame::Param kJsonParams[] = {{"s"}};
constexpr frame::Signature kFromJsonSig{"PlanEvent.from_json()", kJsonParams, 1};

PyObject* from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  // The parse has to run first because it fills a[0]; the || then skips the conversion if parsing
  // failed. text is a view that owns no characters, so it is used up before the function returns.
  if (!a.parse(kFromJsonSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  auto read = tamrix::l3::read_plan_event(text);
  // A failed read becomes a Python ValueError. The exception has to be set before nullptr is
  // returned, since CPython treats a null result without an exception as a SystemError.
  if (!read) {
    frame::raise(PyExc_ValueError, tamrix::l3::plan_event_error_text(read.error()));
    return nullptr;
  }
  return PyPlanEvent::create(std::move(*read));
}

constexpr frame::Signature kToJsonSig{"PlanEvent.to_json()", {}, 0};

PyObject* to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPlanEvent> call;
  // call.value() is used only after begin has succeeded; on failure the function leaves at once.
  if (!call.begin(kToJsonSig, self, args, nargs, kwnames)) return nullptr;
  std::string out;
  // 128 is only a starting capacity that saves early regrowth; a longer event still fits because
  // the string grows.
  out.reserve(128);
  tamrix::l3::write_plan_event(out, call.value());
  return frame::str(out);
}

constexpr frame::Signature kToDictSig{"PlanEvent.to_dict()", {}, 0};

PyObject* to_dict(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPlanEvent> call;
  if (!call.begin(kToDictSig, self, args, nargs, kwnames)) return nullptr;
  // The event becomes a generic value first and Python objects second, so no JSON text is written
  // or parsed on the way.
  return value_to_py(tamrix::l3::plan_event_value(call.value()));
}

PyObject* kind(PyObject* self) {
  return frame::read_shared<PyPlanEvent>(self, [](const PlanEvent& e) { return frame::str(e.name()); });
}
PyObject* critical(PyObject* self) {
  return frame::read_shared<PyPlanEvent>(self,
                                         [](const PlanEvent& e) { return frame::boolean(e.is_governance_critical()); });
}
// An event named NodeHeld with the flag set prints as PlanEvent(kind=NodeHeld,
// governance_critical=true). The flag is spelled in lower case, unlike Python's True, so the text
// is for reading and not for eval.
PyObject* event_repr(PyObject* self) {
  return frame::read_shared<PyPlanEvent>(self, [](const PlanEvent& e) {
    return frame::str("PlanEvent(kind=" + std::string(e.name()) +
                      ", governance_critical=" + (e.is_governance_critical() ? "true" : "false") + ")");
  });
}

// CPython walks this table until it meets the end entry, so that entry has to stay last. The type
// keeps pointers into the table, which is why it has static lifetime.
PyMethodDef kMethods[] = {
    frame::method<&to_dict>("to_dict", kToDictSig, "Full serialised payload as a dict."),
    frame::method<&to_json>("to_json", kToJsonSig, "Serialises to a JSON string."),
    frame::static_method<&from_json>("from_json", kFromJsonSig, "Deserialises from a JSON string."),
    frame::end_of_methods(),
};

PyGetSetDef kGetSets[] = {
    frame::getter<&kind>("kind", "Variant tag (e.g. ``\"NodeReady\"``, ``\"NodeStarted\"``, ``\"PlanCompleted\"``)."),
    frame::getter<&critical>("is_governance_critical",
                             "Whether this event is governance-critical and MUST be delivered reliably.\n"
                             "Critical events: ``NodeBlocked``, ``NodeHeld``, ``PlanFailed``."),
    frame::end_of_getsets(),
};

PyType_Slot kSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&event_repr>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec PlanEventClass::spec() {
  return {"builtins.PlanEvent",
          "An event emitted during plan execution (INV-PLAN-09).\n\n"
          "The value is a 16-variant enum spanning node-lifecycle, plan-lifecycle,\n"
          "envelope warnings and modification events. It is wrapped as a thin tagged-dict\n"
          "object rather than as sixteen separate Python classes: ``kind`` gives the variant\n"
          "tag, ``to_dict`` the full payload, and ``is_governance_critical`` whether the\n"
          "event must be delivered reliably per the streaming contract (``NodeBlocked``,\n"
          "``NodeHeld``, ``PlanFailed``).\n\n"
          "Example:\n"
          "    event = PlanEvent.from_json(text)\n"
          "    if event.kind == \"NodeHeld\":\n"
          "        ...",
          kMethods, kGetSets, kSlots};
}

}  // namespace quorvel::python
