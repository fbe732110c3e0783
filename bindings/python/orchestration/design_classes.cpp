// OrchSubtask, OrchDesignedAgentSpec, OrchAgentCapability,
// OrchCapabilityMatcher, OrchContextInjector, OrchInjectionMethod,
// OrchInjectionResult, OrchResearchResult, OrchStructuredRequest,
// OrchSummarizerConfig and OrchSummarizedContext: what the planner's design
// step works with, given to Python.
#include <array>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "orchestration/orch_frame.hpp"
#include "orchestration/orchestration_classes.hpp"
#include "orchestration/planning_classes.hpp"
#include "tamrix/orchestration/plan_monitor.hpp"
#include "tamrix/planning/semantic_injection.hpp"
#include "virn/value_args.hpp"

namespace quorvel::python::orchestration {

// Stands outside the unnamed namespace, so other sources of these bindings can link to it. The
// list is built from the C++ strings at each call; a caller who changes the list does not change
// the record it was read from.
PyObject* str_list(const std::vector<std::string>& items) {
  return frame::list_of(items, [](const std::string& s) { return frame::str(s); });
}

namespace {

using frame::read_shared;
using frame::str;

// Gives the lower-case words, so a repr shows novel=true and not Python's True.
std::string flag(bool b) { return b ? "true" : "false"; }

// An argument that is not given counts as success and leaves `out` as it was, which for the
// callers here is the empty vector of a fresh record. False means that a given value failed to
// convert.
bool arg_optional_list(PyObject* o, const char* param, std::vector<std::string>& out) {
  return !frame::given(o) || arg_str_list(o, param, out);
}

// ---------------------------------------------------------------------------
// OrchSubtask

using planning::Subtask;

constexpr frame::Param kSubtaskParams[] = {
    {"description"}, {"capabilities"}, {"complexity"}, {"dependencies", false}, {"required_context_keys", false}};
// The count, the length of kSubtaskParams and the size of frame::Args in subtask_new have to stay
// equal, and the a[i] indices in subtask_new follow the order of the table.
constexpr frame::Signature kSubtaskSig{"OrchSubtask.__new__()", kSubtaskParams, 5};

// Fills a local Subtask field by field and moves it into the new object only at the end, so a
// failure at any argument leaves no half-built Python object. The range of the complexity is
// tested after all conversions: a bad dependency is reported before a complexity of 1.5.
PyObject* subtask_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  Subtask s;
  if (!a.parse(kSubtaskSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), s.description) ||
      !arg_str_list(a[1], a.name(1), s.capabilities) || !frame::arg_f64(a[2], a.name(2), s.complexity)) {
    return nullptr;
  }
  // The items are converted one at a time to unsigned 64-bit numbers, and a false from the lambda
  // ends the walk with the exception of the failing item. Order and duplicates are kept as given.
  // No test is made that a number refers to an existing subtask, as a single subtask knows nothing
  // of the others.
  if (frame::given(a[3]) && !for_each_sequence_item(a[3], a.name(3), [&](PyObject* item) {
        std::uint64_t d = 0;
        if (!frame::arg_u64(item, a.name(3), d)) return false;
        s.dependencies.push_back(d);
        return true;
      })) {
    return nullptr;
  }
  if (!arg_optional_list(a[4], a.name(4), s.required_context_keys)) return nullptr;
  // Written so that NaN fails too; -0.0 passes and is kept.
  if (!(s.complexity >= 0.0 && s.complexity <= 1.0)) {
    frame::raise(PyExc_ValueError, "complexity must be in [0.0, 1.0]");
    return nullptr;
  }
  return PyOrchSubtask::create_in(type, std::move(s));
}

PyObject* subtask_description(PyObject* self) {
  return read_shared<PyOrchSubtask>(self, [](const Subtask& s) { return str(s.description); });
}
PyObject* subtask_capabilities(PyObject* self) {
  return read_shared<PyOrchSubtask>(self, [](const Subtask& s) { return str_list(s.capabilities); });
}
PyObject* subtask_complexity(PyObject* self) {
  return read_shared<PyOrchSubtask>(self, [](const Subtask& s) { return PyFloat_FromDouble(s.complexity); });
}
// The numbers are stored as unsigned 64-bit values, so the unsigned conversion is needed: a signed
// one would turn values from 2^63 upwards negative.
PyObject* subtask_dependencies(PyObject* self) {
  return read_shared<PyOrchSubtask>(self, [](const Subtask& s) {
    return frame::list_of(s.dependencies, [](std::uint64_t d) { return PyLong_FromUnsignedLongLong(d); });
  });
}
PyObject* subtask_keys(PyObject* self) {
  return read_shared<PyOrchSubtask>(self, [](const Subtask& s) { return str_list(s.required_context_keys); });
}
PyObject* subtask_repr(PyObject* self) {
  return read_shared<PyOrchSubtask>(self, [](const Subtask& s) {
    // For a complexity that subtask_new accepts, the longest text is "-0.00", so the buffer has
    // ample room, and snprintf would cut a longer one instead of overrunning. The figure is
    // rounded for display only: 0.456 shows as 0.46, while the getter returns the full value.
    char digits[64];
    std::snprintf(digits, sizeof digits, "%.2f", s.complexity);
    return str("OrchSubtask('" + s.description + "', complexity=" + digits + ")");
  });
}

// These are getters without setters, so a subtask cannot be changed from Python after the checks
// in subtask_new. The array must stay static, as the type's descriptors point into it.
PyGetSetDef kSubtaskGetSets[] = {
    frame::getter<&subtask_description>("description", nullptr),
    frame::getter<&subtask_capabilities>("capabilities", nullptr),
    frame::getter<&subtask_complexity>("complexity", nullptr),
    frame::getter<&subtask_dependencies>("dependencies", nullptr),
    frame::getter<&subtask_keys>("required_context_keys", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kSubtaskSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&subtask_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&subtask_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchDesignedAgentSpec

using planning::DesignedAgentSpec;
using Spec = PyOrchDesignedAgentSpec;

constexpr frame::Param kSpecParams[] = {{"name"},
                                        {"description"},
                                        {"capabilities"},
                                        {"tool_ids", false},
                                        {"system_prompt", false},
                                        {"is_novel", false, "False"}};
// The text "False" describes the default of is_novel; the value that applies is the one
// DesignedAgentSpec starts with, since spec_new writes the field only when an argument is passed.
constexpr frame::Signature kSpecSig{"OrchDesignedAgentSpec.__new__()", kSpecParams, 6};

// The optional arguments are not all treated alike. tool_ids goes through frame::given, while
// is_novel is compared with a null pointer: only leaving it out keeps the default, and an explicit
// None goes on to arg_flag like any other value. The || chain stops at the first failure, so
// errors come in parameter order.
PyObject* spec_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<6> a;
  DesignedAgentSpec s;
  if (!a.parse(kSpecSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), s.name) ||
      !frame::arg_text(a[1], a.name(1), s.description) || !arg_str_list(a[2], a.name(2), s.capabilities) ||
      !arg_optional_list(a[3], a.name(3), s.tool_ids) || !frame::arg_optional_str(a[4], a.name(4), s.system_prompt) ||
      (a[5] != nullptr && !frame::arg_flag(a[5], a.name(5), s.is_novel))) {
    return nullptr;
  }
  return Spec::create_in(type, std::move(s));
}

PyObject* spec_name(PyObject* self) {
  return read_shared<Spec>(self, [](const DesignedAgentSpec& s) { return str(s.name); });
}
PyObject* spec_description(PyObject* self) {
  return read_shared<Spec>(self, [](const DesignedAgentSpec& s) { return str(s.description); });
}
PyObject* spec_capabilities(PyObject* self) {
  return read_shared<Spec>(self, [](const DesignedAgentSpec& s) { return str_list(s.capabilities); });
}
PyObject* spec_tools(PyObject* self) {
  return read_shared<Spec>(self, [](const DesignedAgentSpec& s) { return str_list(s.tool_ids); });
}
// The prompt is an optional in the record, so that a missing prompt stays distinct from an empty
// one; optional_str does the conversion for both cases.
PyObject* spec_prompt(PyObject* self) {
  return read_shared<Spec>(self, [](const DesignedAgentSpec& s) { return frame::optional_str(s.system_prompt); });
}
PyObject* spec_novel(PyObject* self) {
  return read_shared<Spec>(self, [](const DesignedAgentSpec& s) { return frame::boolean(s.is_novel); });
}
PyObject* spec_repr(PyObject* self) {
  return read_shared<Spec>(self, [](const DesignedAgentSpec& s) {
    return str("OrchDesignedAgentSpec('" + s.name + "', novel=" + flag(s.is_novel) + ")");
  });
}

constexpr frame::Param kJsonParams[] = {{"json"}};
// kJsonParams also serves OrchResearchResult.from_json further down, so renaming the parameter
// here renames the keyword there too.
constexpr frame::Signature kSpecFromJsonSig{"OrchDesignedAgentSpec.from_json()", kJsonParams, 1};
constexpr frame::Signature kSpecToJsonSig{"OrchDesignedAgentSpec.to_json()", {}, 0};

// A static method gets no type object, which is why this uses Spec::create and not create_in(type,
// ...) as spec_new does. The record is filled in a local first; text that the reader refuses leads
// to an exception and no object.
PyObject* spec_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  DesignedAgentSpec s;
  if (!a.parse(kSpecFromJsonSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text) ||
      !read_json_arg(text, planning::read_designed_agent_spec, s)) {
    return nullptr;
  }
  return Spec::create(std::move(s));
}

// Writes with tamrix::orchestration::delegate_spec_json, while from_json reads with
// planning::read_designed_agent_spec. The two are separate functions, so a field added to the
// record has to be considered in both.
PyObject* spec_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Spec> call;
  if (!call.begin(kSpecToJsonSig, self, args, nargs, kwnames)) return nullptr;
  return str(tamrix::orchestration::delegate_spec_json(call.value()));
}

// from_json is registered as static and can be called on the class without an instance; to_json
// needs one. Each entry carries the signature that its function parses with.
PyMethodDef kSpecMethods[] = {
    frame::method<&spec_to_json>("to_json", kSpecToJsonSig, "Serialize to JSON."),
    frame::static_method<&spec_from_json>("from_json", kSpecFromJsonSig, "Deserialize from JSON."),
    frame::end_of_methods(),
};
PyGetSetDef kSpecGetSets[] = {
    frame::getter<&spec_name>("name", nullptr),
    frame::getter<&spec_description>("description", nullptr),
    frame::getter<&spec_capabilities>("capabilities", nullptr),
    frame::getter<&spec_tools>("tool_ids", nullptr),
    frame::getter<&spec_prompt>("system_prompt", nullptr),
    frame::getter<&spec_novel>("is_novel", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kSpecSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&spec_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&spec_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchAgentCapability

using planning::AgentCapability;

constexpr frame::Param kCapabilityParams[] = {{"name"}, {"description"}, {"capabilities"}};
constexpr frame::Signature kCapabilitySig{"OrchAgentCapability.__new__()", kCapabilityParams, 3};

// All three arguments are required, unlike the optional lists of a designed agent. The finished
// record is moved into the object, and matcher_new later takes such objects as its entries.
PyObject* capability_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  AgentCapability c;
  if (!a.parse(kCapabilitySig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), c.name) ||
      !frame::arg_text(a[1], a.name(1), c.description) || !arg_str_list(a[2], a.name(2), c.capabilities)) {
    return nullptr;
  }
  return PyOrchAgentCapability::create_in(type, std::move(c));
}
PyObject* capability_name(PyObject* self) {
  return read_shared<PyOrchAgentCapability>(self, [](const AgentCapability& c) { return str(c.name); });
}
PyObject* capability_description(PyObject* self) {
  return read_shared<PyOrchAgentCapability>(self, [](const AgentCapability& c) { return str(c.description); });
}
PyObject* capability_list(PyObject* self) {
  return read_shared<PyOrchAgentCapability>(self, [](const AgentCapability& c) { return str_list(c.capabilities); });
}
// Shows how many capabilities there are and not which ones, to keep the text short for long lists:
// three entries for an agent named "a" give OrchAgentCapability('a', 3 caps).
PyObject* capability_repr(PyObject* self) {
  return read_shared<PyOrchAgentCapability>(self, [](const AgentCapability& c) {
    return str("OrchAgentCapability('" + c.name + "', " + std::to_string(c.capabilities.size()) + " caps)");
  });
}
PyGetSetDef kCapabilityGetSets[] = {
    frame::getter<&capability_name>("name", nullptr),
    frame::getter<&capability_description>("description", nullptr),
    frame::getter<&capability_list>("capabilities", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kCapabilitySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&capability_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&capability_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchCapabilityMatcher

using Matcher = PyOrchCapabilityMatcher;

constexpr frame::Param kMatcherParams[] = {{"capabilities"}};
constexpr frame::Signature kMatcherSig{"OrchCapabilityMatcher.__new__()", kMatcherParams, 1};

// Takes the records out of the OrchAgentCapability objects into a vector of plain values and gives
// that vector to the matcher. The matcher thus keeps no reference to the caller's list, and items
// added to that list later are not seen by it.
PyObject* matcher_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::vector<AgentCapability> entries;
  if (!a.parse(kMatcherSig, args, nargs, kwnames) ||
      !arg_record_list<PyOrchAgentCapability>(a[0], a.name(0), entries)) {
    return nullptr;
  }
  return Matcher::create_in(type, planning::CapabilityMatcher(std::move(entries)));
}

constexpr frame::Param kFindParams[] = {{"capability"}};
constexpr frame::Signature kFindSig{"OrchCapabilityMatcher.find_exact_match()", kFindParams, 1};

// Returns None when no entry matches, which is a normal answer and not an error. Otherwise the
// match is given as a new dict with the keys match_type, agent_name and capabilities, where
// match_type is always "exact" because this method asks for exact matches alone.
PyObject* matcher_find(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Matcher, 1> call;
  std::string_view capability;
  if (!call.begin(kFindSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), capability)) {
    return nullptr;
  }
  const auto match = call.value().find_exact_match(capability);
  if (!match) return frame::none();
  // Every new object is put in a Ref at once, so each early return below drops whatever has been
  // made so far.
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  frame::Ref kind = frame::Ref::steal(str("exact"));
  frame::Ref name = frame::Ref::steal(str(match->name));
  frame::Ref list = frame::Ref::steal(str_list(match->capabilities));
  // The null tests have to come before the insertions, since PyDict_SetItemString must not be
  // given a null value. It adds its own reference to the value and does not take over the one held
  // here, so the Refs still release theirs at the end.
  if (!kind || !name || !list || PyDict_SetItemString(dict.get(), "match_type", kind.get()) != 0 ||
      PyDict_SetItemString(dict.get(), "agent_name", name.get()) != 0 ||
      PyDict_SetItemString(dict.get(), "capabilities", list.get()) != 0) {
    return nullptr;
  }
  // Gives the reference up to the caller; returning dict.get() would let the Ref free the dict on
  // the way out.
  return dict.release();
}

constexpr frame::Param kDecideParams[] = {
    {"subtask"}, {"budget_remaining_pct"}, {"has_capability_match"}, {"config"}};
constexpr frame::Signature kDecideSig{"OrchCapabilityMatcher.decide_spawn()", kDecideParams, 4};

// The entries of the matcher play no part in the decision: whether a capability matches comes in
// as has_capability_match, so a caller who wants the registry's answer calls find_exact_match
// first and passes the outcome on.
PyObject* matcher_decide(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Matcher, 4> call;
  if (!call.begin(kDecideSig, self, args, nargs, kwnames)) return nullptr;
  // Both borrows are declared at function level because subtask and config point into the Python
  // objects and are still used in the call to planning::decide_spawn.
  frame::SharedBorrow subtask_borrow, config_borrow;
  double budget = 0.0;
  bool has_match = false;
  auto* subtask = PyOrchSubtask::extract(call[0], call.name(0), subtask_borrow);
  if (subtask == nullptr || !frame::arg_f64(call[1], call.name(1), budget) ||
      !frame::arg_flag(call[2], call.name(2), has_match)) {
    return nullptr;
  }
  // Extracted last, so a wrong subtask, budget or flag is reported before a wrong configuration.
  auto* config = PyOrchSpawnPolicyConfig::extract(call[3], call.name(3), config_borrow);
  if (config == nullptr) return nullptr;
  const auto decision = planning::decide_spawn(subtask->value, config->value, budget, has_match);
  // Any decision other than Spawn comes out as "inline", so a further enum value would need its
  // own text here.
  return str(decision == planning::SpawnDecision::Spawn ? "spawn" : "inline");
}

PyMethodDef kMatcherMethods[] = {
    frame::method<&matcher_find>("find_exact_match", kFindSig,
                                 "Find an exact capability match.\n\nReturns a dict with \"match_type\", "
                                 "\"agent_name\", \"capabilities\", and optionally \"confidence\",\nor None if "
                                 "no match."),
    frame::method<&matcher_decide>("decide_spawn", kDecideSig,
                                   "Deterministic spawn decision.\n\nReturns \"spawn\" or \"inline\"."),
    frame::end_of_methods(),
};
// With no Py_tp_repr entry, a matcher shows Python's default repr.
PyType_Slot kMatcherSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&matcher_new>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchInjectionMethod, OrchInjectionResult

using planning::InjectionMethod;
using planning::InjectionResult;

// The order must follow planning::InjectionMethod, since method_new casts the position to the
// enum: "semantic" is at position 1 and becomes the value 1. Display goes through
// planning::injection_method_name instead, so the texts there have to agree with these.
constexpr std::array<std::string_view, 3> kMethodNames{"deterministic", "semantic", "fallback"};
constexpr frame::Param kMethodParams[] = {{"name"}};
constexpr frame::Signature kMethodSig{"OrchInjectionMethod.__new__()", kMethodParams, 1};

// An unknown name yields no index and the call fails; the cast is reached only with a position
// inside the three-entry array.
PyObject* method_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view name;
  if (!a.parse(kMethodSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), name)) return nullptr;
  const auto index = parse_variant(OrchEnum::InjectionMethod, name, kMethodNames);
  if (!index) return nullptr;
  return PyOrchInjectionMethod::create_in(type, static_cast<InjectionMethod>(*index));
}
PyObject* method_name(PyObject* self) {
  return read_shared<PyOrchInjectionMethod>(self,
                                            [](InjectionMethod m) { return str(planning::injection_method_name(m)); });
}
PyObject* method_repr(PyObject* self) {
  return read_shared<PyOrchInjectionMethod>(self, [](InjectionMethod m) {
    return str("OrchInjectionMethod('" + std::string(planning::injection_method_name(m)) + "')");
  });
}
PyGetSetDef kMethodGetSets[] = {
    frame::getter<&method_name>("name", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kMethodSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&method_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&method_repr>)},
    {0, nullptr},
};

// A new list of new str objects with the texts of `keys`.
PyObject* copied_str_list(const std::vector<frame::Ref>& keys) {
  return frame::list_of(keys, [](const frame::Ref& k) {
    // A held key is a canonical exact str: the copy takes its width and its
    // characters as they are, with no second look at them.
    PyObject* s = k.get();
    // The length counts characters, not bytes. PyUnicode_MAX_CHAR_VALUE gives the upper bound of
    // the source's storage class, so PyUnicode_New chooses the same width per character, and the
    // byte count below is right for both buffers.
    const Py_ssize_t n = PyUnicode_GET_LENGTH(s);
    PyObject* copy = PyUnicode_New(n, PyUnicode_MAX_CHAR_VALUE(s));
    if (copy != nullptr) {
      // Bytes are characters times width: three characters held at two bytes each copy 6 bytes.
      // PyUnicode_New has already written the closing zero, and an empty key copies nothing.
      std::memcpy(PyUnicode_DATA(copy), PyUnicode_DATA(s), static_cast<std::size_t>(n) * PyUnicode_KIND(s));
    }
    return copy;
  });
}

// The result of an engine call, its texts made into str objects once.
PyObject* injection_result(InjectionResult r) {
  InjectionKeys keys;
  keys.method = r.method;
  // Appends one str for each text in the engine's order. False means that a str could not be made:
  // its exception is set, and the strings collected so far are released along with `keys`.
  auto fill = [](const std::vector<std::string>& from, std::vector<frame::Ref>& to) {
    to.reserve(from.size());
    for (const std::string& text : from) {
      frame::Ref s = frame::Ref::steal(str(text));
      if (!s) return false;
      to.push_back(std::move(s));
    }
    return true;
  };
  if (!fill(r.selected_keys, keys.selected_keys) || !fill(r.excluded_keys, keys.excluded_keys)) return nullptr;
  return PyOrchInjectionResult::create(std::move(keys));
}

// Returns copies and not the held objects. This relies on a rule kept by both makers of
// InjectionKeys: each held key is non-null and an exact str, since copied_str_list reads the
// character data without testing.
PyObject* result_selected(PyObject* self) {
  return read_shared<PyOrchInjectionResult>(self, [](const InjectionKeys& r) { return copied_str_list(r.selected_keys); });
}
PyObject* result_excluded(PyObject* self) {
  return read_shared<PyOrchInjectionResult>(self, [](const InjectionKeys& r) { return copied_str_list(r.excluded_keys); });
}
// The result stores the plain enum value, and an OrchInjectionMethod is made from it at each read.
// Compare the names and not the identity of two such objects.
PyObject* result_method(PyObject* self) {
  return read_shared<PyOrchInjectionResult>(self,
                                            [](const InjectionKeys& r) { return PyOrchInjectionMethod::create(r.method); });
}
// Gives the sizes of the two lists and the method, not the keys themselves. With two keys chosen
// and one left out by the semantic call this reads OrchInjectionResult(selected=2, excluded=1,
// method='semantic').
PyObject* result_repr(PyObject* self) {
  return read_shared<PyOrchInjectionResult>(self, [](const InjectionKeys& r) {
    return str("OrchInjectionResult(selected=" + std::to_string(r.selected_keys.size()) +
               ", excluded=" + std::to_string(r.excluded_keys.size()) + ", method='" +
               std::string(planning::injection_method_name(r.method)) + "')");
  });
}
PyGetSetDef kResultGetSets[] = {
    frame::getter<&result_selected>("selected_keys", nullptr),
    frame::getter<&result_excluded>("excluded_keys", nullptr),
    frame::getter<&result_method>("method", nullptr),
    frame::end_of_getsets(),
};
// No Py_tp_new entry: a result comes from one of the three injection functions, which is what lets
// copied_str_list count on the form of the keys.
PyType_Slot kResultSlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&result_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchContextInjector

constexpr frame::Signature kInjectorSig{"OrchContextInjector.__new__()", {}, 0};

// An injector holds no state, as NoState says, but its arguments are still parsed so that a stray
// one is refused. The injection functions are static and work on the class as well as on an
// instance.
PyObject* injector_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<> a;
  if (!a.parse(kInjectorSig, args, nargs, kwnames)) return nullptr;
  return PyOrchContextInjector::create_in(type, NoState{});
}

constexpr frame::Param kDeterministicParams[] = {{"parent_visible_keys"}, {"required_keys"}};
// The literal counts 2, 3 and 1 in these signatures match the frame::Args sizes in the three
// functions below; each pair has to change together.
constexpr frame::Signature kDeterministicSig{"OrchContextInjector.inject_deterministic()", kDeterministicParams, 2};
constexpr frame::Param kSemanticParams[] = {{"parent_visible_keys"}, {"relevance_scores"}, {"threshold"}};
constexpr frame::Signature kSemanticSig{"OrchContextInjector.inject_semantic()", kSemanticParams, 3};
constexpr frame::Param kFallbackParams[] = {{"parent_visible_keys"}};
constexpr frame::Signature kFallbackSig{"OrchContextInjector.inject_fallback()", kFallbackParams, 1};

// The only one of the three whose engine call can refuse its input. The error has to be tested
// before the result is dereferenced, and raise_refusal turns it into the Python exception.
PyObject* inject_deterministic(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  std::vector<std::string> parent, required;
  if (!a.parse(kDeterministicSig, args, nargs, kwnames) || !arg_str_list(a[0], a.name(0), parent) ||
      !arg_str_list(a[1], a.name(1), required)) {
    return nullptr;
  }
  auto r = planning::inject_deterministic(parent, required);
  if (!r) return raise_refusal(r.error());
  return injection_result(std::move(*r));
}

// The UTF-8 text of an exact str, or nullopt (the error cleared) for one
// that has none (a lone surrogate): the general road then reports it.
std::optional<std::string_view> exact_text(PyObject* o) {
  // A subclass of str is turned away without an error being set. It could bring its own __eq__ or
  // __hash__, which the in-place lookup must not run.
  if (!PyUnicode_CheckExact(o)) return std::nullopt;
  Py_ssize_t n = 0;
  // The bytes belong to the str object, which caches its UTF-8 form, so the view is valid only
  // while that object lives. The length is taken from the call because a key may contain zero
  // characters.
  const char* p = PyUnicode_AsUTF8AndSize(o, &n);
  if (p == nullptr) {
    // The exception must not stay set: the caller reads a null together with a pending exception
    // as a real failure and would not go on to the general form.
    PyErr_Clear();
    return std::nullopt;
  }
  return std::string_view(p, static_cast<std::size_t>(n));
}

// The common call: a list or tuple of exact str keys, a dict of exact str
// keys to exact floats and a float or int threshold. Then no Python code
// can run while the keys are read (no __float__, __eq__ or __hash__ of a
// caller's class), so the scores are looked up in the dict where it is
// instead of being copied into a map first: the same choice at a fraction
// of the cost. Null (nothing raised) when the call is not of that shape.
PyObject* inject_semantic_in_place(PyObject* keys, PyObject* scores, PyObject* threshold_arg) {
  // The checks are exact on purpose. A bool threshold, for example, is an int subclass, fails
  // PyLong_CheckExact and goes to the general form.
  if (!(PyList_CheckExact(keys) || PyTuple_CheckExact(keys)) || !PyDict_CheckExact(scores) ||
      !(PyFloat_CheckExact(threshold_arg) || PyLong_CheckExact(threshold_arg))) {
    return nullptr;
  }
  PyObject* key = nullptr;
  PyObject* value = nullptr;
  Py_ssize_t pos = 0;
  // PyDict_Next lends its references and needs a dict that does not change during the walk;
  // nothing in the loop runs Python code that could change it. An empty dict passes, and every key
  // then scores 0.0.
  while (PyDict_Next(scores, &pos, &key, &value)) {
    if (!PyFloat_CheckExact(value) || !exact_text(key)) return nullptr;
  }
  // The PySequence_Fast macros may be used without PySequence_Fast itself because `keys` is known
  // to be an exact list or tuple. `items` points into its storage and lends the references.
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(keys);
  PyObject** items = PySequence_Fast_ITEMS(keys);
  for (Py_ssize_t i = 0; i < n; ++i) {
    // One item that is not a usable str sends the whole call to the general form, which then names
    // the problem. No partial choice is made.
    if (!exact_text(items[i])) return nullptr;
  }
  const double threshold = PyFloat_AsDouble(threshold_arg);
  // PyFloat_AsDouble returns -1.0 both for a threshold of -1.0 and on error, so only the pending
  // exception tells them apart. It is cleared so that the general form can raise its own.
  if (threshold == -1.0 && PyErr_Occurred()) {  // an int past the float range
    PyErr_Clear();
    return nullptr;
  }
  InjectionKeys chosen;
  // Either list may end up with all n keys, so each gets the full room; this spends some memory
  // but spares both of them from growing during the choice.
  chosen.selected_keys.reserve(static_cast<std::size_t>(n));
  chosen.excluded_keys.reserve(static_cast<std::size_t>(n));
  // planning::choose_semantic holds the rule and is given three things: how to score a key, the
  // threshold, and where to put the outcome. With keys "a" and "b", scores {"a": 0.9} and a
  // threshold of 0.5, it is handed 0.9 for "a" and 0.0 for "b".
  chosen.method = planning::choose_semantic(
      std::span<PyObject* const>(items, static_cast<std::size_t>(n)),
      [scores](PyObject* k) {
        // Exact str keys hash and compare by their characters alone, and
        // hashing a str cannot fail.
        PyObject* v = PyDict_GetItemWithError(scores, k);
        // A key without a score counts as 0.0 and is not an error. The unchecked macro is allowed
        // because the first loop found every value to be an exact float; the looked-up reference
        // is borrowed and needs no release.
        return v == nullptr ? 0.0 : PyFloat_AS_DOUBLE(v);
      },
      threshold,
      [&chosen](PyObject* k, bool selected) {
        (selected ? chosen.selected_keys : chosen.excluded_keys).push_back(frame::Ref::borrow(k));
      });
  return PyOrchInjectionResult::create(std::move(chosen));
}

// Tries the in-place form first and converts the arguments to C++ values only when that form does
// not apply. Both forms have to choose the same keys, so a change to the selection rule belongs in
// the planning code and not in either branch.
PyObject* inject_semantic(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kSemanticSig, args, nargs, kwnames)) return nullptr;
  if (PyObject* fast = inject_semantic_in_place(a[0], a[1], a[2])) return fast;
  // Without this test a failure while making the result would be taken for an unsuitable shape,
  // and the conversions below would run with an exception already pending.
  if (PyErr_Occurred()) return nullptr;
  std::vector<std::string> parent;
  planning::RelevanceScores scores;
  double threshold = 0.0;
  // Conversion runs in parameter order, and here the errors held back by the in-place form come
  // out: an item that is no str, a score that is no number, or an int threshold too large for a
  // double.
  if (!arg_str_list(a[0], a.name(0), parent) ||
      !virn::arg_context(a[1], a.name(1), scores) || !frame::arg_f64(a[2], a.name(2), threshold)) {
    return nullptr;
  }
  return injection_result(planning::inject_semantic(parent, scores, threshold));
}

// Needs the parent's keys alone, with no scores or required keys, and its engine call has no
// refusal to test for.
PyObject* inject_fallback(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::vector<std::string> parent;
  if (!a.parse(kFallbackSig, args, nargs, kwnames) || !arg_str_list(a[0], a.name(0), parent)) return nullptr;
  return injection_result(planning::inject_fallback(parent));
}

PyMethodDef kInjectorMethods[] = {
    frame::static_method<&inject_deterministic>("inject_deterministic", kDeterministicSig,
                                                "Deterministic injection: select only required keys."),
    frame::static_method<&inject_semantic>("inject_semantic", kSemanticSig,
                                           "Semantic injection: filter by relevance scores."),
    frame::static_method<&inject_fallback>("inject_fallback", kFallbackSig, "Fallback injection: include all keys."),
    frame::end_of_methods(),
};
PyType_Slot kInjectorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&injector_new>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchResearchResult

using planning::ResearchResult;
using Research = PyOrchResearchResult;

constexpr frame::Param kResearchParams[] = {{"sources"}, {"findings"}, {"synthesis"}};
constexpr frame::Signature kResearchSig{"OrchResearchResult.__new__()", kResearchParams, 3};

// The order of the parameters is sources, findings, synthesis; the first two are lists of texts
// and the third a single text. All are required.
PyObject* research_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  ResearchResult r;
  if (!a.parse(kResearchSig, args, nargs, kwnames) || !arg_str_list(a[0], a.name(0), r.sources) ||
      !arg_str_list(a[1], a.name(1), r.findings) || !frame::arg_text(a[2], a.name(2), r.synthesis)) {
    return nullptr;
  }
  return Research::create_in(type, std::move(r));
}
PyObject* research_sources(PyObject* self) {
  return read_shared<Research>(self, [](const ResearchResult& r) { return str_list(r.sources); });
}
PyObject* research_findings(PyObject* self) {
  return read_shared<Research>(self, [](const ResearchResult& r) { return str_list(r.findings); });
}
PyObject* research_synthesis(PyObject* self) {
  return read_shared<Research>(self, [](const ResearchResult& r) { return str(r.synthesis); });
}
// Counts the sources and findings and leaves out the synthesis, which may be long. Two sources and
// five findings read OrchResearchResult(2 sources, 5 findings).
PyObject* research_repr(PyObject* self) {
  return read_shared<Research>(self, [](const ResearchResult& r) {
    return str("OrchResearchResult(" + std::to_string(r.sources.size()) + " sources, " +
               std::to_string(r.findings.size()) + " findings)");
  });
}

// Uses the same kJsonParams as OrchDesignedAgentSpec.from_json, so both take the keyword json.
constexpr frame::Signature kResearchFromJsonSig{"OrchResearchResult.from_json()", kJsonParams, 1};
constexpr frame::Signature kResearchToJsonSig{"OrchResearchResult.to_json()", {}, 0};

// Follows the pattern of spec_from_json: the reader fills a local record, and create is used
// because a static method receives no type. A refused text leaves no object behind.
PyObject* research_from_json(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  std::string_view text;
  ResearchResult r;
  if (!a.parse(kResearchFromJsonSig, args, nargs, kwnames) || !frame::arg_str(a[0], a.name(0), text) ||
      !read_json_arg(text, planning::read_research_result, r)) {
    return nullptr;
  }
  return Research::create(std::move(r));
}
// planning::research_result_text writes what planning::read_research_result is to read in
// from_json, so a change of the JSON form concerns both functions.
PyObject* research_to_json(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Research> call;
  if (!call.begin(kResearchToJsonSig, self, args, nargs, kwnames)) return nullptr;
  return str(planning::research_result_text(call.value()));
}

PyMethodDef kResearchMethods[] = {
    frame::method<&research_to_json>("to_json", kResearchToJsonSig, ""),
    frame::static_method<&research_from_json>("from_json", kResearchFromJsonSig,
                                              "Structured output from a research agent."),
    frame::end_of_methods(),
};
PyGetSetDef kResearchGetSets[] = {
    frame::getter<&research_sources>("sources", nullptr),
    frame::getter<&research_findings>("findings", nullptr),
    frame::getter<&research_synthesis>("synthesis", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kResearchSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&research_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&research_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchStructuredRequest

using Request = PyOrchStructuredRequest;

constexpr frame::Param kRequestParams[] = {{"user_message"},
                                           {"response_schema_json"},
                                           {"system_prompt", false},
                                           {"max_retries", false, "2"},
                                           {"model", false}};
// The parameter order differs from the order of the getters: the message and the schema are
// required and so come first, with system_prompt third.
constexpr frame::Signature kRequestSig{"OrchStructuredRequest.__new__()", kRequestParams, 5};

// The two optional texts go through arg_optional_str, while max_retries is tested for a null
// pointer: leaving it out keeps the value StructuredRequest starts with, and an explicit None is
// handed to arg_u32. The text "2" in kRequestParams describes that starting value and has to be
// kept equal to it.
PyObject* request_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<5> a;
  StructuredRequest r;
  // A view and not a copy: the schema text is needed only until exact_json_arg has read it into
  // r.response_schema, and the argument lives through the whole call.
  std::string_view schema;
  if (!a.parse(kRequestSig, args, nargs, kwnames) || !frame::arg_text(a[0], a.name(0), r.user_message) ||
      !frame::arg_str(a[1], a.name(1), schema) || !frame::arg_optional_str(a[2], a.name(2), r.system_prompt) ||
      (a[3] != nullptr && !frame::arg_u32(a[3], a.name(3), r.max_retries)) ||
      !frame::arg_optional_str(a[4], a.name(4), r.model)) {
    return nullptr;
  }
  // The schema is read only once every argument has converted.
  if (!exact_json_arg(schema, "invalid schema JSON: ", false, r.response_schema)) return nullptr;
  return Request::create_in(type, std::move(r));
}
PyObject* request_prompt(PyObject* self) {
  return read_shared<Request>(self, [](const StructuredRequest& r) { return frame::optional_str(r.system_prompt); });
}
PyObject* request_message(PyObject* self) {
  return read_shared<Request>(self, [](const StructuredRequest& r) { return str(r.user_message); });
}
// The text is written from the stored schema at each read; request_new does not keep the string
// the caller passed.
PyObject* request_schema(PyObject* self) {
  return read_shared<Request>(self, [](const StructuredRequest& r) { return exact_json_text(r.response_schema); });
}
// The count is an unsigned 32-bit number, and unsigned long has at least 32 bits on every
// platform, so the conversion loses nothing.
PyObject* request_retries(PyObject* self) {
  return read_shared<Request>(self, [](const StructuredRequest& r) { return PyLong_FromUnsignedLong(r.max_retries); });
}
PyObject* request_model(PyObject* self) {
  return read_shared<Request>(self, [](const StructuredRequest& r) { return frame::optional_str(r.model); });
}
// The model goes through frame::debug_string, which takes the optional itself, so a request
// without a model needs no branch here. Message, schema and system prompt are left out of the
// text.
PyObject* request_repr(PyObject* self) {
  return read_shared<Request>(self, [](const StructuredRequest& r) {
    return str("OrchStructuredRequest(retries=" + std::to_string(r.max_retries) +
               ", model=" + frame::debug_string(r.model) + ")");
  });
}
PyGetSetDef kRequestGetSets[] = {
    frame::getter<&request_prompt>("system_prompt", nullptr),
    frame::getter<&request_message>("user_message", nullptr),
    frame::getter<&request_schema>("response_schema_json", nullptr),
    frame::getter<&request_retries>("max_retries", nullptr),
    frame::getter<&request_model>("model", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kRequestSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&request_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&request_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// OrchSummarizerConfig, OrchSummarizedContext

using Summarizer = PyOrchSummarizerConfig;
using Summary = PyOrchSummarizedContext;

constexpr frame::Param kSummarizerParams[] = {{"max_total_chars", false, "10000"}, {"max_value_chars", false, "2000"}};
// The default texts belong to the signature. The numbers that apply for omitted arguments are
// those SummarizerConfig starts with, so both have to be changed together.
constexpr frame::Signature kSummarizerSig{"OrchSummarizerConfig.__new__()", kSummarizerParams, 2};

// Each limit is converted on its own to an unsigned 64-bit number. The two are not compared with
// each other, so a limit for one value may be larger than the limit for the total.
PyObject* summarizer_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  SummarizerConfig c;
  // Only an omitted argument takes the default; None is refused as a non-integer.
  if (!a.parse(kSummarizerSig, args, nargs, kwnames) ||
      (a[0] != nullptr && !frame::arg_u64(a[0], a.name(0), c.max_total_chars)) ||
      (a[1] != nullptr && !frame::arg_u64(a[1], a.name(1), c.max_value_chars))) {
    return nullptr;
  }
  return Summarizer::create_in(type, c);
}
// The unsigned long long conversion covers the whole 64-bit range, so a limit above 2^63 - 1 reads
// back as it was given. The same holds for summarizer_value.
PyObject* summarizer_total(PyObject* self) {
  return read_shared<Summarizer>(
      self, [](const SummarizerConfig& c) { return PyLong_FromUnsignedLongLong(c.max_total_chars); });
}
PyObject* summarizer_value(PyObject* self) {
  return read_shared<Summarizer>(
      self, [](const SummarizerConfig& c) { return PyLong_FromUnsignedLongLong(c.max_value_chars); });
}
PyObject* summarizer_repr(PyObject* self) {
  return read_shared<Summarizer>(self, [](const SummarizerConfig& c) {
    return str("OrchSummarizerConfig(total=" + std::to_string(c.max_total_chars) +
               ", value=" + std::to_string(c.max_value_chars) + ")");
  });
}
PyGetSetDef kSummarizerGetSets[] = {
    frame::getter<&summarizer_total>("max_total_chars", nullptr),
    frame::getter<&summarizer_value>("max_value_chars", nullptr),
    frame::end_of_getsets(),
};
PyType_Slot kSummarizerSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&summarizer_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&summarizer_repr>)},
    {0, nullptr},
};

// The key lists of a summarised context are three separate vectors, each with its own getter, and
// each read builds a new Python list through str_list.
PyObject* summary_preserved(PyObject* self) {
  return read_shared<Summary>(self, [](const SummarizedContext& c) { return str_list(c.preserved_keys); });
}
PyObject* summary_summarized(PyObject* self) {
  return read_shared<Summary>(self, [](const SummarizedContext& c) { return str_list(c.summarized_keys); });
}
PyObject* summary_dropped(PyObject* self) {
  return read_shared<Summary>(self, [](const SummarizedContext& c) { return str_list(c.dropped_keys); });
}
// The record is const here, so wrapping the context in a JsonValue copies it before the text is
// written. Both are done again at each read; a caller who needs the text more than once does
// better to keep it.
PyObject* summary_context(PyObject* self) {
  return read_shared<Summary>(
      self, [](const SummarizedContext& c) { return exact_json_text(ovex::canonical::JsonValue(c.context)); });
}
// Reports only the size of each of the three lists; the keys have to be read through the getters
// and the context through context_json.
PyObject* summary_repr(PyObject* self) {
  return read_shared<Summary>(self, [](const SummarizedContext& c) {
    return str("OrchSummarizedContext(preserved=" + std::to_string(c.preserved_keys.size()) +
               ", summarized=" + std::to_string(c.summarized_keys.size()) +
               ", dropped=" + std::to_string(c.dropped_keys.size()) + ")");
  });
}
PyGetSetDef kSummaryGetSets[] = {
    frame::getter<&summary_preserved>("preserved_keys", nullptr),
    frame::getter<&summary_summarized>("summarized_keys", nullptr),
    frame::getter<&summary_dropped>("dropped_keys", nullptr),
    frame::getter<&summary_context>("context_json", nullptr),
    frame::end_of_getsets(),
};
// No constructor is registered, in contrast to OrchSummarizerConfig: Python code can read a
// summary through its getters but has no signature here for building one.
PyType_Slot kSummarySlots[] = {
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&summary_repr>)},
    {0, nullptr},
};

}  // namespace

// kSubtaskSig serves both the class text and the parsing in subtask_new, so the parameters shown
// to Python are the ones accepted. The null entry is the place of the method table, which this
// class does not have.
frame::ClassSpec OrchSubtaskClass::spec() {
  return {"builtins.OrchSubtask",
          frame::class_doc("OrchSubtask", kSubtaskSig,
                           "A validated subtask from task decomposition.\n\nRepresents a single unit of work with "
                           "capabilities, complexity, and\ndependency information."),
          nullptr, kSubtaskGetSets, kSubtaskSlots};
}
frame::ClassSpec OrchDesignedAgentSpecClass::spec() {
  return {"builtins.OrchDesignedAgentSpec",
          frame::class_doc("OrchDesignedAgentSpec", kSpecSig, "A designed agent specification."), kSpecMethods,
          kSpecGetSets, kSpecSlots};
}
frame::ClassSpec OrchAgentCapabilityClass::spec() {
  return {"builtins.OrchAgentCapability",
          frame::class_doc("OrchAgentCapability", kCapabilitySig, "An agent capability entry for registry matching."),
          nullptr, kCapabilityGetSets, kCapabilitySlots};
}
// Has methods but no getters, so the two null-able places are used the other way round than in the
// record classes: the method table is given and the getter table is null.
frame::ClassSpec OrchCapabilityMatcherClass::spec() {
  return {"builtins.OrchCapabilityMatcher",
          frame::class_doc("OrchCapabilityMatcher", kMatcherSig,
                           "Capability matching: runs ``decide_spawn`` deterministic logic.\n\nA module-level "
                           "function exposed as a method of a class."),
          kMatcherMethods, nullptr, kMatcherSlots};
}
// The three functions are registered in kInjectorMethods as static, so the class serves mainly as
// a name to call them by.
frame::ClassSpec OrchContextInjectorClass::spec() {
  return {"builtins.OrchContextInjector",
          frame::class_doc("OrchContextInjector", kInjectorSig,
                           "Context injection functions (deterministic, semantic, fallback)."),
          kInjectorMethods, nullptr, kInjectorSlots};
}
frame::ClassSpec OrchInjectionMethodClass::spec() {
  return {"builtins.OrchInjectionMethod",
          frame::class_doc("OrchInjectionMethod", kMethodSig,
                           "Injection method enum.\n\nValues: ``\"deterministic\"``, ``\"semantic\"``, "
                           "``\"fallback\"``."),
          nullptr, kMethodGetSets, kMethodSlots};
}
// A plain text stands in place of frame::class_doc because there is no constructor signature to
// put into it; OrchSummarizedContext is described in the same way.
frame::ClassSpec OrchInjectionResultClass::spec() {
  return {"builtins.OrchInjectionResult", "Result of context injection.", nullptr, kResultGetSets, kResultSlots};
}
frame::ClassSpec OrchResearchResultClass::spec() {
  return {"builtins.OrchResearchResult",
          frame::class_doc("OrchResearchResult", kResearchSig, "Structured output from a research agent."),
          kResearchMethods, kResearchGetSets, kResearchSlots};
}

// The getter names match the constructor's parameter names, including response_schema_json, so a
// request can be rebuilt from its own attributes.
frame::ClassSpec OrchStructuredRequestClass::spec() {
  return {"builtins.OrchStructuredRequest",
          frame::class_doc("OrchStructuredRequest", kRequestSig,
                           "Configuration for a structured LLM request."),
          nullptr, kRequestGetSets, kRequestSlots};
}
frame::ClassSpec OrchSummarizerConfigClass::spec() {
  return {"builtins.OrchSummarizerConfig",
          frame::class_doc("OrchSummarizerConfig", kSummarizerSig,
                           "Configuration for context summarization."),
          nullptr, kSummarizerGetSets, kSummarizerSlots};
}
frame::ClassSpec OrchSummarizedContextClass::spec() {
  return {"builtins.OrchSummarizedContext",
          "Result of context summarization.", nullptr,
          kSummaryGetSets, kSummarySlots};
}

}  // namespace quorvel::python::orchestration
