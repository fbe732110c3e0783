// AuthGuard: the guard a registered handler may carry, and the one rule by
// which a request's verified JWT claims meet it. The MCP channel hides a
// guarded tool from callers who fail it; the platform's guard layer
// refuses their requests; both ask check().
//
//   RequireAuth                  the claims' sub is not empty
//   RequireRole(r)               the claims carry role r, byte for byte
//   RequirePermission(p)         the claims' permission list holds p
//   RequireAnyRole(rs)           rs is not empty and the claims' role is in it
//   RequireAllPermissions(ps)    ps is not empty, the claims carry a non-empty
//                                permission list, and it holds every p of ps
//
// An empty list in the last two never passes: a guard written with nothing
// to require must not read as "anyone".
//
// A guard is a plain immutable value; check() is pure and thread-safe.
#pragma once

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "auth/jwt.hpp"

namespace quorvel::vorda {

class AuthGuard {
 public:
  struct RequireAuth {
    friend bool operator==(const RequireAuth&, const RequireAuth&) = default;
  };
  struct RequireRole {
    std::string role;
    friend bool operator==(const RequireRole&, const RequireRole&) = default;
  };
  struct RequirePermission {
    std::string permission;
    friend bool operator==(const RequirePermission&, const RequirePermission&) = default;
  };
  struct RequireAnyRole {
    std::vector<std::string> roles;
    friend bool operator==(const RequireAnyRole&, const RequireAnyRole&) = default;
  };
  struct RequireAllPermissions {
    std::vector<std::string> permissions;
    friend bool operator==(const RequireAllPermissions&, const RequireAllPermissions&) = default;
  };
  using Rule = std::variant<RequireAuth, RequireRole, RequirePermission, RequireAnyRole, RequireAllPermissions>;

  // Each rule is a guard.
  template <class R>
    requires std::is_constructible_v<Rule, R>
  AuthGuard(R rule) : rule_(std::move(rule)) {}  // NOLINT(google-explicit-constructor)

  const Rule& rule() const noexcept { return rule_; }
  // True when `claims` meet the guard (the table above).
  bool check(const auth::jwt::JwtClaims& claims) const noexcept;

  friend bool operator==(const AuthGuard&, const AuthGuard&) = default;

 private:
  Rule rule_;
};

}  // namespace quorvel::vorda
