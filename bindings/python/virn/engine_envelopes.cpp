// VirnGovernanceEngine's envelope queries and administration, clearances and
// held-action decisions. Every method is the EngineCall frame plus one
// engine call.
//
// Held actions: approve and reject replace a Pending state in one store
// step, so of concurrent decisions on one action exactly one succeeds and
// the others get the state error. Approvers are recorded for the audit
// trail only: their authority is not checked. A full envelope or clearance
// store refuses a new key ("store capacity exceeded: 10001 items (max
// 10000)") rather than evicting a limit.
#include <string>

#include "frame/class_helpers.hpp"
#include "governance/envelope/envelope_health.hpp"
#include "virn/engine_call.hpp"
#include "virn/engine_methods.hpp"
#include "virn/envelope_json.hpp"
#include "virn/value_args.hpp"

namespace quorvel::python::virn {
namespace {

// Converter for engine calls whose success carries no value. It takes no argument, which is the
// form the void branch of held_action_result calls, and it gives Python None.
PyObject* none_result() { return frame::none(); }

// The held-action refusals read "governance: cannot approve held action 1:
// ...", as the engine's own governance failures do; the engine files them
// with the refused actions, whose prefix would say the action was refused
// when it is the decision that was.
PyObject* raise_held_action_error(const gov::VirnError& error) {
  // get returns a null pointer when the error holds another alternative, so errors of other kinds
  // skip this block and keep the shared translation at the end of the function.
  if (const auto* refused = error.get<gov::VirnError::InvalidAction>()) {
    const std::string& reason = refused->reason;
    // These openings are matched against the engine's own wording, trailing space included. If the
    // engine's texts change, no verb matches and the error quietly falls back to raise_virn_error,
    // so both must be changed together.
    for (const char* verb : {"cannot approve held action ", "cannot reject held action ", "cannot retry held action "}) {
      // Only the start of the reason counts. "cannot approve held action 7: state is Rejected,
      // expected Pending" becomes "governance: cannot approve held action 7: state is Rejected,
      // expected Pending", while a reason that merely mentions such a phrase further on is left to
      // raise_virn_error.
      if (reason.starts_with(verb)) {
        frame::raise(PyExc_RuntimeError, "governance: " + reason);
        return nullptr;
      }
    }
  }
  // Reached by every other kind of error, and also by an InvalidAction whose reason begins with
  // none of the three phrases.
  return raise_virn_error(error);
}

// Shared ending of the approve, reject and retry methods. It does the job engine_result does for
// the other methods, but sends errors through raise_held_action_error so that the message prefix
// is right.
template <class T, class Convert>
PyObject* held_action_result(Result<T, gov::VirnError>&& result, Convert convert) {
  // The error has to be handled first, because the value may only be taken out of a successful
  // result.
  if (!result) return raise_held_action_error(result.error());
  // The choice is made at compile time because the two branches call convert differently: without
  // an argument when T is void, as for approve and reject, and with the value for retry. With an
  // ordinary if, both calls would have to compile for each T.
  if constexpr (std::is_void_v<T>) {
    return convert();
  } else {
    // The result is an rvalue that nobody reads afterwards, so the value is moved into the
    // converter rather than copied.
    return convert(std::move(*result));
  }
}

// The order of the entries fixes the indexes used below: role_address is call[0] and call.name(0),
// task_id is index 1. The false marks task_id as one that may be left out, which is why it is read
// with optional_text.
constexpr frame::Param kComputeParams[] = {{"role_address"}, {"task_id", false}};
// The final number counts optional parameters too, so it is 2 here although only role_address is
// required. It matches the N of the EngineCall<N> in the method that uses the signature; a new
// parameter means changing the array, this count and that N together.
constexpr frame::Signature kComputeSig{"VirnGovernanceEngine.compute_envelope()", kComputeParams, 2};
constexpr frame::Param kRoleAddressParams[] = {{"role_address"}};
constexpr frame::Signature kGetRoleEnvelopeSig{"VirnGovernanceEngine.get_role_envelope()", kRoleAddressParams, 1};
constexpr frame::Param kEnvelopeIdParams[] = {{"envelope_id"}};
constexpr frame::Signature kSnapshotSig{"VirnGovernanceEngine.envelope_snapshot()", kEnvelopeIdParams, 1};
// Shared by the health check and by both envelope setters, so renaming this parameter changes the
// keyword of three Python methods at once.
constexpr frame::Param kEnvelopeJsonParams[] = {{"envelope_json"}};
constexpr frame::Signature kHealthSig{"VirnGovernanceEngine.validate_envelope_health()", kEnvelopeJsonParams, 1};
constexpr frame::Param kApproveParams[] = {{"action_id"}, {"approver"}};
constexpr frame::Signature kApproveSig{"VirnGovernanceEngine.approve_held_action()", kApproveParams, 2};
// rejector comes before reason here and in the engine call. Both are text, so the compiler would
// not notice if their indexes were swapped, and the record would hold each in the other's place.
constexpr frame::Param kRejectParams[] = {{"action_id"}, {"rejector"}, {"reason"}};
constexpr frame::Signature kRejectSig{"VirnGovernanceEngine.reject_held_action()", kRejectParams, 3};
constexpr frame::Param kActionIdParams[] = {{"action_id"}};
constexpr frame::Signature kRetrySig{"VirnGovernanceEngine.retry_held_action()", kActionIdParams, 1};
// compartments may be left out, and leaving it out is meaningful: engine_grant_clearance then
// takes a different engine call.
constexpr frame::Param kGrantParams[] = {{"role_id"}, {"max_clearance"}, {"compartments", false}};
constexpr frame::Signature kGrantSig{"VirnGovernanceEngine.grant_clearance()", kGrantParams, 3};
constexpr frame::Param kRoleIdParams[] = {{"role_id"}};
constexpr frame::Signature kRevokeSig{"VirnGovernanceEngine.revoke_clearance()", kRoleIdParams, 1};
constexpr frame::Signature kSetRoleSig{"VirnGovernanceEngine.set_role_envelope()", kEnvelopeJsonParams, 1};
constexpr frame::Signature kSetTaskSig{"VirnGovernanceEngine.set_task_envelope()", kEnvelopeJsonParams, 1};
constexpr frame::Param kTaskIdParams[] = {{"task_id"}};
constexpr frame::Signature kDeleteTaskSig{"VirnGovernanceEngine.delete_task_envelope()", kTaskIdParams, 1};

// Reads both arguments, checks the address shape, then wraps the engine's snapshot in a Python
// object. Refusals by the engine, such as no envelope along the chain, become exceptions in
// engine_result.
PyObject* engine_compute_envelope(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<2> call;
  std::string_view role;
  std::optional<std::string_view> task;
  // The chain stops at the first failure, with the Python exception already set, so the body only
  // has to return null. begin must come first because the later reads use the arguments it has
  // bound. The address shape is checked last, so a task_id of the wrong type is reported before a
  // badly shaped address.
  if (!call.begin(kComputeSig, self, args, nargs, kwnames) || !call.text(0, role) || !call.optional_text(1, task) ||
      !arg_address_text(call[0], call.name(0), role)) {
    return nullptr;
  }
  // The engine takes an owned string, while task only views the caller's text, hence the copy. The
  // test is for presence and not for length: an empty task_id is still passed on as a named task,
  // and only an absent one leaves the optional empty.
  std::optional<std::string> task_id;
  if (task) task_id = std::string(*task);
  return engine_result(call.engine().compute_envelope(role, std::move(task_id)), [](gov::EffectiveEnvelopeSnapshot&& s) {
    return PyVirnEffectiveEnvelopeSnapshot::create(std::move(s));
  });
}

// Reads the argument with text alone, unlike compute_envelope, which also applies the address
// shape check. A badly shaped address therefore gives None here and a ValueError there.
PyObject* engine_get_role_envelope(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<1> call;
  std::string_view role;
  if (!call.begin(kGetRoleEnvelopeSig, self, args, nargs, kwnames) || !call.text(0, role)) return nullptr;
  // Kept in a variable because the address error must be picked out before engine_result, which
  // would turn it into an exception.
  auto found = call.engine().get_role_envelope(role);
  // Nothing can be stored under a text that is no address, so it has none.
  if (!found && found.error().get<gov::AddressError>() != nullptr) return frame::none();
  // Two different absences meet here: a lookup that succeeded but found nothing arrives as an
  // empty optional and gives None, while an error other than AddressError still raises.
  return engine_result(std::move(found), [](std::optional<gov::RoleEnvelope>&& e) {
    return e ? VirnRoleEnvelopeClass::from_record(std::move(*e)) : frame::none();
  });
}

// Looks up the audit anchors recorded for one identifier and hands the copy to Python.
PyObject* engine_envelope_snapshot(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<1> call;
  std::string_view id;
  if (!call.begin(kSnapshotSig, self, args, nargs, kwnames) || !call.text(0, id)) return nullptr;
  // This engine call returns the snapshot itself and not a Result, so there is no error to
  // translate and engine_result is not needed.
  return PyVirnEnvelopeSnapshot::create(call.engine().envelope_snapshot(id));
}

// Works on the text alone: it parses the envelope and runs a free function over it, without
// calling call.engine().
PyObject* engine_validate_envelope_health(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                          PyObject* kwnames) {
  EngineCall<1> call;
  std::string_view text;
  if (!call.begin(kHealthSig, self, args, nargs, kwnames) || !call.text(0, text)) return nullptr;
  // The same reader serves the envelope checks in engine_explanations.cpp, so one malformed text
  // gives the same ValueError message from all of them.
  auto envelope = ovex::envelope::read_constraint_envelope(text);
  if (!envelope) {
    frame::raise(PyExc_ValueError, envelope_reader_text(envelope.error()));
    return nullptr;
  }
  // No warnings gives an empty list, not None. Each finding is turned into a pair of texts, the
  // kind first and the readable message second.
  return frame::list_of(gov::validate_envelope_health(*envelope), [](const gov::EnvelopeWarning& w) {
    return PyVirnEnvelopeWarning::create(FindingValue{std::string(w.kind_name()), w.display()});
  });
}

// The id is converted before the approver is read, so when both are bad the id is reported. An id
// of -1 raises OverflowError and never reaches the engine.
PyObject* engine_approve_held_action(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<2> call;
  std::uint64_t id = 0;
  std::string_view approver;
  if (!call.begin(kApproveSig, self, args, nargs, kwnames) || !frame::arg_u64(call[0], call.name(0), id) ||
      !call.text(1, approver)) {
    return nullptr;
  }
  // The rules on the approver's name and on the Pending state are applied inside the engine call,
  // not here. Checking the state in this method first would add nothing, since another thread
  // could decide the action between the check and the call.
  return held_action_result(call.engine().approve_held_action(id, approver), none_result);
}

// Follows the same path as approve, with one more text. Neither rejector nor reason is checked
// here beyond being text.
PyObject* engine_reject_held_action(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<3> call;
  std::uint64_t id = 0;
  std::string_view rejector, reason;
  if (!call.begin(kRejectSig, self, args, nargs, kwnames) || !frame::arg_u64(call[0], call.name(0), id) ||
      !call.text(1, rejector) || !call.text(2, reason)) {
    return nullptr;
  }
  return held_action_result(call.engine().reject_held_action(id, rejector, reason), none_result);
}

// Runs the verification again for an action that was approved earlier; approving alone does not
// return a verdict.
PyObject* engine_retry_held_action(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<1> call;
  std::uint64_t id = 0;
  if (!call.begin(kRetrySig, self, args, nargs, kwnames) || !frame::arg_u64(call[0], call.name(0), id)) {
    return nullptr;
  }
  // The verdict is returned whatever it says. An exception means that the retry could not be made,
  // not that the fresh verdict was unfavourable, so callers have to read the verdict itself.
  return held_action_result(call.engine().retry_held_action(id), [](gov::GovernanceVerdict&& v) {
    return PyVirnGovernanceVerdict::create(std::move(v));
  });
}

// Has two routes. Without compartments the engine resolves the identifier and builds the grant;
// with them the role is resolved here and a full record is put together. Both should leave the
// same vetting and NDA state, so a change to one route needs a look at the other.
PyObject* engine_grant_clearance(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<3> call;
  std::string_view role_id, level_text;
  // The optional keeps "not given" apart from "given but empty". An empty list still takes the
  // full-record route and stores a record with an empty set.
  std::optional<std::vector<std::string>> compartments;
  gov::ClassificationLevel level{};
  // The compartments are converted before the level is parsed, so a bad list
  // is reported before a bad level.
  if (!call.begin(kGrantSig, self, args, nargs, kwnames) || !call.text(0, role_id) || !call.text(1, level_text) ||
      !arg_optional_str_list(call[2], call.name(2), compartments) || !read_classification(level_text, level)) {
    return nullptr;
  }
  if (!compartments) {
    return engine_result(call.engine_to_change().grant_clearance_by_identifier(role_id, level), none_result);
  }
  // A record is stored under the canonical role ID, so an address or configuration ID must be
  // resolved before the record is filled in. Storing the caller's text instead could leave the
  // clearance under a key that lookups by canonical ID do not find.
  auto resolved = call.engine().resolve_role_identifier(role_id);
  // Whatever made the lookup fail, the caller sees this one message, quoting the identifier as it
  // was given.
  if (!resolved) {
    frame::raise(PyExc_RuntimeError, "role not found: '" + std::string(role_id) + "'");
    return nullptr;
  }
  gov::RoleClearance clearance;
  clearance.role_id = std::move(*resolved);
  clearance.max_clearance = level;
  // The set drops repeats and the caller's order: ["b", "a", "b"] is stored as {"a", "b"}.
  clearance.compartments = std::set<std::string>(compartments->begin(), compartments->end());
  // Vetting and the NDA are not parameters of the Python method, so this route sets them itself.
  clearance.vetting_status = gov::VettingStatus::Active;
  clearance.nda_signed = true;
  // The store's refusals, such as being full, come back through engine_result as exceptions.
  return engine_result(call.engine_to_change().grant_clearance(std::move(clearance)), none_result);
}

// Passes the identifier on as given; unlike the compartment route of grant_clearance, no separate
// resolve step is made here.
PyObject* engine_revoke_clearance(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<1> call;
  std::string_view role_id;
  if (!call.begin(kRevokeSig, self, args, nargs, kwnames) || !call.text(0, role_id)) return nullptr;
  return engine_result(call.engine_to_change().revoke_clearance(role_id), none_result);
}

// set_role_envelope and set_task_envelope: one JSON object of the record,
// refused as "invalid <what> envelope JSON: <reader's text>".
template <class Record>
bool read_envelope_record(std::string_view text, const char* what, Record& out) {
  // Record selects the reader, and it is deduced from the caller's out variable. The word in what
  // is not tied to that type, so each caller must pass the one that fits its record.
  auto record = gov::from_json<Record>(text);
  if (!record) {
    frame::raise(PyExc_ValueError, std::string("invalid ") + what + " envelope JSON: " + record.error().to_string());
    return false;
  }
  // Assigned only after a successful read, so on failure the caller's record keeps its default
  // state.
  out = std::move(*record);
  return true;
}

// The JSON is parsed completely before engine_to_change is called, so malformed text never touches
// the engine. Whether the envelope is too wide is decided by the engine and comes back as a
// RuntimeError, whereas bad JSON is a ValueError.
PyObject* engine_set_role_envelope(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<1> call;
  std::string_view text;
  gov::RoleEnvelope record;
  if (!call.begin(kSetRoleSig, self, args, nargs, kwnames) || !call.text(0, text) ||
      !read_envelope_record(text, "role", record)) {
    return nullptr;
  }
  return engine_result(call.engine_to_change().set_role_envelope(std::move(record)), none_result);
}

// Twin of set_role_envelope with the task record. The two accept the same parameter name but
// different JSON fields.
PyObject* engine_set_task_envelope(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<1> call;
  std::string_view text;
  gov::TaskEnvelope record;
  if (!call.begin(kSetTaskSig, self, args, nargs, kwnames) || !call.text(0, text) ||
      !read_envelope_record(text, "task", record)) {
    return nullptr;
  }
  return engine_result(call.engine_to_change().set_task_envelope(std::move(record)), none_result);
}

// The id is not validated here; the engine treats an unknown one as success, so the call can be
// repeated without harm.
PyObject* engine_delete_task_envelope(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  EngineCall<1> call;
  std::string_view task_id;
  if (!call.begin(kDeleteTaskSig, self, args, nargs, kwnames) || !call.text(0, task_id)) return nullptr;
  return engine_result(call.engine_to_change().delete_task_envelope(std::string(task_id)), none_result);
}

}  // namespace

// The table is static because the returned span points into it, and Python keeps using PyMethodDef
// entries for as long as the methods exist. Each entry joins a function, its Python name and its
// signature; the signature repeats the method name in its own text, so a rename has to touch both.
std::span<const PyMethodDef> engine_envelope_methods() {
  static const PyMethodDef kMethods[] = {
      frame::method<&engine_compute_envelope>(
          "compute_envelope", kComputeSig,
          "Compute the effective envelope for a role, optionally narrowed by a task: the role's envelope "
          "intersected with its ancestors' (and the task's, when one is named and stored).\n\nRaises:\n    "
          "ValueError: the address violates the shape contract.\n    RuntimeError: the address is malformed, "
          "no envelope is stored along the chain, or the envelopes cannot be composed."),
      frame::method<&engine_get_role_envelope>(
          "get_role_envelope", kGetRoleEnvelopeSig,
          "The role envelope stored for an address, or None when there is none. The text is looked up as "
          "given, without the address check: a text that is no address (\"\" included) has none."),
      frame::method<&engine_envelope_snapshot>(
          "envelope_snapshot", kSnapshotSig,
          "A frozen, point-in-time snapshot of an envelope's audit anchors, for forensics.\n\nThe identifier is "
          "matched exactly against each anchor's canonical envelope_id, under the engine's read lock, so "
          "concurrent record_audit_anchor writes cannot skew it. An empty or unknown envelope is not an error: "
          "it gives a snapshot with no anchors."),
      frame::method<&engine_validate_envelope_health>(
          "validate_envelope_health", kHealthSig,
          "Advisory warnings for a constraint envelope given as JSON (an empty list when it is healthy); the "
          "engine's state is not consulted.\n\nRaises:\n    ValueError: the text is not a constraint envelope "
          "(the reader's message, with its line and column)."),
      frame::method<&engine_approve_held_action>(
          "approve_held_action", kApproveSig,
          "Move a held action from Pending to Approved.\n\nOnly Pending actions can be approved, and of "
          "concurrent approvals exactly one succeeds. The approver must name a principal: at least one letter "
          "or digit and no control or invisible formatting character (a zero-width space alone, or inside a "
          "name, is refused); it is stored stripped of surrounding blanks. The approver is recorded as the "
          "audit trail of who released the hold: it is not checked for authority and need not differ from the "
          "role that asked.\n\nRaises:\n    OverflowError: action_id is negative or beyond 64 bits.\n    "
          "RuntimeError: the approver names nobody (\"... (anonymous approval is blocked)\"), the action is "
          "unknown (\"not found: held action N\") or not Pending (\"governance: cannot approve held action N: "
          "state is ..., expected Pending\")."),
      frame::method<&engine_reject_held_action>(
          "reject_held_action", kRejectSig,
          "Move a held action from Pending to Rejected with a reason; the rejector and reason are kept as "
          "given. Only Pending actions can be rejected.\n\nRaises:\n    RuntimeError: the action is unknown or "
          "not Pending."),
      frame::method<&engine_retry_held_action>(
          "retry_held_action", kRetrySig,
          "Re-run the governance verification of an Approved held action with the context stored with it and "
          "return the fresh verdict; the held action is left as it is. Rejected and Pending actions cannot be "
          "retried.\n\nRaises:\n    RuntimeError: the action is unknown or not Approved."),
      frame::method<&engine_grant_clearance>(
          "grant_clearance", kGrantSig,
          "Grant a security clearance.\n\nThe role may be named by a D/T/R address or a configuration role ID "
          "and is resolved to the canonical role ID first. With compartments a full record is stored with "
          "them (repeats collapse); without them the clearance has none; either way vetting is active and the "
          "NDA signed. The level name is read in any case (\"SECRET\", \"top_secret\", \"topsecret\"), "
          "nothing trimmed.\n\nRaises:\n    TypeError: compartments is a str or not a sequence of str.\n    "
          "ValueError: an unknown level name.\n    RuntimeError: the identifier does not resolve (\"role not "
          "found: '...'\"), or the store is full (\"store capacity exceeded: ...\": it refuses a new role "
          "rather than dropping another's clearance)."),
      frame::method<&engine_revoke_clearance>(
          "revoke_clearance", kRevokeSig,
          "Revoke a role's clearance (address or configuration role ID, resolved as grant_clearance does); "
          "revoking what is not granted succeeds.\n\nRaises:\n    RuntimeError: the identifier does not "
          "resolve."),
      frame::method<&engine_set_role_envelope>(
          "set_role_envelope", kSetRoleSig,
          "Set a role envelope from a JSON string with the record's fields (see VirnRoleEnvelope.from_json).\n\n"
          "The envelope may not be wider than its nearest ancestor's; the role's subtree of computed "
          "envelopes is invalidated.\n\nRaises:\n    ValueError: \"invalid role envelope JSON: ...\".\n    "
          "RuntimeError: the role is unknown, the envelope widens an ancestor's, or the store is full "
          "(\"store capacity exceeded: ...\": a full store refuses a new role rather than evicting another's "
          "limits)."),
      frame::method<&engine_set_task_envelope>(
          "set_task_envelope", kSetTaskSig,
          "Set a task envelope from a JSON string with the record's fields (see VirnTaskEnvelope.from_json); "
          "it may not be wider than its role's envelope.\n\nRaises:\n    ValueError: \"invalid task envelope "
          "JSON: ...\".\n    RuntimeError: the role is unknown, the envelope widens its role's, or the store "
          "is full."),
      frame::method<&engine_delete_task_envelope>(
          "delete_task_envelope", kDeleteTaskSig,
          "Delete a task envelope (deleting an unknown one succeeds); every computed envelope is invalidated."),
  };
  // The span carries the number of entries. The array has no zeroed closing entry, so a caller
  // must go by the span's size and not search for an end marker.
  return kMethods;
}

}  // namespace quorvel::python::virn
