// The audit event record and the filter that selects events.
//
//   auto event = AuditEvent::create(AuditEventType::DataAccess, AuditActor::user("alice"),
//                                   AuditResource::of("document", "doc-7"), "read",
//                                   AuditOutcome::failure("no grant"), clock)
//                    .with_tenant_id("t1");
//   AuditFilter f = AuditFilter{}.with_actor_id("alice").with_outcome(AuditOutcomeKind::Failure);
//   f.matches(event);  // true: a failure filter matches every reason
//
// Texts of an event (actor id and role, resource fields, action, tenant,
// address, failure reason) are immutable shared buffers, and metadata and
// details are engine Values, so copying an event costs a handful of
// reference-count increments whatever it holds.
//
// Plain values; safe to read from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/async/clock.hpp"
#include "common/time/utc_date_time.hpp"
#include "core/value/value.hpp"

namespace quorvel::enterprise::audit {

enum class AuditEventType : std::uint8_t {
  Authentication,
  Authorization,
  DataAccess,
  DataModification,
  SystemEvent,
  SecurityEvent,
  AdminAction,
};
// "authentication", "authorization", "data_access", "data_modification",
// "system_event", "security_event", "admin_action".
std::string_view event_type_name(AuditEventType type) noexcept;
// The same names, exactly (case-sensitive); nullopt for any other text.
std::optional<AuditEventType> parse_event_type(std::string_view text) noexcept;
// "Authentication", "Authorization", "DataAccess", ..., "AdminAction".
std::string_view event_type_display(AuditEventType type) noexcept;

enum class AuditActorType : std::uint8_t { User, ServiceAccount, Agent, System };
// "user", "service_account", "agent", "system".
std::string_view actor_type_name(AuditActorType type) noexcept;
std::optional<AuditActorType> parse_actor_type(std::string_view text) noexcept;

struct AuditActor {
  AuditActorType actor_type = AuditActorType::User;
  core::SharedText actor_id;
  std::optional<core::SharedText> role;

  static AuditActor of(AuditActorType type, std::string_view id, std::optional<std::string_view> role = {});
  static AuditActor user(std::string_view id) { return of(AuditActorType::User, id); }
  // Type system, id "system".
  static AuditActor system() { return of(AuditActorType::System, "system"); }
};

struct AuditResource {
  core::SharedText resource_type;
  std::optional<core::SharedText> resource_id;
  std::optional<core::SharedText> path;

  static AuditResource of(std::string_view type, std::optional<std::string_view> id = {},
                          std::optional<std::string_view> path = {});
};

enum class AuditOutcomeKind : std::uint8_t { Success, Failure, PartialSuccess, Unknown };
// "success", "failure", "partial_success", "unknown".
std::string_view outcome_kind_name(AuditOutcomeKind kind) noexcept;

struct AuditOutcome {
  AuditOutcomeKind kind = AuditOutcomeKind::Success;
  core::SharedText reason;  // Failure only

  static AuditOutcome success() { return {}; }
  static AuditOutcome failure(std::string_view reason) {
    return {AuditOutcomeKind::Failure, core::SharedText(reason)};
  }
  static AuditOutcome partial_success() { return {AuditOutcomeKind::PartialSuccess, {}}; }
  static AuditOutcome unknown() { return {AuditOutcomeKind::Unknown, {}}; }

  // "success", "failure: <reason>", "partial_success", "unknown".
  std::string render() const;
};

// A version-4 UUID held as its 36-character lower-case hyphenated text.
struct AuditEventId {
  std::array<char, 36> text{};

  static AuditEventId random();
  std::string_view view() const noexcept { return {text.data(), text.size()}; }
  std::string str() const { return std::string(view()); }
  friend bool operator==(const AuditEventId&, const AuditEventId&) = default;
};

struct AuditEvent {
  AuditEventId event_id;
  common::time::UtcDateTime timestamp;
  AuditEventType event_type = AuditEventType::SystemEvent;
  AuditActor actor;
  AuditResource resource;
  core::SharedText action;
  AuditOutcome outcome;
  std::optional<core::SharedText> tenant_id;
  std::optional<core::SharedText> ip_address;
  core::ValueMap metadata;  // kept sorted by key
  std::optional<core::Value> details;

  // A fresh random v4 id and `clock`'s wall time now; no tenant, address,
  // metadata or details.
  static AuditEvent create(AuditEventType type, AuditActor actor, AuditResource resource, std::string_view action,
                           AuditOutcome outcome,
                           const common::async::Clock& clock = common::async::system_clock());

  AuditEvent with_tenant_id(std::string_view tenant) &&;
  AuditEvent with_ip_address(std::string_view address) &&;
  AuditEvent with_details(core::Value value) &&;
};

// Every criterion optional; an absent one accepts everything. limit and
// offset shape a query only; matches ignores them. The builders chain on
// a temporary; a named filter sets its fields directly.
struct AuditFilter {
  std::optional<std::uint64_t> limit{};
  std::optional<std::uint64_t> offset{};
  std::optional<std::string> actor_id{};
  std::optional<std::string> tenant_id{};
  std::optional<common::time::UtcDateTime> start_time{};  // inclusive
  std::optional<common::time::UtcDateTime> end_time{};    // inclusive
  std::optional<AuditOutcomeKind> outcome{};
  std::optional<AuditEventType> event_type{};

  AuditFilter with_actor_id(std::string id) &&;
  AuditFilter with_tenant_id(std::string id) &&;
  AuditFilter with_event_type(AuditEventType type) &&;
  AuditFilter with_outcome(AuditOutcomeKind kind) &&;
  AuditFilter with_limit(std::uint64_t n) &&;
  AuditFilter with_offset(std::uint64_t n) &&;

  // Time range, actor, tenant (an event without one never matches a tenant
  // criterion), event type, outcome kind; texts compared byte for byte.
  bool matches(const AuditEvent& event) const noexcept;
};

}  // namespace quorvel::enterprise::audit
