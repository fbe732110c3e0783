// Delegated execution's core, one header per concept:
//
//   chain_identity.hpp   ChainIdentity: spec version, tier, major and when an
//                        upgrade needs a re-root.
//   audit_chain.hpp      AuditChainEngine: the hash-chained audit spine every
//                        lifecycle step, egress decision and posture downgrade
//                        is recorded on (over the trust protocol's ledger).
//   lifecycle.hpp        DelegateLifecycle: Proposed -> ... -> Archived,
//                        strictly linear, each step recorded before it applies.
//   conformance.hpp      DelegateConformanceVector, SpecAnchor, the built-in
//                        vectors and their JSON wire form.
//   genesis_rooting.hpp  verify_rooted_genesis: the genesis's owner key is the
//                        signing key and roots a verifying trust chain.
//   delegate_error.hpp   the conformance, genesis and delegated-operation errors
//                        (DelegateTrustError, six kinds).
//   trust_gate.hpp       check_virn_access over the governance core's access
//                        check, effective_multi_role_envelope.
//   dispatch_engine.hpp  DispatchEngine: exactly-once dispatch by key, the
//                        first stored value replayed.
//   tenant_cascade.hpp   TenantScope, TenantScopedCascade::cascade_child:
//                        tenant boundary, then scope subset, then tightening.
//   outbound_effect.hpp  OutboundEffect and the adjudicator interface: the
//                        agent executor's gate before every LLM, tool or
//                        memory egress.
//   egress.hpp           GovernedRuntime and EgressInterceptor: allow, hold or
//                        deny each effect, recorded on the spine first.
//   spine_records.hpp    the spine's value records (identities, roles,
//                        messages, intents, genesis and audit-chain records,
//                        tightened envelopes) and their one JSON reader and
//                        writer.
//
// A governed delegate end to end:
//
//   auto spine = AuditChainEngine::in_memory({.spec_version = "delegate-1.0"});
//   DelegateLifecycle life(spine);
//   life.transition(LifecycleState::Instantiated);        // entry 0 on the spine
//   auto runtime = *GovernedRuntime::create({.envelope = envelope,
//                                            .posture = PostureLevel::Supervised, .spine = spine});
//   EgressInterceptor gate(runtime);
//   OutboundEffect call{OutboundEffectKind::LlmCall, "small-model"};
//   auto sent = call.adjudicate(gate);   // recorded as entry 1, then allowed or
//                                        // "outbound llm_call to 'small-model'
//                                        //  blocked by governance: EGRESS_HELD"
//
// Everything here is synchronous and safe to call from any thread as each
// header says; nothing starts a thread. Callers that wait on a runtime call
// these from its blocking pool or release the interpreter lock around them.
#pragma once

#include "delegate/audit_chain.hpp"
#include "delegate/chain_identity.hpp"
#include "delegate/conformance.hpp"
#include "delegate/delegate_error.hpp"
#include "delegate/dispatch_engine.hpp"
#include "delegate/egress.hpp"
#include "delegate/genesis_rooting.hpp"
#include "delegate/lifecycle.hpp"
#include "delegate/outbound_effect.hpp"
#include "delegate/spine_records.hpp"
#include "delegate/tenant_cascade.hpp"
#include "delegate/trust_gate.hpp"
