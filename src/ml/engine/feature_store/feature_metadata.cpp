/*
 * Writes and parses the JSON record that describes a stored feature matrix. Parsing runs through
 * the shared record reader, which calls back with a field's position in a name table; the callback
 * then reads the value into the matching member. The name table, the switch over positions and the
 * bit mask of optional fields must therefore stay in step. Encoding spells out the same names by
 * hand in the same order.
 */
#include "ml/engine/feature_store/feature_metadata.hpp"

#include <array>

#include "core/value/json_pretty.hpp"
#include "core/value/json_record.hpp"

namespace quorvel::ml::engine {

namespace json = core::json;
using Status = Result<void, json::Error>;
using Token = json::Reader::Token;

namespace {

constexpr std::uint64_t kNanosPerSecond = 1'000'000'000;

Status read_epoch_time(json::Reader& r, EpochTime& out) {
  static constexpr std::array<std::string_view, 2> kFields{"secs_since_epoch", "nanos_since_epoch"};
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  QV_TRY(json::read_record(
      r, "SystemTime", kFields,
      [&](std::size_t i) -> Status {
        if (i == 0) {
          QV_TRY_ASSIGN(secs, json::read_u64(r));
        } else {
          QV_TRY_ASSIGN(nanos, json::read_u32(r));
        }
        return {};
      },
      json::UnknownFields::Deny));
  // Normalises nanoseconds of a second or more: 10 s and 2,500,000,000 ns carry 2 and become 12 s
  // and 500,000,000 ns. A 32-bit count can carry at most 4.
  const std::uint64_t carry = nanos / kNanosPerSecond;
  // Compared before adding, because the unsigned sum would wrap silently to a small time.
  if (secs > UINT64_MAX - carry) return Err(r.error("overflow deserializing SystemTime epoch offset"));
  secs += carry;
  if (secs >= (std::uint64_t{1} << 63)) return Err(r.error("overflow deserializing SystemTime"));
  out = EpochTime{secs, static_cast<std::uint32_t>(nanos % kNanosPerSecond)};
  return {};
}

Status read_metadata(json::Reader& r, FeatureMetadata& m) {
  static constexpr std::array<std::string_view, 6> kFields{"feature_names", "created_at", "row_count",
                                                           "col_count",     "source",     "pipeline_hash"};
  // Bits 4 and 5 are the positions of source and pipeline_hash in kFields; moving or inserting a
  // field means moving these bits too.
  const json::RecordForm form{.optional_in_object = 1u << 4 | 1u << 5};
  return json::read_record(
      r, "FeatureMetadata", kFields,
      [&](std::size_t i) -> Status {
        // The case numbers are positions in kFields, not the order in which members appear in the
        // text.
        switch (i) {
          case 0:
            return json::read_sequence(r, [&]() -> Status {
              std::string name;
              QV_TRY(json::read_string_into(r, name));
              m.feature_names.push_back(std::move(name));
              return {};
            });
          case 1: return read_epoch_time(r, m.created_at);
          case 2: {
            QV_TRY_ASSIGN(m.row_count, json::read_u64(r));
            return {};
          }
          case 3: {
            QV_TRY_ASSIGN(m.col_count, json::read_u64(r));
            return {};
          }
          case 4: return json::read_optional_string_into(r, m.source);
          default: return json::read_optional_string_into(r, m.pipeline_hash);
        }
      },
      form);
}

// Writes null for an absent text, so the key is always followed by a value and an empty string
// stays distinct from none.
void write_optional(json::PrettyWriter& w, const std::optional<std::string>& text) {
  if (text) {
    w.string(*text);
  } else {
    w.null();
  }
}

}  // namespace

std::string encode_feature_metadata(const FeatureMetadata& m) {
  std::string out;
  json::PrettyWriter w(out);
  w.begin_object();
  w.key("feature_names");
  w.begin_array();
  for (const std::string& name : m.feature_names) w.string(name);
  w.end_array();
  w.key("created_at");
  w.begin_object();
  w.key("secs_since_epoch");
  w.unsigned_integer(m.created_at.secs);
  w.key("nanos_since_epoch");
  w.unsigned_integer(m.created_at.nanos);
  w.end_object();
  w.key("row_count");
  w.unsigned_integer(m.row_count);
  w.key("col_count");
  w.unsigned_integer(m.col_count);
  w.key("source");
  write_optional(w, m.source);
  w.key("pipeline_hash");
  write_optional(w, m.pipeline_hash);
  w.end_object();
  return out;
}

Result<FeatureMetadata, json::Error> parse_feature_metadata(std::string_view text) {
  return json::read_document<FeatureMetadata>(text, read_metadata);
}

// Flattens the reader's error, position included, into message text; callers who need the
// structured error use parse_feature_metadata.
Result<FeatureMetadata, MlError> read_feature_metadata(std::string_view text) {
  auto m = parse_feature_metadata(text);
  if (!m) return Err(MlError::serialization(m.error().to_string()));
  return std::move(*m);
}

}  // namespace quorvel::ml::engine
