/*
 * Puts a posture state machine behind a Python class. Calls that read the level or change it parse
 * their arguments into C++ values, hand a coroutine to bridge::call and turn what comes back into
 * a Python object or an exception. Level reads share current(), which yields a bare TrustLevel
 * from which capability answers are worked out; changes share changed(), which maps a refusal to
 * RuntimeError. The constructor has to obtain the process runtime before it builds a machine,
 * since the later calls assume that runtime through kCalls. The repr stays outside this path and
 * asks the machine directly.
 */
#include "tamrix/trust/posture_system_class.hpp"

#include <string>
#include <utility>

#include "bridge/call.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "ovex/chain/tulm_chain.hpp"
#include "tamrix/tamrix_calls.hpp"
#include "tamrix/trust/trust_vocabulary.hpp"

namespace quorvel::python::tamrix_area {
namespace {

using Machine = ovex::posture::PostureStateMachine;
using ovex::OvexError;
using ovex::records::Capability;
using ovex::records::TrustLevel;
// An Asio awaitable starts suspended, so calling one of the functions below merely stores its
// parameters; the body runs once bridge::call drives it.
template <class T>
using Op = boost::asio::awaitable<T>;

// Driven by the calling thread, the lock released: the operation is a lock
// and a comparison, far cheaper than a hop to the runtime's workers. The
// area's runtime serves threads that cannot drive a loop of their own.
constexpr bridge::Policy kCalls{bridge::here(ProcessRuntime::Tamrix), bridge::Interrupted::leave};

// Parameters are taken by value because they then live in the coroutine frame. Under
// Interrupted::leave the operation can outlast the Python call, and a reference to the caller's
// handle or string would dangle.
Op<Result<void, OvexError>> transition_op(std::shared_ptr<Machine> machine, TrustLevel target, std::string reason) {
  // A named local, so it lives across the co_await and is destroyed after the awaited operation
  // has ended; as an unnamed temporary it would be gone before the machine is touched.
  RowTask task;
  co_return co_await machine->transition(target, std::move(reason));
}
Op<Result<void, OvexError>> revoke_op(std::shared_ptr<Machine> machine, std::string reason) {
  RowTask task;
  co_return co_await machine->emergency_revoke(std::move(reason));
}
// Reading the level is a coroutine too, as the machine hands it out under its lock and the caller
// may have to wait for that.
Op<TrustLevel> level_op(std::shared_ptr<Machine> machine) {
  RowTask task;
  co_return co_await machine->level();
}

// Two layers of failure meet here. The outer optional is empty when bridge::call gave no outcome
// and a Python error is already set; the inner Result carries the machine's own refusal, whose
// message becomes the RuntimeError text. Success gives None.
PyObject* changed(std::optional<Result<void, OvexError>> outcome) {
  return outcome_to_py(
      std::move(outcome), [] { return frame::none(); },
      [](const OvexError& e) { frame::raise(PyExc_RuntimeError, e.message()); });
}

// The level under the machine's lock, or nullopt with the error set.
std::optional<TrustLevel> current(const PostureHandle& h) { return bridge::call(kCalls, level_op(h.machine)); }

constexpr frame::Param kNewParams[] = {{"initial_level"}};
constexpr frame::Signature kNewSig{"PostureSystem.__new__()", kNewParams, 1};
constexpr frame::Signature kCurrentSig{"PostureSystem.current_level()", {}, 0};
// The quoted default is signature text. The value used on omission is the initial string in
// posture_transition, so the two have to be changed together; the same holds for kRevokeParams and
// posture_revoke.
constexpr frame::Param kTransitionParams[] = {{"target"}, {"reason", false, "\"transition requested\""}};
// The closing count equals the length of the parameter table, and the method's frame::MethodCall
// is sized to match. A new parameter means changing all three.
constexpr frame::Signature kTransitionSig{"PostureSystem.transition_to()", kTransitionParams, 2};
constexpr frame::Param kCheckParams[] = {{"capability"}};
constexpr frame::Signature kCheckSig{"PostureSystem.check_capability()", kCheckParams, 1};
constexpr frame::Param kRevokeParams[] = {{"reason", false, "\"emergency revocation\""}};
constexpr frame::Signature kRevokeSig{"PostureSystem.emergency_revoke()", kRevokeParams, 1};
constexpr frame::Signature kGrantedSig{"PostureSystem.granted_capabilities()", {}, 0};

PyObject* posture_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  TrustLevel level{};
  // The order matters: a[0] is read after parse has filled it, and level keeps its placeholder
  // value unless both steps succeed, in which case alone it is used.
  if (!a.parse(kNewSig, args, nargs, kwnames) || !arg_trust_level(a[0], a.name(0), level)) return nullptr;
  // Made here, once per process, so that a failure is the constructor's.
  auto runtime = process_runtime(ProcessRuntime::Tamrix, "posture-system");
  // The runtime is checked and then dropped, not stored in the handle, because the methods name it
  // again through kCalls.
  if (!runtime) {
    frame::raise(PyExc_RuntimeError, runtime.error());
    return nullptr;
  }
  // A fresh machine per Python object, so two systems built from the same level move
  // independently.
  return PyPostureSystem::create_in(type, PostureHandle{Machine::with_default_transitions(level)});
}

PyObject* posture_current(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPostureSystem> call;
  if (!call.begin(kCurrentSig, self, args, nargs, kwnames)) return nullptr;
  const auto level = current(call.value());
  // An empty level means the exception is already set, so nullptr is passed on without raising a
  // second one.
  return level ? PyTrustLevel::create(*level) : nullptr;
}

PyObject* posture_transition(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPostureSystem, 2> call;
  TrustLevel target{};
  // Filled before parsing, since arg_text overwrites it just when the argument was passed. An
  // explicit empty string therefore replaces the default.
  std::string reason = "transition requested";
  // None is no reason: only an omitted one takes the default.
  if (!call.begin(kTransitionSig, self, args, nargs, kwnames) || !arg_trust_level(call[0], call.name(0), target) ||
      (call[1] != nullptr && !frame::arg_text(call[1], call.name(1), reason))) {
    return nullptr;
  }
  // The machine pointer is copied into the coroutine and the reason moved, so the operation holds
  // its own share of both.
  return changed(bridge::call(kCalls, transition_op(call.value().machine, target, std::move(reason))));
}

PyObject* posture_check(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPostureSystem, 1> call;
  Capability capability{};
  if (!call.begin(kCheckSig, self, args, nargs, kwnames) ||
      !frame::copy_instance<PyCapability>(call[0], call.name(0), capability)) {
    return nullptr;
  }
  // The level is a snapshot: the machine's lock is free again before the comparison, and another
  // thread may change the posture before the caller acts on the answer.
  const auto level = current(call.value());
  if (!level) return nullptr;
  // Relies on TrustLevel being ordered from least to most trusted. A capability whose minimum is
  // Supervised is refused at Restricted and granted at Supervised, Autonomous and Full.
  return frame::boolean(*level >= ovex::chain::minimum_level(capability));
}

PyObject* posture_revoke(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPostureSystem, 1> call;
  std::string reason = "emergency revocation";
  if (!call.begin(kRevokeSig, self, args, nargs, kwnames) ||
      (call[0] != nullptr && !frame::arg_text(call[0], call.name(0), reason))) {
    return nullptr;
  }
  // Takes the same path as a transition but names no target, and an error reported by the machine
  // surfaces as RuntimeError here too.
  return changed(bridge::call(kCalls, revoke_op(call.value().machine, std::move(reason))));
}

PyObject* posture_granted(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyPostureSystem> call;
  if (!call.begin(kGrantedSig, self, args, nargs, kwnames)) return nullptr;
  const auto level = current(call.value());
  if (!level) return nullptr;
  // Worked out from one level read, so the list is consistent in itself, and a later transition
  // does not alter a list already returned.
  return frame::list_of_new<PyCapability>(ovex::chain::capabilities_for_level(*level));
}

// Calls try_level directly rather than through bridge::call, so printing an object starts no
// coroutine. An empty result is shown as locked and is not an error.
PyObject* posture_repr(PyObject* self) {
  return frame::read_shared<PyPostureSystem>(self, [](const PostureHandle& h) {
    const auto level = h.machine->try_level();
    if (!level) return frame::str("PostureSystem(<locked>)");
    return frame::str("PostureSystem(level=" + std::string(ovex::records::word(*level)) + ")");
  });
}

// CPython walks this table up to its end marker, which must stay last. Method entries pass the
// same signature object that the function gives to call.begin, so the documented and the parsed
// parameters cannot drift apart.
PyMethodDef kMethods[] = {
    frame::method<&posture_current>("current_level", kCurrentSig,
                                    "Returns the current trust level of this posture system."),
    frame::method<&posture_transition>("transition_to", kTransitionSig,
                                       "Attempts to transition to a new trust level.\n\n"
                                       "Only transitions allowed by the default OVEX state machine are permitted\n"
                                       "(one-step promotions and demotions).\n\n"
                                       "Args:\n"
                                       "    target: The target TrustLevel to transition to.\n"
                                       "    reason: A human-readable reason for the transition (for audit).\n\n"
                                       "Raises:\n"
                                       "    RuntimeError: If the transition is not allowed by the state machine."),
    frame::method<&posture_check>("check_capability", kCheckSig,
                                  "Checks whether the current posture grants a specific capability.\n\n"
                                  "Returns True if the current trust level meets or exceeds the minimum\n"
                                  "level required for the capability.\n\n"
                                  "Args:\n"
                                  "    capability: A Capability instance to check."),
    frame::method<&posture_revoke>("emergency_revoke", kRevokeSig,
                                   "Emergency revocation: immediately sets the posture to Untrusted.\n\n"
                                   "This bypasses the allowed-transitions state machine. It is the last resort\n"
                                   "for revoking trust from an agent that is behaving unexpectedly.\n\n"
                                   "Args:\n"
                                   "    reason: A human-readable reason for the revocation.\n\n"
                                   "Raises:\n"
                                   "    RuntimeError: If an internal hook fails."),
    frame::method<&posture_granted>("granted_capabilities", kGrantedSig,
                                    "Returns the list of capabilities granted at the current trust level."),
    frame::end_of_methods(),
};

// The zero entry ends the list. The trampolines adapt the functions above to the C signatures that
// CPython calls, hence the casts to void pointers.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&posture_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&posture_repr>)},
    {0, nullptr},
};

}  // namespace

// kNewSig serves both the class doc and the parsing in posture_new. The nullptr after kMethods is
// the place of the attribute table, which this class does not have.
frame::ClassSpec PostureSystemClass::spec() {
  return {"builtins.PostureSystem",
          frame::class_doc("PostureSystem", kNewSig,
                           "Manages an agent's trust posture with transition validation.\n\n"
                           "The posture system enforces a state machine where only transitions listed\n"
                           "in the allowed-transitions map are permitted. Transition hooks are not\n"
                           "available from Python (they are async native interfaces); Python code that\n"
                           "wants hooks composes its own checks around calls of transition_to().\n\n"
                           "The default OVEX transition map is used:\n"
                           "    Promotions: Untrusted->Restricted->Supervised->Autonomous->Full\n"
                           "    Demotions:  Restricted->Untrusted, Supervised->Restricted, etc.\n\n"
                           "Args:\n"
                           "    initial_level: A TrustLevel for the initial posture.\n\n"
                           "Example:\n"
                           "    >>> posture = PostureSystem(TrustLevel.restricted())\n"
                           "    >>> assert posture.current_level() == TrustLevel.restricted()\n"
                           "    >>> posture.transition_to(TrustLevel.supervised(), \"agent earned trust\")\n"
                           "    >>> assert posture.check_capability(Capability.tool_call())\n"
                           "    >>> posture.emergency_revoke(\"security incident\")\n"
                           "    >>> assert posture.current_level() == TrustLevel.untrusted()"),
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python::tamrix_area
