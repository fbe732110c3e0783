// OvexTrustOperations.
#include "ovex/trust_operations_class.hpp"

#include <array>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/call.hpp"
#include "common/uuid.hpp"
#include "convert/sequence_args.hpp"
#include "frame/binding_helpers.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "ovex/authority_classes.hpp"
#include "ovex/evidence_classes.hpp"
#include "ovex/key_classes.hpp"
#include "ovex/lineage_classes.hpp"
#include "ovex/ovex_errors.hpp"
#include "ovex/trust_classes.hpp"

namespace quorvel::python {
namespace {

namespace records = ovex::records;
using records::DelegationRecord;
using records::UtcDateTime;

using Ops = PyOvexTrustOperations;

// Passed by address to revoke_issued_by as well as called directly, so it must keep a plain
// function signature with no parameters.
UtcDateTime now_utc() { return UtcDateTime::from_system(std::chrono::system_clock::now()); }

// The null result lets a PyObject* method raise and leave in one statement; AgentQuery::begin,
// which returns bool, drops it and returns false itself.
PyObject* value_error(std::string_view text) {
  frame::raise(PyExc_ValueError, text);
  return nullptr;
}

PyObject* str_list(const std::vector<std::string>& texts) {
  return frame::list_of(texts, [](const std::string& t) { return frame::str(t); });
}

// The `chain` argument as an OvexDelegationChain: shared for the queries,
// exclusive for delegating and revoking.
PyOvexDelegationChain::Obj* downcast_delegation_chain(PyObject* o, frame::SharedBorrow& holder) {
  // The overload is picked by the holder's type, so the kind of borrow a method takes is decided
  // where it declares its holder. The returned pointer may be used only while that holder lives.
  return PyOvexDelegationChain::extract(o, "chain", holder);
}
// Taken by the methods that change the chain. The borrow starts before their other arguments are
// converted and ends when the method returns, error paths included.
PyOvexDelegationChain::Obj* downcast_delegation_chain(PyObject* o, frame::ExclusiveBorrow& holder) {
  return PyOvexDelegationChain::extract_exclusive(o, "chain", holder);
}

// The eight keys in their order; "active" at `now`.
PyObject* delegation_to_py_dict(const DelegationRecord& r, const UtcDateTime& now) {
  // Names and values are joined by index, so an entry added or moved here needs the same change in
  // `values`. Python dicts keep insertion order, which makes this order visible to callers.
  static constexpr std::array<const char*, 8> kKeys = {"delegation_id", "delegator", "delegate",   "capabilities",
                                                       "active",        "revoked",   "created_at", "parent_delegation_id"};
  // All eight values are built first and their null checks are left to the loop below. "active" is
  // computed for the given time while "revoked" is the stored flag, so the two are separate facts
  // and not each other's negation.
  frame::Ref values[8] = {
      frame::Ref::steal(frame::str(r.delegation_id)),
      frame::Ref::steal(frame::str(r.delegator)),
      frame::Ref::steal(frame::str(r.delegate)),
      frame::Ref::steal(frame::list_of(r.capabilities,
                                       [](records::Capability c) { return frame::str(records::display_text(c)); })),
      frame::Ref::steal(frame::boolean(ovex::chain::is_active(r, now))),
      frame::Ref::steal(frame::boolean(r.revoked)),
      frame::Ref::steal(frame::str(r.created_at.to_rfc3339_offset())),
      frame::Ref::steal(frame::optional_str(r.parent_delegation_id)),
  };
  frame::Ref dict = frame::Ref::steal(PyDict_New());
  if (!dict) return nullptr;
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    // PyDict_SetItemString takes its own reference, so each Ref still drops the one it holds. On a
    // failure the early return frees the remaining values and the half-filled dict, leaving the
    // exception set.
    if (!values[i] || PyDict_SetItemString(dict.get(), kKeys[i], values[i].get()) < 0) return nullptr;
  }
  return dict.release();
}

// The pointers lead into the chain's own records, so the caller must keep its borrow until this
// returns. The clock is read once for the whole list, so two records with the same expiry cannot
// disagree about "active" within one answer.
PyObject* delegation_dicts(const std::vector<const DelegationRecord*>& selected) {
  const UtcDateTime now = now_utc();
  return frame::list_of(selected, [&](const DelegationRecord* r) { return delegation_to_py_dict(*r, now); });
}

// ---------------------------------------------------------------------------
// Construction

constexpr frame::Param kNewParams[] = {{"max_delegation_depth", false}};
// The `false` marks the parameter as optional. The count of 1 has to match the Args<1> that parses
// against it, and the other signatures pair with their MethodCall in the same way.
constexpr frame::Signature kNewSig{"OvexTrustOperations.__new__()", kNewParams, 1};

// Leaving the depth out stores an empty optional, which reads back as None; this is distinct from
// a depth of 0.
PyObject* ops_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  std::optional<std::uint8_t> depth;
  if (frame::given(a[0])) {
    std::uint8_t byte = 0;
    // Only the first of the two level steps is used, for its 0-255 range. The 0-4 check of
    // trust_level_or_raise is not applied, so a depth of 200 is accepted while 256 raises
    // OverflowError.
    if (!arg_level_byte(a[0], a.name(0), byte)) return nullptr;
    depth = byte;
  }
  return Ops::create_in(type, depth);
}

// The condition tests presence, not value: a stored 0 comes back as the int 0, and only an empty
// optional becomes None.
PyObject* ops_max_delegation_depth(PyObject* self) {
  return frame::read_shared<Ops>(self, [](const std::optional<std::uint8_t>& d) {
    return d ? PyLong_FromUnsignedLong(*d) : frame::none();
  });
}

// std::to_string promotes the byte to int, so a depth of 3 prints as "max_delegation_depth=3" and
// not as a control character. A depth of 0 is printed too, since only an absent one gives the bare
// form.
PyObject* ops_repr(PyObject* self) {
  return frame::read_shared<Ops>(self, [](const std::optional<std::uint8_t>& d) {
    return frame::str(d ? "OvexTrustOperations(max_delegation_depth=" + std::to_string(*d) + ")"
                        : std::string("OvexTrustOperations()"));
  });
}

// ---------------------------------------------------------------------------
// Verifying, establishing, delegating, auditing

constexpr frame::Param kVerifyParams[] = {{"public_key_hex"}, {"message"}, {"signature"}};
constexpr frame::Signature kVerifySig{"OvexTrustOperations.verify()", kVerifyParams, 3};
constexpr frame::Param kChainParams[] = {{"chain"}};
// kChainParams also serves establish_record and validate_delegation_chain, although their `chain`
// is not of one type: the first two take an OvexTulmChain, the last an OvexDelegationChain.
constexpr frame::Signature kEstablishSig{"OvexTrustOperations.establish()", kChainParams, 1};
constexpr frame::Signature kEstablishRecordSig{"OvexTrustOperations.establish_record()", kChainParams, 1};
constexpr frame::Param kAuditParams[] = {{"tracker"}, {"action_type"}, {"details"}, {"outcome"}, {"resources"}};
// ops_audit takes `tracker` itself and hands the other four on as a block, so their order here is
// the order record_tracked_action receives them in.
constexpr frame::Signature kAuditSig{"OvexTrustOperations.audit()", kAuditParams, 5};
constexpr frame::Param kDelegateParams[] = {{"chain"}, {"delegator"}, {"delegate"},
                                            {"capabilities"}, {"level"}, {"scope"}};
// The five names after `chain` must stay in the order read_delegation_arguments converts them:
// delegator, delegate, capabilities, level, scope.
constexpr frame::Signature kDelegateSig{"OvexTrustOperations.delegate()", kDelegateParams, 6};
constexpr frame::Signature kDelegateRecordSig{"OvexTrustOperations.delegate_record()", kDelegateParams, 6};
constexpr frame::Param kAuditRecordParams[] = {{"keypair"},  {"actor"},   {"action"},
                                               {"resource"}, {"outcome"}, {"event_id", false}};
constexpr frame::Signature kAuditRecordSig{"OvexTrustOperations.audit_record()", kAuditRecordParams, 6};

// All three arguments are converted before the key text is examined, so a wrong type for
// `signature` is reported ahead of malformed key hex. `self` plays no part in the verdict.
PyObject* ops_verify(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Ops, 3> call;
  if (!call.begin(kVerifySig, self, args, nargs, kwnames)) return nullptr;
  std::string_view key;
  BytesArg message;
  // The `||` stops at the first failed conversion, so the second is not attempted with an
  // exception already set.
  if (!frame::arg_str(call[0], call.name(0), key) || !arg_bytes(call[1], call.name(1), message)) return nullptr;
  frame::SharedBorrow signature_borrow;
  auto* signature = PyOvexSignature::extract(call[2], call.name(2), signature_borrow);
  if (signature == nullptr) return nullptr;
  auto verdict = verify_under_key_hex(signature->value, key, message.view());
  // Two different negatives meet here: an error means the check could not be made and raises,
  // while a held value of false means it was made and failed, and is returned as False.
  if (!verdict) return value_error(verdict.error());
  return frame::boolean(*verdict);
}

// One body for establish and establish_record. `Record` selects the signature, and so the name in
// argument errors, and the projection; the two projections also raise different exception classes
// for a consumed chain, OvexAuthorityError for establish and ValueError for establish_record.
template <bool Record>
PyObject* ops_establish(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Ops, 1> call;
  if (!call.begin(Record ? kEstablishRecordSig : kEstablishSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow chain_borrow;
  PyOvexTulmChain::Obj* chain = extract_chain_argument(call[0], chain_borrow);
  if (chain == nullptr) return nullptr;
  // The borrow taken above spans the whole projection, so the chain cannot be borrowed exclusively
  // while its genesis block is read.
  return Record ? genesis_record_of(chain->value) : authority_of_chain(chain->value);
}

PyObject* ops_audit(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Ops, 5> call;
  if (!call.begin(kAuditSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow tracker_borrow;
  auto* tracker = PyOvexTracker::extract(call[0], call.name(0), tracker_borrow);
  if (tracker == nullptr) return nullptr;
  // Values and parameter names are both advanced by one to skip `tracker`. Shifting only one of
  // them would make argument errors name the wrong parameter.
  return record_tracked_action(tracker->value, call.args() + 1, kAuditParams + 1);
}

// A root delegation only: the facade never passes a parent.
template <bool Record>
PyObject* ops_delegate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Ops, 6> call;
  if (!call.begin(Record ? kDelegateRecordSig : kDelegateSig, self, args, nargs, kwnames)) return nullptr;
  // Exclusive, because a successful call inserts a record. It is taken first, so a chain already
  // in use is reported before any fault in the other arguments.
  frame::ExclusiveBorrow chain_borrow;
  PyOvexDelegationChain::Obj* chain = downcast_delegation_chain(call[0], chain_borrow);
  if (chain == nullptr) return nullptr;
  // The struct holds views into the Python arguments and a raw pointer to the scope, not copies.
  // `call` and `scope_borrow` therefore have to stay alive until delegate_on_chain has returned.
  DelegationArguments arguments;
  frame::SharedBorrow scope_borrow;
  // This only converts. A level of 7 passes here as a valid byte and is refused in
  // delegate_on_chain, after the empty-agent checks.
  if (!read_delegation_arguments(call.args() + 1, kDelegateParams + 1, arguments, scope_borrow)) return nullptr;
  // std::nullopt as the parent text is what makes this a root delegation. A refusal has already
  // set its ValueError, so the empty result is simply passed on as nullptr.
  auto record = delegate_on_chain(chain->value, arguments, std::nullopt,
                                  Record ? DelegatorKey::Embedded : DelegatorKey::Omitted);
  if (!record) return nullptr;
  if constexpr (Record) {
    // The record is a copy of the one inserted, so moving it into the Python object leaves the
    // chain's entry intact.
    return PyOvexDelegationRecord::create(std::move(*record));
  } else {
    return frame::str(record->delegation_id);
  }
}

struct OutcomeToken {
  std::string_view token;
  records::AuditOutcome outcome;
};
// Matching is exact and case-sensitive, so "Success" is refused. "unknown" and "undetermined" lead
// to the same outcome, which is why six rows stand against the five names in the error text; a new
// token needs that text and the array size changed too.
constexpr std::array<OutcomeToken, 6> kOutcomeTokens = {{{"success", records::AuditOutcome::Success},
                                                         {"failure", records::AuditOutcome::Failure},
                                                         {"held", records::AuditOutcome::Held},
                                                         {"blocked", records::AuditOutcome::Blocked},
                                                         {"unknown", records::AuditOutcome::Unknown},
                                                         {"undetermined", records::AuditOutcome::Unknown}}};

PyObject* ops_audit_record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Ops, 6> call;
  if (!call.begin(kAuditRecordSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow keypair_borrow;
  auto* keypair = PyOvexKeyPair::extract(call[0], call.name(0), keypair_borrow);
  if (keypair == nullptr) return nullptr;
  // The four required texts in signature order: actor, action, resource, outcome. They come from
  // call[1] to call[4], hence the offset of one; texts[3] is the outcome token and is not copied
  // into the event as text.
  std::string_view texts[4];
  for (std::size_t i = 0; i < 4; ++i) {
    if (!frame::arg_str(call[i + 1], call.name(i + 1), texts[i])) return nullptr;
  }
  // The optional records whether the caller supplied an id at all. A supplied one is only checked
  // to be a str, not to be a UUID, so "evt-7" is kept unchanged.
  std::optional<std::string_view> event_id;
  if (frame::given(call[5])) {
    std::string_view given;
    if (!frame::arg_str(call[5], call.name(5), given)) return nullptr;
    event_id = given;
  }
  const OutcomeToken* token = nullptr;
  // The loop has no break because the tokens are distinct and at most one row can match. The
  // pointer stays valid since the table is static.
  for (const auto& row : kOutcomeTokens) {
    if (row.token == texts[3]) token = &row;
  }
  // Checked before the anchor is built, so an unknown outcome costs neither a generated id nor a
  // signature.
  if (token == nullptr) {
    return value_error("unknown audit outcome '" + std::string(texts[3]) +
                       "': expected one of success/failure/held/blocked/unknown");
  }
  // The order matters: the payload is derived from the anchor, so the event and the signer's
  // public key are filled in first, and the signature over that payload is stored last. Changing a
  // field the payload covers after signing would leave an anchor that no longer verifies.
  records::AuditAnchor anchor;
  anchor.event.event_id = event_id ? std::string(*event_id) : common::uuid_v4();
  anchor.event.timestamp = now_utc();
  anchor.event.actor = std::string(texts[0]);
  anchor.event.action = std::string(texts[1]);
  anchor.event.resource = std::string(texts[2]);
  anchor.event.outcome = token->outcome;
  // Key and signature come from the same borrowed key pair, so the anchor names the key that
  // signed it.
  anchor.signer_public_key = keypair->value.public_key_hex();
  auto payload = anchor.signing_payload();
  if (!payload) return value_error(payload.error().message());
  auto signature = keypair->value.sign(*payload);
  if (!signature) return value_error(signature.error().message());
  anchor.signature = *signature;
  return PyOvexAuditAnchor::create(std::move(anchor));
}

// ---------------------------------------------------------------------------
// Revoking

constexpr frame::Param kRevokeParams[] = {{"chain"}, {"delegation_id"}};
// Both names share one parameter list and one body; the separate signatures exist so that an
// argument error quotes the method the caller used.
constexpr frame::Signature kRevokeSig{"OvexTrustOperations.revoke_delegation()", kRevokeParams, 2};
constexpr frame::Signature kRevokeCascadeSig{"OvexTrustOperations.revoke_cascade()", kRevokeParams, 2};
constexpr frame::Param kDelegatorParams[] = {{"chain"}, {"delegator_id"}};
constexpr frame::Signature kRevokeByHumanSig{"OvexTrustOperations.revoke_by_human()", kDelegatorParams, 2};

// revoke_delegation and its twin revoke_cascade: one body, two names.
template <bool Cascade>
PyObject* ops_revoke(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // `Cascade` affects nothing but the signature passed to begin: revoke_delegation also revokes
  // descendants, so there is no way here to revoke a single node and keep its subtree.
  frame::MethodCall<Ops, 2> call;
  if (!call.begin(Cascade ? kRevokeCascadeSig : kRevokeSig, self, args, nargs, kwnames)) return nullptr;
  frame::ExclusiveBorrow chain_borrow;
  PyOvexDelegationChain::Obj* chain = downcast_delegation_chain(call[0], chain_borrow);
  if (chain == nullptr) return nullptr;
  std::string_view id;
  if (!frame::arg_str(call[1], call.name(1), id)) return nullptr;
  // The id travels as raw text, since revoke_on_chain does the UUID parsing and the lookup. Both
  // of its failures happen before anything is revoked.
  auto revoked = revoke_on_chain(chain->value, id);
  if (!revoked) return nullptr;
  return str_list(*revoked);
}

PyObject* ops_revoke_by_human(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Ops, 2> call;
  if (!call.begin(kRevokeByHumanSig, self, args, nargs, kwnames)) return nullptr;
  frame::ExclusiveBorrow chain_borrow;
  PyOvexDelegationChain::Obj* chain = downcast_delegation_chain(call[0], chain_borrow);
  if (chain == nullptr) return nullptr;
  std::string_view delegator;
  // The delegator is an agent name, not a UUID, so no format check applies, and an empty text is
  // passed on like any other.
  if (!frame::arg_str(call[1], call.name(1), delegator)) return nullptr;
  // The clock goes in as a function, not as a time already read, so the chain decides when to call
  // it. Unlike revoke_on_chain, this call has no failure result to test.
  return str_list(chain->value.chain.revoke_issued_by(delegator, &now_utc));
}

// ---------------------------------------------------------------------------
// Queries

constexpr frame::Param kDelegateQueryParams[] = {{"chain"}, {"delegate"}};
constexpr frame::Signature kGetChainSig{"OvexTrustOperations.get_delegation_chain()", kDelegateQueryParams, 2};
constexpr frame::Signature kValidateSig{"OvexTrustOperations.validate_delegation_chain()", kChainParams, 1};
constexpr frame::Signature kCapabilitiesSig{"OvexTrustOperations.get_agent_capabilities()", kDelegateQueryParams, 2};
constexpr frame::Param kConstraintsParams[] = {{"chain"}, {"delegation_id"}};
constexpr frame::Signature kConstraintsSig{"OvexTrustOperations.get_agent_constraints()", kConstraintsParams, 2};
// It borrows the parameter list of revoke_by_human, so argument errors speak of `delegator_id`
// even though AgentQuery stores the text as `agent`.
constexpr frame::Signature kFindByOriginSig{"OvexTrustOperations.find_delegations_by_human_origin()",
                                            kDelegatorParams, 2};

// The prologue of the queries on one agent: the chain shared, the agent id
// a non-empty str.
struct AgentQuery {
  // The parsed call and the borrow are members so that `chain` and `agent` stay usable for as long
  // as the query object lives. Members are destroyed in reverse order, so the borrow ends before
  // the parsed arguments go.
  frame::MethodCall<Ops, 2> call;
  frame::SharedBorrow chain_borrow;
  PyOvexDelegationChain::Obj* chain = nullptr;
  std::string_view agent;

  // On false an exception is set and the other members must not be used. `agent_required` is true
  // for the two queries by delegate and false for the search by delegator, where an empty id is
  // simply compared like any other.
  bool begin(const frame::Signature& sig, PyObject* self, PyObject* const* args, Py_ssize_t nargs,
             PyObject* kwnames, bool agent_required) {
    if (!call.begin(sig, self, args, nargs, kwnames)) return false;
    chain = downcast_delegation_chain(call[0], chain_borrow);
    if (chain == nullptr || !frame::arg_str(call[1], call.name(1), agent)) return false;
    // Tested after both conversions, so a wrong type for `chain` or the id is reported before
    // emptiness.
    if (agent_required && agent.empty()) {
      value_error("agent ID must not be empty");
      return false;
    }
    return true;
  }
};

PyObject* ops_get_delegation_chain(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  AgentQuery q;
  if (!q.begin(kGetChainSig, self, args, nargs, kwnames, true)) return nullptr;
  // Pointers, not copies: the shared borrow inside `q` keeps mutating methods off the chain until
  // the dicts are built, so the records stay in place.
  std::vector<const DelegationRecord*> held;
  q.chain->value.chain.visit_delegations_for(q.agent, [&](const DelegationRecord& r) { held.push_back(&r); });
  return delegation_dicts(held);
}

// Distinct names in first-seen order; equal names are equal capabilities,
// so a set of the ten codes decides.
PyObject* ops_get_agent_capabilities(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  AgentQuery q;
  if (!q.begin(kCapabilitiesSig, self, args, nargs, kwnames, true)) return nullptr;
  std::vector<records::Capability> distinct;
  // One bit per capability code, so every code must stay below 32 for the shift to be defined.
  // With codes 0 and 1 in the first record and 1 and 2 in the second, `seen` goes from 0b011 to
  // 0b111 and `distinct` ends as 0, 1, 2, the repeated 1 being skipped.
  std::uint32_t seen = 0;
  q.chain->value.chain.visit_delegations_for(q.agent, [&](const DelegationRecord& r) {
    for (const records::Capability c : r.capabilities) {
      const std::uint32_t bit = 1U << static_cast<unsigned>(c);
      if ((seen & bit) != 0) continue;
      seen |= bit;
      distinct.push_back(c);
    }
  });
  return frame::list_of(distinct, [](records::Capability c) { return frame::str(records::display_text(c)); });
}

PyObject* ops_find_by_origin(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  AgentQuery q;
  if (!q.begin(kFindByOriginSig, self, args, nargs, kwnames, false)) return nullptr;
  std::vector<const DelegationRecord*> issued;
  // A scan of every record with no test for active or revoked, unlike the two queries by delegate.
  // The result follows the iteration order of records(), and the delegator must match exactly.
  for (const auto& [id, r] : q.chain->value.chain.records()) {
    if (r.delegator == q.agent) issued.push_back(&r);
  }
  return delegation_dicts(issued);
}

PyObject* ops_get_agent_constraints(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Ops, 2> call;
  if (!call.begin(kConstraintsSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow chain_borrow;
  PyOvexDelegationChain::Obj* chain = downcast_delegation_chain(call[0], chain_borrow);
  std::string_view text;
  if (chain == nullptr || !frame::arg_str(call[1], call.name(1), text)) return nullptr;
  std::string id;
  // The id is normalised before the lookup, so other standard spellings of a UUID find the same
  // delegation. Text that is no UUID raises, whereas a well-formed id without effective
  // constraints gives None below.
  if (!parse_uuid_text(text, id)) return nullptr;
  const auto constraints = chain->value.chain.effective_constraints(id);
  if (!constraints) return frame::none();
  // The dimensions in member order, allowed_tools null when unrestricted.
  auto json = records::to_text(*constraints);
  if (!json) return value_error(json.error().message());
  frame::Ref doc = frame::Ref::steal(frame::str(*json));
  if (!doc) return nullptr;
  // Going through JSON text means the dict's keys and nulls are set by the core's serialiser
  // alone, and a dimension added there appears here without a change. `doc` keeps the text alive
  // until loads has returned.
  return frame::call_json(frame::JsonFunction::loads, doc.get());
}

// Success is reported as None, which is falsy in Python, so callers must rely on the absence of an
// exception and not test the result.
PyObject* ops_validate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<Ops, 1> call;
  if (!call.begin(kValidateSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow chain_borrow;
  PyOvexDelegationChain::Obj* chain = downcast_delegation_chain(call[0], chain_borrow);
  if (chain == nullptr) return nullptr;
  if (auto ok = bridge::call_released([&] { return ovex::chain::validate_delegation_chain(chain->value.chain); }); !ok) return ovex_error_to_pyerr(ok.error());
  return frame::none();
}

// The created type keeps pointers into this table, so it must have static storage and end with the
// sentinel entry. Each row should carry the signature its function passes to begin, or the
// documented parameters and the parsed ones would drift apart.
PyMethodDef kOpsMethods[] = {
    frame::method<&ops_verify>(
        "verify", kVerifySig,
        "Verifies an Ed25519 signature over `message` (bytes-like) under a public key of 64 hexadecimal "
        "digits.\n\nReturns True or False; a bad signature never raises. The check is the strict one (small-order "
        "keys and non-canonical signatures fail).\n\nRaises:\n    ValueError: \"invalid public key hex: ...\", "
        "\"public key must be 32 bytes, got <n>\" or \"invalid Ed25519 key: ...\"."),
    frame::method<&ops_establish<false>>(
        "establish", kEstablishSig,
        "Derives the organisational authority a trust chain's genesis block binds, as "
        "OvexOrganizationalAuthority.from_chain does.\n\nRaises:\n    OvexAuthorityError: \"chain consumed\" or "
        "\"chain has no genesis block — cannot derive authority\"."),
    frame::method<&ops_audit>(
        "audit", kAuditSig,
        "The single entry point for audit emission: records the action on `tracker` exactly as "
        "tracker.record_action(action_type, details, outcome, resources) does and returns its evidence dict.\n\n"
        "The interpreter lock is released while the record is signed."),
    frame::method<&ops_delegate<false>>(
        "delegate", kDelegateSig,
        "Adds a root delegation to `chain` and returns its id, as chain.delegate does.\n\nThe chain is held "
        "exclusively for the call: a concurrent use of it raises RuntimeError \"Already borrowed\".\n\nRaises:\n    "
        "ValueError: an empty agent ID, a level above 4, an unknown capability, or the trust protocol's refusal "
        "(its full text, e.g. a delegator the organisation hierarchy requires a parent for)."),
    frame::method<&ops_delegate<true>>(
        "delegate_record", kDelegateRecordSig,
        "Adds a root delegation to `chain` and returns the signed OvexDelegationRecord, as chain.delegate_record "
        "does; the record embeds the chain key's public half, so it re-verifies on its own.\n\nRaises:\n    "
        "ValueError: as delegate."),
    frame::method<&ops_establish<true>>(
        "establish_record", kEstablishRecordSig,
        "Projects a trust chain's genesis block into a signed OvexGenesisRecord (alg_id \"ovex-v1\").\n\n"
        "Raises:\n    ValueError: \"chain consumed\", \"chain has no genesis block; call set_genesis() (and "
        "sign_genesis()) first\", or the projection's failure."),
    frame::method<&ops_audit_record>(
        "audit_record", kAuditRecordSig,
        "Creates one audit event signed with `keypair` and returns it as an OvexAuditAnchor (alg_id "
        "\"ovex-v1\").\n\n`outcome` is one of success, failure, held, blocked, unknown (\"undetermined\" is "
        "taken as unknown); `event_id` is kept as given, or a fresh UUID.\n\nRaises:\n    ValueError: an unknown "
        "outcome."),
    frame::method<&ops_revoke<false>>(
        "revoke_delegation", kRevokeSig,
        "Revokes a delegation and every descendant not yet revoked; returns the ids this call revoked, the "
        "delegation first and each one before its own subtree.\n\nThe id may be in any standard UUID form.\n\n"
        "Raises:\n    ValueError: \"invalid UUID: ...\" or \"delegation not found: <id>\" (the chain unchanged)."),
    frame::method<&ops_revoke<true>>("revoke_cascade", kRevokeCascadeSig,
                                     "The same operation as revoke_delegation, under its other name."),
    frame::method<&ops_revoke_by_human>(
        "revoke_by_human", kRevokeByHumanSig,
        "Revokes, each with its descendants, every active delegation `delegator_id` issued; returns all ids "
        "revoked, each once."),
    frame::method<&ops_get_delegation_chain>(
        "get_delegation_chain", kGetChainSig,
        "The active delegations held by `delegate`, as dicts: delegation_id, delegator, delegate, capabilities, "
        "active, revoked, created_at, parent_delegation_id.\n\nRaises:\n    ValueError: \"agent ID must not be "
        "empty\"."),
    frame::method<&ops_validate>(
        "validate_delegation_chain", kValidateSig,
        "Verifies the whole chain: every signature, parent link, narrowing and multi-signature rule; returns "
        "None.\n\nRaises:\n    OvexError: the first failure, its class by kind, its text redacted."),
    frame::method<&ops_get_agent_capabilities>(
        "get_agent_capabilities", kCapabilitiesSig,
        "The distinct capabilities `delegate` holds through active delegations, in first-seen order.\n\n"
        "Raises:\n    ValueError: \"agent ID must not be empty\"."),
    frame::method<&ops_get_agent_constraints>(
        "get_agent_constraints", kConstraintsSig,
        "The constraint dimensions of an active delegation as a dict (allowed_tools None when unrestricted), or "
        "None when the delegation is unknown, revoked or expired.\n\nRaises:\n    ValueError: \"invalid UUID: "
        "...\"."),
    frame::method<&ops_find_by_origin>(
        "find_delegations_by_human_origin", kFindByOriginSig,
        "Every delegation `delegator_id` issued, revoked and expired ones included, as dicts (see "
        "get_delegation_chain)."),
    frame::end_of_methods(),
};

// Like the method table, this has to outlive the type and end with its sentinel.
PyGetSetDef kOpsGetSets[] = {
    frame::getter<&ops_max_delegation_depth>(
        "max_delegation_depth", "Returns the configured delegation-depth ceiling, or None if unbounded."),
    frame::end_of_getsets(),
};

// There is no init slot: ops_new does the whole construction. The zero entry ends the list, and
// CPython would read past the array without it.
PyType_Slot kOpsSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&ops_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&ops_repr>)},
    {0, nullptr},
};

}  // namespace

// The depth reaches only the getter and the repr; no operation in the method table reads it, so a
// chain's depth is not limited by constructing this object with a value.
frame::ClassSpec OvexTrustOperationsClass::spec() {
  return {"builtins.OvexTrustOperations",
          frame::class_doc(
              "OvexTrustOperations", kNewSig,
              "Facade for common trust operations.\n\nGroups the high-level entry points under one namespace. It is "
              "a pure router: it owns no state and every call runs the operation of the trust type it names, on "
              "the objects passed to it. `max_delegation_depth` is shown but not enforced.\n\nExample:\n    ops = "
              "OvexTrustOperations()\n    ops.verify(kp.public_key_hex(), b\"msg\", kp.sign(b\"msg\"))\n    "
              "ops.validate_delegation_chain(chain)\n    authority = ops.establish(tulm_chain)\n    "
              "ops.audit(tracker, OvexActionType.llm_call(), {}, OvexActionOutcome.success(), "
              "OvexResourceConsumption())"),
          kOpsMethods, kOpsGetSets, kOpsSlots};
}

// As with the other class registrations, false means a Python exception is set and the module's
// initialisation should stop.
bool add_trust_operations_class(PyObject* module) { return frame::add_class<OvexTrustOperationsClass>(module); }

}  // namespace quorvel::python
