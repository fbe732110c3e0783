// Route permissions: a table mapping roles to permission lists and
// "METHOD /path" routes to the one permission each requires, and the layer
// that admits a request only when the role of its verified JWT claims
// holds the permission its route requires.
//
//   RbacConfig table;
//   table.roles["reader"] = {"users.*"};
//   table.route_permissions["GET /api/users/{id}"] = "users.read";
//   router.layer(rbac_middleware(canonicalize_route_permissions(std::move(table))));
//
// Route keys: the method as written (compared case included with the
// request's method text), one blank, a path. A path piece "{name}" matches
// any one piece of the request path, the empty one included. An exact key
// wins; otherwise the matching pattern with the fewest parameter pieces
// (then the smaller pattern text, then the smaller permission) is applied.
//
// Grant rule, for a required permission r: "*" grants everything; a text
// equal to r grants it; "p.*" (at least two characters) grants r when the
// part of r before its first "." (all of r without one) equals p, so
// "users.*" grants "users", "users.read" and "users.read.all", and "a.b.*"
// grants only the text "a.b.*" itself.
//
// Every doubt refuses: a path canonicalize_request_path refuses (400), an
// unmapped route under deny-by-default, a request without claims and a
// role without the permission (the same 403 for all three).
//
// Thread safety: the table is immutable once canonicalised and read by any
// number of requests at once without a lock.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "vorda/router/response.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

struct RbacConfig {
  // Required of routes no entry matches, subject to the two flags below.
  std::optional<std::string> default_permission;
  // Permissions held by each role.
  std::unordered_map<std::string, std::vector<std::string>> roles;
  // The permission each route key requires.
  std::unordered_map<std::string, std::string> route_permissions;
  // Refuse routes no entry matches when no default permission applies.
  bool deny_by_default = true;
  // Let deny_by_default outrank default_permission.
  bool strict_route_matching = true;

  // The permission the route `method` + " " + `canonical_path` requires,
  // or nothing when no entry matches. The view points into this table.
  // Matching patterns that disagree on the permission log the WARN of the
  // ambiguity (target quorvel_auth::rbac), once per call.
  std::optional<std::string_view> required_permission(std::string_view method, std::string_view canonical_path) const;
};

// True when the permission list `held` grants `required` (the rule above).
bool permissions_grant(const std::vector<std::string>& held, std::string_view required) noexcept;

// Rewrites every route key into the canonical path form, in sorted key
// order: a key without a blank or whose path is refused stays as written
// (it can never match) and is warned about; two keys that meet on one
// canonical key keep the first, with a WARN naming both permissions; a
// default permission that strict deny-by-default makes unreachable is
// warned about. Never fails. Log target quorvel_vorda::auth::rbac.
std::shared_ptr<const RbacConfig> canonicalize_route_permissions(RbacConfig table);

// The RBAC layer over the canonical table: 400 malformed_request_response
// for a path that does not canonicalise; otherwise the unmapped-route
// policy, then the claims' role (the empty name without one) must be
// granted the required permission, else rbac_forbidden_response. A passed
// request goes on unchanged. Log target quorvel_vorda::auth::rbac.
Layer rbac_middleware(std::shared_ptr<const RbacConfig> table);

// 403, content-type "application/json", body {"error":"Forbidden","code":"FORBIDDEN"}.
Response rbac_forbidden_response();

}  // namespace quorvel::vorda
