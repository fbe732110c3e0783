// The organisation model's records: the organisation definition
// (org_definition.hpp), role clearances, role and task envelopes, trust
// posture levels, knowledge items, bridges and knowledge-sharing policies,
// with their JSON and YAML forms. They live beside the engine that stores
// them, so governance never depends on the components that use it.
//
//   auto bridge = from_json<VirnBridge>(text);      // Result<VirnBridge, core::json::Error>
//   auto policy = from_yaml<KnowledgeSharePolicy>(yaml);
//   auto out = to_json(*bridge);                    // Result<std::string, ovex::OvexError>
//
// Each record lists its fields once (the member tables below) and the JSON
// reader and writer (ovex/records/record_reader.hpp, record_fields.hpp) and
// the YAML reader (record_yaml_reader.hpp) walk that list. Common rules:
// keys match exactly; unknown keys are skipped (the embedded constraint
// envelope refuses them); a key given twice is "duplicate field `x`"; the
// first missing required field in field order is "missing field `x`";
// null, an absent key and (in YAML) an empty value give none for an
// optional field. JSON also takes a record as an array of its values in
// field order, trailing defaulted ones may be left off ("invalid length
// N, expected struct R with M elements" otherwise); YAML takes mappings
// only. Errors carry the line and column; no partial record survives one.
//
// Field forms: addresses in their wire form (address_wire.hpp); date-times
// RFC 3339 with any offset, held and written in UTC ("2024-05-01
// 12:00:00+02:00" is written "2024-05-01T10:00:00Z"); enumerations through
// the trust records' spelling tables (ClassificationLevel reads "Public"
// or "public" and writes "public"; VettingStatus likewise; the posture
// takes its fourteen spellings, "tool" being supervised); sets
// (compartments, shared types, shared classifications) collapse repeats
// and are written in byte or level order; version an unsigned 64-bit
// integer (a fraction or a negative number fails); the constraint envelope
// by the trust protocol's codec.
//
// Writers emit compact JSON in field order. Per record, which absent
// fields are written as null and which are left out is in its table:
// `kNull` writes null, `kOmit` leaves out, `OmittedWhenEmpty` leaves out an
// empty list or set.
//
// Plain values; every function is pure and safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "governance/address.hpp"
#include "governance/classification.hpp"
#include "governance/model/address_wire.hpp"
#include "governance/model/org_definition.hpp"
#include "ovex/envelope/constraint_envelope.hpp"
#include "ovex/error.hpp"
#include "ovex/records/record_fields.hpp"
#include "ovex/records/record_reader.hpp"
#include "ovex/records/record_yaml_reader.hpp"
#include "ovex/records/spellings.hpp"

namespace quorvel::governance {

using common::time::UtcDateTime;
using ovex::envelope::ConstraintEnvelope;
// The five autonomy levels, pseudo_agent < supervised < shared_planning <
// continuous_insight < delegated; compared by that order.
using TrustPostureLevel = ovex::records::TrustPostureLevel;
using VettingStatus = ovex::records::VettingStatus;
using KnowledgeLifecycle = ovex::records::KnowledgeLifecycle;

struct RoleClearance {
  std::string role_id;
  ClassificationLevel max_clearance = ClassificationLevel::Public;
  std::set<std::string> compartments;
  VettingStatus vetting_status = VettingStatus::Pending;
  std::optional<std::string> granted_by;
  bool nda_signed = false;
  friend bool operator==(const RoleClearance&, const RoleClearance&) = default;
};

// The standing envelope set on a position by a supervising role.
struct RoleEnvelope {
  Address role_address;
  ConstraintEnvelope envelope;
  Address set_by;
  std::uint64_t version = 0;
  UtcDateTime created_at;
  UtcDateTime modified_at;
  // Whether bridge access may pass through this position (the envelope at
  // the lowest common ancestor of two departments must allow it).
  bool allow_bridge = false;
  friend bool operator==(const RoleEnvelope&, const RoleEnvelope&) = default;
};

// A temporary narrowing of a role's envelope for one task; it always expires.
struct TaskEnvelope {
  std::string task_id;
  Address role_address;
  ConstraintEnvelope envelope;
  UtcDateTime expires_at;
  Address created_by;
  friend bool operator==(const TaskEnvelope&, const TaskEnvelope&) = default;
};

struct KnowledgeItem {
  std::string id;
  Address owner_address;
  ClassificationLevel classification = ClassificationLevel::Public;
  std::set<std::string> compartments;
  std::string org_id;
  std::optional<std::string> name;
  UtcDateTime created_at;
  KnowledgeLifecycle lifecycle = KnowledgeLifecycle::Published;
  std::optional<std::string> path;
  std::optional<std::string> knowledge_type;
  friend bool operator==(const KnowledgeItem&, const KnowledgeItem&) = default;
};

// --- bridges -------------------------------------------------------------------

enum class BridgeType : std::uint8_t { Standing, Scoped, AdHoc };

// pending, approved, or rejected with a reason. JSON: "pending",
// "approved" (also {"pending":null}), {"rejected":{"reason":"r"}} (also
// {"rejected":["r"]}); the plain string "rejected" is an invalid type
// expecting "struct variant BridgeApprovalStatus::Rejected". YAML: the plain
// scalars pending and approved, the rejection only as a mapping tagged
// `!rejected` with the key `reason`. Written "pending", "approved",
// {"rejected":{"reason":"r"}}.
struct BridgeApprovalStatus {
  enum class Kind : std::uint8_t { Pending, Approved, Rejected };
  Kind kind = Kind::Approved;
  std::string reason;  // when rejected

  static BridgeApprovalStatus pending() { return {Kind::Pending, {}}; }
  static BridgeApprovalStatus approved() { return {Kind::Approved, {}}; }
  static BridgeApprovalStatus rejected(std::string reason) { return {Kind::Rejected, std::move(reason)}; }
  friend bool operator==(const BridgeApprovalStatus&, const BridgeApprovalStatus&) = default;
};

// A permission for one pair of roles to reach knowledge across an
// organisational boundary (a collaboration of N roles is N(N-1)/2 bridges).
// `read_paths`/`write_paths`: absent allows every path, present and empty
// none; both states survive writing and reading.
struct VirnBridge {
  std::string id;
  Address role_a_address;
  Address role_b_address;
  BridgeType bridge_type = BridgeType::Standing;
  bool bilateral = false;
  std::optional<std::string> scope;
  std::optional<UtcDateTime> expires_at;
  ClassificationLevel max_classification = ClassificationLevel::Public;
  bool active = false;
  std::optional<std::string> created_by;
  BridgeApprovalStatus approval_status;
  std::optional<std::string> approved_by;
  std::optional<UtcDateTime> approved_at;
  std::optional<Address> lca_address;
  std::optional<std::vector<std::string>> read_paths;
  std::optional<std::vector<std::string>> write_paths;
  std::optional<std::uint32_t> review_interval_days;
  std::optional<UtcDateTime> next_review_at;
  std::optional<UtcDateTime> last_reviewed_at;
  bool suspend_on_overdue = false;
  bool one_time_use = false;
  std::optional<UtcDateTime> used_at;
  friend bool operator==(const VirnBridge&, const VirnBridge&) = default;
};

// --- knowledge-sharing policies ---------------------------------------------

// The policy's own window, both bounds inclusive and each optional (an
// open side); a reversed window admits nothing. Named `TimeWindow` in its
// JSON and YAML forms and renderings.
struct KspTimeWindow {
  std::optional<UtcDateTime> not_before;
  std::optional<UtcDateTime> not_after;
  // not_before <= now <= not_after, the absent bounds open.
  bool admits(const UtcDateTime& now) const noexcept;
  friend bool operator==(const KspTimeWindow&, const KspTimeWindow&) = default;
};

struct KspConditions {
  std::optional<KspTimeWindow> time_window;
  friend bool operator==(const KspConditions&, const KspConditions&) = default;
};

// Opens the knowledge of one unit to the roles of another, within limits.
// Empty `shared_paths`, `shared_types` and `shared_classifications` mean no
// limit of their kind.
struct KnowledgeSharePolicy {
  std::string id;
  Address source_unit_address;
  Address target_unit_address;
  ClassificationLevel max_classification = ClassificationLevel::Public;
  bool is_active = false;
  std::optional<UtcDateTime> expires_at;
  std::optional<std::string> created_by;
  std::vector<std::string> shared_paths;  // in document order, repeats kept
  std::set<std::string> shared_types;
  std::set<ClassificationLevel> shared_classifications;
  std::optional<ClassificationLevel> min_clearance;
  std::optional<TrustPostureLevel> min_authority_level;
  std::optional<KspConditions> conditions;
  friend bool operator==(const KnowledgeSharePolicy&, const KnowledgeSharePolicy&) = default;
};

// --- codecs --------------------------------------------------------------------

// One record from all of a JSON text (only whitespace may follow it).
template <ovex::records::Record R>
Result<R, core::json::Error> from_json(std::string_view text) {
  return ovex::records::read_json_text<R>(text);
}
// One record from a YAML text holding exactly one document.
template <ovex::records::Record R>
Result<R, core::json::Error> from_yaml(std::string_view text) {
  return ovex::records::read_yaml_text<R>(text);
}
// The compact JSON text; Serialization only for a text that is not UTF-8.
template <ovex::records::Record R>
Result<std::string, ovex::OvexError> to_json(const R& record) {
  return ovex::records::to_text(record);
}

// The approval status's hooks for the record readers and writer.
Result<void, core::json::Error> read_custom(core::json::Reader& r, BridgeApprovalStatus& out);
Result<void, core::json::Error> read_custom_yaml(ovex::records::YamlReader& y, const ovex::records::YamlNode& n,
                                                 BridgeApprovalStatus& out);
// Pending, Approved, or Rejected { reason: "r" }.
void debug_custom(std::string& out, const BridgeApprovalStatus& status);
template <class Sink>
void write_custom(Sink& sink, const BridgeApprovalStatus& status) {
  switch (status.kind) {
    case BridgeApprovalStatus::Kind::Pending: sink.string("pending"); return;
    case BridgeApprovalStatus::Kind::Approved: sink.string("approved"); return;
    case BridgeApprovalStatus::Kind::Rejected:
      sink.begin_object();
      sink.key("rejected");
      sink.begin_object();
      sink.key("reason");
      sink.string(status.reason);
      sink.end();
      sink.end();
      return;
  }
}

// --- spellings and member tables, in wire order ---------------------------

namespace spelling_tables {
using namespace std::string_view_literals;
inline constexpr auto kBridgeType = ovex::records::spelled_as_written(
    "BridgeType", std::array{BridgeType::Standing, BridgeType::Scoped, BridgeType::AdHoc},
    std::array{"Standing"sv, "Scoped"sv, "AdHoc"sv});
}  // namespace spelling_tables
constexpr const auto& spellings(std::type_identity<BridgeType>) { return spelling_tables::kBridgeType; }

constexpr auto record_fields(std::type_identity<RoleClearance>) {
  using namespace model_fields;
  using R = RoleClearance;
  return record_table("RoleClearance", field("role_id", &R::role_id), field("max_clearance", &R::max_clearance),
                      field("compartments", &R::compartments), field("vetting_status", &R::vetting_status),
                      field("granted_by", &R::granted_by, kNull), field("nda_signed", &R::nda_signed));
}

constexpr auto record_fields(std::type_identity<RoleEnvelope>) {
  using namespace model_fields;
  using R = RoleEnvelope;
  return record_table("RoleEnvelope", field("role_address", &R::role_address), field("envelope", &R::envelope),
                      field("set_by", &R::set_by), field("version", &R::version),
                      field("created_at", &R::created_at), field("modified_at", &R::modified_at),
                      field("allow_bridge", &R::allow_bridge).or_default());
}

constexpr auto record_fields(std::type_identity<TaskEnvelope>) {
  using namespace model_fields;
  using R = TaskEnvelope;
  return record_table("TaskEnvelope", field("task_id", &R::task_id), field("role_address", &R::role_address),
                      field("envelope", &R::envelope), field("expires_at", &R::expires_at),
                      field("created_by", &R::created_by));
}

constexpr auto record_fields(std::type_identity<KnowledgeItem>) {
  using namespace model_fields;
  using R = KnowledgeItem;
  return record_table("KnowledgeItem", field("id", &R::id), field("owner_address", &R::owner_address),
                      field("classification", &R::classification), field("compartments", &R::compartments),
                      field("org_id", &R::org_id), field("name", &R::name, kNull),
                      field("created_at", &R::created_at), field("lifecycle", &R::lifecycle).or_default(),
                      field("path", &R::path, kOmit).or_default(),
                      field("knowledge_type", &R::knowledge_type, kOmit).or_default());
}

constexpr auto record_fields(std::type_identity<VirnBridge>) {
  using namespace model_fields;
  using R = VirnBridge;
  return record_table(
      "VirnBridge", field("id", &R::id), field("role_a_address", &R::role_a_address),
      field("role_b_address", &R::role_b_address), field("bridge_type", &R::bridge_type),
      field("bilateral", &R::bilateral), field("scope", &R::scope, kNull), field("expires_at", &R::expires_at, kNull),
      field("max_classification", &R::max_classification), field("active", &R::active),
      field("created_by", &R::created_by, kNull), field("approval_status", &R::approval_status).or_default(),
      field("approved_by", &R::approved_by, kOmit).or_default(),
      field("approved_at", &R::approved_at, kOmit).or_default(),
      field("lca_address", &R::lca_address, kOmit).or_default(),
      field("read_paths", &R::read_paths, kOmit).or_default(),
      field("write_paths", &R::write_paths, kOmit).or_default(),
      field("review_interval_days", &R::review_interval_days, kOmit).or_default(),
      field("next_review_at", &R::next_review_at, kOmit).or_default(),
      field("last_reviewed_at", &R::last_reviewed_at, kOmit).or_default(),
      field("suspend_on_overdue", &R::suspend_on_overdue).or_default(),
      field("one_time_use", &R::one_time_use).or_default(), field("used_at", &R::used_at, kOmit).or_default());
}

constexpr auto record_fields(std::type_identity<KspTimeWindow>) {
  using namespace model_fields;
  using R = KspTimeWindow;
  return record_table("TimeWindow", field("not_before", &R::not_before, kOmit).or_default(),
                      field("not_after", &R::not_after, kOmit).or_default());
}

constexpr auto record_fields(std::type_identity<KspConditions>) {
  using namespace model_fields;
  return record_table("KspConditions", field("time_window", &KspConditions::time_window, kOmit).or_default());
}

constexpr auto record_fields(std::type_identity<KnowledgeSharePolicy>) {
  using namespace model_fields;
  using R = KnowledgeSharePolicy;
  constexpr auto kOmitEmpty = ovex::records::Presence::OmittedWhenEmpty;
  return record_table("KnowledgeSharePolicy", field("id", &R::id),
                      field("source_unit_address", &R::source_unit_address),
                      field("target_unit_address", &R::target_unit_address),
                      field("max_classification", &R::max_classification), field("is_active", &R::is_active),
                      field("expires_at", &R::expires_at, kNull).or_default(),
                      field("created_by", &R::created_by, kNull).or_default(),
                      field("shared_paths", &R::shared_paths, kOmitEmpty).or_default(),
                      field("shared_types", &R::shared_types, kOmitEmpty).or_default(),
                      field("shared_classifications", &R::shared_classifications, kOmitEmpty).or_default(),
                      field("min_clearance", &R::min_clearance, kOmit).or_default(),
                      field("min_authority_level", &R::min_authority_level, kOmit).or_default(),
                      field("conditions", &R::conditions, kOmit).or_default());
}

}  // namespace quorvel::governance
