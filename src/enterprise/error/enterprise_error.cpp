/*
 * Renders an EnterpriseError as its one message. The visitor picks the layout from the type of the
 * detail at compile time: the two details with several texts are joined by hand, and each one-text
 * kind is a prefix from a table followed by its text.
 */
#include "enterprise/error/enterprise_error.hpp"

#include <array>

namespace quorvel::enterprise {
namespace {

// The prefix of each one-text kind, by kind; empty for the two others.
constexpr std::array<std::string_view, 18> kPrefixes = {
    "",
    "Tenant not found: ",
    "Tenant suspended: ",
    "Audit store error: ",
    "Duplicate audit event_id: ",
    "Audit chain invalid: first invalid event = ",
    "RBAC policy error: ",
    "Role not found: ",
    "Circular role inheritance: ",
    "Context error: ",
    "Invalid permission: ",
    "Policy not found: ",
    "Policy already exists: ",
    "Policy expression error: ",
    "Policy definition error: ",
    "",
    "Token store error: ",
    "Token error: ",
};

}  // namespace

std::string EnterpriseError::to_string() const {
  return std::visit(
      [this](const auto& d) -> std::string {
        using T = std::decay_t<decltype(d)>;
        if constexpr (std::is_same_v<T, AccessDeniedDetail>) {
          return "Access denied for " + d.subject + " on " + d.resource + ": " + d.reason;
        } else if constexpr (std::is_same_v<T, PolicyVersionDetail>) {
          return "Policy version not found: policy=" + d.policy + ", version=" + d.version;
        } else {
          // The kind's number is the index, so the table must keep the order of the Kind enum:
          // Token is 17 and takes the last entry.
          return std::string(kPrefixes[static_cast<std::size_t>(kind())]) + d.text;
        }
      },
      detail());
}

}  // namespace quorvel::enterprise
