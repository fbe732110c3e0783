/*
 * Python-callable functions over the delegate and governance operations: lifecycle steps,
 * organisation compiling, the access check, envelope intersection and genesis rooting. Each one
 * parses its arguments against a constant signature, borrows or copies the wrapped values, calls
 * the C++ operation and turns the result into a Python value; a failure raises and returns null.
 * The table near the end ties these functions to their Python names and docs, and
 * add_delegate_function picks a row by enum value, so the table and the enum must stay in the same
 * order. No state is kept between calls.
 */
#include "delegate/module_functions.hpp"

#include <chrono>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "convert/sequence_args.hpp"
#include "delegate/delegate_errors.hpp"
#include "delegate/handle_classes.hpp"
#include "delegate/lifecycle.hpp"
#include "delegate/spine_classes.hpp"
#include "delegate/trust_gate.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python {
namespace {

using Id = frame::ExceptionId;

// ---------------------------------------------------------------------------
// The lifecycle chain

constexpr frame::Param kStateParams[] = {{"state"}};
// The trailing number is the length of the parameter array, and the function that parses with this
// signature uses frame::Args of the same size, so adding a parameter means changing all three.
constexpr frame::Signature kLegalNextSig{"delegate_legal_next()", kStateParams, 1};
constexpr frame::Param kTransitionParams[] = {{"from"}, {"to"}};
// "from" is a reserved word in Python, so a caller cannot write from=state; it goes in by position
// or through ** unpacking of a dict.
constexpr frame::Signature kIsLegalSig{"delegate_is_legal_transition()", kTransitionParams, 2};

// The state an argument holds, borrowed for the read.
bool arg_state(PyObject* o, const char* param, delegate::LifecycleState& out) {
  // The borrow ends when this helper returns, which is enough because the state is converted into
  // `out` by value and no pointer into the Python object gets away.
  frame::SharedBorrow borrow;
  const auto* obj = DelegateLifecycleStateClass::extract(o, param, borrow);
  if (obj == nullptr) return false;
  // The wrapped class holds the record form of the state, while the chain rules work on
  // delegate::LifecycleState; legal_next converts back with to_record_state before it wraps its
  // answer.
  out = delegate::from_record_state(obj->value);
  return true;
}

PyObject* legal_next(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  delegate::LifecycleState state{};
  // The || order matters: a[0] may be read only after parse has succeeded, and `state` is
  // meaningful only after arg_state has returned true.
  if (!a.parse(kLegalNextSig, args, nargs, kwnames) || !arg_state(a[0], a.name(0), state)) return nullptr;
  const auto next = delegate::legal_next(state);
  // An empty result is an answer, not a failure: the terminal state has no successor, so the
  // caller gets None and no exception.
  if (!next) return frame::none();
  return DelegateLifecycleStateClass::create(delegate::to_record_state(*next));
}

PyObject* is_legal_transition(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  delegate::LifecycleState from{}, to{};
  // `from` is converted before `to`, so when both arguments have the wrong type the error is about
  // `from`.
  if (!a.parse(kIsLegalSig, args, nargs, kwnames) || !arg_state(a[0], a.name(0), from) ||
      !arg_state(a[1], a.name(1), to)) {
    return nullptr;
  }
  return frame::boolean(delegate::is_legal_transition(from, to));
}

// ---------------------------------------------------------------------------
// Compiling and the access check

constexpr frame::Param kCompileParams[] = {{"definition"}};
constexpr frame::Signature kCompileSig{"delegate_compile_org()", kCompileParams, 1};

PyObject* compile_org(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kCompileSig, args, nargs, kwnames)) return nullptr;
  // Held until the function returns, because `definition` points into the Python object and
  // compile_org reads through it.
  frame::SharedBorrow borrow;
  const auto* definition = DelegateOrgDefinitionClass::extract(a[0], a.name(0), borrow);
  if (definition == nullptr) return nullptr;
  auto compiled = governance::compile_org(definition->value);
  // The compiler's own reason follows a fixed prefix, so a repeated role id reads "org compilation
  // failed: duplicate role ID: 'a'". The documented text depends on both halves.
  if (!compiled) return raise_delegate(Id::DelegateError, "org compilation failed: " + compiled.error().message());
  return DelegateCompiledOrgClass::create(std::move(*compiled));
}

constexpr frame::Param kAccessParams[] = {{"role_id"},    {"knowledge_item"}, {"posture"}, {"compiled_org"},
                                          {"clearances"}, {"ksps"},           {"bridges"}};
// The order of these seven parameters fixes the indexes used in check_virn_access, from a[0] for
// role_id to a[6] for bridges. Moving one here without moving its index there would convert the
// wrong argument.
constexpr frame::Signature kAccessSig{"delegate_check_virn_access()", kAccessParams, 7};

// The entries of a checked dict, in its own order. A key that is not a str
// or a value that is not a DelegateRoleClearance is the plain conversion
// error, without the argument's note: the dict itself was the right type.
bool clearance_entries(PyObject* dict, std::unordered_map<std::string, governance::RoleClearance>& out) {
  // PyDict_Next must start from position 0 and keeps its place in `pos`. It hands out borrowed
  // references, so nothing is released here, and the dict must not change size while the loop
  // runs.
  Py_ssize_t pos = 0;
  PyObject *key = nullptr, *value = nullptr;
  while (PyDict_Next(dict, &pos, &key, &value)) {
    if (!PyUnicode_Check(key)) {
      frame::raise_not_instance(key, "str", nullptr);
      return false;
    }
    // The explicit length keeps a key with an embedded NUL whole: "a\0b" is stored as three bytes,
    // where a plain C string would stop after "a" and could match another role's id.
    Py_ssize_t n = 0;
    const char* text = PyUnicode_AsUTF8AndSize(key, &n);
    // A str that has no UTF-8 form, such as one with a lone surrogate, ends up here with Python's
    // own encoding error already set.
    if (text == nullptr) return false;
    if (!DelegateRoleClearanceClass::check(value)) {
      frame::raise_not_instance(value, "DelegateRoleClearance", nullptr);
      return false;
    }
    // Scoped to one pass of the loop: the clearance is copied into the map while the borrow is
    // held, and the borrow is released before the next entry. On a failure, `out` keeps the
    // entries read so far, so the caller must drop it, as check_virn_access does.
    frame::SharedBorrow borrow;
    if (!borrow.take(DelegateRoleClearanceClass::of(value)->borrow)) return false;
    out.insert_or_assign(std::string(text, static_cast<std::size_t>(n)), DelegateRoleClearanceClass::of(value)->value);
  }
  return true;
}

// Conversion runs in three stages: the single values and the dict's type, then the two sequences,
// then the dict's entries. This decides which error wins: with a bad item in ksps and a bad value
// in clearances, the caller sees the ksps error. Every argument is converted before the gate runs,
// so a malformed call never gets as far as a decision.
PyObject* check_virn_access(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<7> a;
  if (!a.parse(kAccessSig, args, nargs, kwnames)) return nullptr;
  // A view, not a copy: it owns no text and relies on the argument staying alive for the length of
  // the call.
  std::string_view role_id;
  if (!frame::arg_str(a[0], a.name(0), role_id)) return nullptr;
  // Three separate borrows at function scope, since `item`, `posture` and `org` point into their
  // Python objects and are read together in the gate call below. Ending one earlier would leave
  // its pointer unguarded.
  frame::SharedBorrow item_borrow, posture_borrow, org_borrow;
  const auto* item = DelegateKnowledgeItemClass::extract(a[1], a.name(1), item_borrow);
  if (item == nullptr) return nullptr;
  const auto* posture = DelegateTrustPostureLevelClass::extract(a[2], a.name(2), posture_borrow);
  if (posture == nullptr) return nullptr;
  const auto* org = DelegateCompiledOrgClass::extract(a[3], a.name(3), org_borrow);
  if (org == nullptr) return nullptr;
  // The dict's type is checked now, its entries only after the sequences.
  if (!frame::arg_dict(a[4], a.name(4))) return nullptr;
  // Unlike the borrowed arguments, the sequences are gathered into vectors owned by this call; an
  // empty sequence simply gives the gate an empty vector.
  std::vector<governance::KnowledgeSharePolicy> policies;
  std::vector<governance::VirnBridge> bridges;
  if (!arg_record_list<DelegateKnowledgeSharePolicyClass>(a[5], a.name(5), policies) ||
      !arg_record_list<DelegateVirnBridgeClass>(a[6], a.name(6), bridges)) {
    return nullptr;
  }
  std::unordered_map<std::string, governance::RoleClearance> clearances;
  if (!clearance_entries(a[4], clearances)) return nullptr;
  // The map is moved into the lookup, so `clearances` must not be read after this point.
  const delegate::ClearanceLookup lookup = delegate::clearances_by_role(std::move(clearances));

  auto decision =
      delegate::check_virn_access(role_id, item->value, posture->value.level, org->value, lookup, policies, bridges);
  if (decision) return DelegateAccessDecisionClass::create(std::move(*decision));
  // A denial and a gate failure are different exceptions. AccessDenied goes through the shared
  // error mapping, while any other kind becomes a DelegateError with the "trust gate error: "
  // prefix. The kind is read before the error is moved out, and the last return still finds the
  // error intact because the move happens only on the branch that returns.
  if (decision.error().kind() == delegate::DelegateTrustError::Kind::AccessDenied) {
    return delegate_operation_error_to_pyerr(std::move(decision).error());
  }
  return raise_delegate(Id::DelegateError, "trust gate error: " + decision.error().message());
}

// ---------------------------------------------------------------------------
// The effective envelope

constexpr frame::Param kEnvelopeParams[] = {{"roles"}, {"task", false}};
// The false on `task` marks it as optional; `roles` has to be given.
constexpr frame::Signature kEnvelopeSig{"delegate_effective_multi_role_envelope()", kEnvelopeParams, 2};

PyObject* effective_multi_role_envelope(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kEnvelopeSig, args, nargs, kwnames)) return nullptr;
  std::vector<governance::RoleEnvelope> roles;
  // The order of the sequence carries meaning, root first. An empty one is not refused at this
  // step but by the computation, which reports it as an envelope error.
  if (!arg_record_list<DelegateRoleEnvelopeClass>(a[0], a.name(0), roles)) return nullptr;
  std::optional<governance::TaskEnvelope> task;
  // Left out, the task stays an empty optional and the chain alone decides. When it is given, the
  // value is copied, so its borrow can end with this block, before the computation starts.
  if (frame::given(a[1])) {
    frame::SharedBorrow borrow;
    const auto* t = DelegateTaskEnvelopeClass::extract(a[1], a.name(1), borrow);
    if (t == nullptr) return nullptr;
    task = t->value;
  }
  auto snapshot = delegate::effective_multi_role_envelope(roles, task);
  if (!snapshot) return delegate_operation_error_to_pyerr(std::move(snapshot).error());
  return DelegateEffectiveEnvelopeSnapshotClass::create(std::move(*snapshot));
}

// ---------------------------------------------------------------------------
// Genesis rooting

constexpr frame::Param kVerifyParams[] = {{"genesis"}, {"chain_owner"}};
constexpr frame::Signature kVerifySig{"delegate_verify_genesis()", kVerifyParams, 2};
constexpr frame::Param kRootedParams[] = {{"chain_owner"}, {"spec_version", false, "\"delegate-spec-1.0\""}};
// The quoted version is only the signature's text. The value used when the argument is left out is
// delegate::kDefaultDelegateVersion in rooted_genesis, so the two have to be changed together.
constexpr frame::Signature kRootedSig{"delegate_rooted_genesis()", kRootedParams, 2};

PyObject* verify_genesis(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kVerifySig, args, nargs, kwnames)) return nullptr;
  // Both borrows last through the verification, which reads the record and the key pair in place.
  frame::SharedBorrow genesis_borrow, owner_borrow;
  const auto* genesis = DelegateGenesisRecordClass::extract(a[0], a.name(0), genesis_borrow);
  if (genesis == nullptr) return nullptr;
  const auto* owner = DelegateTrustKeyPairClass::extract(a[1], a.name(1), owner_borrow);
  if (owner == nullptr) return nullptr;
  auto proof = delegate::verify_rooted_genesis(genesis->value, owner->value);
  // The verification's message is passed on with no prefix, unlike in compile_org, so callers see
  // text such as "tampered genesis: ..." from its first character.
  if (!proof) return raise_delegate(Id::DelegateGenesisError, proof.error().message());
  return DelegateRehydrationProofClass::create(std::move(*proof));
}

PyObject* rooted_genesis(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kRootedSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow owner_borrow;
  const auto* owner = DelegateTrustKeyPairClass::extract(a[0], a.name(0), owner_borrow);
  if (owner == nullptr) return nullptr;
  std::string_view spec_version = delegate::kDefaultDelegateVersion;
  // This tests for a missing argument only. An explicit None therefore goes to the string
  // conversion and does not select the default, unlike `task` in effective_multi_role_envelope.
  if (a[1] != nullptr && !frame::arg_str(a[1], a.name(1), spec_version)) return nullptr;
  // The clock is read on each call, so two geneses built from the same owner and version can
  // differ in their creation time.
  const auto now = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  return DelegateGenesisRecordClass::create(delegate::rooted_genesis(owner->value, std::string(spec_version), now));
}

// Rows stand in the order of DelegateFunction, since the enum value is the index: LegalNext is 2
// and delegate_legal_next is the third row. There is no closing empty row, because rows are added
// one by one through their address and not as a whole method list.
PyMethodDef kFunctions[] = {
    frame::function<&verify_genesis>(
        "delegate_verify_genesis", kVerifySig,
        "Verify a Delegate genesis against its chain-owner key pair and return a DelegateRehydrationProof.\n\n"
        "The genesis block's public_key_hex must decode to the key pair's 32-byte public key, and a trust chain "
        "rooted in that genesis and signed with the pair must verify. The genesis record itself carries no "
        "signature: a rooted genesis proves that the declared key is the supplied pair's, not that anyone signed "
        "the record.\n\nRaises:\n    DelegateGenesisError: for every reject class (unrooted owner key, owner-key "
        "mismatch as \"tampered genesis: ...\", chain-integrity failure); the message is the verification's "
        "text alone.\n    TypeError: genesis is not a DelegateGenesisRecord or chain_owner not a "
        "DelegateTrustKeyPair."),
    frame::function<&rooted_genesis>(
        "delegate_rooted_genesis", kRootedSig,
        "Build the minimal genesis rooted in the chain owner: org \"org-delegate-spine\", the owner's public "
        "key, the current UTC time, one LlmCall capability, every permission off, no tools, a 4096-token "
        "context, seed capabilities [\"cap.seed\"].\n\nspec_version is kept as given (the empty text too). "
        "Nothing is signed: the record verifies with delegate_verify_genesis against this key pair because it "
        "names the pair's own key, and fails as tampered against any other; it proves key match, not a "
        "signature."),
    frame::function<&legal_next>(
        "delegate_legal_next", kLegalNextSig,
        "The legal linear successor of a Delegate lifecycle state as a new DelegateLifecycleState, or None for "
        "the terminal Archived.\n\nThe chain is Proposed, Instantiated, PostureGraded, Active, Retired, "
        "Archived."),
    frame::function<&is_legal_transition>(
        "delegate_is_legal_transition", kIsLegalSig,
        "Whether from -> to is the single legal forward edge of the lifecycle chain: no skip, no backward edge, "
        "no self-edge, nothing out of Archived."),
    frame::function<&compile_org>(
        "delegate_compile_org", kCompileSig,
        "Compile an organisation definition (address assignment and validation) into a DelegateCompiledOrg, the "
        "only way to obtain one.\n\nRaises:\n    DelegateError: \"org compilation failed: <why>\" when the "
        "definition does not compile, for example a repeated role id (\"duplicate role ID: 'a'\"), a head-role id "
        "that names no role or a malformed department, team and role hierarchy."),
    frame::function<&check_virn_access>(
        "delegate_check_virn_access", kAccessSig,
        "Run the five-step fail-closed knowledge access check and return the DelegateAccessDecision of a grant."
        "\n\nArguments:\n    role_id: looked up in the compiled organisation.\n    knowledge_item: the "
        "DelegateKnowledgeItem asked for.\n    posture: the DelegateTrustPostureLevel; it caps the effective "
        "clearance.\n    compiled_org: the DelegateCompiledOrg.\n    clearances: a dict of role id to "
        "DelegateRoleClearance; a missing id resolves to no clearance, which fails closed. Keys are matched byte "
        "for byte, and a clearance filed under a key other than its own role_id counts as absent, so one role "
        "never receives another's clearance through a mislabelled dict.\n    ksps: the "
        "DelegateKnowledgeSharePolicy values in scope (may be empty).\n    bridges: the DelegateVirnBridge "
        "values in scope (may be empty).\n\nRaises:\n    DelegateAccessDeniedError: \"VIRN access denied at step "
        "N: <reason>\" for every denial, the default deny included; a decision is never returned with allowed "
        "False.\n    TypeError: an argument of the wrong type (clearances not a dict is noted with clearances; a "
        "key that is not a str or a value that is not a DelegateRoleClearance is not noted)."),
    frame::function<&effective_multi_role_envelope>(
        "delegate_effective_multi_role_envelope", kEnvelopeSig,
        "The effective envelope of a chain of DelegateRoleEnvelope values, root first, as a "
        "DelegateEffectiveEnvelopeSnapshot.\n\nEach dimension is the intersection of the chain (never a union: "
        "the tighter constraint wins), narrowed further by the optional DelegateTaskEnvelope, which may only "
        "tighten; task=None is the same as leaving it out.\n\nRaises:\n    DelegateEnvelopeError: \"effective "
        "envelope computation failed: <why>\" for an empty chain or a widening task."),
};

// Catches a row or an enum value added on one side only: the last value is 6, so seven rows are
// expected. It compares counts, not order, so two swapped rows would still compile and register
// the wrong function. A new last enum value has to be named here.
static_assert(std::size(kFunctions) == static_cast<std::size_t>(DelegateFunction::EffectiveMultiRoleEnvelope) + 1);

}  // namespace

// The row's address is passed on, and a CPython function object keeps a pointer to its
// PyMethodDef, so the table must have static storage and outlive the module.
bool add_delegate_function(PyObject* module, DelegateFunction function) {
  return frame::add_function(module, &kFunctions[static_cast<std::size_t>(function)]);
}

}  // namespace quorvel::python
