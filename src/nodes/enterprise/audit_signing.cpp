/*
 * Builds one byte string from an audit entry's fields and computes a keyed tag over it. The
 * message is put together without touching shared state; the signer then tags it with its single
 * MAC state under a mutex. The free signing function takes the same path through a signer that
 * lives for one call.
 */
#include "nodes/enterprise/audit_signing.hpp"

#include <charconv>
#include <mutex>

#include "common/hmac.hpp"
#include "core/value/json.hpp"

namespace quorvel::nodes::enterprise {

// The length comes first, so a field may itself hold ':' or ',' without moving a boundary: "a,b"
// becomes "3:a,b,".
void write_netstring_field(std::string& message, std::string_view field) {
  // A 64-bit length has at most 20 decimal digits, so the conversion cannot run out of room and
  // its error code is not read.
  char digits[24];
  const auto end = std::to_chars(digits, digits + sizeof digits, field.size()).ptr;
  message.append(digits, end);
  message.push_back(':');
  message.append(field);
  message.push_back(',');
}

std::string audit_signing_message(const EnterpriseAuditEntry& entry) {
  const std::string resource = core::json::write(entry.resource);
  const std::string metadata = core::json::write(entry.metadata);
  std::string m;
  m.reserve(128 + entry.audit_id.size() + entry.event_type.size() + entry.actor_id.size() +
            entry.actor_role.size() + resource.size() + entry.action.size() + entry.outcome.size() +
            entry.tenant_id.size() + metadata.size() + entry.timestamp.size());
  write_netstring_field(m, kAuditDomainTag);
  write_netstring_field(m, entry.audit_id);
  write_netstring_field(m, entry.event_type);
  write_netstring_field(m, entry.actor_id);
  write_netstring_field(m, entry.actor_role);
  write_netstring_field(m, resource);
  write_netstring_field(m, entry.action);
  write_netstring_field(m, entry.outcome);
  write_netstring_field(m, entry.tenant_id);
  write_netstring_field(m, metadata);
  // Writing the count first keeps a tag from being read as the timestamp that follows: one tag "x"
  // gives "1:1,1:x,".
  write_netstring_field(m, std::to_string(entry.regulatory_scope.size()));
  for (const std::string& tag : entry.regulatory_scope) write_netstring_field(m, tag);
  write_netstring_field(m, entry.timestamp);
  return m;
}

struct AuditSigner::State {
  explicit State(std::string_view key) : mac(common::HmacDigest::Sha256, key) {}
  std::mutex lock;  // one keyed state, re-initialised per tag
  common::Hmac mac;
};

AuditSigner::AuditSigner(std::string_view key) : state_(std::make_unique<State>(key)) {}

AuditSigner::~AuditSigner() = default;

std::string AuditSigner::sign_message(std::string_view message) const {
  std::lock_guard hold(state_->lock);
  return state_->mac.hex_tag(message);
}

std::string AuditSigner::sign(const EnterpriseAuditEntry& entry) const {
  return sign_message(audit_signing_message(entry));
}

std::string sign_audit_entry(std::string_view key, const EnterpriseAuditEntry& entry) {
  return AuditSigner(key).sign(entry);
}

}  // namespace quorvel::nodes::enterprise
