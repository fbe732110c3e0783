// The methods of OvexDelegationChain: delegating (root and sub-delegation),
// revoking with the descendants, the latest record and whole-chain
// verification, over the core chain. The delegating and revoking steps are
// the shared functions of trust_classes.hpp, so every Python surface that
// delegates or revokes runs the same body.
#include <string>
#include <utility>
#include <vector>

#include "common/uuid.hpp"
#include "convert/sequence_args.hpp"
#include "bridge/call.hpp"
#include "frame/binding_helpers.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "ovex/lineage_classes.hpp"
#include "ovex/trust_classes.hpp"

namespace quorvel::python {

namespace records = ovex::records;

namespace {

// Sets the Python ValueError and returns false. The functions below that return an optional
// discard this result and return nullopt themselves.
bool raise_value_error(std::string_view text) {
  frame::raise(PyExc_ValueError, text);
  return false;
}

}  // namespace

// Reads the five arguments that the three delegating methods share, in parameter order, and stops
// at the first that does not convert, with the Python exception set. Both arrays must have at
// least five entries in the order delegator, delegate, capabilities, level, scope. On false, out
// may be partly filled and must not be used.
bool read_delegation_arguments(PyObject* const* values, const frame::Param* params, DelegationArguments& out,
                               frame::SharedBorrow& scope_borrow) {
  if (!frame::arg_str(values[0], params[0].name, out.delegator) ||
      !frame::arg_str(values[1], params[1].name, out.delegate) ||
      !arg_str_list(values[2], params[2].name, out.capabilities) ||
      !arg_level_byte(values[3], params[3].name, out.level)) {
    return false;
  }
  // The scope is not copied here: out.scope points into the Python object's own value. The caller
  // owns scope_borrow and must keep it alive for as long as it uses out, which is why the borrow
  // is a parameter and not a local.
  PyOvexDelegationScope::Obj* scope = extract_scope_argument(values[4], scope_borrow);
  if (scope == nullptr) return false;
  out.scope = &scope->value;
  return true;
}

// Turns checked Python arguments into a chain request and runs it. Input is tested in a fixed
// order: agent IDs, level, capabilities, parent UUID, then the chain's own rules, and the first
// failure decides the message. An empty agent ID together with an unknown capability therefore
// reports the agent ID. The chain is not touched until every conversion here has succeeded.
// Without parent_text the request names no parent. nullopt means a Python exception is set.
std::optional<records::DelegationRecord> delegate_on_chain(HeldDelegationChain& held, const DelegationArguments& args,
                                                           std::optional<std::string_view> parent_text,
                                                           DelegatorKey key) {
  if (args.delegator.empty() || args.delegate.empty()) {
    raise_value_error("agent ID must not be empty");
    return std::nullopt;
  }
  const auto level = trust_level_or_raise(args.level);
  if (!level) return std::nullopt;
  // The level grants the constraints and limits only: the capabilities are
  // the caller's, in the caller's order, duplicates kept.
  const records::TrustPosture posture = ovex::chain::posture_for_level(*level);
  ovex::chain::DelegationRequest request;
  request.capabilities.reserve(args.capabilities.size());
  // One unknown name refuses the whole request; the names already converted sit only in the local
  // request and are dropped with it.
  for (const std::string& name : args.capabilities) {
    auto capability = parse_capability(name);
    if (!capability) {
      raise_value_error(capability.error());
      return std::nullopt;
    }
    request.capabilities.push_back(*capability);
  }
  if (parent_text) {
    auto parent = common::parse_uuid(*parent_text);
    if (!parent) {
      raise_value_error("invalid parent UUID: " + parent.error());
      return std::nullopt;
    }
    // The chain gets the parsed UUID, not the caller's spelling.
    request.parent_delegation_id = std::move(*parent);
  }
  request.delegator = std::string(args.delegator);
  request.delegate = std::string(args.delegate);
  request.constraints = posture.constraints;
  request.resource_limits = posture.resource_limits;
  // Copies the scope out of the borrowed Python object, so the request no longer depends on the
  // caller's borrow.
  request.scope = *args.scope;
  // A borrowed pointer to the key inside held; the request is local to this call, so it does not
  // outlive the key. For DelegatorKey::Omitted the field keeps its default.
  if (key == DelegatorKey::Embedded) request.signing_key = &held.keypair;
  auto record = held.chain.delegate_record(request);
  if (!record) {
    raise_value_error(record.error().message());
    return std::nullopt;
  }
  return std::move(*record);
}

// Revokes the named delegation and what hangs below it, and returns the ids this call revoked,
// which may be none. The text is parsed first, and the chain is asked with the id that parsing
// wrote, not with the caller's text. nullopt means a Python exception is set, either for an
// unreadable id or for the chain's refusal.
std::optional<std::vector<std::string>> revoke_on_chain(HeldDelegationChain& held, std::string_view id_text) {
  std::string id;
  if (!parse_uuid_text(id_text, id)) return std::nullopt;
  // The core cascade keeps its work list on the heap: a chain of any depth
  // revokes in constant stack.
  auto revoked = held.chain.revoke(id);
  if (!revoked) {
    raise_value_error(revoked.error().message());
    return std::nullopt;
  }
  return std::move(*revoked);
}

namespace {

// The position of each name matters: read_delegation_arguments takes values 0 to 4 by index. A
// change of order here must be made there and in kDelegateSubParams too.
constexpr frame::Param kDelegateParams[] = {{"delegator"}, {"delegate"}, {"capabilities"}, {"level"}, {"scope"}};
constexpr frame::Signature kDelegateSig{"OvexDelegationChain.delegate()", kDelegateParams, 5};
constexpr frame::Signature kDelegateRecordSig{"OvexDelegationChain.delegate_record()", kDelegateParams, 5};
// The first five entries repeat kDelegateParams in the same order so that the shared reader works
// for both. The parent comes last, at index 5, where chain_delegate reads it.
constexpr frame::Param kDelegateSubParams[] = {{"delegator"}, {"delegate"}, {"capabilities"}, {"level"},
                                               {"scope"},     {"parent_delegation_id"}};
constexpr frame::Signature kDelegateSubSig{"OvexDelegationChain.delegate_sub()", kDelegateSubParams, 6};
constexpr frame::Param kIdParams[] = {{"delegation_id"}};
constexpr frame::Signature kRevokeSig{"OvexDelegationChain.revoke()", kIdParams, 1};
constexpr frame::Signature kRevokeCascadeSig{"OvexDelegationChain.revoke_cascade()", kIdParams, 1};
constexpr frame::Signature kLastRecordSig{"OvexDelegationChain.last_delegation_record()", {}, 0};
constexpr frame::Signature kVerifySig{"OvexDelegationChain.verify()", {}, 0};

enum class Delegated { Id, Record };

// delegate, delegate_record and delegate_sub: the same steps, differing in
// the parent argument, the embedded key and the result.
template <Delegated Out, bool Sub>
PyObject* chain_delegate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  const frame::Signature& sig = Sub ? kDelegateSubSig : (Out == Delegated::Record ? kDelegateRecordSig : kDelegateSig);
  // Sized for the longest signature, the six parameters of delegate_sub; the other two methods use
  // five of them. The chain gains a record here, hence MutatingCall where the reading methods
  // below use MethodCall.
  frame::MutatingCall<PyOvexDelegationChain, 6> call;
  if (!call.begin(sig, self, args, nargs, kwnames)) return nullptr;
  DelegationArguments arguments;
  // Declared at function level because arguments.scope points into the object it holds; it has to
  // last until delegate_on_chain has copied the scope.
  frame::SharedBorrow scope_borrow;
  if (!read_delegation_arguments(call.args(), sig.params.data(), arguments, scope_borrow)) return nullptr;
  std::optional<std::string_view> parent;
  // Index 5 exists only in the six-parameter signature, so the read is compiled for delegate_sub
  // alone. The parent is a required argument there.
  if constexpr (Sub) {
    std::string_view text;
    if (!frame::arg_str(call[5], call.name(5), text)) return nullptr;
    parent = text;
  }
  // Only delegate_record embeds the key. delegate and delegate_sub both return an id and so take
  // Omitted.
  const DelegatorKey key = Out == Delegated::Record ? DelegatorKey::Embedded : DelegatorKey::Omitted;
  auto record = delegate_on_chain(call.value(), arguments, parent, key);
  if (!record) return nullptr;
  // The chain has already accepted the delegation at this point. What follows only builds the
  // Python result, and a failure in it does not undo the delegation.
  if constexpr (Out == Delegated::Record) {
    return PyOvexDelegationRecord::create(std::move(*record));
  } else {
    return frame::str(record->delegation_id);
  }
}

// revoke and revoke_cascade do the same work and differ in the result alone: the number of ids, or
// the ids as a list. For an active delegation with two active descendants the first gives 3 and
// the second a list of three; repeating the call gives 0 or an empty list.
template <bool AsList>
PyObject* chain_revoke(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyOvexDelegationChain, 1> call;
  if (!call.begin(AsList ? kRevokeCascadeSig : kRevokeSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view id;
  if (!frame::arg_str(call[0], call.name(0), id)) return nullptr;
  auto revoked = revoke_on_chain(call.value(), id);
  if (!revoked) return nullptr;
  if constexpr (AsList) {
    return frame::list_of(*revoked, [](const std::string& each) { return frame::str(each); });
  } else {
    return PyLong_FromSize_t(revoked->size());
  }
}

// The greatest created_at, ties to the greatest id: the ids are all
// lower-case hyphenated, so their text order is their byte order.
PyObject* chain_last_record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexDelegationChain> call;
  if (!call.begin(kLastRecordSig, self, args, nargs, kwnames)) return nullptr;
  // Points into the chain's own records, so it is good only while call keeps its borrow of the
  // chain. Null after the loop means that there are no records.
  const records::DelegationRecord* last = nullptr;
  for (const auto& [id, record] : call.value().chain.records()) {
    // The scan visits every record because it does not rely on the order in which records() yields
    // them. With creation times 10, 12 and 12, the first 12 replaces the 10, and the second 12
    // replaces the first only if its id is greater.
    if (last == nullptr || record.created_at > last->created_at ||
        (record.created_at == last->created_at && record.delegation_id > last->delegation_id)) {
      last = &record;
    }
  }
  if (last == nullptr) return frame::none();
  // Passed as a const record, so the chain keeps its own and the Python object gets a separate
  // one.
  return PyOvexDelegationRecord::create(*last);
}

PyObject* chain_verify(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexDelegationChain> call;
  if (!call.begin(kVerifySig, self, args, nargs, kwnames)) return nullptr;
  // Checking a long chain takes time, so it runs with the interpreter lock released: the lambda
  // must not touch Python objects or raise. The call object still holds its borrow of the chain
  // meanwhile. The failure is carried out as a plain value and becomes a ValueError once the lock
  // is held again.
  if (auto ok = bridge::call_released([&] { return ovex::chain::validate_delegation_chain(call.value().chain); }); !ok) {
    raise_value_error(ok.error().message());
    return nullptr;
  }
  return frame::none();
}

PyMethodDef kChainMethods[] = {
    frame::method<&chain_delegate<Delegated::Id, false>>(
        "delegate", kDelegateSig,
        "Creates a delegation from delegator to delegate.\n\nReturns the delegation ID as a string (lower-case, "
        "hyphenated). The record takes the level's constraints and resource limits, the given capabilities in "
        "order and a copy of the scope, and never expires; it carries no delegator public key, so it verifies "
        "only on this chain.\n\nRaises:\n    ValueError: an empty agent ID, a level above 4, an unknown "
        "capability, or the trust protocol's refusal (its full text). The chain is then unchanged."),
    frame::method<&chain_delegate<Delegated::Id, true>>(
        "delegate_sub", kDelegateSubSig,
        "Create a sub-delegation linked to an existing parent delegation (enables cascade-revocation "
        "topology).\n\nThe parent id may be in any standard UUID form. The parent must be held, delegated to "
        "`delegator` and not revoked, and the new delegation no wider than it (capabilities, dimensions, limits, "
        "scope).\n\nRaises:\n    ValueError: as delegate, or \"invalid parent UUID: ...\", \"delegation not "
        "found: ...\", \"delegation revoked: ...\", \"delegation constraint violation: ...\"."),
    frame::method<&chain_delegate<Delegated::Record, false>>(
        "delegate_record", kDelegateRecordSig,
        "Creates a delegation and returns the full signed record (L2 lineage parity) instead of just the UUID "
        "string that :meth:`delegate` returns.\n\nThe record embeds the chain key's public half as "
        "delegator_public_key, so after to_dict it re-verifies on its own through "
        "OvexDelegationRecord.from_dict.\n\nRaises:\n    ValueError: as delegate."),
    frame::method<&chain_last_record>(
        "last_delegation_record", kLastRecordSig,
        "Returns the most-recently-created delegation record in the chain as a full :class:`OvexDelegationRecord`, "
        "or ``None`` if the chain is empty.\n\nRevoked records count; equal creation times go to the greatest "
        "id."),
    frame::method<&chain_revoke<false>>(
        "revoke", kRevokeSig,
        "Revoke a delegation **and all sub-delegations rooted at it** (cascade revocation).\n\nReturns how many "
        "delegations this call revoked (0 when all already were).\n\nRaises:\n    ValueError: \"invalid UUID: "
        "...\" or \"delegation not found: ...\"."),
    frame::method<&chain_revoke<true>>(
        "revoke_cascade", kRevokeCascadeSig,
        "Revoke a delegation **and all sub-delegations rooted at it**, returning the full list of revoked UUIDs "
        "(cascade revocation).\n\nThe root first when it was active, then its descendants depth first; a "
        "subtree under an already revoked delegation is not entered.\n\nRaises:\n    ValueError: as revoke."),
    frame::method<&chain_verify>(
        "verify", kVerifySig,
        "Verifies all delegation signatures in the chain.\n\nAlso the links, expiry and tightening of every "
        "record; returns None.\n\nRaises:\n    ValueError: the first fault found (the trust protocol's text)."),
    frame::end_of_methods(),
};

}  // namespace

// Gives other source files access to the table, which has internal linkage. It has static storage
// because CPython keeps pointers to the entries for as long as the type exists.
PyMethodDef* delegation_chain_methods() { return kChainMethods; }

}  // namespace quorvel::python
