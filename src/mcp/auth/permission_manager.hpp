// PermissionManager: tool access control in OAuth2-style scopes. Each scope
// grants a set of tools; a caller may call a tool when at least one of its
// scopes grants it. Fail-closed: a new manager grants nothing, and a caller
// without scopes is always refused. Scope and tool names match exactly
// (bytes, case-sensitive, no wildcards).
//
// check_tool is the gate a server runs before "tools/call": it resolves the
// caller's scopes (a verified CallerIdentity's, or, only when the embedder
// allows it, the request's own "scopes" or "metadata.scopes" list of
// strings) and copes with servers that have no manager. Events, on target
// quorvel_mcp::auth::permission_manager, none when `quiet`, always after the
// lock is released:
//   permission.not_configured                       debug  tool
//   mcp.permissions.scopes_resolved                 debug  scope_count, source (verified | self_asserted)
//   mcp.permissions.caller_unauthenticated_denied   warn   tool
//   permission.tool_allowed                         debug  tool, scope_count
//   permission.tool_denied                          warn   tool, scope_count
//
// Thread safety: a PermissionManager is a shared handle (copies share one
// registry) safe to use from any number of threads. Checks take the
// registry's lock shared, register/register_many/clear exclusive; a check
// sees each whole registration either before or after. Nothing fails.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>

#include "core/value/value.hpp"
#include "mcp/caller_identity.hpp"

namespace quorvel::mcp {

inline constexpr std::string_view kPermissionLogTarget = "quorvel_mcp::auth::permission_manager";

// The result of a gate check.
struct PermissionOutcome {
  enum class Kind : std::uint8_t {
    NotConfigured,    // the server has no permission manager: proceed
    Allowed,          // a scope of the caller grants the tool: proceed
    Unauthenticated,  // no verified caller, self-asserted callers not accepted
    Denied,           // no scope of the caller grants the tool
  };
  Kind kind = Kind::NotConfigured;
  std::string tool;              // Denied
  std::size_t scope_count = 0;   // Denied: how many scopes the caller had

  bool proceeds() const noexcept { return kind == Kind::NotConfigured || kind == Kind::Allowed; }
  // Denied: "permission denied for tool '<tool>' (scope_count=<n>)"; the
  // other kinds have no text.
  std::string to_string() const;

  friend bool operator==(const PermissionOutcome&, const PermissionOutcome&) = default;
};

class PermissionManager {
 public:
  // An empty manager: refuses every tool.
  PermissionManager();

  // Adds `tool` to `scope`'s set (creating the scope).
  void register_tool(std::string_view scope, std::string_view tool);
  // Adds each tool as register_tool does, under one exclusive lock; an empty
  // list still creates the scope.
  void register_many(std::string_view scope, std::span<const std::string> tools);
  // Whether any of `scopes` grants `tool`; unregistered scopes are skipped.
  bool is_allowed(std::span<const std::string> scopes, std::string_view tool) const;
  // Allowed or Denied, with its event unless `quiet`.
  PermissionOutcome check_or_deny(std::span<const std::string> scopes, std::string_view tool, bool quiet) const;
  // A copy of the scope's tools; empty for an unregistered scope.
  std::unordered_set<std::string> tools_for_scope(std::string_view scope) const;
  // How many scopes are registered, those granting nothing included.
  std::size_t scope_count() const;
  // Removes every registration.
  void clear();

  // The gate: NotConfigured without a manager (nothing else looked at);
  // else the verified caller's scopes; else Unauthenticated unless
  // `allow_self_asserted_caller`, then the params' self-asserted scopes
  // (none when malformed); then check_or_deny.
  static PermissionOutcome check_tool(const PermissionManager* manager, const CallerIdentity* caller,
                                      const core::Value& params, bool allow_self_asserted_caller,
                                      std::string_view tool, bool quiet);

 private:
  struct Registry;
  std::shared_ptr<Registry> registry_;
};

}  // namespace quorvel::mcp
