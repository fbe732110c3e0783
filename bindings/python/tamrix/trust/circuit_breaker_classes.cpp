/*
 * Lets Python configure circuit breakers and consult them by agent id. A config object holds the
 * engine's settings beside the open time in whole seconds; the registry takes the engine part,
 * either as its default at construction or for one agent through register(). Methods that need
 * just an agent id share on_agent, which parses the arguments, refuses an empty id and runs a
 * small lambda on the registry. The order of use is left to the Python caller: ask can_execute(),
 * do the work, then report the outcome with record_success() or record_failure().
 */
#include "tamrix/trust/circuit_breaker_classes.hpp"

#include <string>
#include <string_view>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using tamrix::CircuitBreakerRegistry;

// ---------------------------------------------------------------------------
// CircuitBreakerConfig

constexpr frame::Param kConfigParams[] = {
    {"failure_threshold", false}, {"success_threshold", false}, {"open_duration_secs", false},
    {"half_open_max_calls", false}};
// The parameter order fixes the indexes a[0] to a[3] in config_new, and the count must match its
// Args<4>. No default text is given here; the defaults come from a fresh BreakerConfigValue.
constexpr frame::Signature kConfigSig{"CircuitBreakerConfig.__new__()", kConfigParams, 4};

// Begins with a default value and overwrites the fields whose arguments were given. With the
// documented defaults, failure_threshold=3 alone yields 3, 2, 30 and 1. The checks run left to
// right and stop at the first failure, so no object is made from partly converted arguments.
PyObject* config_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  BreakerConfigValue v;
  // Has to be a reference: with a copy, the thresholds parsed below would never reach v.
  auto& e = v.engine;
  if (!a.parse(kConfigSig, args, nargs, kwnames) ||
      (frame::given(a[0]) && !frame::arg_u32(a[0], a.name(0), e.failure_threshold)) ||
      (frame::given(a[1]) && !frame::arg_u32(a[1], a.name(1), e.success_threshold)) ||
      (frame::given(a[2]) && !frame::arg_u64(a[2], a.name(2), v.open_duration_secs)) ||
      (frame::given(a[3]) && !frame::arg_u32(a[3], a.name(3), e.half_open_max_calls))) {
    return nullptr;
  }
  // Derives the engine's duration from the seconds, even when the argument was omitted, so the two
  // fields agree. The registry receives just the engine part, so without this step a custom open
  // time would show in the getter and repr but have no effect on the breakers.
  e.open_duration = tamrix::open_duration_of_secs(v.open_duration_secs);
  return PyCircuitBreakerConfig::create_in(type, v);
}

// frame::getter takes the function as a template argument, so the field must be a template
// argument too. Each member pointer gives a separate function, which spares one handwritten getter
// per counter. It fits the uint32 members of the engine config.
template <std::uint32_t tamrix::CircuitBreakerConfig::*Field>
PyObject* config_count(PyObject* self) {
  // unsigned long has at least 32 bits on every platform, so no counter is cut short.
  return frame::read_shared<PyCircuitBreakerConfig>(
      self, [](const BreakerConfigValue& v) { return PyLong_FromUnsignedLong(v.engine.*Field); });
}
// Reads the integer the caller passed instead of converting the engine's duration back. It cannot
// use config_count, as the field is 64 bits wide and lies outside engine.
PyObject* config_secs(PyObject* self) {
  // unsigned long long is needed for the full range, because unsigned long has just 32 bits on
  // Windows.
  return frame::read_shared<PyCircuitBreakerConfig>(
      self, [](const BreakerConfigValue& v) { return PyLong_FromUnsignedLongLong(v.open_duration_secs); });
}
// The labels match the constructor's keywords, so the text reads as a call that would rebuild the
// config. With the documented defaults, failure_threshold=3 and open_duration_secs=10 print as
// CircuitBreakerConfig(failure_threshold=3, success_threshold=2, open_duration_secs=10,
// half_open_max_calls=1).
PyObject* config_repr(PyObject* self) {
  return frame::read_shared<PyCircuitBreakerConfig>(self, [](const BreakerConfigValue& v) {
    return frame::str("CircuitBreakerConfig(failure_threshold=" + std::to_string(v.engine.failure_threshold) +
                      ", success_threshold=" + std::to_string(v.engine.success_threshold) +
                      ", open_duration_secs=" + std::to_string(v.open_duration_secs) +
                      ", half_open_max_calls=" + std::to_string(v.engine.half_open_max_calls) + ")");
  });
}

// Config values are exposed through getters alone. To use other settings, Python code builds a new
// config and passes it to register() or to a new registry.
PyGetSetDef kConfigGetSets[] = {
    frame::getter<&config_count<&tamrix::CircuitBreakerConfig::failure_threshold>>(
        "failure_threshold", "Number of consecutive failures before the breaker trips."),
    frame::getter<&config_count<&tamrix::CircuitBreakerConfig::success_threshold>>(
        "success_threshold", "Number of consecutive successes in HalfOpen before the breaker closes."),
    frame::getter<&config_secs>("open_duration_secs", "Seconds the breaker stays Open before transitioning to HalfOpen."),
    frame::getter<&config_count<&tamrix::CircuitBreakerConfig::half_open_max_calls>>(
        "half_open_max_calls", "Maximum concurrent probe calls in HalfOpen state."),
    frame::end_of_getsets(),
};

PyType_Slot kConfigSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&config_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&config_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// CircuitBreakerRegistry

constexpr frame::Param kRegistryParams[] = {{"default_config"}};
// Unlike the config's own parameters, default_config has no optional marker: registry_new copies
// it without first testing whether it was given.
constexpr frame::Signature kRegistrySig{"CircuitBreakerRegistry.__new__()", kRegistryParams, 1};
constexpr frame::Param kRegisterParams[] = {{"agent_id"}, {"config"}};
constexpr frame::Signature kRegisterSig{"CircuitBreakerRegistry.register()", kRegisterParams, 2};
// Shared by the five methods that take just an agent id. Each still has its own Signature, because
// the method name is part of it.
constexpr frame::Param kAgentParams[] = {{"agent_id"}};
constexpr frame::Signature kCanExecuteSig{"CircuitBreakerRegistry.can_execute()", kAgentParams, 1};
constexpr frame::Signature kSuccessSig{"CircuitBreakerRegistry.record_success()", kAgentParams, 1};
constexpr frame::Signature kFailureSig{"CircuitBreakerRegistry.record_failure()", kAgentParams, 1};
constexpr frame::Signature kResetSig{"CircuitBreakerRegistry.reset()", kAgentParams, 1};
constexpr frame::Signature kResetAllSig{"CircuitBreakerRegistry.reset_all()", {}, 0};
constexpr frame::Signature kStateSig{"CircuitBreakerRegistry.state()", kAgentParams, 1};

// Checked once every argument is converted, before the registry is touched.
bool accepted(std::string_view id) {
  // Tests for length zero and nothing else, so an id of one space passes and names an agent of its
  // own. On false the exception is already set, and callers just return null.
  if (!id.empty()) return true;
  frame::raise(PyExc_ValueError, "invalid agent ID: agent ID must not be empty");
  return false;
}

// Copies the config out of its Python object, so the registry does not depend on that object
// staying alive. Just defaults.engine is passed on; the open time travels inside it as
// open_duration.
PyObject* registry_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  BreakerConfigValue defaults;
  if (!a.parse(kRegistrySig, args, nargs, kwnames) ||
      !frame::copy_instance<PyCircuitBreakerConfig>(a[0], a.name(0), defaults)) {
    return nullptr;
  }
  // The handle's unique_ptr makes the new Python object the sole owner of the registry, so the
  // breakers and their counts last as long as that object.
  return PyCircuitBreakerRegistry::create_in(
      type, BreakerRegistryHandle{std::make_unique<CircuitBreakerRegistry>(defaults.engine)});
}

// Does not use on_agent because it has a second argument to convert. The id is checked last, so an
// empty id together with an unusable config reports the config, and an empty id with a good config
// raises ValueError.
PyObject* registry_register(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyCircuitBreakerRegistry, 2> call;
  std::string_view id;
  BreakerConfigValue config;
  if (!call.begin(kRegisterSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), id) ||
      !frame::copy_instance<PyCircuitBreakerConfig>(call[1], call.name(1), config) || !accepted(id)) {
    return nullptr;
  }
  call.value().registry->register_agent(id, config.engine);
  return frame::none();
}

// One agent-id method: `f(registry, id)` once the id is accepted.
template <const frame::Signature& Sig, class F>
PyObject* on_agent(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames, F f) {
  // call must outlive the use of id and of the registry reference, so it stays a local of this
  // function until f has returned.
  frame::MethodCall<PyCircuitBreakerRegistry, 1> call;
  std::string_view id;
  // The order matters: begin() has to succeed before call[0] is read, and id has to be filled
  // before accepted() looks at it.
  if (!call.begin(Sig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), id) || !accepted(id)) {
    return nullptr;
  }
  // id is a view that owns no text, so f must finish with it before returning and must not store
  // it. The PyObject* that f returns goes straight back to Python.
  return f(*call.value().registry, id);
}

// Passes on just the admitted flag of the engine's answer. A refusal is a plain False and not an
// exception, so the caller must test the result before going ahead.
PyObject* registry_can_execute(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return on_agent<kCanExecuteSig>(self, args, nargs, kwnames, [](CircuitBreakerRegistry& r, std::string_view id) {
    return frame::boolean(r.can_execute(id).admitted);
  });
}
// Nothing in this binding ties a success to an earlier can_execute(), so the caller has to report
// each outcome itself, under the same id it asked with.
PyObject* registry_success(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return on_agent<kSuccessSig>(self, args, nargs, kwnames, [](CircuitBreakerRegistry& r, std::string_view id) {
    r.record_success(id);
    return frame::none();
  });
}
// The counterpart of registry_success. An exception in the caller's own work is not noticed here;
// it counts as a failure once the caller reports it.
PyObject* registry_failure(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return on_agent<kFailureSig>(self, args, nargs, kwnames, [](CircuitBreakerRegistry& r, std::string_view id) {
    r.record_failure(id);
    return frame::none();
  });
}
PyObject* registry_reset(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return on_agent<kResetSig>(self, args, nargs, kwnames, [](CircuitBreakerRegistry& r, std::string_view id) {
    r.reset(id);
    return frame::none();
  });
}
// Gives the state as text, so Python code compares strings rather than enum members. An unknown
// agent is no error: the published description promises a breaker is created for it, so even a
// query can add an entry.
PyObject* registry_state(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  return on_agent<kStateSig>(self, args, nargs, kwnames, [](CircuitBreakerRegistry& r, std::string_view id) {
    return frame::str(tamrix::circuit_state_name(r.state(id)));
  });
}

// Has no id to parse or check, so it skips on_agent and calls the registry directly after begin().
PyObject* registry_reset_all(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyCircuitBreakerRegistry> call;
  if (!call.begin(kResetAllSig, self, args, nargs, kwnames)) return nullptr;
  call.value().registry->reset_all();
  return frame::none();
}

// Ignores self and returns fixed text, so printing a registry neither reads its breakers nor
// creates any.
PyObject* registry_repr(PyObject*) { return frame::str("CircuitBreakerRegistry(...)"); }

// The Signature in each entry must be the one its function parses with; for the id methods that is
// the template argument given to on_agent. A mismatch would publish one method's name and report
// errors under another.
PyMethodDef kRegistryMethods[] = {
    frame::method<&registry_register>("register", kRegisterSig,
                                      "Explicitly register an agent with a custom config.\n\n"
                                      "If the agent was already registered, the previous breaker is replaced."),
    frame::method<&registry_can_execute>("can_execute", kCanExecuteSig,
                                         "Check whether an agent is allowed to execute.\n\n"
                                         "Returns True if the circuit breaker allows the call, False if tripped.\n"
                                         "Lazily creates a breaker with default config if the agent is unknown."),
    frame::method<&registry_success>("record_success", kSuccessSig, "Record a successful call for an agent."),
    frame::method<&registry_failure>("record_failure", kFailureSig, "Record a failed call for an agent."),
    frame::method<&registry_reset>("reset", kResetSig, "Manually reset an agent's breaker to Closed state."),
    frame::method<&registry_reset_all>("reset_all", kResetAllSig, "Reset all registered breakers to Closed state."),
    frame::method<&registry_state>("state", kStateSig,
                                   "Get the state of a specific agent's circuit breaker.\n\n"
                                   "Returns \"Closed\", \"Open\", or \"HalfOpen\".\n"
                                   "Lazily creates the breaker if the agent is unknown."),
    frame::end_of_methods(),
};

// Construction goes through Py_tp_new, which creates the registry along with the object, so a
// method is not left to meet an instance whose registry has yet to be made.
PyType_Slot kRegistrySlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&registry_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&registry_repr>)},
    {0, nullptr},
};

}  // namespace

// The defaults in this text are typed by hand, while the real ones come from BreakerConfigValue,
// so a change there has to be repeated here. The null pointer means the class has no methods.
frame::ClassSpec CircuitBreakerConfigClass::spec() {
  return {"builtins.CircuitBreakerConfig",
          frame::class_doc("CircuitBreakerConfig", kConfigSig,
                           "Configuration for a circuit breaker.\n\n"
                           "Args:\n"
                           "    failure_threshold: Failures before breaker trips (default: 5).\n"
                           "    success_threshold: Successes in HalfOpen before closing (default: 2).\n"
                           "    open_duration_secs: Seconds the breaker stays Open (default: 30).\n"
                           "    half_open_max_calls: Max concurrent probes in HalfOpen (default: 1).\n\n"
                           "Example:\n"
                           "    >>> config = CircuitBreakerConfig(failure_threshold=3, open_duration_secs=10)"),
          nullptr, kConfigGetSets, kConfigSlots};
}

// Here the getter table is the null one: breaker state is reached through methods, since each
// query needs an agent id that an attribute could not take.
frame::ClassSpec CircuitBreakerRegistryClass::spec() {
  return {"builtins.CircuitBreakerRegistry",
          frame::class_doc("CircuitBreakerRegistry", kRegistrySig,
                           "A concurrent, per-agent registry of circuit breakers.\n\n"
                           "Backed by a sharded concurrent map with fine-grained, shard-level locking.\n"
                           "Agents are lazily created with the default config on first access.\n\n"
                           "Args:\n"
                           "    default_config: Default CircuitBreakerConfig for auto-created agents.\n\n"
                           "Example:\n"
                           "    >>> config = CircuitBreakerConfig(failure_threshold=3)\n"
                           "    >>> registry = CircuitBreakerRegistry(config)\n"
                           "    >>> assert registry.can_execute(\"agent-1\")\n"
                           "    >>> registry.record_failure(\"agent-1\")"),
          kRegistryMethods, nullptr, kRegistrySlots};
}

}  // namespace quorvel::python::tamrix_area
