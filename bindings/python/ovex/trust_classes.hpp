// The trust protocol's stateful objects and the two small values they are
// built from, as Python classes:
//
//   OvexConstraintDimensions  the dimensions of a trust level: for_level(level)
//                             only (the core's one level table), seven readers
//   OvexTulmChain             OvexTulmChain(keypair): set_genesis, sign_genesis,
//                             issue_trust[_with_expiry], verify and the three
//                             readers with their _verified twins,
//                             genesis_record (an OvexGenesisRecord, the
//                             chain unverified), capability_rerozaation
//                             (fail-closed: chain verified, current grant
//                             required, valid_until within years 0-9999,
//                             before anything is signed), lineage (that
//                             rerozaation, the genesis record, the grant's
//                             legacy envelope and the agent's own given
//                             delegations and anchors, copied unverified);
//                             len is 0 once consumed
//   OvexDelegationScope       OvexDelegationScope(domain, operations=None,
//                             max_financial_cents=None), is_subset_of(parent)
//   OvexDelegationChain       OvexDelegationChain(keypair): delegate,
//                             delegate_sub, delegate_record (the only one
//                             embedding the key), last_delegation_record,
//                             revoke, revoke_cascade, verify; len, repr
//   OvexInMemoryLedger        OvexInMemoryLedger(): verify_integrity, export,
//                             run on the process runtime "OVEX" with the lock
//                             released; no Python writer
//   LedgerIntegrity           verified (entries_checked) or not_determined;
//                             its truth value is is_verified
//
// A chain and its second key handle share one key object (ovex::KeyPair
// copies share), so a chain keeps working after its OvexKeyPair is gone.
// The chain methods hold the interpreter lock throughout: mutating ones
// take the exclusive borrow, the readers the shared one (the readers verify
// the whole chain on every call, which refreshes the chain's own verified
// flag: no other thread can see it meanwhile).
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "frame/frame.hpp"
#include "ovex/chain/delegation_chain.hpp"
#include "ovex/chain/tulm_chain.hpp"
#include "ovex/keys.hpp"
#include "ovex/ledger/ledger.hpp"
#include "ovex/records/trust_records.hpp"

namespace quorvel::python {

struct OvexConstraintDimensionsClass {
  using Value = ovex::records::ConstraintDimensions;
  static constexpr const char* kName = "OvexConstraintDimensions";
  static frame::ClassSpec spec();
};
using PyOvexConstraintDimensions = frame::Class<OvexConstraintDimensionsClass>;

// The chain, or none once a failed sign_genesis consumed it, beside the
// second handle to its key pair.
struct HeldTulmChain {
  std::optional<ovex::chain::TulmChain> chain;
  ovex::KeyPair keypair;
};
struct OvexTulmChainClass {
  using Value = HeldTulmChain;
  static constexpr const char* kName = "OvexTulmChain";
  static frame::ClassSpec spec();
};
using PyOvexTulmChain = frame::Class<OvexTulmChainClass>;

struct OvexDelegationScopeClass {
  using Value = ovex::records::DelegationScope;
  static constexpr const char* kName = "OvexDelegationScope";
  static frame::ClassSpec spec();
};
using PyOvexDelegationScope = frame::Class<OvexDelegationScopeClass>;

struct HeldDelegationChain {
  ovex::chain::DelegationChain chain;
  ovex::KeyPair keypair;
};
struct OvexDelegationChainClass {
  using Value = HeldDelegationChain;
  static constexpr const char* kName = "OvexDelegationChain";
  static frame::ClassSpec spec();
};
using PyOvexDelegationChain = frame::Class<OvexDelegationChainClass>;

struct OvexInMemoryLedgerClass {
  using Value = std::shared_ptr<ovex::ledger::InMemoryLedger>;
  static constexpr const char* kName = "OvexInMemoryLedger";
  static frame::ClassSpec spec();
};
using PyOvexInMemoryLedger = frame::Class<OvexInMemoryLedgerClass>;

struct LedgerIntegrityClass {
  using Value = ovex::ledger::LedgerIntegrity;
  static constexpr const char* kName = "LedgerIntegrity";
  static frame::ClassSpec spec();
};
using PyLedgerIntegrity = frame::Class<LedgerIntegrityClass>;

// The capability named exactly ("llm_call", ... "trust_management"); Err is
// the ValueError text "unknown capability: '<text>'".
Result<ovex::records::Capability, std::string> parse_capability(std::string_view text);

// A trust level argument: an int of 0-255 (TypeError for another type,
// OverflowError outside, with the note), then 0-4 (ValueError "trust level
// must be 0-4, got <n>", no note). The two steps apart, for methods that
// check other things between them.
bool arg_level_byte(PyObject* o, const char* param, std::uint8_t& out);
std::optional<ovex::records::TrustLevel> trust_level_or_raise(std::uint8_t level);

// The `scope` argument of the delegating methods: an OvexDelegationScope,
// borrowed shared until `holder` goes; TypeError naming `scope` otherwise.
PyOvexDelegationScope::Obj* extract_scope_argument(PyObject* o, frame::SharedBorrow& holder);
// The `chain` argument: an OvexTulmChain, borrowed shared until `holder`
// goes; TypeError naming `chain` otherwise.
PyOvexTulmChain::Obj* extract_chain_argument(PyObject* o, frame::SharedBorrow& holder);

// The chain's genesis block projected into a new signed OvexGenesisRecord
// (alg_id "ovex-v1", signed with the chain's key pair): genesis_record and
// the trust operations' establish_record. ValueError "chain consumed", "chain
// has no genesis block; call set_genesis() (and sign_genesis()) first", or
// the projection's full text.
PyObject* genesis_record_of(const HeldTulmChain& held);

// The delegating arguments (delegator, delegate, capabilities, level,
// scope) converted in that order: texts, a sequence of str, an int of
// 0-255, an OvexDelegationScope borrowed shared until `scope_borrow` goes.
// Nothing is checked beyond conversion: delegate_on_chain checks.
struct DelegationArguments {
  std::string_view delegator;
  std::string_view delegate;
  std::vector<std::string> capabilities;
  std::uint8_t level = 0;
  const ovex::records::DelegationScope* scope = nullptr;
};
// `values` and `params` point at the five in the caller's signature.
bool read_delegation_arguments(PyObject* const* values, const frame::Param* params, DelegationArguments& out,
                               frame::SharedBorrow& scope_borrow);

// Whether a new delegation embeds the chain key's public half (and so
// re-verifies on its own after export).
enum class DelegatorKey { Omitted, Embedded };

// The one body of every delegating method, in order: empty delegator, then
// delegate ("agent ID must not be empty"), level above 4, the first unknown
// capability, a parent text that is no UUID ("invalid parent UUID: ..."),
// then the core chain's creation (its parent checks, tightening, signing,
// insert) whose refusal is raised with its full text. Every failure is a
// ValueError and leaves the chain unchanged; nullopt means it is set. The
// record is a copy of the one inserted.
std::optional<ovex::records::DelegationRecord> delegate_on_chain(HeldDelegationChain& held,
                                                                 const DelegationArguments& args,
                                                                 std::optional<std::string_view> parent_text,
                                                                 DelegatorKey key);

// The one body of every revoking method: the id in any standard UUID form
// ("invalid UUID: ..."), held ("delegation not found: <id>", lower case),
// then the core cascade; the ids newly revoked, root first, pre-order,
// lower-case hyphenated. nullopt means the ValueError is set.
std::optional<std::vector<std::string>> revoke_on_chain(HeldDelegationChain& held, std::string_view id_text);

// OvexDelegationChain's method table.
PyMethodDef* delegation_chain_methods();

// Each adds its classes in the order named.
bool add_constraint_dimensions_class(PyObject* module);  // OvexConstraintDimensions
bool add_tulm_chain_class(PyObject* module);             // OvexTulmChain
bool add_delegation_classes(PyObject* module);           // OvexDelegationScope, OvexDelegationChain
bool add_ledger_classes(PyObject* module);               // OvexInMemoryLedger, LedgerIntegrity

}  // namespace quorvel::python
