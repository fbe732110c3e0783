// Test kit for the auth guards: verified claims of a subject, an optional
// role and an optional permissions list, as the JWT layer would hand them on.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "auth/jwt.hpp"

namespace quorvel::vorda::testing {

inline auth::jwt::JwtClaims claims_of(std::string sub, std::optional<std::string> role = std::nullopt,
                                      std::optional<std::vector<std::string>> permissions = std::nullopt) {
  auth::jwt::JwtClaims c;
  c.sub = std::move(sub);
  c.role = std::move(role);
  c.permissions = std::move(permissions);
  return c;
}

}  // namespace quorvel::vorda::testing
