/*
 * Gives Python an audit chain's identity, the in-memory chain itself, and a lifecycle that logs
 * its transitions on such a chain. They are built in that order, each constructor taking the
 * object before it. A method borrows its object and converts its arguments; if it needs the
 * ledger, it takes a policy from delegate_calls, wraps the plain engine call in a small coroutine
 * and has bridge::call_holding run it. outcome_to_py then makes the Python result or raises. A
 * lifecycle shares its chain's engine, so transitions and direct records land in one sequence.
 */
#include "delegate/chain_classes.hpp"

#include <boost/asio/awaitable.hpp>

#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "bridge/call.hpp"
#include "delegate/delegate_errors.hpp"
#include "delegate/json_values.hpp"
#include "delegate/spine_classes.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "ovex/trust_classes.hpp"

namespace quorvel::python {
namespace {

using delegate::AuditChainEngine;
using delegate::ChainIdentity;
using delegate::DelegateLifecycle;
using delegate::LifecycleError;
using ovex::OvexError;
using ovex::canonical::JsonValue;
using ovex::ledger::LedgerIntegrity;
using ovex::records::LedgerEntry;

// The runtime every delegation wait relays to where the calling thread
// cannot drive its own loop: the trust bindings' one, under this area's
// name in its creation failure. The engine's operations never wait on
// anything but the ledger's lock, so on the calling thread they end within
// the first poll; Ctrl-C then has nothing to leave.
std::optional<bridge::Policy> delegate_calls() {
  // Looked up on each call, so a runtime that cannot be made shows as an exception from the method
  // that needed it. The text is the name used in that failure.
  auto rt = process_runtime(ProcessRuntime::Ovex, "Delegate operation");
  if (!rt) {
    // The exception is set here, so a caller that gets nullopt just returns nullptr and must not
    // raise another.
    frame::raise(PyExc_RuntimeError, rt.error());
    return std::nullopt;
  }
  // The first star unwraps the result checked above, the second follows the handle inside it.
  return bridge::Policy{bridge::here(**rt), bridge::Interrupted::leave};
}

// `prefix` + the engine's text, as DelegateError.
void raise_prefixed(std::string_view prefix, const OvexError& error) {
  // Nothing is put between the two parts, so each prefix has to bring its own ": ", as "audit
  // record failed: " does.
  raise_delegate(frame::ExceptionId::DelegateError, std::string(prefix) + error.message());
}

// Turns an entry into the Python record. Both record() and transition() pass this function as
// their success step, so the two return the same class.
PyObject* new_record(LedgerEntry entry) {
  return DelegateAuditChainRecordClass::create(delegate::AuditChainRecord{std::move(entry)});
}

// `<Class>(spec_version="...", tier="...")`, both texts in debug quoting.
PyObject* identity_repr(std::string_view cls, const ChainIdentity& id) {
  // Serves both the identity and the chain, which differ only in the class name in front. The tier
  // is shown in its printed form: version "1.4.2" with the default tier gives
  // DelegateChainId(spec_version="1.4.2", tier="on-prem").
  std::string out(cls);
  out += "(spec_version=";
  frame::append_debug_quoted(out, id.spec_version);
  out += ", tier=";
  frame::append_debug_quoted(out, id.tier.printed());
  out += ')';
  return frame::str(out);
}

// ---------------------------------------------------------------------------
// DelegateChainId

constexpr frame::Param kChainIdNewParams[] = {{"spec_version"}, {"tier", false, "\"on_prem\""}};
// The 2 counts the optional tier as well. The default in the parameter table is only the text
// shown to users; the value in force is the one chain_id_new sets, so the two have to be changed
// together.
constexpr frame::Signature kChainIdNewSig{"DelegateChainId.__new__()", kChainIdNewParams, 2};
constexpr frame::Signature kSpecVersionSig{"DelegateChainId.spec_version()", {}, 0};
constexpr frame::Signature kMajorSig{"DelegateChainId.major()", {}, 0};
constexpr frame::Param kRerootParams[] = {{"target_spec_version"}};
constexpr frame::Signature kRerootSig{"DelegateChainId.requires_reroot()", kRerootParams, 1};

// Accepts whatever texts it is given, including an empty version: from_texts has no failure path
// here, and the tier's reading is left to it.
PyObject* chain_id_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kChainIdNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view spec_version;
  if (!frame::arg_str(a[0], a.name(0), spec_version)) return nullptr;
  // Only an omitted tier is the default: an explicit None is refused.
  std::string_view tier = "on_prem";
  // An argument left out is a null slot, whereas None is a real object and so reaches arg_str. The
  // check for null must come first.
  if (a[1] != nullptr && !frame::arg_str(a[1], a.name(1), tier)) return nullptr;
  return PyDelegateChainId::create_in(type, ChainIdentity::from_texts(std::string(spec_version), tier));
}

// Returns the version as stored, without the cut that major() makes.
PyObject* chain_id_spec_version(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDelegateChainId> call;
  if (!call.begin(kSpecVersionSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(call.value().spec_version);
}

// Returns text, not a number, so callers should not sort or compare it as one: "10" comes before
// "9" as text.
PyObject* chain_id_major(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDelegateChainId> call;
  if (!call.begin(kMajorSig, self, args, nargs, kwnames)) return nullptr;
  return frame::str(call.value().major());
}

// Only the major parts matter. For a chain under "1.4.2", whose major is "1", the target "1.9.0"
// gives False and "2.0.0" gives True. The target "v1.4.2" also gives True, because its major is
// "v1".
PyObject* chain_id_requires_reroot(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDelegateChainId, 1> call;
  if (!call.begin(kRerootSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view target;
  if (!frame::arg_str(call[0], call.name(0), target)) return nullptr;
  return frame::boolean(call.value().requires_reroot(target));
}

// Takes the name from the class description, so the printed name follows kName.
PyObject* chain_id_repr(PyObject* self) {
  return frame::read_shared<PyDelegateChainId>(
      self, [](const ChainIdentity& id) { return identity_repr(DelegateChainIdDef::kName, id); });
}

PyMethodDef kChainIdMethods[] = {
    frame::method<&chain_id_spec_version>("spec_version", kSpecVersionSig,
                                          "The Delegate Spec version this chain is rooted under, as given."),
    frame::method<&chain_id_major>(
        "major", kMajorSig,
        "The major component used for re-root decisions: the text before the first \".\" (all of it without "
        "one).\n\n\"1.4.2\" gives \"1\", \"delegate-spec-1.0\" gives \"delegate-spec-1\", \"\" gives \"\"."),
    frame::method<&chain_id_requires_reroot>(
        "requires_reroot", kRerootSig,
        "Whether upgrading to `target_spec_version` needs a chain re-root (a major spec change) rather than an "
        "in-place minor or patch upgrade.\n\nMajors are compared as text, byte for byte, never as numbers: "
        "\"01\" and \"1\" are different majors, and a target without a \".\" is compared whole."),
    frame::end_of_methods(),
};

// Supplies no comparison or hash, so identities are matched by their texts, through spec_version()
// and repr().
PyType_Slot kChainIdSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&chain_id_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&chain_id_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// DelegateAuditChain

constexpr frame::Param kAuditNewParams[] = {{"chain_id"}};
// The chain takes an identity object, not loose texts, so the tier has been read before a chain
// exists.
constexpr frame::Signature kAuditNewSig{"DelegateAuditChain.__new__()", kAuditNewParams, 1};
constexpr frame::Param kRecordParams[] = {{"content"}};
constexpr frame::Signature kRecordSig{"DelegateAuditChain.record()", kRecordParams, 1};
constexpr frame::Signature kVerifySig{"DelegateAuditChain.verify_integrity()", {}, 0};
constexpr frame::Signature kHeadSig{"DelegateAuditChain.head_sequence()", {}, 0};
constexpr frame::Signature kChainIdSig{"DelegateAuditChain.chain_id()", {}, 0};

// The bridge runs awaitables; the engine's operations are plain calls under
// the ledger's lock.
boost::asio::awaitable<Result<LedgerEntry, OvexError>> appended(const AuditChainEngine& chain, JsonValue content) {
  // Has no co_await, so the body runs to its end once started. The content is a by-value parameter
  // and lives in the coroutine's frame; the chain is a reference, so whoever runs this must keep
  // the engine alive until it ends, which is why it goes through call_holding.
  co_return chain.record(std::move(content));
}
boost::asio::awaitable<Result<std::optional<LedgerEntry>, OvexError>> head_of(const AuditChainEngine& chain) {
  // An empty optional is a success here, meaning a chain without entries; errors travel separately
  // in the Result.
  co_return chain.head();
}
boost::asio::awaitable<Result<LedgerIntegrity, OvexError>> walked(const AuditChainEngine& chain) {
  // The engine is const in all three wrappers, which lets the methods that use them work under a
  // shared borrow.
  co_return chain.verify_integrity();
}

// Builds a new in-memory engine labelled with the identity's value. The identity object is needed
// only during the call.
PyObject* audit_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kAuditNewSig, args, nargs, kwnames)) return nullptr;
  // Declared outside the extraction because it must last until id->value has been read on the last
  // line.
  frame::SharedBorrow held;
  auto* id = PyDelegateChainId::extract(a[0], a.name(0), held);
  if (id == nullptr) return nullptr;
  return PyDelegateAuditChain::create_in(type, AuditChainEngine::in_memory(id->value));
}

// Holds the chain by a shared borrow although it appends: the engine's own lock orders the
// entries, so several threads may record on one chain at once. An exclusive borrow would make the
// second of them fail.
PyObject* audit_record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDelegateAuditChain, 1> call;
  if (!call.begin(kRecordSig, self, args, nargs, kwnames)) return nullptr;
  JsonValue content;
  // The conversion calls into Python and needs the interpreter lock, so it has to be finished
  // before the wait. If it fails, the ledger has not been touched.
  if (!py_to_json_value(call[0], content)) return nullptr;
  const auto policy = delegate_calls();
  if (!policy) return nullptr;
  // The lambda refers to the local content and moves it out, so it can serve a single call, made
  // before this function returns. Success goes to new_record, refusal by the ledger to
  // DelegateError.
  return outcome_to_py(
      bridge::call_holding(*policy, call.value(),
                           [&](const AuditChainEngine& chain) { return appended(chain, std::move(content)); }),
      &new_record, [](const OvexError& e) { raise_prefixed("audit record failed: ", e); });
}

// Has three outcomes: an integer, None for a chain without entries, or DelegateError.
PyObject* audit_head_sequence(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDelegateAuditChain> call;
  if (!call.begin(kHeadSig, self, args, nargs, kwnames)) return nullptr;
  const auto policy = delegate_calls();
  if (!policy) return nullptr;
  return outcome_to_py(
      bridge::call_holding(*policy, call.value(), [](const AuditChainEngine& chain) { return head_of(chain); }),
      [](const std::optional<LedgerEntry>& head) {
        // Sequences start at 0, which is false in Python, so callers must test the result with `is
        // None`. After one record the answer is 0, after three it is 2.
        return head ? PyLong_FromUnsignedLongLong(head->sequence) : frame::none();
      },
      [](const OvexError& e) { raise_prefixed("audit head read failed: ", e); });
}

// A broken chain is reported by an exception and not by a verdict, so a caller that only tests the
// returned object must also let DelegateError through.
PyObject* audit_verify_integrity(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDelegateAuditChain> call;
  if (!call.begin(kVerifySig, self, args, nargs, kwnames)) return nullptr;
  const auto policy = delegate_calls();
  if (!policy) return nullptr;
  // The verdict is passed on unchanged, and the class it becomes defines its truth value. An empty
  // chain is therefore not an error at this level.
  return outcome_to_py(
      bridge::call_holding(*policy, call.value(), [](const AuditChainEngine& chain) { return walked(chain); }),
      [](LedgerIntegrity verdict) { return PyLedgerIntegrity::create(verdict); },
      [](const OvexError& e) { raise_prefixed("audit integrity verification failed: ", e); });
}

// Reads the identity straight from the engine, without a policy or a coroutine, since it does not
// go to the ledger. Each call makes a new object.
PyObject* audit_chain_id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDelegateAuditChain> call;
  if (!call.begin(kChainIdSig, self, args, nargs, kwnames)) return nullptr;
  return PyDelegateChainId::create(call.value()->identity());
}

// Prints the identity only. Adding the head or a count would bring a ledger read, with its lock
// and its possible failure, into every repr.
PyObject* audit_repr(PyObject* self) {
  return frame::read_shared<PyDelegateAuditChain>(self, [](const auto& chain) {
    return identity_repr(DelegateAuditChainDef::kName, chain->identity());
  });
}

// These texts state what the methods raise, and the prefixes in them repeat the literals passed to
// raise_prefixed above; change both together.
PyMethodDef kAuditMethods[] = {
    frame::method<&audit_record>(
        "record", kRecordSig,
        "Append one evidence record, converting the Python object to canonical JSON, and return the composed "
        "audit-chain record.\n\nThe object goes through json.dumps, whose exceptions pass unchanged (TypeError "
        "for an object it cannot encode); object keys are stored in byte order. Refused with DelegateError "
        "\"value is not JSON-serializable: <why>\", the chain unchanged: the NaN and Infinity json.dumps writes "
        "for non-finite floats, and an integer outside 64 bits (never stored as a rounded float). Runs with the "
        "interpreter lock released; records from several threads get distinct, consecutive sequences.\n\n"
        "Raises:\n    DelegateError: \"audit record failed: <why>\" when the ledger refuses the entry."),
    frame::method<&audit_verify_integrity>(
        "verify_integrity", kVerifySig,
        "Verify the append-only hash chain end to end and return a LedgerIntegrity.\n\nThe verdict is "
        "\"verified\" with the number of retained entries walked, or \"not_determined\" and falsy for an empty "
        "chain, so a truth test on it fails closed. After the retention bound the oldest retained entry is "
        "checked against the evicted one's hash. Runs with the interpreter lock released.\n\nRaises:\n"
        "    DelegateError: \"audit integrity verification failed: <why>\" on any tamper or integrity failure."),
    frame::method<&audit_head_sequence>(
        "head_sequence", kHeadSig,
        "The sequence number of the current head (the newest entry), or None for an empty chain.\n\nThe first "
        "entry is 0 and every append adds one, also past the retention bound (the head's identity and hash stay "
        "internal). Reads the whole retained ledger, so its cost grows with the retained entries. Runs with the "
        "interpreter lock released.\n\nRaises:\n    DelegateError: \"audit head read failed: <why>\"."),
    frame::method<&audit_chain_id>("chain_id", kChainIdSig,
                                   "The chain identity (spec version and tier), as a new DelegateChainId."),
    frame::end_of_methods(),
};

// No length slot is given, so len() does not apply to a chain; head_sequence() tells how far it
// has grown.
PyType_Slot kAuditSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&audit_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&audit_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// DelegateLifecycle

constexpr frame::Param kLifecycleNewParams[] = {{"audit"}};
// The argument must be a DelegateAuditChain, so a lifecycle never exists without a place to log
// to.
constexpr frame::Signature kLifecycleNewSig{"DelegateLifecycle.__new__()", kLifecycleNewParams, 1};
constexpr frame::Signature kDelegateIdSig{"DelegateLifecycle.delegate_id()", {}, 0};
constexpr frame::Signature kStateSig{"DelegateLifecycle.state()", {}, 0};
constexpr frame::Param kTransitionParams[] = {{"to"}};
constexpr frame::Signature kTransitionSig{"DelegateLifecycle.transition()", kTransitionParams, 1};

// Takes the machine by non-const reference, since a step changes its state. The append and the
// advance both happen inside transition(), so nothing can come between them here.
boost::asio::awaitable<Result<LedgerEntry, LifecycleError>> stepped(DelegateLifecycle& life,
                                                                    delegate::LifecycleState to) {
  co_return life.transition(to);
}

// Adds no prefix, unlike raise_prefixed: the engine's message for a lifecycle error is already
// complete.
void raise_lifecycle(const LifecycleError& error) {
  // Only an illegal edge gets the lifecycle exception. Any other kind, including one added later,
  // falls through to DelegateError, so callers can tell a wrong request from a failed append.
  const bool illegal = error.kind() == LifecycleError::Kind::IllegalTransition;
  raise_delegate(illegal ? frame::ExceptionId::DelegateLifecycleError : frame::ExceptionId::DelegateError,
                 error.message());
}

// Ties a new machine to an existing chain. Several lifecycles may be built on one chain, and their
// entries then share its sequence numbers.
PyObject* lifecycle_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kLifecycleNewSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow held;
  auto* audit = PyDelegateAuditChain::extract(a[0], a.name(0), held);
  if (audit == nullptr) return nullptr;
  // The machine takes its own hold on the engine, so the Python chain object may be dropped
  // afterwards without ending the chain. The borrow has to cover this copy and no more.
  return PyDelegateLifecycle::create_in(type, std::make_shared<DelegateLifecycle>(audit->value));
}

// Wraps the id the machine already has, so repeated calls give equal ids in separate Python
// objects.
PyObject* lifecycle_delegate_id(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDelegateLifecycle> call;
  if (!call.begin(kDelegateIdSig, self, args, nargs, kwnames)) return nullptr;
  return DelegateIdClass::create(delegate::DelegateId{call.value()->delegate_id()});
}

// Translates the engine's state into the one used in records; transition() does the reverse with
// from_record_state. While another thread is inside transition(), the shared borrow is refused and
// this raises instead of returning a state that is about to change.
PyObject* lifecycle_state(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyDelegateLifecycle> call;
  if (!call.begin(kStateSig, self, args, nargs, kwnames)) return nullptr;
  return DelegateLifecycleStateClass::create(delegate::to_record_state(call.value()->state()));
}

// Works in two parts: read the target state, then run the step under the exclusive borrow taken at
// the start. Whether the edge is legal is judged by the engine, so an illegal target still passes
// through the bridge and comes back as an error.
PyObject* lifecycle_transition(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyDelegateLifecycle, 1> call;
  if (!call.begin(kTransitionSig, self, args, nargs, kwnames)) return nullptr;
  // Declared outside the block so that the plain value outlives the borrow it is read under.
  delegate::LifecycleState to{};
  {
    // The block ends this borrow before the wait. The state object may be shared by many callers,
    // and holding it longer would tie it up for no gain, as its value has been copied.
    frame::SharedBorrow held;
    auto* state = DelegateLifecycleStateClass::extract(call[0], call.name(0), held);
    if (state == nullptr) return nullptr;
    to = delegate::from_record_state(state->value);
  }
  // Failing here is harmless to the machine: no step has begun, so neither the state nor the chain
  // has changed.
  const auto policy = delegate_calls();
  if (!policy) return nullptr;
  // The exclusive borrow lasts the whole wait: no other thread steps this
  // machine meanwhile, and none waits for it either.
  return outcome_to_py(
      bridge::call_holding(*policy, call.value(), [to](DelegateLifecycle& life) { return stepped(life, to); }),
      &new_record, &raise_lifecycle);
}

// Like state(), it needs a shared borrow, so printing a lifecycle while another thread steps it
// fails too. A new one prints DelegateLifecycle(state=...) with the name of its first state.
PyObject* lifecycle_repr(PyObject* self) {
  return frame::read_shared<PyDelegateLifecycle>(self, [](const auto& life) {
    return frame::str("DelegateLifecycle(state=" + std::string(delegate::state_name(life->state())) + ")");
  });
}

// There is no setter for the state anywhere in this table: transition() is the only way to move,
// which is what keeps each change paired with an audit entry.
PyMethodDef kLifecycleMethods[] = {
    frame::method<&lifecycle_delegate_id>("delegate_id", kDelegateIdSig,
                                          "This Delegate's id, a random version-4 UUID drawn at construction."),
    frame::method<&lifecycle_state>("state", kStateSig, "The current lifecycle state; a new lifecycle is Proposed."),
    frame::method<&lifecycle_transition>(
        "transition", kTransitionSig,
        "Move to `to`: on the one legal edge, append one audit entry to the shared chain, then advance the state "
        "and return the audit record (audit before apply).\n\nThe chain is strictly linear: Proposed, "
        "Instantiated, PostureGraded, Active, Retired, Archived, and Archived is final. The entry's content is "
        "{\"delegate_id\", \"event\": \"delegate.lifecycle.transition\", \"from\", \"to\"}. Runs with the "
        "interpreter lock released, holding the lifecycle exclusively: another thread's transition meanwhile "
        "raises RuntimeError \"Already borrowed\" at once.\n\nRaises:\n    DelegateLifecycleError: on an "
        "illegal edge (a skip, a step back, the same state, any step from Archived); no entry is appended and "
        "the state is unchanged.\n    DelegateError: \"lifecycle audit-chain append failed: <why>\"; the state "
        "is unchanged."),
    frame::end_of_methods(),
};

// Supplies no comparison; two lifecycles are told apart by delegate_id().
PyType_Slot kLifecycleSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&lifecycle_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&lifecycle_repr>)},
    {0, nullptr},
};

}  // namespace

// The constructor's signature is the one chain_id_new parses with. The tier rules in the text are
// carried out by ChainIdentity::from_texts, so a change there has to be repeated here.
frame::ClassSpec DelegateChainIdDef::spec() {
  return {"builtins.DelegateChainId",
          frame::class_doc("DelegateChainId", kChainIdNewSig,
                           "The identity of one append-only audit chain: `(spec_version, tier)`.\n\nThe tier is "
                           "matched with ASCII letters lowered and \"-\" read as \"_\": \"cloud\" is the cloud "
                           "tier, \"on_prem\" and \"onprem\" the on-premises one (printed \"on-prem\"); any other "
                           "text is a custom tier kept exactly as given. No spec version or tier is refused. "
                           "Majors are compared as text, never as numbers."),
          kChainIdMethods, nullptr, kChainIdSlots};
}

// The retention figure in this text is prose: nothing in this class sets or checks it, so it must
// follow the engine's bound by hand.
frame::ClassSpec DelegateAuditChainDef::spec() {
  return {"builtins.DelegateAuditChain",
          frame::class_doc("DelegateAuditChain", kAuditNewSig,
                           "The M4 append-only hash-chained audit engine (the audit-append factor).\n\nThe chain "
                           "lives in memory only: nothing is written to disk, and it ends with the last object "
                           "holding it (this one and the lifecycles built on it). It keeps the newest 10,000 "
                           "entries; older ones are evicted, their sequence numbers never reused."),
          kAuditMethods, nullptr, kAuditSlots};
}

// Passes null for the getters, as the other two do: even plain values such as state() are methods
// and need their parentheses in Python.
frame::ClassSpec DelegateLifecycleDef::spec() {
  return {"builtins.DelegateLifecycle",
          frame::class_doc("DelegateLifecycle", kLifecycleNewSig,
                           "The guarded Delegate lifecycle state machine (D3 — single linear chain).\n\nBuilt on "
                           "a DelegateAuditChain, whose chain it shares: its transition entries interleave with "
                           "the chain's records and with those of other lifecycles on it."),
          kLifecycleMethods, nullptr, kLifecycleSlots};
}

}  // namespace quorvel::python
