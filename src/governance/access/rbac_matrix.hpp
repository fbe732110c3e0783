// The access matrix: every role of the organisation against every action
// named in the role envelopes, each cell the verdict of action
// verification for that pair now, and its three renderings.
//
//   RbacMatrix m = engine.export_rbac_matrix();
//   m.to_markdown();   // "| Role | a | b |\n|------|------|------|\n| D1-R1 | allowed (auto_approved) | denied |\n"
//   m.to_csv();        // "Role,a,b\nD1-R1,allowed(auto_approved),denied\n"
//   m.to_json();       // two-space pretty JSON, no final line feed
//
// Rows are the Role nodes in byte order of their address text; columns
// the union of every role's own stored envelope's allowed and denied
// operations (an unreadable envelope adds none), in byte order. Each cell
// is an ordinary verify_action with an empty context: its effects stay, so
// a held cell stores a held action for review and invalidates the role's
// cached envelope, as verification does; export from an engine without
// pending work. A verification error is a blocked cell with the single
// constraint error = "failed to evaluate action". The read lock is held
// only while roles and actions are collected.
//
// Rendering a matrix built by hand: a role without a row of cells is
// written as its role cell alone in Markdown and CSV (reading past the
// rows would be a crash); a row longer or shorter than the actions is
// written with the cells it has; rows past the roles are not written.
// Markdown escapes nothing. CSV quotes a role or action only for a comma, a
// double quote (doubled) or a line feed. JSON members: roles, actions,
// cells (allowed, zone "AutoApproved"/"Flagged"/"Held"/"Blocked",
// constraints), org_id, exported_at (RFC 3339 UTC).
//
// Plain values; the renderers are pure.
#pragma once

#include "governance/engine/governance_engine.hpp"

namespace quorvel::governance {

// The text a CSV field holds for `text`.
std::string csv_field(std::string_view text);

}  // namespace quorvel::governance
