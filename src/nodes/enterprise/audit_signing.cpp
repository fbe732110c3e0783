#include "nodes/enterprise/audit_signing.hpp"

#include <openssl/evp.h>
#include <openssl/core_names.h>
#include <openssl/params.h>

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

struct AuditSigner::State {
  EVP_MAC_CTX* keyed = nullptr;
};

namespace {

// Failures here mean OpenSSL lacks HMAC or SHA-256 or memory ran out; no
// entry could be signed at all, and an unsigned entry must never be stored.
[[noreturn]] void signing_unavailable() { std::abort(); }

}  // namespace

AuditSigner::AuditSigner(std::string_view key) : state_(std::make_unique<State>()) {
  static EVP_MAC* const kHmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (kHmac == nullptr) signing_unavailable();
  state_->keyed = EVP_MAC_CTX_new(kHmac);
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string("digest", digest, 0), OSSL_PARAM_construct_end()};
  if (state_->keyed == nullptr ||
      EVP_MAC_init(state_->keyed, reinterpret_cast<const unsigned char*>(key.data()), key.size(), params) != 1) {
    signing_unavailable();
  }
}

AuditSigner::~AuditSigner() { EVP_MAC_CTX_free(state_->keyed); }

std::string AuditSigner::sign_message(std::string_view message) const {
  EVP_MAC_CTX* ctx = EVP_MAC_CTX_dup(state_->keyed);
  unsigned char tag[32];
  std::size_t tag_len = 0;
  if (ctx == nullptr || EVP_MAC_update(ctx, reinterpret_cast<const unsigned char*>(message.data()), message.size()) != 1 ||
      EVP_MAC_final(ctx, tag, &tag_len, sizeof tag) != 1 || tag_len != sizeof tag) {
    signing_unavailable();
  }
  EVP_MAC_CTX_free(ctx);
  return security::hex_encode(std::string_view(reinterpret_cast<const char*>(tag), tag_len));
}

std::string AuditSigner::sign(const EnterpriseAuditEntry& entry) const {
  return sign_message(audit_signing_message(entry));
}

std::string sign_audit_entry(std::string_view key, const EnterpriseAuditEntry& entry) {
  return AuditSigner(key).sign(entry);
}

}  // namespace quorvel::nodes::enterprise
