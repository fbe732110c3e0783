// The audit side of a Delegate's life, as three Python classes:
//
//   DelegateChainId(spec_version, tier="on_prem")
//       spec_version(), major(), requires_reroot(target_spec_version), repr
//       DelegateChainId(spec_version="1.0", tier="on-prem")
//   DelegateAuditChain(chain_id)
//       record(content) -> DelegateAuditChainRecord, head_sequence() -> int
//       or None, verify_integrity() -> LedgerIntegrity, chain_id() -> a new
//       DelegateChainId, repr as the chain id's with its own class name
//   DelegateLifecycle(audit)
//       delegate_id() -> DelegateId, state() -> DelegateLifecycleState,
//       transition(to) -> DelegateAuditChainRecord, repr
//       DelegateLifecycle(state=Proposed)
//
// The tier and major rules are the chain identity's (delegate/
// chain_identity.hpp): majors compare as texts, so "01" and "1" differ. An
// audit chain is one AuditChainEngine over a new in-memory ledger keeping
// the newest 10,000 entries; it is never written anywhere and ends with the
// last object holding it. Every lifecycle built on a chain shares its
// engine, so their transition entries and the chain's records interleave
// in one order. record converts its content with py_to_json_value
// (json_values.hpp): an integer past 64 bits is refused rather than stored
// rounded, and a refused content leaves the chain as it was.
//
// record, head_sequence, verify_integrity and transition release the
// interpreter lock for the engine's work, run through the bridge's one
// call on the calling thread's loop, relayed to the process runtime the
// trust bindings' ledgers use (ProcessRuntime::Ovex) where the thread
// cannot drive its loop; that runtime's creation failure raises
// RuntimeError "failed to create the shared Delegate operation async
// runtime: ...". The chain methods take a shared borrow, so any number of
// threads record on one chain at once (the ledger's lock orders the
// appends); transition takes the lifecycle's exclusive borrow for its
// whole run, so a second thread's transition meanwhile fails at once with
// RuntimeError "Already borrowed" and its readers with "Already mutably
// borrowed", instead of waiting.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>

#include "delegate/audit_chain.hpp"
#include "delegate/chain_identity.hpp"
#include "delegate/lifecycle.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

struct DelegateChainIdDef {
  using Value = delegate::ChainIdentity;
  static constexpr const char* kName = "DelegateChainId";
  static frame::ClassSpec spec();
};
using PyDelegateChainId = frame::Class<DelegateChainIdDef>;

struct DelegateAuditChainDef {
  using Value = std::shared_ptr<const delegate::AuditChainEngine>;
  static constexpr const char* kName = "DelegateAuditChain";
  static frame::ClassSpec spec();
};
using PyDelegateAuditChain = frame::Class<DelegateAuditChainDef>;

struct DelegateLifecycleDef {
  using Value = std::shared_ptr<delegate::DelegateLifecycle>;
  static constexpr const char* kName = "DelegateLifecycle";
  static frame::ClassSpec spec();
};
using PyDelegateLifecycle = frame::Class<DelegateLifecycleDef>;

}  // namespace quorvel::python
