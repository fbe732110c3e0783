/*
 * Decides whether JWT claims meet an AuthGuard by visiting the guard's rule variant, one lambda
 * for each alternative, with exact list lookups going through holds.
 */
#include "vorda/auth/auth_guard.hpp"

#include <algorithm>

#include "common/overloaded.hpp"

namespace quorvel::vorda {

namespace {

bool holds(const std::vector<std::string>& list, const std::string& item) noexcept {
  return std::find(list.begin(), list.end(), item) != list.end();
}

}  // namespace

bool AuthGuard::check(const auth::jwt::JwtClaims& claims) const noexcept {
  return std::visit(
      common::Overloaded{
          [&](const RequireAuth&) { return !claims.sub.empty(); },
          [&](const RequireRole& g) { return claims.role.has_value() && *claims.role == g.role; },
          [&](const RequirePermission& g) { return claims.permissions.has_value() && holds(*claims.permissions, g.permission); },
          [&](const RequireAnyRole& g) { return !g.roles.empty() && claims.role.has_value() && holds(g.roles, *claims.role); },
          [&](const RequireAllPermissions& g) {
            // all_of is true over an empty range, so an empty requirement must be refused before
            // it. has_value also has to be tested before the list is dereferenced.
            if (g.permissions.empty() || !claims.permissions.has_value() || claims.permissions->empty()) return false;
            // Required {a, b} against held {b, c} stops at a and gives false; held entries beyond
            // the required ones are ignored.
            return std::all_of(g.permissions.begin(), g.permissions.end(),
                               [&](const std::string& p) { return holds(*claims.permissions, p); });
          },
      },
      rule_);
}

}  // namespace quorvel::vorda
