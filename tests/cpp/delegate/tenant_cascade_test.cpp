/*
 * Checks how a parent scope is handed down to a child within one tenant. A cascade object is built
 * for a tenant scope, and each call compares the child's tenant, then its delegation scope, then
 * its constraint envelope with the parent's side, giving back either an approval or the first
 * error. That order is part of the contract: many cases break a later check as well and still
 * expect the earlier error. Small helpers build the scopes and envelopes, so neighbouring cases
 * differ only in the value under test.
 */
#include "delegate/tenant_cascade.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::delegate {
namespace {

using ovex::envelope::ConstraintEnvelope;
using ovex::envelope::FinancialConstraints;

// The two defaults mean opposite things to a parent. An empty operation list grants nothing, so a
// child that names "read" under it is refused, while a missing cap is unlimited, so a child capped
// at 5 fits under it.
DelegationScope scope(std::string domain, std::vector<std::string> operations = {},
                      std::optional<std::uint64_t> cap = std::nullopt) {
  return {std::move(domain), std::move(operations), cap};
}

// The second amount is ten times the first, so both move together: spending(101) goes above
// spending(100) as 101 over 100 and as 1010 over 1000. The initialiser is positional and has to
// follow the field order of FinancialConstraints.
ConstraintEnvelope spending(std::uint64_t max_transaction_cents) {
  ConstraintEnvelope e;
  e.envelope_id = "3f2b8c1e-9a4d-4e7f-b2c6-1d0e5a7f9b3c";
  e.dimensions.financial =
      FinancialConstraints{max_transaction_cents, max_transaction_cents * 10, std::nullopt, 0, {}, true, std::nullopt};
  return e;
}

// Folds success and failure into one string, so approved and refused rows can share a single
// expected column in the tables.
std::string error_of(const Result<CascadeApproval, DelegateTrustError>& r) {
  return r ? "<approved>" : r.error().message();
}

const TenantScope kAcme = TenantScope::tenant("acme");

TEST(TenantScope, TenantAndGlobalAreDistinct) {
  EXPECT_TRUE(TenantScope::global_().is_global());
  EXPECT_EQ(TenantScope::global_().tenant_id(), std::nullopt);
  // An empty id is still an id: the optional holds "" here and nothing for the global scope, so
  // the two must not compare equal.
  const TenantScope empty = TenantScope::tenant("");
  EXPECT_FALSE(empty.is_global());
  EXPECT_EQ(empty.tenant_id(), std::string());
  EXPECT_NE(empty, TenantScope::global_());
  EXPECT_EQ(kAcme, TenantScope::tenant("acme"));
  EXPECT_NE(kAcme, TenantScope::tenant("ACME"));
}

TEST(TenantScopedCascade, TenantBoundaryIsCheckedBeforeScopesAndEnvelopes) {
  // Scopes and envelopes that would also fail: the tenant error still wins.
  const DelegationScope parent = scope("finance", {"read"}, 100);
  // Breaks the subset rule in three ways: another domain, an operation the parent lacks, and a cap
  // of 500 over 100.
  const DelegationScope widening = scope("x", {"write"}, 500);
  struct Case {
    TenantScope cascade;
    TenantScope child;
    std::string error;
  };
  const Case cases[] = {
      {kAcme, TenantScope::tenant("beta"),
       "tenant isolation violated: parent tenant Some(\"acme\") != child tenant Some(\"beta\")"},
      {kAcme, TenantScope::global_(), "tenant isolation violated: parent tenant Some(\"acme\") != child tenant None"},
      {TenantScope::global_(), kAcme, "tenant isolation violated: parent tenant None != child tenant Some(\"acme\")"},
      {kAcme, TenantScope::tenant("Acme"),
       "tenant isolation violated: parent tenant Some(\"acme\") != child tenant Some(\"Acme\")"},
      {TenantScope::tenant(""), TenantScope::global_(),
       "tenant isolation violated: parent tenant Some(\"\") != child tenant None"},
      {kAcme, TenantScope::tenant("a\"b"),
       "tenant isolation violated: parent tenant Some(\"acme\") != child tenant Some(\"a\\\"b\")"},
  };
  for (const Case& c : cases) {
    // The tenant is fixed when the cascade is built, so each row needs an object of its own.
    TenantScopedCascade cascade(c.cascade);
    auto r = cascade.cascade_child(parent, widening, spending(100), spending(900), c.child);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind(), DelegateTrustError::Kind::TenantIsolation);
    EXPECT_EQ(r.error().message(), c.error);
  }
}

TEST(TenantScopedCascade, ScopeSubsetDecidesSecond) {
  TenantScopedCascade cascade(kAcme);
  struct Case {
    DelegationScope parent;
    DelegationScope child;
    std::string outcome;
  };
  // The message names the child's domain and not the parent's, which is why finance handing down
  // to x reports x.
  const std::string widened_x = "cascade widening: child scope is not a subset of parent (domain=x)";
  const std::string widened_finance = "cascade widening: child scope is not a subset of parent (domain=finance)";
  const Case cases[] = {
      {scope("finance", {"read", "pay"}), scope("finance", {"pay"}), "<approved>"},
      {scope("finance", {"read"}), scope("x", {"read"}), widened_x},
      {scope("finance", {"read"}), scope("Finance", {"read"}),
       "cascade widening: child scope is not a subset of parent (domain=Finance)"},
      {scope("finance"), scope("finance", {"read"}), widened_finance},  // operations under a parent with none
      {scope("finance", {"read"}), scope("finance", {"read", "write"}), widened_finance},
      {scope("finance", {}, 100), scope("finance", {}, 100), "<approved>"},
      {scope("finance", {}, 100), scope("finance", {}, 101), widened_finance},
      {scope("finance", {}, 100), scope("finance", {}, 99), "<approved>"},
      {scope("finance", {}, 100), scope("finance"), widened_finance},  // uncapped child under a cap
      {scope("finance"), scope("finance", {}, 5), "<approved>"},
      {scope("finance"), scope("finance"), "<approved>"},
  };
  // Approved rows must use equal envelopes of 100, because they go on to the envelope check.
  // Refused rows use 900 under 100, which would fail there if the scope check let them through.
  for (const Case& c : cases) {
    // Envelopes that would fail too: the scope error is the one reported.
    auto r =
        cascade.cascade_child(c.parent, c.child, spending(100), spending(c.outcome == "<approved>" ? 100 : 900), kAcme);
    EXPECT_EQ(error_of(r), c.outcome) << c.child.domain;
  }
}

TEST(TenantScopedCascade, EnvelopeTighteningDecidesLast) {
  TenantScopedCascade cascade(kAcme);
  // One cent over the parent is the smallest widening there is, and it is refused. One cent under
  // passes below, and the equal amounts used elsewhere pass too, so the limit is inclusive.
  auto wider = cascade.cascade_child(scope("finance"), scope("finance"), spending(100), spending(101), kAcme);
  ASSERT_FALSE(wider);
  EXPECT_EQ(wider.error().kind(), DelegateTrustError::Kind::MonotonicTightening);
  EXPECT_EQ(wider.error().message(), "monotonic tightening violated: max_transaction_cents: child 101 > parent 100");
  EXPECT_TRUE(cascade.cascade_child(scope("finance"), scope("finance"), spending(100), spending(99), kAcme));
}

TEST(TenantScopedCascade, ApprovalCarriesTheChildDomainAndTheCascadeTenant) {
  auto tenant = TenantScopedCascade(kAcme).cascade_child(scope("finance", {"read"}), scope("finance", {"read"}),
                                                         spending(100), spending(100), kAcme);
  ASSERT_TRUE(tenant) << tenant.error().message();
  EXPECT_EQ(*tenant, (CascadeApproval{.tenant = "acme", .child_domain = "finance"}));

  TenantScopedCascade global(TenantScope::global_());
  EXPECT_TRUE(global.tenant().is_global());
  auto unscoped =
      global.cascade_child(scope("finance"), scope("finance"), spending(100), spending(100), TenantScope::global_());
  ASSERT_TRUE(unscoped);
  // A global approval carries no tenant at all, unlike the empty string expected further down for
  // the tenant whose id is "".
  EXPECT_EQ(*unscoped, (CascadeApproval{.tenant = std::nullopt, .child_domain = "finance"}));

  // The empty tenant id is a tenant like any other.
  auto empty = TenantScopedCascade(TenantScope::tenant(""))
                   .cascade_child(scope("d"), scope("d"), spending(1), spending(1), TenantScope::tenant(""));
  ASSERT_TRUE(empty);
  EXPECT_EQ(empty->tenant, std::string());
}

}  // namespace
}  // namespace quorvel::delegate
