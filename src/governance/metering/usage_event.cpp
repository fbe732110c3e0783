/*
 * Builds checked usage events, derives the key by which an event is counted once, and renders the
 * texts of the metering errors. make() returns on the first bad field, before an event exists, so
 * idempotency_key() joins fields with ':' without testing them again. Error texts nest: a
 * MeteringError puts its own prefix before the full text of the usage event or fork subscription
 * error it carries.
 */
#include "governance/metering/usage_event.hpp"

#include "common/hash.hpp"
#include "common/overloaded.hpp"
#include "common/white_space.hpp"
#include "ovex/ledger/anchor_input.hpp"

namespace quorvel::governance::metering {

namespace {

constexpr std::string_view kEventPrefix = "usage event rejected: ";
constexpr std::string_view kForkPrefix = "fork subscription rejected: ";
constexpr std::string_view kNotBlank = " must be a non-empty, non-whitespace value";
constexpr std::string_view kNoReserved = " must not contain ':' or control characters";

// Reserves the summed length first, so the appends do not reallocate. The result owns its bytes,
// so a view of a temporary only has to last until the call returns.
std::string join(std::string_view a, std::string_view b, std::string_view c = {}) {
  std::string out;
  out.reserve(a.size() + b.size() + c.size());
  out.append(a).append(b).append(c);
  return out;
}

}  // namespace

bool is_blank(std::string_view text) noexcept { return common::trim_white_space(text).empty(); }

bool has_reserved_character(std::string_view text) noexcept {
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast matters where char is signed: a byte such as 0xC3 would be negative there, pass the
    // test for below 0x20, and make ordinary accented text count as reserved.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == ':' || c < 0x20 || c == 0x7F) return true;
    // U+0080-U+009F are C2 80 - C2 9F in UTF-8.
    if (c == 0xC2 && i + 1 < text.size()) {
      // U+0085 (C2 85) is refused, while U+00A0 (C2 A0) lies past the range and passes. A C2 that
      // ends the text has no next byte and is not matched.
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return true;
    }
  }
  return false;
}

std::string UsageEventError::message() const {
  // std::visit needs a handler for every alternative, so a new error kind does not compile until
  // it has a text here.
  return std::visit(common::Overloaded{
                        [](const EmptyTenantId&) { return join(kEventPrefix, "tenant_id", kNotBlank); },
                        [](const EmptyEventId&) { return join(kEventPrefix, "event_id", kNotBlank); },
                        [](const EmptyMeter&) { return join(kEventPrefix, "meter", kNotBlank); },
                        [](const EmptyUnit&) { return join(kEventPrefix, "unit", kNotBlank); },
                        [](const ReservedCharacter& p) { return join(kEventPrefix, p.field, kNoReserved); },
                        [](const CanonicalKey& p) {
                          return join(kEventPrefix, "canonical idempotency-key derivation failed: ", p.message);
                        },
                    },
                    detail());
}

std::string ForkSubscriptionError::message() const {
  return std::visit(
      common::Overloaded{
          [](const EmptyTenantId&) { return join(kForkPrefix, "tenant_id", kNotBlank); },
          [](const EmptyForkId&) { return join(kForkPrefix, "fork_id", kNotBlank); },
          [](const EmptyPlan&) { return join(kForkPrefix, "plan", kNotBlank); },
          [](const NegativeUnitPrice& p) {
            // A price of -5 reads "(got -5 canon minor units)". The temporary string lives until
            // join has copied it.
            return join(kForkPrefix, "unit price must not be negative (got " + std::to_string(p.price),
                        " canon minor units)");
          },
          [](const ReservedCharacter& p) { return join(kForkPrefix, p.field, kNoReserved); },
          [](const UnresolvedBillingPeriod&) {
            return join(kForkPrefix, "billing period has no resolvable window start");
          },
          [](const CanonicalKey& p) {
            return join(kForkPrefix, "canonical idempotency-key derivation failed: ", p.message);
          },
      },
      detail());
}

std::string MeteringError::message() const {
  // A blank tenant gives "metering rejected: usage event rejected: tenant_id must be a non-empty,
  // non-whitespace value".
  return std::visit(common::Overloaded{
                        [](const Rejected& p) { return join("metering rejected: ", p.error.message()); },
                        [](const ForkSubscription& p) {
                          return join("fork subscription metering rejected: ", p.error.message());
                        },
                        [](const DedupStoreFailure& p) { return join("metering dedup store failure: ", p.text); },
                        [](const RerozaationFailure& p) { return join("metering rerozaation failure: ", p.text); },
                    },
                    detail());
}

// Quantity, instant and metadata are taken as given; only the four texts are checked.
Result<UsageEvent, UsageEventError> UsageEvent::make(std::string tenant_id, std::string_view event_id,
                                                     std::string_view meter, std::int64_t quantity,
                                                     std::string_view unit, common::time::UtcDateTime occurred_at,
                                                     Metadata metadata) {
  if (is_blank(tenant_id)) return Err(UsageEventError(UsageEventError::EmptyTenantId{}));
  if (is_blank(event_id)) return Err(UsageEventError(UsageEventError::EmptyEventId{}));
  if (is_blank(meter)) return Err(UsageEventError(UsageEventError::EmptyMeter{}));
  if (is_blank(unit)) return Err(UsageEventError(UsageEventError::EmptyUnit{}));
  // These are views into the arguments, paired with the name to report, so tenant_id must stay
  // unmoved until the loop below has ended.
  const std::pair<std::string_view, std::string_view> fields[] = {
      {"tenant_id", tenant_id}, {"event_id", event_id}, {"meter", meter}, {"unit", unit}};
  for (const auto& [name, value] : fields) {
    if (has_reserved_character(value)) {
      return Err(UsageEventError(UsageEventError::ReservedCharacter{std::string(name)}));
    }
  }
  UsageEvent e;
  e.tenant_id_ = std::move(tenant_id);
  e.event_id_ = std::string(event_id);
  e.meter_ = std::string(meter);
  e.quantity_ = quantity;
  e.unit_ = std::string(unit);
  e.occurred_at_ = occurred_at;
  e.metadata_ = std::move(metadata);
  return e;
}

// The same event delivered twice gives the same key, while a changed quantity under the same event
// id gives another.
Result<std::string, UsageEventError> UsageEvent::idempotency_key() const {
  ovex::ledger::AnchorInput in;
  in.anchor_id = tenant_id_;
  // Sequence and previous hash are constants, so the key depends on this event alone and not on
  // the order in which events arrive.
  in.sequence = 0;
  in.previous_hash = std::string(64, '0');
  in.agent_id = std::string(kMeteringAgentId);
  in.action = meter_;
  in.verification_level = "USAGE_EVENT";
  in.envelope_id = event_id_;
  // 1500 of "tokens" gives "1500:tokens". make() refuses ':' in a unit, so the text splits in only
  // one way.
  in.result = std::to_string(quantity_) + ":" + unit_;
  in.timestamp = occurred_at_.to_rfc3339_micros_offset();
  // Empty metadata leaves the member at its default; setting an empty object instead would change
  // the pre-image and with it the key.
  if (!metadata_.empty()) {
    ovex::canonical::JsonValue::Object object;
    for (const auto& [k, v] : metadata_) object.emplace(k, ovex::canonical::JsonValue(v));
    in.metadata = ovex::canonical::JsonValue(std::move(object));
  }
  // Built on the first call and then shared; C++ makes the initialisation of a local static
  // thread-safe.
  static const std::string kLabel = std::string(kMeteringAgentId) + ":usage-event";
  auto preimage = ovex::ledger::AnchorInput::canonical_form(kLabel, in);
  if (!preimage) return Err(UsageEventError(UsageEventError::CanonicalKey{preimage.error().message()}));
  return common::sha256_hex(*preimage);
}

}  // namespace quorvel::governance::metering
