/*
 * Builds audit events, maps their enums to fixed texts and back, and decides whether a filter
 * selects an event. The enum conversions index arrays by enumerator value, so the enum
 * declarations and these tables form one contract. An event starts in AuditEvent::create, which
 * stamps id and time, and the rvalue-only with_ builders then fill optional fields by moving the
 * object along the chain. Filters are built the same way and read by matches.
 */
#include "enterprise/audit/audit_event.hpp"

#include <algorithm>
#include <utility>

#include "common/uuid.hpp"

namespace quorvel::enterprise::audit {
namespace {

// Entry i is the text of the enumerator with value i, so index 2, "data_access", is DataAccess.
// Reordering or extending the enum needs the same change here and in kEventTypeDisplay; an omitted
// entry still compiles and becomes an empty view.
constexpr std::array<std::string_view, 7> kEventTypeNames = {
    "authentication", "authorization",  "data_access",  "data_modification",
    "system_event",   "security_event", "admin_action",
};
constexpr std::array<std::string_view, 7> kEventTypeDisplay = {
    "Authentication", "Authorization", "DataAccess", "DataModification", "SystemEvent", "SecurityEvent", "AdminAction",
};
constexpr std::array<std::string_view, 4> kActorTypeNames = {"user", "service_account", "agent", "system"};
constexpr std::array<std::string_view, 4> kOutcomeNames = {"success", "failure", "partial_success", "unknown"};

// Keeps absent and empty apart: nullopt stays nullopt, while an empty text becomes a present,
// empty SharedText.
std::optional<core::SharedText> shared(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  return core::SharedText(*text);
}

}  // namespace

std::string_view event_type_name(AuditEventType type) noexcept {
  // Needs a declared enumerator, 0 to 6, because operator[] does no bounds check.
  return kEventTypeNames[static_cast<std::size_t>(type)];
}

std::optional<AuditEventType> parse_event_type(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kEventTypeNames.size(); ++i) {
    // The position is the enum value: "authorization" is found at i = 1 and yields Authorization.
    if (kEventTypeNames[i] == text) return static_cast<AuditEventType>(i);
  }
  return std::nullopt;
}

std::string_view event_type_display(AuditEventType type) noexcept {
  return kEventTypeDisplay[static_cast<std::size_t>(type)];
}

std::string_view actor_type_name(AuditActorType type) noexcept {
  return kActorTypeNames[static_cast<std::size_t>(type)];
}

std::optional<AuditActorType> parse_actor_type(std::string_view text) noexcept {
  for (std::size_t i = 0; i < kActorTypeNames.size(); ++i) {
    if (kActorTypeNames[i] == text) return static_cast<AuditActorType>(i);
  }
  return std::nullopt;
}

std::string_view outcome_kind_name(AuditOutcomeKind kind) noexcept {
  return kOutcomeNames[static_cast<std::size_t>(kind)];
}

AuditActor AuditActor::of(AuditActorType type, std::string_view id, std::optional<std::string_view> role) {
  return AuditActor{type, core::SharedText(id), shared(role)};
}

AuditResource AuditResource::of(std::string_view type, std::optional<std::string_view> id,
                                std::optional<std::string_view> path) {
  return AuditResource{core::SharedText(type), shared(id), shared(path)};
}

std::string AuditOutcome::render() const {
  // Only Failure carries its reason into the text, and an empty reason still leaves the "failure:
  // " prefix.
  if (kind != AuditOutcomeKind::Failure) return std::string(outcome_kind_name(kind));
  std::string out = "failure: ";
  out += reason.view();
  return out;
}

AuditEventId AuditEventId::random() {
  const std::string text = common::uuid_v4();
  AuditEventId id;
  // The smaller length bounds the copy, so neither buffer is overrun; a text under 36 characters
  // would leave zero bytes at the end.
  std::copy_n(text.data(), std::min(text.size(), id.text.size()), id.text.data());
  return id;
}

AuditEvent AuditEvent::create(AuditEventType type, AuditActor actor, AuditResource resource, std::string_view action,
                              AuditOutcome outcome, const common::async::Clock& clock) {
  AuditEvent event;
  event.event_id = AuditEventId::random();
  // Time comes from the passed clock, so a fixed clock gives repeatable timestamps, though the id
  // stays random.
  event.timestamp = common::time::UtcDateTime::from_system(clock.system_now());
  event.event_type = type;
  event.actor = std::move(actor);
  event.resource = std::move(resource);
  event.action = core::SharedText(action);
  event.outcome = std::move(outcome);
  return event;
}

AuditEvent AuditEvent::with_tenant_id(std::string_view tenant) && {
  tenant_id = core::SharedText(tenant);
  // Inside an && method *this is still an lvalue; without std::move the whole event would be
  // copied at each link of the chain.
  return std::move(*this);
}

AuditEvent AuditEvent::with_ip_address(std::string_view address) && {
  ip_address = core::SharedText(address);
  return std::move(*this);
}

AuditEvent AuditEvent::with_details(core::Value value) && {
  details = std::move(value);
  return std::move(*this);
}

AuditFilter AuditFilter::with_actor_id(std::string id) && {
  actor_id = std::move(id);
  return std::move(*this);
}

AuditFilter AuditFilter::with_tenant_id(std::string id) && {
  tenant_id = std::move(id);
  return std::move(*this);
}

AuditFilter AuditFilter::with_event_type(AuditEventType type) && {
  event_type = type;
  return std::move(*this);
}

AuditFilter AuditFilter::with_outcome(AuditOutcomeKind kind) && {
  outcome = kind;
  return std::move(*this);
}

AuditFilter AuditFilter::with_limit(std::uint64_t n) && {
  limit = n;
  return std::move(*this);
}

AuditFilter AuditFilter::with_offset(std::uint64_t n) && {
  offset = n;
  return std::move(*this);
}

// Set criteria are combined with AND, and the first mismatch ends the test.
bool AuditFilter::matches(const AuditEvent& event) const noexcept {
  // Only times strictly outside the bounds are rejected, so equal start and end select that exact
  // instant, and a start after the end selects nothing.
  if (start_time && event.timestamp < *start_time) return false;
  if (end_time && event.timestamp > *end_time) return false;
  if (actor_id && event.actor.actor_id.view() != *actor_id) return false;
  // Presence is tested before the view is read, since dereferencing an empty optional is
  // undefined.
  if (tenant_id && (!event.tenant_id || event.tenant_id->view() != *tenant_id)) return false;
  if (event_type && event.event_type != *event_type) return false;
  if (outcome && event.outcome.kind != *outcome) return false;
  return true;
}

}  // namespace quorvel::enterprise::audit
