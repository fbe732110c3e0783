// Decision records (`decisions/<id>.json`): what was decided in a project,
// why, of which kind, with its alternatives, risks, evidence, confidence,
// review need and confidentiality; the member writers the record writers
// share; and the two plain readers of an untyped JSON file and of an
// envelope file.
//
//   auto d = DecisionRecord::create("use sqlite", "small", DecisionType::from_str("architecture"), 0.85,
//                                   {"postgres", "files"}, {}, {}, {}, now, ReviewRequirement::Standard,
//                                   ConfidentialityLevel::Public);
//   d.id                // "dec-" + the first 12 characters of the hash taken while `id` was ""
//   QV_TRY(write_decision_record(TrustPath::below(dir, "decisions/" + d.id + ".json"), d));
//
// File form (record_file.hpp): the twelve members in declaration order;
// `confidence` the shortest decimal that reads back, keeping a fraction
// (1.0), null when absent or not finite, and optional when read; every
// other member required. `decision_type` is any string: the thirteen
// names below are matched byte for byte, every other text is a custom
// kind written back as given. `review_requirement` ("quick", "standard",
// "full") and `confidentiality` ("Public" ... "TopSecret") take exactly
// their words, or {"<word>": null}. The positional form is the array of
// the twelve values ("struct DecisionRecord with 12 elements").
//
// Plain values; pure functions apart from the file access; any thread.
#pragma once

#include <array>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "ovex/records/record_fields.hpp"
#include "ovex/records/record_reader.hpp"
#include "ovex/records/spellings.hpp"
#include "zavov_odade/envelope.hpp"
#include "zavov_odade/error.hpp"
#include "zavov_odade/locking.hpp"

namespace quorvel::zavov_odade {

using common::time::UtcDateTime;
using ovex::canonical::JsonValue;
using ovex::records::ConfidentialityLevel;
using ovex::records::TextWriter;

// The kind of a decision: one of thirteen names or a custom text.
struct DecisionType {
  enum class Kind : std::uint8_t {
    Architecture,
    Implementation,
    Testing,
    Security,
    Performance,
    Compliance,
    ProcessChange,
    ToolingChange,
    Dependency,
    ApiDesign,
    DataModel,
    Deployment,
    Rollback,
    Custom,
  };
  static constexpr std::array<std::string_view, 13> kNames = {
      "architecture", "implementation", "testing",    "security",  "performance", "compliance", "process_change",
      "tooling_change", "dependency",   "api_design", "data_model", "deployment",  "rollback"};

  Kind kind = Kind::Architecture;
  std::string custom;  // the text of a Custom kind, never one of kNames

  // The named kind whose string equals `text` byte for byte, else a custom
  // kind holding `text` unchanged ("" included). Never fails.
  static DecisionType from_str(std::string_view text);
  // The JSON string: the kind's name or the custom text.
  std::string_view text() const noexcept;

  friend bool operator==(const DecisionType&, const DecisionType&) = default;
};

// Written as its string; read from a string only.
template <class Sink>
void write_custom(Sink& sink, const DecisionType& type) {
  sink.string(std::string(type.text()));
}
Result<void, core::json::Error> read_custom(core::json::Reader& reader, DecisionType& out);

enum class ReviewRequirement : std::uint8_t { Quick, Standard, Full };

namespace spelling_tables {
using std::string_view_literals::operator""sv;
inline constexpr auto kReviewRequirement = ovex::records::spelled_as_written(
    "ReviewRequirement", std::array{ReviewRequirement::Quick, ReviewRequirement::Standard, ReviewRequirement::Full},
    std::array{"quick"sv, "standard"sv, "full"sv});
}  // namespace spelling_tables
constexpr const auto& spellings(std::type_identity<ReviewRequirement>) { return spelling_tables::kReviewRequirement; }

struct DecisionRecord {
  std::string id;
  std::string decision;
  std::string rationale;
  DecisionType decision_type;
  std::optional<double> confidence;
  std::vector<std::string> alternatives;
  std::vector<std::string> risks;
  std::vector<std::string> related_decisions;
  std::vector<std::string> evidence;
  UtcDateTime created_at;
  ReviewRequirement review_requirement = ReviewRequirement::Standard;
  ConfidentialityLevel confidentiality = ConfidentialityLevel::Public;

  // DecisionRecord::new: the record with `id` = "dec-" + the first 12
  // characters of content_hash() taken while `id` is empty. The confidence
  // is kept as given (its range is not checked). Cannot fail.
  static DecisionRecord create(std::string decision, std::string rationale, DecisionType decision_type,
                               std::optional<double> confidence, std::vector<std::string> alternatives,
                               std::vector<std::string> risks, std::vector<std::string> related_decisions,
                               std::vector<std::string> evidence, UtcDateTime created_at,
                               ReviewRequirement review_requirement, ConfidentialityLevel confidentiality);

  // canonical::content_hash of the twelve members in their JSON form
  // (confidence null when absent or not finite). Cannot fail.
  std::string content_hash() const;

  // Writes the record as one JSON object at the writer's position; a
  // failing writer keeps its error (take() gives Serialization).
  void serialize(TextWriter& writer) const;
  // The record from a decision file's bytes, or Serialization with the
  // reader's message, line and column.
  static Result<DecisionRecord, TrustDirectoryError> deserialize(std::string_view bytes);

  friend bool operator==(const DecisionRecord&, const DecisionRecord&) = default;
};

constexpr auto record_fields(std::type_identity<DecisionRecord>) {
  using R = DecisionRecord;
  using ovex::records::field;
  using ovex::records::Presence;
  return ovex::records::record_table(
      "DecisionRecord", field("id", &R::id), field("decision", &R::decision), field("rationale", &R::rationale),
      field("decision_type", &R::decision_type), field("confidence", &R::confidence, Presence::NullWhenAbsent),
      field("alternatives", &R::alternatives), field("risks", &R::risks),
      field("related_decisions", &R::related_decisions), field("evidence", &R::evidence),
      field("created_at", &R::created_at), field("review_requirement", &R::review_requirement),
      field("confidentiality", &R::confidentiality));
}

// ReviewRequirement::deserialize and ConfidentialityLevel::deserialize: a
// member's text to its variant, or "unknown variant `x`, expected one of
// `a`, `b`, ..." (case counts).
Result<ReviewRequirement, std::string> review_requirement_from_str(std::string_view text);
Result<ConfidentialityLevel, std::string> confidentiality_from_str(std::string_view text);

// The member writers the record writers share: each writes one member
// (separator, key, ": ", value) of the object being written.
//   created_at           the timestamp with "Z"
//   review_requirement   "quick", "standard" or "full"
//   <member>             the level's word (`confidentiality`, or the
//                        bundle's `confidentiality_level`)
//   constraint_subset    null, or the envelope's object at this depth
//   metadata             an object, keys in byte order, "{}" when empty
void serialize_created_at(TextWriter& writer, const UtcDateTime& created_at);
void serialize_review_requirement(TextWriter& writer, ReviewRequirement requirement);
void serialize_confidentiality(TextWriter& writer, std::string_view member, ConfidentialityLevel level);
void serialize_constraint_subset(TextWriter& writer, const std::optional<ConstraintEnvelope>& subset);
void serialize_metadata(TextWriter& writer, const std::map<std::string, JsonValue>& metadata);

// The decision's file form with locking::atomic_write; nothing is written
// when serialising fails (Serialization).
Result<void, TrustDirectoryError> write_decision_record(const TrustPath& path, const DecisionRecord& record);

// The whole file (locking::read_no_follow, its Io unchanged) as one
// untyped JSON value: Serialization when it is not exactly one value
// ("trailing characters"), or nests past 127 levels ("recursion limit
// exceeded").
Result<JsonValue, TrustDirectoryError> read_json_value(const TrustPath& path);

// The whole file as a constraint envelope (envelope.hpp's form), under the
// same rules.
Result<ConstraintEnvelope, TrustDirectoryError> read_envelope_file(const TrustPath& path);

}  // namespace quorvel::zavov_odade
