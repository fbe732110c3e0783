// Deciding on held actions, and the engine's audit-anchor chain
// (audit_anchor_chain.hpp has its records).
//
//   engine.approve_held_action(1, "  admin  ");   // stored approved_by "admin"
//   engine.retry_held_action(1);                  // a fresh verify_action verdict
//   engine.reject_held_action(2, "ops", "too large");
//
// Approval refuses an approver that names nobody before any lock
// ("action refused: cannot approve held action 1: approver must contain at
// least one letter or digit (...) (anonymous approval is blocked)") and
// records the trimmed text; the approver's authority is not checked and it
// may be the role that asked (the record is for the audit trail). The
// rejector and reason are kept as given. Approving or rejecting replaces a
// Pending state in one store step, so of concurrent decisions on one
// action exactly one succeeds and the others get "cannot approve held
// action 1: state is Approved { ... }, expected Pending". Retrying needs
// Approved and leaves the state so. An unknown id is Store NotFound
// "held action 7".
//
// The anchor chain: record_audit_anchor is the engine's only operation
// under its exclusive lock, so iteration, snapshots and verification see
// the chain before or after an append, never halfway. It links nothing:
// the caller sets previous_hash and sequence (a caller-supplied hash does
// not exist in AnchorInput; the hash is always computed).
#pragma once

#include "governance/decision/audit_anchor_chain.hpp"
#include "governance/engine/governance_engine.hpp"
