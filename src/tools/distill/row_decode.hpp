// Readers of the provenance rows retrieval, hydration and coverage read
// back (maps from column name to Value, as the express read and list give
// them). Every refusal is RetrievalFailed ("retrieval failed: ...") naming
// the model and the column; the refused value shows only as its kind
// ("None", "Some(Null)", "Some(<integer>)"), never its payload, because
// hydration reads `content` before its clearance gate decides, and an
// Embedding vector's text never appears at all.
//
//   required_string_column({{"id", Value(7)}}, "Chunk", "id")
//     -> "retrieval failed: Chunk.id: expected a string column, got Some(<integer>)"
//   embedding_vector_column({{"vector", Value("[1, 2.5e1]")}})   -> {1, 25}
//
// Pure functions; thread-safe; nothing is kept between calls.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "tools/distill/distill_error.hpp"
#include "tools/distill/distill_records.hpp"
#include "zantoria/express/filter.hpp"

namespace quorvel::tools::distill {

// A description embedding as retrieval ranks it; target_kind is always
// "description" and space the listing's, neither read from the row.
struct DescriptionEmbedding {
  std::string id;
  std::string target_id;
  std::string target_kind;
  std::string model;
  std::string space;
  std::vector<double> vector;
};

// The text of a String column; nothing for an absent column or any other
// variant.
std::optional<std::string> optional_string_column(const core::ValueMap& row, std::string_view column);
// "<model>.<column>: expected a string column, got <None | Some(kind)>".
Result<std::string, DistillError> required_string_column(const core::ValueMap& row, std::string_view model,
                                                         std::string_view column);
// A String read as a JSON array of strings ("<model>.<column>: malformed
// JSON string array: <reader message>"), or an Array of Strings in order
// ("<model>.<column>: array element is not a string: <kind>" for the first
// other element); anything else "<model>.<column>: expected a JSON
// string-array column, got <None | Some(kind)>".
Result<std::vector<std::string>, DistillError> string_list_column(const core::ValueMap& row, std::string_view model,
                                                                  std::string_view column);
// The "vector" column decoded by the provenance vector literal. Not a
// String: "Embedding.vector: expected a string column, got <kind>
// (value elided — embedding content)" with "<absent>", "<null>",
// "<integer>", ...; refused by the decoder: "Embedding.vector decode
// failed: literal not bracketed as `[..]` (content elided)" or "... a
// literal element is not a finite number (content elided)".
Result<std::vector<double>, DistillError> embedding_vector_column(const core::ValueMap& row);

// The three exact texts (case-sensitive, untrimmed); anything else
// "IndexEntry.coverage_status: unrecognized value '<text>'".
Result<CoverageStatus, DistillError> parse_coverage_status(std::string_view text);

// id, target_id, model (required strings of "Embedding"), then the vector,
// stopping at the first refusal.
Result<DescriptionEmbedding, DistillError> description_embedding_from_row(const core::ValueMap& row,
                                                                          std::string_view space);

// Rows whose `column` equals the text `value`.
zantoria::express::FilterCondition text_eq_filter(std::string column, std::string value);

// (index_key, source_ref) of each stored Chunk row in order, read as the
// provenance coverage reads them (index_key a required text, source_ref
// an object or its JSON text with a required span of two unsigned
// offsets); the first refusal ends it as RetrievalFailed with the
// reader's text.
Result<std::vector<std::pair<std::string, SourceRef>>, DistillError> chunk_coverage_rows(
    const std::vector<core::ValueMap>& rows);

}  // namespace quorvel::tools::distill
