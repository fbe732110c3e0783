// OrchDelegationMessage, OrchClarificationMessage and OrchEscalationMessage
// with their JSON forms, and the enumerations OrchDelegationPriority,
// OrchEscalationSeverity and OrchEscalationAction. The constructors read the
// enumeration names in any letter case; JSON takes only the exact texts.
#include <Python.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "orchestration/orch_frame.hpp"
#include "orchestration/virn_classes.hpp"

namespace quorvel::python::orchestration {
namespace {

using frame::read_shared;
using frame::str;
namespace msg = tamrix::orchestration;

constexpr std::array<std::string_view, 4> kPriorityNames = {"low", "normal", "high", "critical"};
constexpr std::array<std::string_view, 4> kSeverityNames = {"low", "medium", "high", "critical"};
constexpr std::array<std::string_view, 4> kActionNames = {"retry", "recompose", "escalate_further", "abandon"};

template <class E>
bool arg_variant(PyObject* o, const char* param, OrchEnum which, const std::array<std::string_view, 4>& names,
                 E& out) {
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  auto i = parse_variant(which, text, names);
  if (!i) return false;
  out = static_cast<E>(*i);
  return true;
}

PyObject* string_list(const std::vector<std::string>& items) {
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* s = str(items[i]);
    if (s == nullptr) return nullptr;
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s);
  }
  return list.release();
}

PyObject* optional_text(const std::optional<std::string>& s) { return s ? str(*s) : frame::none(); }

// from_json of one message class: the reader's fault as "JSON error: ...".
template <class Py, auto Read>
PyObject* from_json_of(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(sig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  auto m = Read(text);
  if (!m) return frame::raise(PyExc_ValueError, "JSON error: " + m.error().to_string()), nullptr;
  return Py::create(std::move(*m));
}

template <class Py>
PyObject* to_json_of(const frame::Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) {
  frame::MethodCall<Py> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  return str(msg::write_json(call.value()));
}

constexpr frame::Param kJsonParams[] = {{"json"}};

// ---------------------------------------------------------------------------
// Enumerations

template <class Py, const std::array<std::string_view, 4>& Names>
PyObject* enum_name(PyObject* self) {
  return read_shared<Py>(self, [](auto v) { return str(Names[static_cast<std::size_t>(v)]); });
}
template <class Py, const std::array<std::string_view, 4>& Names>
PyObject* enum_repr(PyObject* self) {
  const char* cls = _PyType_Name(Py_TYPE(self));
  return read_shared<Py>(self, [cls](auto v) {
    return str(std::string(cls) + "('" + std::string(Names[static_cast<std::size_t>(v)]) + "')");
  });
}

constexpr frame::Param kNameParams[] = {{"name"}};
constexpr frame::Signature kPrioritySig{"OrchDelegationPriority.__new__()", kNameParams, 1};
constexpr frame::Signature kSeveritySig{"OrchEscalationSeverity.__new__()", kNameParams, 1};
constexpr frame::Signature kActionSig{"OrchEscalationAction.__new__()", kNameParams, 1};

template <class Py, const frame::Signature& Sig, OrchEnum Which, const std::array<std::string_view, 4>& Names>
PyObject* enum_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  typename Py::Value v{};
  if (!a.parse(Sig, args, nargs, kwnames) || !arg_variant(a[0], a.name(0), Which, Names, v)) return nullptr;
  return Py::create_in(type, v);
}

#define QUORVEL_MESSAGE_ENUM(Py, Sig, Which, Names, GetSets, Slots)                                        \
  PyGetSetDef GetSets[] = {                                                                               \
      frame::getter<&enum_name<Py, Names>>("name", nullptr),                                              \
      frame::end_of_getsets(),                                                                            \
  };                                                                                                      \
  PyType_Slot Slots[] = {                                                                                 \
      {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&enum_new<Py, Sig, Which, Names>>)},     \
      {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&enum_repr<Py, Names>>)},             \
      {0, nullptr},                                                                                       \
  }

QUORVEL_MESSAGE_ENUM(PyOrchDelegationPriority, kPrioritySig, OrchEnum::DelegationPriority, kPriorityNames,
                     kPriorityGetSets, kPrioritySlots);
QUORVEL_MESSAGE_ENUM(PyOrchEscalationSeverity, kSeveritySig, OrchEnum::EscalationSeverity, kSeverityNames,
                     kSeverityGetSets, kSeveritySlots);
QUORVEL_MESSAGE_ENUM(PyOrchEscalationAction, kActionSig, OrchEnum::EscalationAction, kActionNames, kActionGetSets,
                     kActionSlots);
#undef QUORVEL_MESSAGE_ENUM

// ---------------------------------------------------------------------------
// OrchDelegationMessage

using Delegation = PyOrchDelegationMessage;
constexpr frame::Param kDelegationParams[] = {
    {"task_description"}, {"context_keys"}, {"priority", false, "\"normal\""}, {"deadline", false, "None"}};
constexpr frame::Signature kDelegationSig{"OrchDelegationMessage.__new__()", kDelegationParams, 4};

PyObject* delegation_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  std::string_view task;
  msg::DelegationMessage m;
  if (!a.parse(kDelegationSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), task) ||
      !arg_str_list(a[1], a.name(1), m.context_keys) ||
      (frame::given(a[2]) && !arg_variant(a[2], a.name(2), OrchEnum::DelegationPriority, kPriorityNames, m.priority)) ||
      !frame::arg_optional_str(a[3], a.name(3), m.deadline)) {
    return nullptr;
  }
  m.task_description = std::string(task);
  return Delegation::create_in(type, std::move(m));
}

constexpr frame::Signature kDelegationFromSig{"OrchDelegationMessage.from_json()", kJsonParams, 1};
constexpr frame::Signature kDelegationToSig{"OrchDelegationMessage.to_json()", {}, 0};

PyObject* delegation_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return from_json_of<Delegation, &msg::read_delegation>(kDelegationFromSig, args, nargs, kwnames);
}
PyObject* delegation_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return to_json_of<Delegation>(kDelegationToSig, self, args, nargs, kwnames);
}
PyObject* delegation_task(PyObject* self) {
  return read_shared<Delegation>(self, [](const msg::DelegationMessage& m) { return str(m.task_description); });
}
PyObject* delegation_keys(PyObject* self) {
  return read_shared<Delegation>(self, [](const msg::DelegationMessage& m) { return string_list(m.context_keys); });
}
PyObject* delegation_priority(PyObject* self) {
  return read_shared<Delegation>(
      self, [](const msg::DelegationMessage& m) { return PyOrchDelegationPriority::create(m.priority); });
}
PyObject* delegation_deadline(PyObject* self) {
  return read_shared<Delegation>(self, [](const msg::DelegationMessage& m) { return optional_text(m.deadline); });
}

PyMethodDef kDelegationMethods[] = {
    frame::static_method<&delegation_from_json>("from_json", kDelegationFromSig, "Read a delegation from JSON."),
    frame::method<&delegation_to_json>("to_json", kDelegationToSig, "Write the delegation as JSON."),
    frame::end_of_methods(),
};
PyGetSetDef kDelegationGetSets[] = {
    frame::getter<&delegation_task>("task_description", nullptr),
    frame::getter<&delegation_keys>("context_keys", nullptr),
    frame::getter<&delegation_priority>("priority", nullptr),
    frame::getter<&delegation_deadline>("deadline", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kDelegationSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&delegation_new>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchClarificationMessage

using Clarification = PyOrchClarificationMessage;
constexpr frame::Param kClarificationParams[] = {
    {"content"}, {"blocking", false, "False"}, {"is_response", false, "False"}, {"options", false, "None"}};
constexpr frame::Signature kClarificationSig{"OrchClarificationMessage.__new__()", kClarificationParams, 4};

PyObject* clarification_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  std::string_view content;
  msg::ClarificationMessage m;
  if (!a.parse(kClarificationSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), content) ||
      (frame::given(a[1]) && !frame::arg_bool(a[1], a.name(1), m.blocking)) ||
      (frame::given(a[2]) && !frame::arg_bool(a[2], a.name(2), m.is_response))) {
    return nullptr;
  }
  if (frame::given(a[3]) && a[3] != Py_None) {
    m.options.emplace();
    if (!arg_str_list(a[3], a.name(3), *m.options)) return nullptr;
  }
  m.content = std::string(content);
  return Clarification::create_in(type, std::move(m));
}

constexpr frame::Signature kClarificationFromSig{"OrchClarificationMessage.from_json()", kJsonParams, 1};
constexpr frame::Signature kClarificationToSig{"OrchClarificationMessage.to_json()", {}, 0};

PyObject* clarification_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return from_json_of<Clarification, &msg::read_clarification>(kClarificationFromSig, args, nargs, kwnames);
}
PyObject* clarification_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return to_json_of<Clarification>(kClarificationToSig, self, args, nargs, kwnames);
}
PyObject* clarification_content(PyObject* self) {
  return read_shared<Clarification>(self, [](const msg::ClarificationMessage& m) { return str(m.content); });
}
PyObject* clarification_options(PyObject* self) {
  return read_shared<Clarification>(self, [](const msg::ClarificationMessage& m) -> PyObject* {
    return m.options ? string_list(*m.options) : frame::none();
  });
}
PyObject* clarification_blocking(PyObject* self) {
  return read_shared<Clarification>(self, [](const msg::ClarificationMessage& m) { return frame::boolean(m.blocking); });
}
PyObject* clarification_is_response(PyObject* self) {
  return read_shared<Clarification>(self,
                                    [](const msg::ClarificationMessage& m) { return frame::boolean(m.is_response); });
}

PyMethodDef kClarificationMethods[] = {
    frame::static_method<&clarification_from_json>("from_json", kClarificationFromSig,
                                                   "Read a clarification from JSON."),
    frame::method<&clarification_to_json>("to_json", kClarificationToSig, "Write the clarification as JSON."),
    frame::end_of_methods(),
};
PyGetSetDef kClarificationGetSets[] = {
    frame::getter<&clarification_content>("content", nullptr),
    frame::getter<&clarification_options>("options", nullptr),
    frame::getter<&clarification_blocking>("blocking", nullptr),
    frame::getter<&clarification_is_response>("is_response", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kClarificationSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&clarification_new>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchEscalationMessage

using Escalation = PyOrchEscalationMessage;
constexpr frame::Param kEscalationParams[] = {{"severity"},
                                              {"problem"},
                                              {"attempted_mitigations"},
                                              {"recommended_action"},
                                              {"detail", false, "None"}};
constexpr frame::Signature kEscalationSig{"OrchEscalationMessage.__new__()", kEscalationParams, 5};

PyObject* escalation_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  std::string_view problem;
  msg::EscalationMessage m;
  if (!a.parse(kEscalationSig, args, nargs, kwnames) ||
      !arg_variant(a[0], a.name(0), OrchEnum::EscalationSeverity, kSeverityNames, m.severity) ||
      !frame::arg_str(a[1], a.name(1), problem) || !arg_str_list(a[2], a.name(2), m.attempted_mitigations) ||
      !arg_variant(a[3], a.name(3), OrchEnum::EscalationAction, kActionNames, m.recommended_action) ||
      !frame::arg_optional_str(a[4], a.name(4), m.detail)) {
    return nullptr;
  }
  m.problem = std::string(problem);
  return Escalation::create_in(type, std::move(m));
}

constexpr frame::Signature kEscalationFromSig{"OrchEscalationMessage.from_json()", kJsonParams, 1};
constexpr frame::Signature kEscalationToSig{"OrchEscalationMessage.to_json()", {}, 0};

PyObject* escalation_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return from_json_of<Escalation, &msg::read_escalation>(kEscalationFromSig, args, nargs, kwnames);
}
PyObject* escalation_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return to_json_of<Escalation>(kEscalationToSig, self, args, nargs, kwnames);
}
PyObject* escalation_severity(PyObject* self) {
  return read_shared<Escalation>(
      self, [](const msg::EscalationMessage& m) { return PyOrchEscalationSeverity::create(m.severity); });
}
PyObject* escalation_problem(PyObject* self) {
  return read_shared<Escalation>(self, [](const msg::EscalationMessage& m) { return str(m.problem); });
}
PyObject* escalation_mitigations(PyObject* self) {
  return read_shared<Escalation>(self,
                                 [](const msg::EscalationMessage& m) { return string_list(m.attempted_mitigations); });
}
PyObject* escalation_action(PyObject* self) {
  return read_shared<Escalation>(
      self, [](const msg::EscalationMessage& m) { return PyOrchEscalationAction::create(m.recommended_action); });
}
PyObject* escalation_detail(PyObject* self) {
  return read_shared<Escalation>(self, [](const msg::EscalationMessage& m) { return optional_text(m.detail); });
}

PyMethodDef kEscalationMethods[] = {
    frame::static_method<&escalation_from_json>("from_json", kEscalationFromSig, "Read an escalation from JSON."),
    frame::method<&escalation_to_json>("to_json", kEscalationToSig, "Write the escalation as JSON."),
    frame::end_of_methods(),
};
PyGetSetDef kEscalationGetSets[] = {
    frame::getter<&escalation_severity>("severity", nullptr),
    frame::getter<&escalation_problem>("problem", nullptr),
    frame::getter<&escalation_mitigations>("attempted_mitigations", nullptr),
    frame::getter<&escalation_action>("recommended_action", nullptr),
    frame::getter<&escalation_detail>("detail", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kEscalationSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&escalation_new>)},
    {0, nullptr},
};

}  // namespace

frame::ClassSpec OrchDelegationPriorityClass::spec() {
  return {"builtins.OrchDelegationPriority",
          frame::class_doc("OrchDelegationPriority", kPrioritySig, "Priority of a delegation."), nullptr,
          kPriorityGetSets, kPrioritySlots};
}
frame::ClassSpec OrchEscalationSeverityClass::spec() {
  return {"builtins.OrchEscalationSeverity",
          frame::class_doc("OrchEscalationSeverity", kSeveritySig, "Severity of an escalation."), nullptr,
          kSeverityGetSets, kSeveritySlots};
}
frame::ClassSpec OrchEscalationActionClass::spec() {
  return {"builtins.OrchEscalationAction",
          frame::class_doc("OrchEscalationAction", kActionSig, "Action recommended by an escalation."), nullptr,
          kActionGetSets, kActionSlots};
}
frame::ClassSpec OrchDelegationMessageClass::spec() {
  return {"builtins.OrchDelegationMessage",
          frame::class_doc("OrchDelegationMessage", kDelegationSig, "A task delegated from a parent to a child agent."),
          kDelegationMethods, kDelegationGetSets, kDelegationSlots};
}
frame::ClassSpec OrchClarificationMessageClass::spec() {
  return {"builtins.OrchClarificationMessage",
          frame::class_doc("OrchClarificationMessage", kClarificationSig, "A question or answer between agents."),
          kClarificationMethods, kClarificationGetSets, kClarificationSlots};
}
frame::ClassSpec OrchEscalationMessageClass::spec() {
  return {"builtins.OrchEscalationMessage",
          frame::class_doc("OrchEscalationMessage", kEscalationSig, "A problem escalated from a child to its parent."),
          kEscalationMethods, kEscalationGetSets, kEscalationSlots};
}

}  // namespace quorvel::python::orchestration
