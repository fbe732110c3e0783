// FeatureMetadata: the record of one stored feature matrix, and its file
// metadata.json beside the matrix's features.bin. Written in the one pretty
// JSON form, members in field order, absent optionals as null:
//
//   {
//     "feature_names": ["a", ...],
//     "created_at": {"secs_since_epoch": S, "nanos_since_epoch": N},
//     "row_count": R, "col_count": C,
//     "source": "..." | null, "pipeline_hash": "..." | null
//   }
//
// (each member and element on its own line). Read back by
// parse_feature_metadata: the object with members in any order, unknown ones
// skipped, or an array of the six values in order; source and pipeline_hash
// may be missing. Errors carry " at line L column C":
//   "duplicate field `row_count`", "missing field `row_count`" (required
//   ones examined in field order), "invalid length 5, expected struct
//   FeatureMetadata with 6 elements", "invalid type: ...", "trailing
//   characters".
// created_at is stricter: exactly its two members ("unknown field `x`,
// expected `secs_since_epoch` or `nanos_since_epoch`") or a two-element
// array; nanoseconds of a second or more carry into the seconds
// ("overflow deserializing SystemTime epoch offset" past 64 bits), and
// seconds of 2^63 or more are "overflow deserializing SystemTime".
//
// Pure functions; reentrant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/value/json.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::engine {

// A wall-clock instant as whole seconds and the nanoseconds past them since
// 1970-01-01T00:00:00Z; nanos below 1,000,000,000, secs below 2^63.
struct EpochTime {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;

  friend bool operator==(const EpochTime&, const EpochTime&) = default;
};

struct FeatureMetadata {
  std::vector<std::string> feature_names;
  EpochTime created_at;
  std::uint64_t row_count = 0;
  std::uint64_t col_count = 0;
  std::optional<std::string> source;
  std::optional<std::string> pipeline_hash;

  friend bool operator==(const FeatureMetadata&, const FeatureMetadata&) = default;
};

std::string encode_feature_metadata(const FeatureMetadata& metadata);
Result<FeatureMetadata, core::json::Error> parse_feature_metadata(std::string_view text);
// As parse_feature_metadata, the error as Serialization "serialization
// error: <reader's message>".
Result<FeatureMetadata, MlError> read_feature_metadata(std::string_view text);

}  // namespace quorvel::ml::engine
