// How an enterprise audit entry is signed, so that an auditor holding the
// key can recompute a signature from a stored entry's fields.
//
// The message is a sequence of netstrings ("<length in decimal>:<bytes>,",
// "0:," for an empty field), in this order:
//   1. kAuditDomainTag;  2. audit_id;  3. event_type;  4. actor_id;
//   5. actor_role;  6. resource as JSON text;  7. action;  8. outcome;
//   9. tenant_id;  10. metadata as JSON text;
//   11. the number of regulatory_scope tags in decimal ("1:0," for none);
//   12. each tag in order;  13. timestamp.
// The JSON texts are the engine's one JSON writing: no white space, object
// members in ascending key order, bytes as padded Base64, non-finite floats
// as null, integral floats with a trailing ".0".
// The tag is HMAC-SHA256 under the key (a key longer than 64 bytes is
// hashed first), written as 64 lower-case hexadecimal digits.
//
// All functions are pure and thread-safe; the key appears in no error.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/value/value.hpp"

namespace quorvel::nodes::enterprise {

// The domain-separation text every signing message starts with: 22 ASCII
// bytes naming the record kind and version 2 of the signing format.
inline constexpr std::string_view kAuditDomainTag = "quorvel.audit.entry.v2";
static_assert(kAuditDomainTag.size() == 22);

// One signed audit entry, fields in their signing order (signature aside).
struct EnterpriseAuditEntry {
  std::string audit_id;
  std::string event_type;
  std::string actor_id;
  std::string actor_role;
  std::string action;
  std::string outcome;
  std::string tenant_id;
  std::vector<std::string> regulatory_scope;
  std::string timestamp;  // RFC 3339, "+00:00"
  std::string signature;  // empty until signed
  core::Value resource;   // the JSON document form (json::to_document)
  core::Value metadata;
};

// Appends one netstring field to `message`.
void write_netstring_field(std::string& message, std::string_view field);

// The message that is signed for `entry` (its `signature` is not read).
std::string audit_signing_message(const EnterpriseAuditEntry& entry);

// HMAC-SHA256 of the entry's message under `key`, 64 lower-case hex digits.
std::string sign_audit_entry(std::string_view key, const EnterpriseAuditEntry& entry);

// The same signing under one key, keyed once: it keeps a keyed MAC state
// (the key itself is not kept), re-initialised under a lock for each
// signature, so signing may run from any number of threads at once.
class AuditSigner {
 public:
  explicit AuditSigner(std::string_view key);
  ~AuditSigner();
  AuditSigner(const AuditSigner&) = delete;
  AuditSigner& operator=(const AuditSigner&) = delete;

  std::string sign(const EnterpriseAuditEntry& entry) const;
  std::string sign_message(std::string_view message) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quorvel::nodes::enterprise
