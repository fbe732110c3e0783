#include "nodes/enterprise/audit_signing.hpp"

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <charconv>
#include <cstdlib>

#include "core/value/json.hpp"
#include "nodes/security/security_frame.hpp"

namespace quorvel::nodes::enterprise {

void write_netstring_field(std::string& message, std::string_view field) {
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
  write_netstring_field(m, std::to_string(entry.regulatory_scope.size()));
  for (const std::string& tag : entry.regulatory_scope) write_netstring_field(m, tag);
  write_netstring_field(m, entry.timestamp);
  return m;
}

std::string sign_audit_entry(std::string_view key, const EnterpriseAuditEntry& entry) {
  const std::string message = audit_signing_message(entry);
  unsigned char tag[EVP_MAX_MD_SIZE];
  unsigned int tag_len = 0;
  if (HMAC(EVP_sha256(), key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), tag, &tag_len) == nullptr ||
      tag_len != 32) {
    // SHA-256 is built into every OpenSSL this links against; without it no
    // entry could be signed at all.
    std::abort();
  }
  return security::hex_encode(std::string_view(reinterpret_cast<const char*>(tag), tag_len));
}

}  // namespace quorvel::nodes::enterprise
