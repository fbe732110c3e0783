// EnterpriseError: the one error of the enterprise components (token
// manager and storage, audit logger, policy engine and expression language,
// roles, tenant registry). Eighteen kinds, each carrying texts and shown as
// one fixed message with the texts inserted unchanged:
//   EnterpriseError::token("cannot refresh a revoked token").to_string()
//     == "Token error: cannot refresh a revoked token"
//   EnterpriseError::policy_version_not_found("p1", "3").to_string()
//     == "Policy version not found: policy=p1, version=3"
//
// A component that wraps another's failure puts that failure's whole text
// into its own kind, so the inner message follows the outer prefix:
//   "Token error: failed to update expiry: Token store error: token not found
//    for expiry update"
// There are no conversions from or to other error types.
//
// Messages never hold a secret, a private key, a whole token or an API key.
// Plain value; safe to share between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "common/error_skeleton.hpp"

namespace quorvel::enterprise {

struct EnterpriseErrorKinds {
  enum class Kind : std::uint8_t {
    AccessDenied,
    TenantNotFound,
    TenantSuspended,
    AuditStore,
    DuplicateAuditEventId,
    AuditChainInvalid,
    RbacPolicyError,
    RoleNotFound,
    CircularRoleInheritance,
    Context,
    InvalidPermission,
    PolicyNotFound,
    PolicyAlreadyExists,
    PolicyExpression,
    PolicyDefinition,
    PolicyVersionNotFound,
    TokenStore,
    Token,
  };
  struct AccessDeniedDetail {
    std::string subject;
    std::string resource;
    std::string reason;
    friend bool operator==(const AccessDeniedDetail&, const AccessDeniedDetail&) = default;
  };
  struct PolicyVersionDetail {
    std::string policy;
    std::string version;  // as given, not a number
    friend bool operator==(const PolicyVersionDetail&, const PolicyVersionDetail&) = default;
  };
  // The one text of every other kind.
  template <Kind K>
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  using Detail =
      std::variant<AccessDeniedDetail, Text<Kind::TenantNotFound>, Text<Kind::TenantSuspended>, Text<Kind::AuditStore>,
                   Text<Kind::DuplicateAuditEventId>, Text<Kind::AuditChainInvalid>, Text<Kind::RbacPolicyError>,
                   Text<Kind::RoleNotFound>, Text<Kind::CircularRoleInheritance>, Text<Kind::Context>,
                   Text<Kind::InvalidPermission>, Text<Kind::PolicyNotFound>, Text<Kind::PolicyAlreadyExists>,
                   Text<Kind::PolicyExpression>, Text<Kind::PolicyDefinition>, PolicyVersionDetail,
                   Text<Kind::TokenStore>, Text<Kind::Token>>;
  static constexpr std::string_view kKindNames[] = {
      "AccessDenied",    "TenantNotFound",      "TenantSuspended",       "AuditStore",
      "DuplicateAuditEventId", "AuditChainInvalid", "RbacPolicyError",   "RoleNotFound",
      "CircularRoleInheritance", "Context",     "InvalidPermission",     "PolicyNotFound",
      "PolicyAlreadyExists", "PolicyExpression", "PolicyDefinition",     "PolicyVersionNotFound",
      "TokenStore",      "Token",
  };
};

class EnterpriseError : public common::ErrorBase<EnterpriseErrorKinds> {
 public:
  static EnterpriseError access_denied(std::string subject, std::string resource, std::string reason) {
    return EnterpriseError(AccessDeniedDetail{std::move(subject), std::move(resource), std::move(reason)});
  }
  static EnterpriseError tenant_not_found(std::string t) { return of<Kind::TenantNotFound>(std::move(t)); }
  static EnterpriseError tenant_suspended(std::string t) { return of<Kind::TenantSuspended>(std::move(t)); }
  static EnterpriseError audit_store(std::string t) { return of<Kind::AuditStore>(std::move(t)); }
  static EnterpriseError duplicate_audit_event_id(std::string t) { return of<Kind::DuplicateAuditEventId>(std::move(t)); }
  static EnterpriseError audit_chain_invalid(std::string t) { return of<Kind::AuditChainInvalid>(std::move(t)); }
  static EnterpriseError rbac_policy_error(std::string t) { return of<Kind::RbacPolicyError>(std::move(t)); }
  static EnterpriseError role_not_found(std::string t) { return of<Kind::RoleNotFound>(std::move(t)); }
  static EnterpriseError circular_role_inheritance(std::string t) {
    return of<Kind::CircularRoleInheritance>(std::move(t));
  }
  static EnterpriseError context(std::string t) { return of<Kind::Context>(std::move(t)); }
  static EnterpriseError invalid_permission(std::string t) { return of<Kind::InvalidPermission>(std::move(t)); }
  static EnterpriseError policy_not_found(std::string t) { return of<Kind::PolicyNotFound>(std::move(t)); }
  static EnterpriseError policy_already_exists(std::string t) { return of<Kind::PolicyAlreadyExists>(std::move(t)); }
  static EnterpriseError policy_expression(std::string t) { return of<Kind::PolicyExpression>(std::move(t)); }
  static EnterpriseError policy_definition(std::string t) { return of<Kind::PolicyDefinition>(std::move(t)); }
  static EnterpriseError policy_version_not_found(std::string policy, std::string version) {
    return EnterpriseError(PolicyVersionDetail{std::move(policy), std::move(version)});
  }
  static EnterpriseError token_store(std::string t) { return of<Kind::TokenStore>(std::move(t)); }
  static EnterpriseError token(std::string t) { return of<Kind::Token>(std::move(t)); }

  // The one text form, e.g. "Token store error: lock poisoned: ...".
  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
  template <Kind K>
  static EnterpriseError of(std::string text) {
    return EnterpriseError(Detail(std::in_place_index<static_cast<std::size_t>(K)>, Text<K>{std::move(text)}));
  }
};

}  // namespace quorvel::enterprise
