// Mirror records (`mirror/execution`, `mirror/escalation`,
// `mirror/intervention`, one `<id>.json` each): what the AI did alone, what
// it handed to a human, and where a human stepped in, each execution and
// intervention tagged with a human competency; and the competency map that
// counts them and renders a Markdown section.
//
//   auto e = ExecutionRecord::create("deploy", "ok", CompetencyCategory::EthicalJudgment, std::nullopt, now);
//   e.id                       // "exec-" + 12 hex digits (17 characters); "esc-", "int-" give 16
//   CompetencyMap::from_records(records).to_markdown()
//
// Ids are creation-time digests: the first 12 characters of content_hash()
// taken while `id` is empty, so recomputing the hash of a stored record
// does not give its id back, and equal records made at the same instant
// share one id.
//
// File forms (record_file.hpp), members in this order:
//   ExecutionRecord     `id`, `action`, `outcome`, `competency_category`,
//                       `notes` (null when absent), `created_at`
//   EscalationRecord    `id`, `reason`, `resolution` (null when absent),
//                       `escalated_to`, `created_at`
//   InterventionRecord  `id`, `action_taken`, `context`, `outcome` (null
//                       when absent), `competency_category`, `created_at`
// `competency_category` is the file word ("ethical_judgment", ...) exactly.
//
// Plain values; pure functions; any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/time/utc_date_time.hpp"
#include "ovex/records/record_fields.hpp"
#include "ovex/records/spellings.hpp"

namespace quorvel::zavov_odade {

using common::time::UtcDateTime;
using ovex::records::CompetencyCategory;

// The name the competency map's Markdown shows: "EthicalJudgment",
// "RelationshipCapital", "ContextualWisdom", "CreativeSynthesis",
// "EmotionalIntelligence", "CulturalNavigation".
std::string_view display_name(CompetencyCategory category) noexcept;

struct ExecutionRecord {
  std::string id;
  std::string action;
  std::string outcome;
  CompetencyCategory competency_category = CompetencyCategory::EthicalJudgment;
  std::optional<std::string> notes;
  UtcDateTime created_at;

  // ExecutionRecord::new: the record with its "exec-" id.
  static ExecutionRecord create(std::string action, std::string outcome, CompetencyCategory category,
                                std::optional<std::string> notes, UtcDateTime created_at);
  std::string content_hash() const;
  friend bool operator==(const ExecutionRecord&, const ExecutionRecord&) = default;
};

struct EscalationRecord {
  std::string id;
  std::string reason;
  std::optional<std::string> resolution;
  std::string escalated_to;
  UtcDateTime created_at;

  // EscalationRecord::new: the record with its "esc-" id.
  static EscalationRecord create(std::string reason, std::optional<std::string> resolution,
                                 std::string escalated_to, UtcDateTime created_at);
  std::string content_hash() const;
  friend bool operator==(const EscalationRecord&, const EscalationRecord&) = default;
};

struct InterventionRecord {
  std::string id;
  std::string action_taken;
  std::string context;
  std::optional<std::string> outcome;
  CompetencyCategory competency_category = CompetencyCategory::EthicalJudgment;
  UtcDateTime created_at;

  // InterventionRecord::new: the record with its "int-" id.
  static InterventionRecord create(std::string action_taken, std::string context, std::optional<std::string> outcome,
                                   CompetencyCategory category, UtcDateTime created_at);
  std::string content_hash() const;
  friend bool operator==(const InterventionRecord&, const InterventionRecord&) = default;
};

constexpr auto record_fields(std::type_identity<ExecutionRecord>) {
  using R = ExecutionRecord;
  using ovex::records::field;
  using ovex::records::Presence;
  return ovex::records::record_table(
      "ExecutionRecord", field("id", &R::id), field("action", &R::action), field("outcome", &R::outcome),
      field("competency_category", &R::competency_category), field("notes", &R::notes, Presence::NullWhenAbsent),
      field("created_at", &R::created_at));
}

constexpr auto record_fields(std::type_identity<EscalationRecord>) {
  using R = EscalationRecord;
  using ovex::records::field;
  using ovex::records::Presence;
  return ovex::records::record_table(
      "EscalationRecord", field("id", &R::id), field("reason", &R::reason),
      field("resolution", &R::resolution, Presence::NullWhenAbsent), field("escalated_to", &R::escalated_to),
      field("created_at", &R::created_at));
}

constexpr auto record_fields(std::type_identity<InterventionRecord>) {
  using R = InterventionRecord;
  using ovex::records::field;
  using ovex::records::Presence;
  return ovex::records::record_table(
      "InterventionRecord", field("id", &R::id), field("action_taken", &R::action_taken),
      field("context", &R::context), field("outcome", &R::outcome, Presence::NullWhenAbsent),
      field("competency_category", &R::competency_category), field("created_at", &R::created_at));
}

// The three lists as loaded from the three directories.
struct MirrorRecords {
  std::vector<ExecutionRecord> executions;
  std::vector<EscalationRecord> escalations;
  std::vector<InterventionRecord> interventions;
};

struct CompetencyMap {
  std::map<CompetencyCategory, std::uint64_t> counts;  // only categories with a record
  std::uint64_t total = 0;                             // all three kinds
  double autonomy_rate = 0;                            // executions / total, 0 without records
  std::optional<CompetencyCategory> dominant;          // the one highest count; none when tied or empty

  // Executions and interventions count by category; escalations only
  // toward the total.
  static CompetencyMap from_records(const MirrorRecords& records);

  // "### Competency Distribution", a blank line, then "No records to
  // analyze." for no records; else the table (rows by display name, the
  // percentage to one decimal, an exact tie to the even digit), a blank
  // line, the dominant line and a blank line, and "**AI autonomy rate**:
  // x.x%" (autonomy_rate x 100 as printf's %.1f rounds it). Every line
  // ends with a line feed.
  std::string to_markdown() const;
};

}  // namespace quorvel::zavov_odade
