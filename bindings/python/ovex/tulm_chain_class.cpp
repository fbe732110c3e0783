// OvexTulmChain: the chain of signed trust decisions, its genesis, issue,
// verification and the fail-closed readers of an agent's current grant.
#include <chrono>
#include <map>
#include <string>

#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "bridge/call.hpp"
#include "ovex/key_classes.hpp"
#include "ovex/lineage_classes.hpp"
#include "ovex/ovex_errors.hpp"
#include "ovex/trust_classes.hpp"

namespace quorvel::python {
namespace {

namespace records = ovex::records;
using ovex::chain::TulmChain;
using records::UtcDateTime;

// set_genesis and sign_genesis raise the first text, the other methods the second. Both mean that
// held.chain is empty.
constexpr std::string_view kAlreadyConsumed = "chain already consumed";
constexpr std::string_view kConsumed = "chain consumed";

UtcDateTime now_utc() { return UtcDateTime::from_system(std::chrono::system_clock::now()); }

// Returning nullptr lets a method raise and leave in one statement. mint_rerozaation ignores the
// result and returns nullopt instead.
PyObject* value_error(std::string_view text) {
  frame::raise(PyExc_ValueError, text);
  return nullptr;
}

// Sets `key` of `dict` to a new reference, which it consumes.
bool set_item(PyObject* dict, const char* key, PyObject* value) {
  // A null value, from a conversion that failed, gives false and leaves that conversion's
  // exception in place, so callers can nest the conversion in the call without testing it. The
  // dict takes its own reference and `owned` drops this one.
  frame::Ref owned = frame::Ref::steal(value);
  return owned && PyDict_SetItemString(dict, key, owned.get()) == 0;
}

// The agent's current grant: its latest block alone decides, and an expiry
// at or before `now` leaves it without one.
const records::TrustPosture* current_grant(const TulmChain& chain, std::string_view agent_id, const UtcDateTime& now) {
  // The walk goes from the newest block back and stops at the agent's first match. An agent issued
  // level 3 without expiry and later level 1 that has since expired gets nullptr; the older level
  // 3 does not come back.
  const auto& blocks = chain.blocks();
  for (auto it = blocks.rbegin(); it != blocks.rend(); ++it) {
    if (it->agent_id != agent_id) continue;
    if (it->expires_at && now >= *it->expires_at) return nullptr;
    // The pointer leads into the chain's own block, so it must not be used after the chain is
    // changed or moved.
    return &it->posture;
  }
  return nullptr;
}

}  // namespace

// The genesis need not be signed and the chain is not verified.
PyObject* genesis_record_of(const HeldTulmChain& held) {
  // An empty optional means the chain was consumed by a failed sign_genesis. A chain that merely
  // has no blocks still has a value and passes this test.
  if (!held.chain) return value_error(kConsumed);
  const auto& genesis = held.chain->genesis();
  if (!genesis) return value_error("chain has no genesis block; call set_genesis() (and sign_genesis()) first");
  // The record is signed afresh on each call with the held key pair. The genesis is read through a
  // const reference, so the chain stays as it was.
  auto record = ovex::lineage::GenesisRecord::issue(*genesis, std::string(ovex::DEFAULT_ALG_ID), held.keypair);
  if (!record) return value_error(record.error().message());
  return PyOvexGenesisRecord::create(std::move(*record));
}

namespace {

// ---------------------------------------------------------------------------
// Construction, size, text form

constexpr frame::Param kKeypairParams[] = {{"keypair"}};
constexpr frame::Signature kNewSig{"OvexTulmChain.__new__()", kKeypairParams, 1};

// Copies the key pair out of its Python object, so the new chain does not depend on that object
// staying alive.
PyObject* tulm_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  // Declared before the extraction and kept to the end of the function, so the borrow covers the
  // time in which keypair->value is read.
  frame::SharedBorrow keypair_borrow;
  PyOvexKeyPair::Obj* keypair = PyOvexKeyPair::extract(a[0], a.name(0), keypair_borrow);
  if (keypair == nullptr) return nullptr;
  // The key pair is stored twice: in the TulmChain, and beside it for what is signed outside the
  // chain, such as genesis records and rerozaations. The second one also remains when the chain is
  // consumed.
  return PyOvexTulmChain::create_in(type, HeldTulmChain{TulmChain(keypair->value), keypair->value});
}

// Serves len() and repr(), which have no argument list and so take the shared borrow themselves.
// nullopt means the borrow was refused; a consumed chain counts as 0 instead of raising.
std::optional<std::size_t> block_count(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyOvexTulmChain::of(self)->borrow)) return std::nullopt;
  const HeldTulmChain& held = PyOvexTulmChain::of(self)->value;
  return held.chain ? held.chain->blocks().size() : 0;
}

Py_ssize_t tulm_len(PyObject* self) {
  const auto n = block_count(self);
  // -1 is how a length slot reports an exception to CPython, so it can't stand for a count.
  if (!n) return -1;
  // size_t reaches about twice as far as Py_ssize_t, and an unchecked cast of a larger count could
  // come out negative and be taken for an error.
  if (*n > static_cast<std::size_t>(PY_SSIZE_T_MAX)) {
    frame::raise(PyExc_OverflowError, "cannot fit 'int' into an index-sized integer");
    return -1;
  }
  return static_cast<Py_ssize_t>(*n);
}

// A consumed chain prints as OvexTulmChain(blocks=0), the same as a fresh one, so the text does
// not tell them apart.
PyObject* tulm_repr(PyObject* self) {
  const auto n = block_count(self);
  return n ? frame::str("OvexTulmChain(blocks=" + std::to_string(*n) + ")") : nullptr;
}

// ---------------------------------------------------------------------------
// Genesis

constexpr frame::Param kOrgParams[] = {{"org_id"}};
constexpr frame::Signature kSetGenesisSig{"OvexTulmChain.set_genesis()", kOrgParams, 1};
// With no parameters declared, the call object of sign_genesis needs no argument slots, hence
// MutatingCall without a count.
constexpr frame::Signature kSignGenesisSig{"OvexTulmChain.sign_genesis()", {}, 0};

PyObject* tulm_set_genesis(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // MutatingCall is used by the methods that change the chain: set_genesis, sign_genesis and the
  // two issue methods. The others use MethodCall.
  frame::MutatingCall<PyOvexTulmChain, 1> call;
  if (!call.begin(kSetGenesisSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view org_id;
  if (!frame::arg_str(call[0], call.name(0), org_id)) return nullptr;
  // Tested before the consumed state, so an empty org_id on a consumed chain reports the empty ID.
  // tulm_issue tests these in the opposite order.
  if (org_id.empty()) return value_error("organization ID must not be empty");
  HeldTulmChain& held = call.value();
  // The genesis grants what level 2 grants.
  const records::TrustPosture posture = ovex::chain::posture_for_level(records::TrustLevel::Supervised);
  // The public key comes from the held key pair, the same one the chain was built with, so the
  // genesis names the key that signs it.
  records::GenesisBlock genesis{std::string(org_id), held.keypair.public_key_hex(), now_utc(), posture.capabilities,
                                posture.constraints, {}};
  if (!held.chain) return value_error(kAlreadyConsumed);
  held.chain->set_genesis(std::move(genesis));
  return frame::none();
}

// Signs a chain moved out into a local, so a failure can't leave a half-signed chain in the
// object.
PyObject* tulm_sign_genesis(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyOvexTulmChain> call;
  if (!call.begin(kSignGenesisSig, self, args, nargs, kwnames)) return nullptr;
  HeldTulmChain& held = call.value();
  if (!held.chain) return value_error(kAlreadyConsumed);
  // Out of the object while it is signed, back only on success.
  TulmChain chain = std::move(*held.chain);
  // Moving from *held.chain leaves the optional engaged with a moved-from chain. Without the
  // reset, a failed signing would leave that husk looking like a usable chain to every later
  // `!held.chain` test.
  held.chain.reset();
  // On failure the local chain is destroyed on return and held.chain stays empty, which is the
  // consumed state the other methods report.
  if (auto signed_ok = chain.sign_genesis(); !signed_ok) return value_error(signed_ok.error().message());
  held.chain.emplace(std::move(chain));
  return frame::none();
}

// ---------------------------------------------------------------------------
// Issue

constexpr frame::Param kIssueParams[] = {{"agent_id"}, {"level"}};
constexpr frame::Signature kIssueSig{"OvexTulmChain.issue_trust()", kIssueParams, 2};
constexpr frame::Param kIssueExpiryParams[] = {{"agent_id"}, {"level"}, {"expires_at", false}};
constexpr frame::Signature kIssueExpirySig{"OvexTulmChain.issue_trust_with_expiry()", kIssueExpiryParams, 3};

// Both issue methods; `with_expiry` adds the expires_at argument and key.
template <bool WithExpiry>
PyObject* tulm_issue(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  // Sized for the longer signature, so both instantiations share one call type. issue_trust
  // declares two parameters and its third slot is never read.
  frame::MutatingCall<PyOvexTulmChain, 3> call;
  if (!call.begin(WithExpiry ? kIssueExpirySig : kIssueSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view agent_id;
  std::uint8_t level_byte = 0;
  std::string_view expires_text;
  // The level is checked twice. 300 does not fit a byte and raises OverflowError here; 7 fits, and
  // is refused with ValueError by trust_level_or_raise further down. On a consumed chain 300
  // therefore still raises OverflowError, while 7 gives "chain consumed".
  if (!frame::arg_str(call[0], call.name(0), agent_id) || !arg_level_byte(call[1], call.name(1), level_byte)) {
    return nullptr;
  }
  // WithExpiry comes first, so for issue_trust the test is false without looking at call[2]. An
  // omitted expires_at leaves the text empty and unparsed.
  const bool has_expiry = WithExpiry && frame::given(call[2]);
  if (has_expiry && !frame::arg_str(call[2], call.name(2), expires_text)) return nullptr;

  HeldTulmChain& held = call.value();
  // From here on the checks concern the chain and the values, no longer the argument types. They
  // all come before issue_trust, so a refused call adds no block.
  if (!held.chain) return value_error(kConsumed);
  if (agent_id.empty()) return value_error("agent ID must not be empty");
  const auto level = trust_level_or_raise(level_byte);
  if (!level) return nullptr;
  // The level alone decides the capabilities and constraints of the block; the caller can't pass
  // its own.
  const records::TrustPosture posture = ovex::chain::posture_for_level(*level);
  std::optional<UtcDateTime> expires_at;
  if (has_expiry) {
    // Any offset, converted to UTC; a time already past is taken as it is.
    auto parsed = UtcDateTime::parse_rfc3339(expires_text);
    if (!parsed) return value_error("invalid expires_at (RFC-3339 expected): " + parsed.error());
    expires_at = *parsed;
  }
  // Passes expires_at as nullopt when no expiry was asked for, which current_grant reads as a
  // grant that does not expire. The chain itself refuses to issue before the genesis is signed.
  auto block = held.chain->issue_trust(std::string(agent_id), posture, posture.constraints, expires_at);
  if (!block) return value_error(block.error().message());

  frame::Ref dict = frame::Ref::steal(PyDict_New());
  // The || chain stops at the first entry that fails, and the Ref then frees the partly filled
  // dict. The values come from the issued block, not from the arguments, so the caller sees what
  // was recorded.
  if (!dict || !set_item(dict.get(), "block_id", frame::str(block->block_id)) ||
      !set_item(dict.get(), "agent_id", frame::str(block->agent_id)) ||
      !set_item(dict.get(), "trust_level", PyLong_FromLong(static_cast<long>(block->trust_level))) ||
      !set_item(dict.get(), "issued_by", frame::str(block->issued_by)) ||
      !set_item(dict.get(), "issued_at", frame::str(block->issued_at.to_rfc3339_offset()))) {
    return nullptr;
  }
  // Chosen at compile time, so the dict of issue_trust has no expires_at key at all. In the other
  // method the key is present even without an expiry, with None as its value.
  if constexpr (WithExpiry) {
    PyObject* expiry = block->expires_at ? frame::str(block->expires_at->to_rfc3339_offset()) : frame::none();
    if (!set_item(dict.get(), "expires_at", expiry)) return nullptr;
  }
  return dict.release();
}

// ---------------------------------------------------------------------------
// Minting

constexpr frame::Signature kGenesisRecordSig{"OvexTulmChain.genesis_record()", {}, 0};

// The consumed and genesis checks are left to genesis_record_of, which raises for both.
PyObject* tulm_genesis_record(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexTulmChain> call;
  if (!call.begin(kGenesisRecordSig, self, args, nargs, kwnames)) return nullptr;
  return genesis_record_of(call.value());
}


// The text "90" only describes the default. The number in force is the initial value of valid_days
// in tulm_capability_rerozaation and tulm_lineage, so a new default has to be changed in all of
// these places.
constexpr frame::Param kRerozaationParams[] = {{"agent_id"}, {"valid_days", false, "90"}};
constexpr frame::Signature kRerozaationSig{"OvexTulmChain.capability_rerozaation()", kRerozaationParams, 2};

// `valid_days` whole days after `from`; nullopt once the instant leaves the
// years 0000-9999 the records' texts can hold.
std::optional<UtcDateTime> days_after(const UtcDateTime& from, std::int64_t valid_days) {
  constexpr __int128 kFirst = -62167219200;   // 0000-01-01T00:00:00Z
  constexpr __int128 kLast = 253402300799;    // 9999-12-31T23:59:59Z
  // The sum is done in 128 bits because the largest 64-bit day count times 86400 is about 8 *
  // 10^23, far beyond 64 bits. In the plain case, from.seconds 1700000000 and 90 days give
  // 1700000000 + 7776000 = 1707776000.
  const __int128 seconds = static_cast<__int128>(from.seconds) + static_cast<__int128>(valid_days) * 86400;
  // Both bounds are included. The test comes before the cast below, so the narrowing to 64 bits
  // can't lose anything.
  if (seconds < kFirst || seconds > kLast) return std::nullopt;
  // The nanoseconds are carried over unchanged, so the window is an exact multiple of 86400
  // seconds. They can't push the result past the last allowed second.
  return UtcDateTime{static_cast<std::int64_t>(seconds), from.nanos};
}

// The rerozaation's constraint map from a grant: the dimensions' flags and
// bounds, its tool list when it names one, three resource limits.
std::map<std::string, ovex::canonical::JsonValue> grant_constraints(const records::TrustPosture& grant) {
  using ovex::canonical::JsonValue;
  const records::ConstraintDimensions& c = grant.constraints;
  // std::map orders its keys itself, so the order of the emplace calls has no effect on the
  // result.
  std::map<std::string, JsonValue> out;
  out.emplace("allow_network", JsonValue(c.allow_network));
  out.emplace("allow_filesystem", JsonValue(c.allow_filesystem));
  out.emplace("allow_code_execution", JsonValue(c.allow_code_execution));
  out.emplace("allow_state_mutation", JsonValue(c.allow_state_mutation));
  out.emplace("allow_delegation", JsonValue(c.allow_delegation));
  // The cast gives the JSON number one fixed unsigned type, whatever the width of the field.
  out.emplace("max_context_tokens", JsonValue(static_cast<std::uint64_t>(c.max_context_tokens)));
  out.emplace("reasoning_required", JsonValue(c.reasoning_required));
  // A grant without a tool list leaves the key out, while an empty list gives an empty array. The
  // two stay distinct for whoever reads the constraints.
  if (c.allowed_tools) {
    JsonValue tools = JsonValue::array();
    for (const std::string& t : *c.allowed_tools) tools.push(t);
    out.emplace("allowed_tools", std::move(tools));
  }
  out.emplace("max_total_tokens", JsonValue(static_cast<std::uint64_t>(grant.resource_limits.max_total_tokens)));
  out.emplace("max_llm_calls", JsonValue(static_cast<std::uint64_t>(grant.resource_limits.max_llm_calls)));
  out.emplace("max_tool_calls", JsonValue(static_cast<std::uint64_t>(grant.resource_limits.max_tool_calls)));
  return out;
}

// The minting steps both minting methods share, after the consumed and
// agent checks: the window, the issuer, the chain verified and the agent's
// current grant found, then the rerozaation signed. Fail-closed: nothing is
// signed before every check passed. nullopt with the ValueError set.
struct Minted {
  // Moved out by the callers, after which the grant beside it can still be read.
  ovex::lineage::CapabilityRerozaation rerozaation;
  // A copy, not the pointer current_grant returns, so it does not depend on the chain's blocks
  // once minting is done. tulm_lineage derives its envelope from it.
  records::TrustPosture grant;
};
std::optional<Minted> mint_rerozaation(HeldTulmChain& held, std::string_view agent_id, std::int64_t valid_days) {
  // One reading of the clock serves as valid_from, as the base of valid_until and for the expiry
  // test, so the three can't disagree about the present.
  const UtcDateTime now = now_utc();
  // Computed first because it is cheap: an impossible day count is refused before the whole chain
  // is verified.
  const std::optional<UtcDateTime> valid_until = days_after(now, valid_days);
  if (!valid_until) {
    value_error("valid_days " + std::to_string(valid_days) + " is out of range: valid_until cannot be represented");
    return std::nullopt;
  }
  const auto& genesis = held.chain->genesis();
  // tulm_lineage has its own genesis check with another text and makes it before calling here, so
  // this message is what capability_rerozaation reports.
  if (!genesis) {
    value_error(
        ovex::OvexError(ovex::OvexError::InvalidGenesis{"chain has no genesis block; no issuer for an L2 mint"})
            .message());
    return std::nullopt;
  }
  // Verification covers the whole chain and may take long, so it runs with the interpreter lock
  // released. The lambda touches only the C++ chain, and no Python object may be used inside it.
  if (auto ok = bridge::call_released([&] { return held.chain->check(); }); !ok) {
    // A chain that does not verify is a ValueError when minting. tulm_verify and read_grant turn
    // the same failure into an OVEX exception with ovex_error_to_pyerr.
    value_error(ok.error().message());
    return std::nullopt;
  }
  // Looked up only after check() has passed, so the capabilities and limits to be signed come from
  // a verified chain.
  const records::TrustPosture* grant = current_grant(*held.chain, agent_id, now);
  if (grant == nullptr) {
    // The OvexError is built only for its message, which gives the refusal the same wording as an
    // integrity error from the chain. What is raised is still a ValueError.
    value_error(ovex::OvexError(ovex::OvexError::ChainIntegrity{
                                    "agent '" + std::string(agent_id) +
                                    "' has no valid trust posture on this chain (unknown agent, or the latest grant "
                                    "has expired) \u2014 refusing to mint a signed artifact"})
                    .message());
    return std::nullopt;
  }
  ovex::lineage::RerozaationRequest request;
  request.agent_id = std::string(agent_id);
  // Capabilities are written as their display texts, the same texts agent_capabilities returns to
  // Python.
  for (const records::Capability c : grant->capabilities) request.capabilities.emplace_back(records::display_text(c));
  request.constraints = grant_constraints(*grant);
  // The issuer is the organization named in the genesis, while the signature comes from the held
  // key pair.
  request.issuer = genesis->org_id;
  request.valid_from = now;
  request.valid_until = *valid_until;
  auto rerozaation = ovex::lineage::issue_rerozaation(std::move(request), held.keypair);
  if (!rerozaation) {
    value_error(rerozaation.error().message());
    return std::nullopt;
  }
  // The grant pointer is dereferenced into a copy here, while the chain it leads into is still
  // held by the caller.
  return Minted{std::move(*rerozaation), *grant};
}

// Converts the arguments, makes the two checks mint_rerozaation relies on, then wraps the minted
// rerozaation. The grant returned with it is not needed here.
PyObject* tulm_capability_rerozaation(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexTulmChain, 2> call;
  if (!call.begin(kRerozaationSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view agent_id;
  std::int64_t valid_days = 90;
  if (!frame::arg_str(call[0], call.name(0), agent_id)) return nullptr;
  // valid_days keeps its initial 90 when the argument is not given. A value that does not fit 64
  // bits fails in this conversion, before days_after sees it.
  if (frame::given(call[1]) && !frame::arg_i64(call[1], call.name(1), valid_days)) return nullptr;
  HeldTulmChain& held = call.value();
  // mint_rerozaation dereferences held.chain without testing it, so this check has to come first.
  if (!held.chain) return value_error(kConsumed);
  if (agent_id.empty()) return value_error("agent ID must not be empty");
  std::optional<Minted> minted = mint_rerozaation(held, agent_id, valid_days);
  if (!minted) return nullptr;
  return PyOvexCapabilityRerozaation::create(std::move(minted->rerozaation));
}

constexpr frame::Param kLineageParams[] = {
    {"agent_id"}, {"delegations", false}, {"audit_anchors", false}, {"valid_days", false, "90"}};
constexpr frame::Signature kLineageSig{"OvexTulmChain.lineage()", kLineageParams, 4};

// The records of `o` (None: none) whose agent `keep` accepts, copied; a str
// or an element of another class is the conversion's TypeError naming
// `param`.
template <class Py, class Keep>
bool collect_records(PyObject* o, const char* param, std::vector<typename Py::Value>& out, Keep keep) {
  // Nothing given counts as success and leaves `out` as it was, so the lineage simply has no
  // records of that kind.
  if (!frame::given(o)) return true;
  // PySequence_Fast alone would accept a str and hand over its characters one by one, so strings
  // are turned away here first.
  if (!frame::arg_sequence(o, param)) return false;
  // Gives back the list or tuple itself, or a new list made from another sequence. Either way it
  // is a reference of our own, and the elements can be reached by index.
  frame::Ref items = frame::Ref::steal(PySequence_Fast(o, param));
  if (!items) return false;
  const Py_ssize_t n = PySequence_Fast_GET_SIZE(items.get());
  for (Py_ssize_t i = 0; i < n; ++i) {
    // Held while its record is copied: a list may drop it meanwhile.
    frame::Ref item = frame::Ref::borrow(PySequence_Fast_GET_ITEM(items.get(), i));
    // A fresh borrow for each element, released at the end of its round. It is declared after
    // item, so it is destroyed first, while the Python object is still alive.
    frame::SharedBorrow b;
    typename Py::Obj* record = Py::extract(item.get(), param, b);
    // Records already copied stay in `out` on failure; tulm_lineage drops the whole result in that
    // case.
    if (record == nullptr) return false;
    // The class of every element is checked before the filter is asked, so a foreign object raises
    // even in a list where no record belongs to the agent.
    if (keep(record->value)) out.push_back(record->value);
  }
  return true;
}

// Collects the caller's records for the agent, mints a rerozaation from the chain and adds the
// genesis record and envelope. The parts gather in a local value, so a failure at any step returns
// no partial lineage.
PyObject* tulm_lineage(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexTulmChain, 4> call;
  if (!call.begin(kLineageSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view agent_id;
  std::int64_t valid_days = 90;
  if (!frame::arg_str(call[0], call.name(0), agent_id)) return nullptr;
  ovex::lineage::TrustLineageChain out;
  out.agent_id = std::string(agent_id);
  // Kept for the agent, copied as they are and not re-verified here.
  if (!collect_records<PyOvexDelegationRecord>(call[1], call.name(1), out.delegations,
                                               [&](const records::DelegationRecord& d) { return d.delegate == agent_id; }) ||
      !collect_records<PyOvexAuditAnchor>(call[2], call.name(2), out.audit_anchors,
                                          [&](const records::AuditAnchor& a) { return a.event.actor == agent_id; })) {
    return nullptr;
  }
  // Converted after both lists, so a wrong element in delegations or audit_anchors is reported
  // before a bad valid_days.
  if (frame::given(call[3]) && !frame::arg_i64(call[3], call.name(3), valid_days)) return nullptr;
  HeldTulmChain& held = call.value();
  if (!held.chain) return value_error(kConsumed);
  const auto& genesis = held.chain->genesis();
  // A missing genesis is reported ahead of an empty agent_id, and with the hint to call
  // set_genesis that the minting step's own message lacks.
  if (!genesis) return value_error("chain has no genesis block; call set_genesis() (and sign_genesis()) first");
  if (agent_id.empty()) return value_error("agent ID must not be empty");
  // Minting goes first because it verifies the chain and finds the current grant. An unverified
  // chain or an agent without a grant thus stops the call before the genesis record is signed.
  std::optional<Minted> minted = mint_rerozaation(held, agent_id, valid_days);
  if (!minted) return nullptr;
  // The same record genesis_record_of makes, issued here directly because the lineage needs the
  // C++ value and not a Python object.
  auto genesis_record = ovex::lineage::GenesisRecord::issue(*genesis, std::string(ovex::DEFAULT_ALG_ID), held.keypair);
  if (!genesis_record) return value_error(genesis_record.error().message());
  out.genesis = std::move(*genesis_record);
  out.rerozaations.push_back(std::move(minted->rerozaation));
  // Derived from the grant the rerozaation was minted from, so the envelope and the rerozaation
  // describe the same posture. Moving the rerozaation out just before left the grant member
  // intact.
  out.envelope = ovex::lineage::constraint_envelope_from_legacy(minted->grant.constraints, minted->grant.resource_limits);
  return PyOvexTrustLineageChain::create(std::move(out));
}

// ---------------------------------------------------------------------------
// Verification and the readers

constexpr frame::Signature kVerifySig{"OvexTulmChain.verify()", {}, 0};

PyObject* tulm_verify(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexTulmChain> call;
  if (!call.begin(kVerifySig, self, args, nargs, kwnames)) return nullptr;
  HeldTulmChain& held = call.value();
  if (!held.chain) return value_error(kConsumed);
  // Success is reported as None, not True, so Python callers must rely on the exception and not on
  // the truth of the result.
  if (auto ok = bridge::call_released([&] { return held.chain->check(); }); !ok) return ovex_error_to_pyerr(ok.error());
  return frame::none();
}

constexpr frame::Param kAgentParams[] = {{"agent_id"}};
constexpr frame::Param kAgentCapabilityParams[] = {{"agent_id"}, {"capability"}};
// Each reader and its _verified twin have a signature of their own, so that an argument error
// names the method that was really called.
constexpr frame::Signature kLevelSig{"OvexTulmChain.get_agent_trust_level()", kAgentParams, 1};
constexpr frame::Signature kLevelVerifiedSig{"OvexTulmChain.get_agent_trust_level_verified()", kAgentParams, 1};
constexpr frame::Signature kAllowedSig{"OvexTulmChain.is_capability_allowed()", kAgentCapabilityParams, 2};
constexpr frame::Signature kAllowedVerifiedSig{"OvexTulmChain.is_capability_allowed_verified()",
                                               kAgentCapabilityParams, 2};
constexpr frame::Signature kCapsSig{"OvexTulmChain.agent_capabilities()", kAgentParams, 1};
constexpr frame::Signature kCapsVerifiedSig{"OvexTulmChain.agent_capabilities_verified()", kAgentParams, 1};

// The readers' common steps: the chain present, the agent named, `capability`
// (when the reader takes one) parsed, the whole chain verified, then
// `answer(current grant or nullptr)`.
template <class Answer>
PyObject* read_grant(frame::MethodCall<PyOvexTulmChain, 2>& call, bool takes_capability, Answer answer) {
  std::string_view agent_id;
  std::string_view capability_text;
  if (!frame::arg_str(call[0], call.name(0), agent_id)) return nullptr;
  // Readers without a capability declare one parameter, so call[1] is not looked at for them even
  // though the call object has two slots.
  if (takes_capability && !frame::arg_str(call[1], call.name(1), capability_text)) return nullptr;
  HeldTulmChain& held = call.value();
  if (!held.chain) return value_error(kConsumed);
  if (agent_id.empty()) return value_error("agent ID must not be empty");
  // Stays at its zero value when the reader takes no capability; the answers of those readers
  // ignore that argument.
  records::Capability capability{};
  if (takes_capability) {
    // Parsed before the chain is checked, so a misspelled capability raises at once and is not
    // mistaken for one that is refused.
    auto parsed = parse_capability(capability_text);
    if (!parsed) return value_error(parsed.error());
    capability = *parsed;
  }
  const UtcDateTime now = now_utc();
  // A failed check raises here and `answer` is not called, so no reader can turn a broken chain
  // into None, False or an empty list.
  if (auto ok = bridge::call_released([&] { return held.chain->check(); }); !ok) return ovex_error_to_pyerr(ok.error());
  // `answer` receives a pointer into the chain, valid while `call` is alive. It must build its
  // Python result before returning and not keep the pointer.
  return answer(current_grant(*held.chain, agent_id, now), capability);
}

// The signature is a template argument, so the twins are two instances of one body and can't drift
// apart. The function stays a plain function pointer, as the method table needs.
template <const frame::Signature& Sig>
PyObject* tulm_trust_level(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexTulmChain, 2> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  return read_grant(call, false, [](const records::TrustPosture* grant, records::Capability) {
    // A current grant of level 0 gives the int 0 and no grant gives None. Both are false in
    // Python, so callers have to compare with None.
    return grant ? PyLong_FromLong(static_cast<long>(grant->level)) : frame::none();
  });
}

template <const frame::Signature& Sig>
PyObject* tulm_capability_allowed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexTulmChain, 2> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  return read_grant(call, true, [](const records::TrustPosture* grant, records::Capability capability) {
    // An unknown agent and an expired grant both arrive as nullptr and answer False, with nothing
    // to tell them apart.
    if (grant == nullptr) return frame::boolean(false);
    // Capabilities are compared one by one for equality; none implies another, so file_write does
    // not grant file_read unless both are listed.
    for (const records::Capability c : grant->capabilities) {
      if (c == capability) return frame::boolean(true);
    }
    return frame::boolean(false);
  });
}

template <const frame::Signature& Sig>
PyObject* tulm_agent_capabilities(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyOvexTulmChain, 2> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  return read_grant(call, false, [](const records::TrustPosture* grant, records::Capability) {
    // A named empty vector makes both arms of the conditional existing objects of the same type,
    // so the grant's list is not copied just to be read. Being static, it is built once.
    static const std::vector<records::Capability> kNone;
    return frame::list_of(grant ? grant->capabilities : kNone,
                          [](records::Capability c) { return frame::str(records::display_text(c)); });
  });
}

// Both notes are macros because the docstrings are string literals joined at compile time, which a
// constant could not be. They are undefined after the table.
#define QV_ALIAS_NOTE                                                                                           \
  "\n\nThe plain reader and its _verified twin are one operation: both verify the WHOLE chain on every call "  \
  "and honour expiry. The agent's latest block alone decides; an expiry at or before the current time leaves " \
  "the agent without a grant.\n\nRaises:\n    ValueError: the chain is consumed, or agent_id is empty.\n    " \
  "OvexAuthorityError: the chain does not verify (never reported as None, False or [])."
// The names are listed by hand, so a change to what parse_capability accepts has to be repeated
// here.
#define QV_CAPABILITY_NOTE                                                                                      \
  "\n\n``capability`` is one of llm_call, tool_call, external_api_call, file_read, file_write, database_read, " \
  "database_write, delegation, code_execution, trust_management (exact); any other text raises ValueError "    \
  "\"unknown capability: '<text>'\" before the chain is verified."

// CPython holds pointers into this table, so it must outlive the class, and the closing entry must
// stay last. Each template instance is paired with the signature it was built on; a mismatch would
// name the wrong method in errors.
PyMethodDef kTulmMethods[] = {
    frame::method<&tulm_set_genesis>(
        "set_genesis", kSetGenesisSig,
        "Sets the genesis block with the given org ID.\n\nThe genesis carries the key pair's public key, the "
        "current UTC time and the capabilities and constraint dimensions of trust level 2. A second call replaces "
        "the genesis but keeps the stored genesis hash, signature and head commitment, so a chain that already "
        "holds blocks no longer verifies afterwards.\n\nRaises:\n    ValueError: an empty org_id (checked "
        "first), or \"chain already consumed\"."),
    frame::method<&tulm_sign_genesis>(
        "sign_genesis", kSignGenesisSig,
        "Signs the genesis block.\n\nMust be called after `set_genesis`. Signing again re-signs the current "
        "genesis and resets the head commitment to zero blocks: a chain holding blocks then fails verification "
        "until the next issue re-signs it.\n\nRaises:\n    ValueError: \"invalid genesis block: no genesis block "
        "set\" (the chain is then consumed for good: every later call fails), or \"chain already consumed\"."),
    frame::method<&tulm_issue<false>>(
        "issue_trust", kIssueSig,
        "Issues a new trust block for the given agent at the specified trust level (0-4).\n\nReturns a dict of "
        "block_id, agent_id, trust_level, issued_by and issued_at (RFC 3339, \"+00:00\").\n\nRaises:\n    "
        "ValueError: \"chain consumed\", an empty agent_id, a level above 4, or \"chain is empty\" before the "
        "genesis is signed.\n    OverflowError: a level outside 0-255."),
    frame::method<&tulm_genesis_record>(
        "genesis_record", kGenesisRecordSig,
        "The genesis block's signed projection, as a new OvexGenesisRecord (alg_id \"ovex-v1\", signed with the "
        "chain's key).\n\nThe genesis need not be signed and the chain is not verified.\n\nRaises:\n    "
        "ValueError: \"chain consumed\", or \"chain has no genesis block; call set_genesis() (and sign_genesis()) "
        "first\"."),
    frame::method<&tulm_capability_rerozaation>(
        "capability_rerozaation", kRerozaationSig,
        "Mints a signed OvexCapabilityRerozaation of the agent's current grant, valid from now for valid_days "
        "days, issued by the genesis org_id.\n\nThe chain is verified and the latest grant required before "
        "anything is signed.\n\nRaises:\n    ValueError: \"chain consumed\", \"agent ID must not be empty\", "
        "\"valid_days <n> is out of range: valid_until cannot be represented\", \"invalid genesis block: ...\", "
        "a verification failure (\"chain is empty\" for an unsigned genesis) or \"chain integrity violation: "
        "...\".\n    OverflowError: valid_days beyond a 64-bit integer."),
    frame::method<&tulm_lineage>(
        "lineage", kLineageSig,
        "Assembles the agent's OvexTrustLineageChain: the genesis record, one fresh rerozaation (as "
        "capability_rerozaation mints it), the envelope derived from the current grant, and those of the given "
        "delegations and audit anchors that belong to the agent (copied, not re-verified).\n\nRaises:\n    "
        "TypeError: delegations or audit_anchors is not a sequence of OvexDelegationRecord / OvexAuditAnchor.\n    "
        "ValueError: \"chain consumed\", \"chain has no genesis block; call set_genesis() (and sign_genesis()) "
        "first\", \"agent ID must not be empty\", or capability_rerozaation's refusals."),
    frame::method<&tulm_verify>(
        "verify", kVerifySig,
        "Verifies the cryptographic integrity of the entire chain.\n\nFail-closed: integrity and signature "
        "failures, and a chain without a signed genesis, raise OvexAuthorityError (a subclass of OvexError); a "
        "consumed chain raises ValueError."),
    frame::method<&tulm_trust_level<kLevelSig>>(
        "get_agent_trust_level", kLevelSig,
        "Returns the latest trust level for the given agent, or None.\n\nAn alias of "
        "`get_agent_trust_level_verified`." QV_ALIAS_NOTE),
    frame::method<&tulm_capability_allowed<kAllowedSig>>(
        "is_capability_allowed", kAllowedSig,
        "Checks if a capability is allowed for the given agent.\n\nAn alias of "
        "`is_capability_allowed_verified`." QV_CAPABILITY_NOTE QV_ALIAS_NOTE),
    frame::method<&tulm_issue<true>>(
        "issue_trust_with_expiry", kIssueExpirySig,
        "Issues a new trust block with an optional absolute expiry (F5).\n\n``expires_at`` is RFC 3339 with an "
        "offset (\"2026-12-31T00:00:00Z\"), converted to UTC; a time in the past is accepted and mints a grant "
        "that is dead on arrival; None gives a grant without expiry. The dict of `issue_trust` gains "
        "expires_at.\n\nRaises:\n    ValueError: as `issue_trust`, or \"invalid expires_at (RFC-3339 expected): "
        "<fault>\"."),
    frame::method<&tulm_capability_allowed<kAllowedVerifiedSig>>(
        "is_capability_allowed_verified", kAllowedVerifiedSig,
        "Fail-closed capability check: verifies the WHOLE chain, honors expiry (F3)." QV_CAPABILITY_NOTE
            QV_ALIAS_NOTE),
    frame::method<&tulm_trust_level<kLevelVerifiedSig>>(
        "get_agent_trust_level_verified", kLevelVerifiedSig,
        "Fail-closed trust-level lookup: verifies the chain, honors expiry (F3)." QV_ALIAS_NOTE),
    frame::method<&tulm_agent_capabilities<kCapsSig>>(
        "agent_capabilities", kCapsSig,
        "Sibling reader: list the capability tokens an agent holds on this chain.\n\nAn alias of "
        "`agent_capabilities_verified`; the names come in level order, [] without a current "
        "grant." QV_ALIAS_NOTE),
    frame::method<&tulm_agent_capabilities<kCapsVerifiedSig>>(
        "agent_capabilities_verified", kCapsVerifiedSig,
        "Fail-closed sibling of :meth:`agent_capabilities`: the capability tokens an agent holds, read through "
        "the VERIFIED, expiry-honouring path." QV_ALIAS_NOTE),
    frame::end_of_methods(),
};

#undef QV_ALIAS_NOTE
#undef QV_CAPABILITY_NOTE

// With a length slot and no boolean slot, Python takes the truth of a chain from its block count,
// so a new or consumed chain is false in an if test. The zero entry ends the list.
PyType_Slot kTulmSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&tulm_new>)},
    {Py_mp_length, reinterpret_cast<void*>(&frame::len_trampoline<&tulm_len>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&tulm_repr>)},
    {0, nullptr},
};

}  // namespace

// The part of the name before the dot becomes the class's __module__, so Python shows it as
// builtins. The method and slot tables are static, as the type goes on using them after this call.
frame::ClassSpec OvexTulmChainClass::spec() {
  return {"builtins.OvexTulmChain",
          frame::class_doc(
              "OvexTulmChain", kNewSig,
              "An append-only chain of cryptographically signed trust decisions.\n\nThe chain shares the key pair "
              "it was made with; deleting the OvexKeyPair object does not affect it. A failed `sign_genesis` "
              "consumes the chain for good: `len` is then 0 and every method raises ValueError.\n\nExample:\n    "
              "kp = OvexKeyPair.generate()\n    chain = OvexTulmChain(kp)\n    chain.set_genesis(\"org-1\")\n    "
              "chain.sign_genesis()\n    chain.issue_trust(\"agent-1\", 2)  # Supervised\n    chain.verify()  # "
              "raises on tamper"),
          kTulmMethods, nullptr, kTulmSlots};
}

// The tables above are private to this source file, so module setup reaches the class through this
// function.
bool add_tulm_chain_class(PyObject* module) { return frame::add_class<OvexTulmChainClass>(module); }

}  // namespace quorvel::python
