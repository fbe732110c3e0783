// OrchDelegationMessage, OrchClarificationMessage and OrchEscalationMessage
// with their JSON forms, OrchDelegationResult, and the enumerations
// OrchDelegationPriority, OrchEscalationSeverity and OrchEscalationAction.
// The constructors read the enumeration names in any letter case, and only
// once every argument has converted; JSON takes only the exact texts.
#include <Python.h>

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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

// Each text's position must equal the numeric value of its enumerator: parse_name casts the
// position to the enumerator and enum_name indexes by the value. "high" sits at position 2, so it
// is read as static_cast<E>(2) and value 2 prints as "high". Reordering one side alone would
// silently swap meanings.
constexpr std::array<std::string_view, 4> kPriorityNames = {"low", "normal", "high", "critical"};
// Follows the same position rule, and kSeverityLabels must keep this order too, because
// escalation_repr indexes that table with the same value.
constexpr std::array<std::string_view, 4> kSeverityNames = {"low", "medium", "high", "critical"};
// Three tables run in parallel for an action: these names, kActionLabels for the message's repr
// and msg::kActionJson for str(). A new action needs an entry at the same position in each of
// them.
constexpr std::array<std::string_view, 4> kActionNames = {"retry", "recompose", "escalate_further", "abandon"};

// A name already converted to text, as its member; the refusal names the
// text as the caller passed it.
template <class E>
bool parse_name(std::string_view text, OrchEnum which, const std::array<std::string_view, 4>& names, E& out) {
  // The callers return nullptr straight after a false result, so the Python exception has to be
  // set by parse_variant itself. On refusal `out` is left as it was.
  auto i = parse_variant(which, text, names);
  if (!i) return false;
  out = static_cast<E>(*i);
  return true;
}

// The labels of the escalation message's repr.
constexpr std::array<std::string_view, 4> kSeverityLabels = {"Low", "Medium", "High", "Critical"};
// Kept apart from kActionNames because the spellings differ by more than case: value 2 is
// "escalate_further" as a name but "EscalateFurther" inside a message's repr.
constexpr std::array<std::string_view, 4> kActionLabels = {"Retry", "Recompose", "EscalateFurther", "Abandon"};

// Gives lower-case words, so the reprs here show blocking=true where Python's own repr of a bool
// would show True.
std::string flag(bool b) { return b ? "true" : "false"; }

// Gives the caller a new list that it owns. PyList_New leaves the slots null and PyList_SET_ITEM
// takes over each new str's reference, so no decref follows it. If one str fails, `list` goes out
// of scope and releases the partly filled list, whose null slots Python's list cleanup accepts. An
// empty vector gives [], not None.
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

// Only an absent value becomes None; a present but empty text comes back as an empty str.
PyObject* optional_text(const std::optional<std::string>& s) { return s ? str(*s) : frame::none(); }

// from_json of one message class: the reader's fault as "JSON error: ...".
template <class Py, auto Read>
PyObject* from_json_of(const frame::Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // `text` is a view used only during this call; Read builds a record of its own from it before
  // the function returns.
  frame::Args<1> a;
  std::string_view text;
  if (!a.parse(sig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text)) return nullptr;
  auto m = Read(text);
  // The comma expression raises first and then yields nullptr, which tells Python that an
  // exception is set.
  if (!m) return frame::raise(PyExc_ValueError, "JSON error: " + m.error().to_string()), nullptr;
  // These readers are registered as static methods and receive no type, so the object is made with
  // create, whereas the constructors pass their type to create_in.
  return Py::create(std::move(*m));
}

// One body serves the three message classes: the type of call.value() decides what write_json
// writes. The signatures passed in have no parameters, but the arguments still go through begin,
// which checks them against that empty signature.
template <class Py>
PyObject* to_json_of(const frame::Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                     PyObject* kwnames) {
  frame::MethodCall<Py> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  return str(msg::write_json(call.value()));
}

// Shared by the three from_json signatures. The single parameter is required, which is why
// from_json_of reads a[0] without testing it for null.
constexpr frame::Param kJsonParams[] = {{"json"}};

// ---------------------------------------------------------------------------
// Enumerations

template <class Py, const std::array<std::string_view, 4>& Names>
PyObject* enum_name(PyObject* self) {
  // The stored value is used directly as the index, so the class's enumerators must run from 0 to
  // 3 in the order of Names.
  return read_shared<Py>(self, [](auto v) { return str(Names[static_cast<std::size_t>(v)]); });
}
// Prints a form that looks like the constructor call, such as OrchDelegationPriority('high'). The
// names come from the fixed tables and hold no quotes, so nothing needs escaping.
template <class Py, const std::array<std::string_view, 4>& Names>
PyObject* enum_repr(PyObject* self) {
  // _PyType_Name gives the part of the type's name after the last dot, so the "builtins." prefix
  // used in spec() does not appear in the repr.
  const char* cls = _PyType_Name(Py_TYPE(self));
  return read_shared<Py>(self, [cls](auto v) {
    return str(std::string(cls) + "('" + std::string(Names[static_cast<std::size_t>(v)]) + "')");
  });
}

// The action's str(): its JSON spelling, the name in upper case.
PyObject* action_str(PyObject* self) {
  // This differs from the `name` getter, which reads kActionNames: str(action) gives the text used
  // in JSON, while action.name gives the lower-case form.
  return read_shared<PyOrchEscalationAction>(
      self, [](msg::EscalationAction a) { return str(msg::kActionJson[static_cast<std::size_t>(a)]); });
}

// The default given here is only text for the signature. The value itself is set in enum_new, so a
// new default has to be changed in both places.
constexpr frame::Param kPriorityParams[] = {{"name", false, "\"normal\""}};
// The severity's argument is called "variant" while the action's is called "name", so callers that
// pass it by keyword depend on the difference.
constexpr frame::Param kVariantParams[] = {{"variant"}};
constexpr frame::Param kNameParams[] = {{"name"}};
// The count at the end of a signature must match its parameter table and the frame::Args<N> that
// parses it; here both are 1.
constexpr frame::Signature kPrioritySig{"OrchDelegationPriority.__new__()", kPriorityParams, 1};
constexpr frame::Signature kSeveritySig{"OrchEscalationSeverity.__new__()", kVariantParams, 1};
constexpr frame::Signature kActionSig{"OrchEscalationAction.__new__()", kNameParams, 1};

// An omitted name is the member the type starts with (Normal for a
// priority); None is refused as any other non-str.
template <class Py, const frame::Signature& Sig, OrchEnum Which, const std::array<std::string_view, 4>& Names>
PyObject* enum_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  // Starts as the enumerator with value 0. For severity and action this never reaches the object,
  // because their argument is required and parse_name overwrites it.
  typename Py::Value v{};
  if (!a.parse(Sig, args, nargs, kwnames)) return nullptr;
  // Chosen at compile time by the value type, since the priority is the one enumeration whose name
  // may be omitted. Without this line, OrchDelegationPriority() would give the member with value
  // 0, "low".
  if constexpr (std::is_same_v<typename Py::Value, msg::DelegationPriority>) v = msg::DelegationPriority::Normal;
  if (a[0] != nullptr) {
    std::string_view text;
    if (!frame::arg_str(a[0], a.name(0), text) || !parse_name(text, Which, Names, v)) return nullptr;
  }
  // Reached only when the name was accepted or omitted, so a refused name never leaves an object
  // behind.
  return Py::create_in(type, v);
}

using Priority = PyOrchDelegationPriority;
using Severity = PyOrchEscalationSeverity;
using Action = PyOrchEscalationAction;

PyGetSetDef kPriorityGetSets[] = {
    frame::getter<&enum_name<Priority, kPriorityNames>>("name", nullptr),
    frame::end_of_getsets(),
};
// The str slot reuses the getter behind `name`: for a priority built from "HIGH", str() gives
// "high" and repr() gives OrchDelegationPriority('high').
PyType_Slot kPrioritySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(
                    &frame::new_trampoline<&enum_new<Priority, kPrioritySig, OrchEnum::DelegationPriority, kPriorityNames>>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&enum_repr<Priority, kPriorityNames>>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&enum_name<Priority, kPriorityNames>>)},
    {0, nullptr},
};
PyGetSetDef kSeverityGetSets[] = {
    frame::getter<&enum_name<Severity, kSeverityNames>>("name", nullptr),
    frame::end_of_getsets(),
};
// There is no Py_tp_str slot here, so str() falls back to the repr and gives
// OrchEscalationSeverity('high'). Code that wants the bare word has to read `name`.
PyType_Slot kSeveritySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(
                    &frame::new_trampoline<&enum_new<Severity, kSeveritySig, OrchEnum::EscalationSeverity, kSeverityNames>>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&enum_repr<Severity, kSeverityNames>>)},
    {0, nullptr},
};
PyGetSetDef kActionGetSets[] = {
    frame::getter<&enum_name<Action, kActionNames>>("name", nullptr),
    frame::end_of_getsets(),
};
// The str slot has its own function, action_str, and not the name getter used for priorities,
// because an action's str() must show the JSON spelling.
PyType_Slot kActionSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(
                    &frame::new_trampoline<&enum_new<Action, kActionSig, OrchEnum::EscalationAction, kActionNames>>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&enum_repr<Action, kActionNames>>)},
    {Py_tp_str, reinterpret_cast<void*>(&frame::unary_trampoline<&action_str>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchDelegationMessage

using Delegation = PyOrchDelegationMessage;
// The order fixes both the positional order for callers and the indexes a[0] to a[3] in
// delegation_new, so the two have to change together.
constexpr frame::Param kDelegationParams[] = {
    {"task_description"}, {"context_keys"}, {"priority", false, "\"normal\""}, {"deadline", false, "None"}};
constexpr frame::Signature kDelegationSig{"OrchDelegationMessage.__new__()", kDelegationParams, 4};

PyObject* delegation_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  // The default is a text that goes through parse_name like one from the caller, so an omitted
  // priority and an explicit "normal" take the same path. It must remain one of kPriorityNames.
  std::string_view task, priority = "normal";
  msg::DelegationMessage m;
  // None is no name: only an omitted priority takes the default.
  if (!a.parse(kDelegationSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), task) ||
      !arg_str_list(a[1], a.name(1), m.context_keys) ||
      (a[2] != nullptr && !frame::arg_str(a[2], a.name(2), priority)) ||
      !frame::arg_optional_str(a[3], a.name(3), m.deadline) ||
      !parse_name(priority, OrchEnum::DelegationPriority, kPriorityNames, m.priority)) {
    return nullptr;
  }
  // `task` is only a view of the argument's text, so the message takes its own copy before it is
  // moved into the object.
  m.task_description = std::string(task);
  return Delegation::create_in(type, std::move(m));
}
// Shows the task and priority alone, for example OrchDelegationMessage('Sum rows', priority=high).
// The context keys and deadline are left out, so two unequal messages can print alike.
PyObject* delegation_repr(PyObject* self) {
  return read_shared<Delegation>(self, [](const msg::DelegationMessage& m) {
    return str("OrchDelegationMessage('" + m.task_description +
               "', priority=" + std::string(kPriorityNames[static_cast<std::size_t>(m.priority)]) + ")");
  });
}

constexpr frame::Signature kDelegationFromSig{"OrchDelegationMessage.from_json()", kJsonParams, 1};
constexpr frame::Signature kDelegationToSig{"OrchDelegationMessage.to_json()", {}, 0};

// The unnamed first parameter is the slot where a method would receive self; nothing is read from
// it, which fits the static_method entry in kDelegationMethods.
PyObject* delegation_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return from_json_of<Delegation, &msg::read_delegation>(kDelegationFromSig, args, nargs, kwnames);
}
PyObject* delegation_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return to_json_of<Delegation>(kDelegationToSig, self, args, nargs, kwnames);
}
PyObject* delegation_task(PyObject* self) {
  return read_shared<Delegation>(self, [](const msg::DelegationMessage& m) { return str(m.task_description); });
}
// Builds a new list on each read, so appending to the returned list does not change the message.
PyObject* delegation_keys(PyObject* self) {
  return read_shared<Delegation>(self, [](const msg::DelegationMessage& m) { return string_list(m.context_keys); });
}
// Gives an enumeration object, although the constructor takes this field as text; its `name` is
// the text to pass back.
PyObject* delegation_priority(PyObject* self) {
  return read_shared<Delegation>(
      self, [](const msg::DelegationMessage& m) { return PyOrchDelegationPriority::create(m.priority); });
}
// The deadline is held and returned as plain text. Nothing here parses it as a time, so its format
// is left to the callers.
PyObject* delegation_deadline(PyObject* self) {
  return read_shared<Delegation>(self, [](const msg::DelegationMessage& m) { return optional_text(m.deadline); });
}

PyMethodDef kDelegationMethods[] = {
    frame::method<&delegation_to_json>("to_json", kDelegationToSig, ""),
    frame::static_method<&delegation_from_json>("from_json", kDelegationFromSig, ""),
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
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&delegation_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchClarificationMessage

using Clarification = PyOrchClarificationMessage;
// The optional parameters end with options, so a third positional argument is is_response and only
// a fourth one is options.
constexpr frame::Param kClarificationParams[] = {
    {"content"}, {"blocking", false, "False"}, {"is_response", false, "False"}, {"options", false, "None"}};
constexpr frame::Signature kClarificationSig{"OrchClarificationMessage.__new__()", kClarificationParams, 4};

PyObject* clarification_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  std::string_view content;
  msg::ClarificationMessage m;
  // An omitted flag leaves the member as ClarificationMessage initialises it, so those initial
  // values have to agree with the "False" shown in kClarificationParams. An explicit None is not
  // treated as omitted and goes to arg_flag.
  if (!a.parse(kClarificationSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), content) ||
      (a[1] != nullptr && !frame::arg_flag(a[1], a.name(1), m.blocking)) ||
      (a[2] != nullptr && !frame::arg_flag(a[2], a.name(2), m.is_response))) {
    return nullptr;
  }
  // Both an omitted argument and None leave options without a value. An empty list passes this
  // test and is stored as a present, empty list, so the getter returns [] for it and None for the
  // other two.
  if (frame::given(a[3]) && a[3] != Py_None) {
    // The optional has to hold a vector before arg_str_list can fill it. If an item is refused,
    // the local message is dropped and no object is made.
    m.options.emplace();
    if (!arg_str_list(a[3], a.name(3), *m.options)) return nullptr;
  }
  m.content = std::string(content);
  return Clarification::create_in(type, std::move(m));
}
// The content and options are left out, and is_response is printed under the shorter label
// "response": OrchClarificationMessage(blocking=true, response=false).
PyObject* clarification_repr(PyObject* self) {
  return read_shared<Clarification>(self, [](const msg::ClarificationMessage& m) {
    return str("OrchClarificationMessage(blocking=" + flag(m.blocking) + ", response=" + flag(m.is_response) + ")");
  });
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
// Keeps the constructor's distinction visible to Python: None means that no options were given, []
// that the list was empty.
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
    frame::method<&clarification_to_json>("to_json", kClarificationToSig, ""),
    frame::static_method<&clarification_from_json>("from_json", kClarificationFromSig, ""),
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
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&clarification_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchEscalationMessage

using Escalation = PyOrchEscalationMessage;
// Severity and recommended_action are taken as text, while the getters of the same names return
// enumeration objects. To copy a message through the constructor, pass m.severity.name and
// m.recommended_action.name.
constexpr frame::Param kEscalationParams[] = {{"severity"},
                                              {"problem"},
                                              {"attempted_mitigations"},
                                              {"recommended_action"},
                                              {"detail", false, "None"}};
constexpr frame::Signature kEscalationSig{"OrchEscalationMessage.__new__()", kEscalationParams, 5};

PyObject* escalation_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  // The two enumeration names wait here as views while the other arguments convert. With a wrong
  // severity name and a mitigations list that does not convert, the caller therefore sees the
  // list's error.
  std::string_view severity, problem, action;
  msg::EscalationMessage m;
  // The severity's name is parsed before the action's, both after every conversion.
  if (!a.parse(kEscalationSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), severity) ||
      !frame::arg_str(a[1], a.name(1), problem) || !arg_str_list(a[2], a.name(2), m.attempted_mitigations) ||
      !frame::arg_str(a[3], a.name(3), action) || !frame::arg_optional_str(a[4], a.name(4), m.detail) ||
      !parse_name(severity, OrchEnum::EscalationSeverity, kSeverityNames, m.severity) ||
      !parse_name(action, OrchEnum::EscalationAction, kActionNames, m.recommended_action)) {
    return nullptr;
  }
  // Copied only after both names were accepted, as the view does not own the argument's text.
  m.problem = std::string(problem);
  return Escalation::create_in(type, std::move(m));
}
// Uses the label tables and not the names, giving for example OrchEscalationMessage(severity=High,
// action=EscalateFurther). The problem text is not shown.
PyObject* escalation_repr(PyObject* self) {
  return read_shared<Escalation>(self, [](const msg::EscalationMessage& m) {
    return str("OrchEscalationMessage(severity=" + std::string(kSeverityLabels[static_cast<std::size_t>(m.severity)]) +
               ", action=" + std::string(kActionLabels[static_cast<std::size_t>(m.recommended_action)]) + ")");
  });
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
// The object returned here has two spellings: str() of it gives the JSON text and its `name` the
// constructor's text.
PyObject* escalation_action(PyObject* self) {
  return read_shared<Escalation>(
      self, [](const msg::EscalationMessage& m) { return PyOrchEscalationAction::create(m.recommended_action); });
}
PyObject* escalation_detail(PyObject* self) {
  return read_shared<Escalation>(self, [](const msg::EscalationMessage& m) { return optional_text(m.detail); });
}

PyMethodDef kEscalationMethods[] = {
    frame::method<&escalation_to_json>("to_json", kEscalationToSig, ""),
    frame::static_method<&escalation_from_json>("from_json", kEscalationFromSig, ""),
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
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&escalation_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchDelegationResult

using Outcome = PyOrchDelegationResult;
// result_json is required even when success is False, so a failed delegation still has to supply
// some valid JSON text, such as "null".
constexpr frame::Param kOutcomeParams[] = {
    {"success"}, {"result_json"}, {"context_updates_json", false, "None"}, {"error", false, "None"}};
constexpr frame::Signature kOutcomeSig{"OrchDelegationResult.__new__()", kOutcomeParams, 4};

PyObject* outcome_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  std::string_view result;
  std::optional<std::string> updates;
  DelegationOutcome o;
  // The result text is parsed last in this chain, after each argument has converted. Success and
  // error are stored as given with no check of one against the other.
  if (!a.parse(kOutcomeSig, args, nargs, kwnames) || !frame::arg_flag(a[0], a.name(0), o.success) ||
      !frame::arg_str(a[1], a.name(1), result) || !frame::arg_optional_str(a[2], a.name(2), updates) ||
      !frame::arg_optional_str(a[3], a.name(3), o.error) ||
      !exact_json_arg(result, "invalid result JSON: ", false, o.result)) {
    return nullptr;
  }
  // Runs after the result was parsed, so when both texts are bad the error about the result is the
  // one raised. Without updates, the record keeps its initial context_updates.
  if (updates) {
    ovex::canonical::JsonValue map;
    // The true flag asks for a JSON object, where the result's call passes false and takes other
    // kinds of value too. The dereference of as_object() below depends on that.
    if (!exact_json_arg(*updates, "invalid context_updates JSON: ", true, map)) return nullptr;
    // Moves the members out of the local value, which is not used again, and so avoids copying the
    // whole map.
    o.context_updates = std::move(*map.as_object());
  }
  return Outcome::create_in(type, std::move(o));
}
PyObject* outcome_success(PyObject* self) {
  return read_shared<Outcome>(self, [](const DelegationOutcome& o) { return frame::boolean(o.success); });
}
// The text is written from the parsed value, as the caller's own string is not kept.
PyObject* outcome_result(PyObject* self) {
  return read_shared<Outcome>(self, [](const DelegationOutcome& o) { return exact_json_text(o.result); });
}
PyObject* outcome_error(PyObject* self) {
  return read_shared<Outcome>(self, [](const DelegationOutcome& o) { return optional_text(o.error); });
}
PyObject* outcome_repr(PyObject* self) {
  return read_shared<Outcome>(
      self, [](const DelegationOutcome& o) { return str("OrchDelegationResult(success=" + flag(o.success) + ")"); });
}

// The context updates have no getter, so Python code can pass them to the constructor but cannot
// read them back as an attribute.
PyGetSetDef kOutcomeGetSets[] = {
    frame::getter<&outcome_success>("success", nullptr),
    frame::getter<&outcome_result>("result_json", nullptr),
    frame::getter<&outcome_error>("error", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kOutcomeSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&outcome_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&outcome_repr>)},
    {0, nullptr},
};

}  // namespace

// The nullptr stands where the message classes pass their method table, since a priority has
// getters and slots only. The signature given to class_doc is the one enum_new parses with, which
// keeps the documented parameters in step with the accepted ones.
frame::ClassSpec OrchDelegationPriorityClass::spec() {
  return {"builtins.OrchDelegationPriority",
          frame::class_doc("OrchDelegationPriority", kPrioritySig,
                           "Priority level for delegation.\n\nValues: ``\"low\"``, ``\"normal\"``, ``\"high\"``, "
                           "``\"critical\"``."), nullptr,
          kPriorityGetSets, kPrioritySlots};
}
frame::ClassSpec OrchEscalationSeverityClass::spec() {
  return {"builtins.OrchEscalationSeverity",
          frame::class_doc("OrchEscalationSeverity", kSeveritySig,
                           "Severity levels for escalation: Low, Medium, High, Critical."), nullptr,
          kSeverityGetSets, kSeveritySlots};
}
frame::ClassSpec OrchEscalationActionClass::spec() {
  return {"builtins.OrchEscalationAction",
          frame::class_doc("OrchEscalationAction", kActionSig,
                           "Escalation action enum.\n\nValues: ``\"retry\"``, ``\"recompose\"``, "
                           "``\"escalate_further\"``, ``\"abandon\"``."), nullptr,
          kActionGetSets, kActionSlots};
}
// Unlike the enumerations and the result, the three message classes pass a method table, which
// holds to_json and from_json.
frame::ClassSpec OrchDelegationMessageClass::spec() {
  return {"builtins.OrchDelegationMessage",
          frame::class_doc("OrchDelegationMessage", kDelegationSig, "A delegation message from parent to child."),
          kDelegationMethods, kDelegationGetSets, kDelegationSlots};
}
frame::ClassSpec OrchClarificationMessageClass::spec() {
  return {"builtins.OrchClarificationMessage",
          frame::class_doc("OrchClarificationMessage", kClarificationSig, "A clarification question/answer between agents."),
          kClarificationMethods, kClarificationGetSets, kClarificationSlots};
}
frame::ClassSpec OrchEscalationMessageClass::spec() {
  return {"builtins.OrchEscalationMessage",
          frame::class_doc("OrchEscalationMessage", kEscalationSig, "An escalation message from child to parent."),
          kEscalationMethods, kEscalationGetSets, kEscalationSlots};
}

// Has no method table and so no JSON form of its own; only its result is available as JSON text,
// through result_json.
frame::ClassSpec OrchDelegationResultClass::spec() {
  return {"builtins.OrchDelegationResult",
          frame::class_doc("OrchDelegationResult", kOutcomeSig, "A delegation result from child to parent."), nullptr,
          kOutcomeGetSets, kOutcomeSlots};
}

}  // namespace quorvel::python::orchestration
