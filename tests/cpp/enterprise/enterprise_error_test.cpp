#include "enterprise/error/enterprise_error.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace quorvel::enterprise {
namespace {

using Kind = EnterpriseError::Kind;

TEST(EnterpriseError, EveryKindRendersItsFixedMessage) {
  struct Case {
    EnterpriseError error;
    Kind kind;
    std::string_view name;
    std::string text;
  };
  const std::vector<Case> cases = {
      {EnterpriseError::access_denied("alice", "doc:1", "no grant"), Kind::AccessDenied, "AccessDenied",
       "Access denied for alice on doc:1: no grant"},
      {EnterpriseError::tenant_not_found("t1"), Kind::TenantNotFound, "TenantNotFound", "Tenant not found: t1"},
      {EnterpriseError::tenant_suspended("t1"), Kind::TenantSuspended, "TenantSuspended", "Tenant suspended: t1"},
      {EnterpriseError::audit_store("disk"), Kind::AuditStore, "AuditStore", "Audit store error: disk"},
      {EnterpriseError::duplicate_audit_event_id("e1"), Kind::DuplicateAuditEventId, "DuplicateAuditEventId",
       "Duplicate audit event_id: e1"},
      {EnterpriseError::audit_chain_invalid("e7"), Kind::AuditChainInvalid, "AuditChainInvalid",
       "Audit chain invalid: first invalid event = e7"},
      {EnterpriseError::rbac_policy_error("dup"), Kind::RbacPolicyError, "RbacPolicyError", "RBAC policy error: dup"},
      {EnterpriseError::role_not_found("r"), Kind::RoleNotFound, "RoleNotFound", "Role not found: r"},
      {EnterpriseError::circular_role_inheritance("a -> b -> a"), Kind::CircularRoleInheritance,
       "CircularRoleInheritance", "Circular role inheritance: a -> b -> a"},
      {EnterpriseError::context("c"), Kind::Context, "Context", "Context error: c"},
      {EnterpriseError::invalid_permission("p"), Kind::InvalidPermission, "InvalidPermission", "Invalid permission: p"},
      {EnterpriseError::policy_not_found("p1"), Kind::PolicyNotFound, "PolicyNotFound", "Policy not found: p1"},
      {EnterpriseError::policy_already_exists("p1"), Kind::PolicyAlreadyExists, "PolicyAlreadyExists",
       "Policy already exists: p1"},
      {EnterpriseError::policy_expression("x"), Kind::PolicyExpression, "PolicyExpression",
       "Policy expression error: x"},
      {EnterpriseError::policy_definition("x"), Kind::PolicyDefinition, "PolicyDefinition",
       "Policy definition error: x"},
      {EnterpriseError::policy_version_not_found("p1", "3"), Kind::PolicyVersionNotFound, "PolicyVersionNotFound",
       "Policy version not found: policy=p1, version=3"},
      {EnterpriseError::token_store("s"), Kind::TokenStore, "TokenStore", "Token store error: s"},
      {EnterpriseError::token("t"), Kind::Token, "Token", "Token error: t"},
  };
  ASSERT_EQ(cases.size(), 18u);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(static_cast<std::size_t>(c.kind), i) << c.name;  // declared in order
    EXPECT_EQ(c.error.kind(), c.kind) << c.name;
    EXPECT_EQ(c.error.kind_name(), c.name);
    EXPECT_EQ(c.error.to_string(), c.text);
  }
}

TEST(EnterpriseError, TextsGoInUnchangedAndWrappingKeepsBothPrefixes) {
  EXPECT_EQ(EnterpriseError::token("").to_string(), "Token error: ");
  EXPECT_EQ(EnterpriseError::token("a: b\nc").to_string(), "Token error: a: b\nc");
  EXPECT_EQ(EnterpriseError::access_denied("", "", "").to_string(), "Access denied for  on : ");
  const auto inner = EnterpriseError::token_store("token not found for expiry update");
  EXPECT_EQ(EnterpriseError::token("failed to update expiry: " + inner.to_string()).to_string(),
            "Token error: failed to update expiry: Token store error: token not found for expiry update");
  EXPECT_EQ(EnterpriseError::token("x"), EnterpriseError::token("x"));
  EXPECT_FALSE(EnterpriseError::token("x") == EnterpriseError::token_store("x"));
  EXPECT_FALSE(EnterpriseError::policy_version_not_found("p", "1") == EnterpriseError::policy_version_not_found("p", "2"));
}

}  // namespace
}  // namespace quorvel::enterprise
