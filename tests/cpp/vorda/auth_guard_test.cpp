/*
 * Checks the guard rules against three sets of claims: one with nothing set, one with a role and
 * two permissions, and one whose permission list is present but empty. A single table pairs each
 * rule with claims and the expected answer, and one loop runs it.
 */
#include "vorda/auth/auth_guard.hpp"

#include <gtest/gtest.h>

#include "support/guard_claims.hpp"

namespace quorvel::vorda {
namespace {

using G = AuthGuard;
using testing::claims_of;

TEST(AuthGuard, EachRuleReadsOnlyItsPartOfTheClaims) {
  const auto none = claims_of("", std::nullopt, std::nullopt);
  const auto user = claims_of("u", "admin", std::vector<std::string>{"read", "write"});
  const auto empty_perms = claims_of("u", "Admin", std::vector<std::string>{});
  struct Case {
    G guard;
    // Held by reference, so the claims must be named objects that outlive the table.
    const auth::jwt::JwtClaims& claims;
    bool passes;
  };
  // An empty list of wanted roles or permissions refuses, although a plain all-of test over an
  // empty list would pass.
  const Case cases[] = {
      {G::RequireAuth{}, none, false},
      {G::RequireAuth{}, user, true},
      {G::RequireRole{"admin"}, user, true},
      {G::RequireRole{"admin"}, empty_perms, false},  // case counts
      {G::RequireRole{"admin"}, none, false},
      {G::RequirePermission{"read"}, user, true},
      {G::RequirePermission{"delete"}, user, false},
      {G::RequirePermission{"read"}, none, false},
      {G::RequireAnyRole{{"x", "admin"}}, user, true},
      {G::RequireAnyRole{{"x"}}, user, false},
      {G::RequireAnyRole{{}}, user, false},
      {G::RequireAnyRole{{"admin"}}, none, false},
      {G::RequireAllPermissions{{"read", "write"}}, user, true},
      {G::RequireAllPermissions{{"read", "delete"}}, user, false},
      {G::RequireAllPermissions{{}}, user, false},
      {G::RequireAllPermissions{{"read"}}, empty_perms, false},
      {G::RequireAllPermissions{{"read"}}, none, false},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) EXPECT_EQ(cases[i].guard.check(cases[i].claims), cases[i].passes) << i;
}

}  // namespace
}  // namespace quorvel::vorda
