// Bridges between two roles in different parts of the organisation: their
// creation, request, approval and rejection by a role at or above the
// endpoints' lowest common ancestor, their usability, and the overdue list.
//
//   auto id = engine.request_bridge(bridge);          // stored Pending, lca_address D1-R1
//   engine.approve_bridge(*id, "D1-R1");              // Approved, approved_by "D1-R1"
//   engine.approve_bridge(*id, "D1-R1-T1-R1");        // "... is not at or above the LCA 'D1-R1' ..."
//
// create_bridge takes only Approved bridges (stored unchanged, no LCA);
// request_bridge checks both endpoints, stores the LCA and Pending.
// approve/reject: the actor's address parses; the bridge exists ("bridge 'b'
// not found") and is Pending ("bridge 'b' is not pending approval (status:
// approved)"); the actor text as written names a usable node, or a vacant
// or suspended one under an active designation; the bridge has an LCA; the
// actor is the LCA or an ancestor of it. The write replaces the bridge only
// if it is still Pending, so of concurrent decisions exactly one lands and
// the others get the not-pending text.
//
// overdue_bridges: active bridges whose next_review_at is before now, in
// store order; approval and review_interval_days are not consulted.
#pragma once

#include "governance/engine/governance_engine.hpp"

namespace quorvel::governance {

// Active, Approved, not expired, not a used one-time bridge, and not past
// its review when suspend_on_overdue (the exact instants still usable).
bool is_bridge_usable(const VirnBridge& bridge, const UtcDateTime& now) noexcept;

// Whether the bridge lets `path` be read (written): never for a path with a
// ".." component; always without read_paths (write_paths); otherwise when
// one of its patterns matches (path_patterns.hpp), so an empty list admits
// nothing.
bool bridge_path_allowed_for_read(const VirnBridge& bridge, std::string_view path);
bool bridge_path_allowed_for_write(const VirnBridge& bridge, std::string_view path);

// Whether a "/"-separated component of `path` is exactly "..".
bool has_parent_component(std::string_view path) noexcept;

}  // namespace quorvel::governance
