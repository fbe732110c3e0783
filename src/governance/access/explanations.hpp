// Governance state as text for people: an access decision with its
// step-by-step trace, a role's envelope chain, and one address described by
// the roles above it. None of them changes anything.
//
//   auto e = engine.explain_access("m1", item, TrustPostureLevel::Delegated);
//   e.decision.allowed; e.steps[0].name;            // "Preconditions", result pass
//   engine.explain_envelope("D1-R1-T1-R1");        // "=== Envelope Explanation for D1-R1-T1-R1 ===\n..."
//   engine.describe_address("D1-R1-T1-R1-R2");     // "[R] m1 ([R] lead1 > [R] cto) (D1-R1-T1-R1-R2)"
//
// explain_access renders the trace (render_access_trace) at one reading of
// the clock and computes the decision with the access check's core at a
// second one, then cuts the trace into steps (split_trace_steps). The two
// are computed apart and may disagree: the trace tests neither suspension
// nor the vetting status (it prints the latter), and neither runs the
// engine layer's designation, breaker or rate steps. An unresolvable
// identifier is the one step {0, "preconditions", "role not found: 'x'",
// deny}; a policy or bridge list that cannot be read, {0, "store_load",
// ...}.
//
// The steps: a line beginning "--- Step " opens a step named by the text
// between ":" and " ---" (closing the open one: "pass" when its body holds
// "PASS", else "skip" for "SKIP", else "pass", case-sensitive over the
// whole body, identifiers included); a line beginning "DECISION:" closes
// the open step "allow" or "deny"; other lines are its body (none open:
// dropped). Every body so ends with a line feed.
//
// explain_envelope: the chain is the valid ancestors, then the address,
// each line "[R] name D1-R1 (version 3)" and its constraint summary, or
// "(no envelope)", or "(error: ...)" for a store failure; then the
// composed effective envelope, "NONE (no envelopes in chain)" or "ERROR
// (...)". An Address error for a text that does not parse; Access
// RoleNotFound for no node. describe_address takes its entries from the
// address's role prefixes only (for D1-R1-T1-R2: D1-R1 and the address
// itself), leaves out prefixes without a node, writes its own first and
// the others nearest first; "D9-R9 (not found in org)" without a node.
//
// Thread safety: as the engine's; each holds the read lock while it reads.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "governance/engine/governance_engine.hpp"

namespace quorvel::governance {

// "Public", ..., "Top Secret"; "Pseudo-Agent", ..., "Delegated"; "Pending", ...
std::string_view display_name(ClassificationLevel level) noexcept;
std::string_view display_name(TrustPostureLevel posture) noexcept;
std::string_view display_name(VettingStatus status) noexcept;
// "[D]", "[T]", "[R]".
std::string_view node_type_tag(NodeType type) noexcept;

// The trace of one access question, its lines joined with "\n" (no final
// line feed).
std::string render_access_trace(std::string_view role_id, const KnowledgeItem& item, TrustPostureLevel posture,
                                const AccessInputs& inputs);

std::vector<ExplainStep> split_trace_steps(std::string_view trace);

}  // namespace quorvel::governance
