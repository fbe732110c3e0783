/*
 * Creates decision records with ids derived from their content, and moves them between memory,
 * JSON text and files. The record's field table drives the hashed text as well as the file form,
 * so adding or renaming a field also changes the ids of new records. The small member writers work
 * on a writer owned by the caller, which must already have an object open, and emit the key before
 * its value.
 */
#include "zavov_odade/decision.hpp"

#include "zavov_odade/canonical.hpp"
#include "zavov_odade/record_file.hpp"

namespace quorvel::zavov_odade {

DecisionType DecisionType::from_str(std::string_view text) {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    // The index is cast straight to Kind, so kNames must stay in enumerator order with Custom
    // last: "testing" sits at index 2, and Kind 2 is Testing.
    if (kNames[i] == text) return DecisionType{static_cast<Kind>(i), {}};
  }
  return DecisionType{Kind::Custom, std::string(text)};
}

std::string_view DecisionType::text() const noexcept {
  // Tested before the lookup because Custom is 13, one past the last index of kNames. The view
  // then points into this object and lasts only as long as `custom` is unchanged.
  if (kind == Kind::Custom) return custom;
  return kNames[static_cast<std::size_t>(kind)];
}

Result<void, core::json::Error> read_custom(core::json::Reader& reader, DecisionType& out) {
  QV_TRY_ASSIGN(std::string text, reader.read_string());
  out = DecisionType::from_str(text);
  return {};
}

DecisionRecord DecisionRecord::create(std::string decision, std::string rationale, DecisionType decision_type,
                                      std::optional<double> confidence, std::vector<std::string> alternatives,
                                      std::vector<std::string> risks, std::vector<std::string> related_decisions,
                                      std::vector<std::string> evidence, UtcDateTime created_at,
                                      ReviewRequirement review_requirement, ConfidentialityLevel confidentiality) {
  // Values are matched to members by position, and the leading {} leaves `id` empty. The four
  // neighbouring string lists share one type, so swapping two of them would still compile.
  DecisionRecord r{{},
                   std::move(decision),
                   std::move(rationale),
                   std::move(decision_type),
                   confidence,
                   std::move(alternatives),
                   std::move(risks),
                   std::move(related_decisions),
                   std::move(evidence),
                   created_at,
                   review_requirement,
                   confidentiality};
  // The hash covers `id` too, so it has to be taken before the id is set. Checking a stored id
  // means clearing it on a copy and hashing that; content_hash() of the finished record covers
  // different text.
  r.id = "dec-" + r.content_hash().substr(0, 12);
  return r;
}

std::string DecisionRecord::content_hash() const {
  return canonical::content_hash_of_text(ovex::records::to_canonical_text(*this));
}

void DecisionRecord::serialize(TextWriter& writer) const { ovex::records::write_value(writer, *this); }

Result<DecisionRecord, TrustDirectoryError> DecisionRecord::deserialize(std::string_view bytes) {
  return parse_record_file<DecisionRecord>(bytes);
}

Result<ReviewRequirement, std::string> review_requirement_from_str(std::string_view text) {
  return ovex::records::match_spelling<ReviewRequirement>(text);
}

Result<ConfidentialityLevel, std::string> confidentiality_from_str(std::string_view text) {
  return ovex::records::match_spelling<ConfidentialityLevel>(text);
}

void serialize_created_at(TextWriter& writer, const UtcDateTime& created_at) {
  writer.key("created_at");
  ovex::records::write_value(writer, created_at);
}

void serialize_review_requirement(TextWriter& writer, ReviewRequirement requirement) {
  writer.key("review_requirement");
  ovex::records::write_value(writer, requirement);
}

void serialize_confidentiality(TextWriter& writer, std::string_view member, ConfidentialityLevel level) {
  writer.key(member);
  ovex::records::write_value(writer, level);
}

void serialize_constraint_subset(TextWriter& writer, const std::optional<ConstraintEnvelope>& subset) {
  writer.key("constraint_subset");
  if (subset) {
    ovex::records::write_value(writer, *subset);
  } else {
    // The key is already written at this point, so an absent subset needs an explicit null to
    // complete the member.
    writer.null();
  }
}

void serialize_metadata(TextWriter& writer, const std::map<std::string, JsonValue>& metadata) {
  writer.key("metadata");
  ovex::records::write_value(writer, metadata);
}

Result<void, TrustDirectoryError> write_decision_record(const TrustPath& path, const DecisionRecord& record) {
  return write_record_file(path, record);
}

Result<JsonValue, TrustDirectoryError> read_json_value(const TrustPath& path) {
  QV_TRY_ASSIGN(std::string bytes, locking::read_no_follow(path));
  auto value = core::json::read_document<JsonValue>(bytes, [](core::json::Reader& r, JsonValue& out) {
    return ovex::records::read_json_member(r, out);
  });
  // Parse failures are wrapped here, while a failed read has already returned its own error
  // unchanged, so a caller can tell bad content from a file that could not be read.
  if (!value) return Err(TrustDirectoryError::json(std::move(value).error()));
  return std::move(value).value();
}

Result<ConstraintEnvelope, TrustDirectoryError> read_envelope_file(const TrustPath& path) {
  // Reads by the envelope's own type, so valid JSON of another shape is refused here although
  // read_json_value would accept it.
  return read_record_file<ConstraintEnvelope>(path);
}

}  // namespace quorvel::zavov_odade
