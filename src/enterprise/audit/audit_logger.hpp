// AuditLogger: records structured audit events (who did what to which
// resource, with which outcome). The front header of enterprise/audit.
//
//   auto storage = std::make_shared<InMemoryAuditStorage>();
//   AuditLogger logger(storage);                       // AuditConfig defaults
//   co_await logger.log(AuditEvent::create(AuditEventType::Authentication,
//                                          AuditActor::user("alice"), AuditResource::of("session"),
//                                          "login", AuditOutcome::success(), clock));
//   auto page = co_await logger.query(AuditFilter{}.with_actor_id("alice").with_limit(50));
//
// log, in order: the capture rule (SecurityOnly keeps authentication,
// authorization and security events; FailuresOnly keeps failure and
// unknown outcomes; a dropped event is a success that logs and stores
// nothing); the redaction of `details`; with emit_log, one info event
// "audit event logged" on kLoggerTarget (fields audit, event_id,
// event_type, actor_id, action, outcome), written before the storage is
// called so it is there even when the storage fails; then the storage's
// append, whose result is returned unchanged. query and count go straight
// to the storage.
//
// Redaction: every object member of `details`, at any depth and inside
// arrays, whose lower-cased name contains one of redact_fields (used as
// given) has its value, of whatever kind, replaced by "[REDACTED]"; names
// are kept, other values left alone. The walk runs on an explicit work
// list, so a document of any depth is redacted whole without deepening the
// machine stack, and subtrees with nothing to redact are shared, not
// copied. Only the redacted form reaches the storage. `metadata` is not
// redacted.
//
// The storage is shared and must not be null; the logger must outlive the
// awaitables it hands out (each call keeps its own share of the storage).
// Every member may be called from any thread.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "enterprise/audit/audit_event.hpp"
#include "enterprise/audit/audit_storage.hpp"
#include "enterprise/error/enterprise_error.hpp"

namespace quorvel::enterprise::audit {

inline constexpr std::string_view kLoggerTarget = "quorvel_enterprise::audit::logger";
inline constexpr std::string_view kRedactedText = "[REDACTED]";

enum class AuditCapture : std::uint8_t { All, SecurityOnly, FailuresOnly };

struct AuditConfig {
  std::vector<std::string> redact_fields = {"password", "token", "secret", "authorization", "api_key"};
  bool emit_log = true;
  AuditCapture capture = AuditCapture::All;
};

// The redaction of `details` over a list of fields (see the header
// comment), prepared once. Never fails; a document with nothing to redact
// comes back shared, not copied. Safe to share between threads.
class DetailsRedactor {
 public:
  explicit DetailsRedactor(std::vector<std::string> fields);
  core::Value redact(const core::Value& details) const;
  // Whether a member of this name has its value replaced.
  bool redacts_name(std::string_view name) const;

 private:
  bool contains_field(std::string_view lowered_or_ascii) const noexcept;

  std::vector<std::string> fields_;
  bool match_all_ = false;
  std::array<std::uint64_t, 256> starts_{};  // by first byte: which fields start with it
};

// DetailsRedactor(fields).redact(details).
core::Value redact_details(const core::Value& details, const std::vector<std::string>& fields);

class AuditLogger {
 public:
  explicit AuditLogger(std::shared_ptr<AuditStorage> storage, AuditConfig config = {});

  // Whether the capture rule keeps `event`.
  bool captures(const AuditEvent& event) const noexcept;

  boost::asio::awaitable<Result<void, EnterpriseError>> log(AuditEvent event);
  boost::asio::awaitable<Result<std::vector<AuditEvent>, EnterpriseError>> query(AuditFilter filter);
  boost::asio::awaitable<Result<std::uint64_t, EnterpriseError>> count(AuditFilter filter);

  const AuditConfig& config() const noexcept { return config_; }
  const std::shared_ptr<AuditStorage>& storage() const noexcept { return storage_; }

 private:
  std::shared_ptr<AuditStorage> storage_;
  AuditConfig config_;
  DetailsRedactor redactor_;
};

}  // namespace quorvel::enterprise::audit
