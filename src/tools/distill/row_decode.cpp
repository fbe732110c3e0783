/*
 * Turns rows read back from the provenance store into typed values, or into a RetrievalFailed
 * error that says which column was wrong. Each column reader looks the column up, tests its
 * variant through a pointer that is null on a mismatch, and copies the payload out so that the
 * result does not depend on the row. The embedding reader chains the string readers and then the
 * vector reader, while the chunk coverage reader relies on the provenance store's own parsers and
 * rewraps their errors. Nothing is shared between calls, and the first refusal ends a read without
 * partial results.
 */
#include "tools/distill/row_decode.hpp"

#include "tools/distill/store_records.hpp"
#include "zantoria/provenance/coverage.hpp"
#include "zantoria/provenance/row_readers.hpp"
#include "zantoria/provenance/vector_literal.hpp"

namespace quorvel::tools::distill {

namespace {

using zantoria::provenance::refused_column_text;
using zantoria::provenance::refused_value_text;

// Refusals built in this file all pass through here, so callers meet one error variant whichever
// column failed.
DistillError retrieval(std::string text) { return DistillError(DistillError::RetrievalFailed{std::move(text)}); }

std::string column_name(std::string_view model, std::string_view column) {
  std::string out(model);
  out += '.';
  out += column;
  return out;
}

// The vector reader's kind words: "<absent>", "<null>", "<integer>", ...
std::string_view vector_kind(const core::Value* v) noexcept {
  // Must come first: the later tests dereference the pointer, and refused_value_text takes a
  // reference to a value that exists.
  if (v == nullptr) return "<absent>";
  if (v->is_null()) return "<null>";
  return refused_value_text(*v);
}

}  // namespace

std::optional<std::string> optional_string_column(const core::ValueMap& row, std::string_view column) {
  const core::Value* v = row.get(column);
  const auto* s = v ? v->as_string() : nullptr;
  if (s == nullptr) return std::nullopt;
  return std::string(s->view());
}

Result<std::string, DistillError> required_string_column(const core::ValueMap& row, std::string_view model,
                                                         std::string_view column) {
  // Only the variant is tested, so an empty string is accepted and returned as it is.
  const core::Value* v = row.get(column);
  if (const auto* s = v ? v->as_string() : nullptr) return std::string(s->view());
  return Err(retrieval(column_name(model, column) + ": expected a string column, got " + refused_column_text(v)));
}

Result<std::vector<std::string>, DistillError> string_list_column(const core::ValueMap& row, std::string_view model,
                                                                  std::string_view column) {
  const core::Value* v = row.get(column);
  // A String is settled in this branch: text that does not parse is refused here and never reaches
  // the array branch below. The text ["a","b"] and an Array of the Strings a and b both give the
  // same two items.
  if (const auto* s = v ? v->as_string() : nullptr) {
    auto list = read_string_list(s->view());
    if (!list) return Err(retrieval(column_name(model, column) + ": malformed JSON string array: " +
                                    list.error().to_string()));
    return std::move(*list);
  }
  // An empty Array is a valid column and gives an empty list, not a refusal.
  if (const auto* items = v ? v->as_array() : nullptr) {
    std::vector<std::string> out;
    out.reserve(items->size());
    for (const core::Value& item : *items) {
      const auto* s = item.as_string();
      if (s == nullptr) {
        return Err(retrieval(column_name(model, column) + ": array element is not a string: " +
                             std::string(refused_value_text(item))));
      }
      out.emplace_back(s->view());
    }
    return out;
  }
  return Err(retrieval(column_name(model, column) + ": expected a JSON string-array column, got " +
                       refused_column_text(v)));
}

// The refusal texts are built only from the value's kind or the decoder's error kind, so keep the
// value itself out of any new message added here.
Result<std::vector<double>, DistillError> embedding_vector_column(const core::ValueMap& row) {
  const core::Value* v = row.get("vector");
  const auto* text = v ? v->as_string() : nullptr;
  if (text == nullptr) {
    return Err(retrieval("Embedding.vector: expected a string column, got " + std::string(vector_kind(v)) +
                         " (value elided \xE2\x80\x94 embedding content)"));
  }
  auto decoded = zantoria::provenance::vector_literal::decode(text->view());
  if (decoded) return std::move(*decoded);
  // The decoder's own texts quote the literal; only the kind of refusal
  // may leave here.
  const std::string_view reason = decoded.error().kind() == zantoria::VectorLiteralError::Kind::NotBracketed
                                      ? "literal not bracketed as `[..]`"
                                      : "a literal element is not a finite number";
  return Err(retrieval("Embedding.vector decode failed: " + std::string(reason) + " (content elided)"));
}

Result<CoverageStatus, DistillError> parse_coverage_status(std::string_view text) {
  if (text == "distilled") return CoverageStatus::Distilled;
  if (text == "fallback-chunked") return CoverageStatus::FallbackChunked;
  if (text == "boilerplate-dropped") return CoverageStatus::BoilerplateDropped;
  return Err(retrieval("IndexEntry.coverage_status: unrecognized value '" + std::string(text) + "'"));
}

Result<DescriptionEmbedding, DistillError> description_embedding_from_row(const core::ValueMap& row,
                                                                          std::string_view space) {
  DescriptionEmbedding out;
  // The order of these reads decides which column a refusal names: a row with both a bad id and a
  // bad vector reports the id, and the vector is not decoded.
  QV_TRY_ASSIGN(out.id, required_string_column(row, kEmbeddingModel, "id"));
  QV_TRY_ASSIGN(out.target_id, required_string_column(row, kEmbeddingModel, "target_id"));
  QV_TRY_ASSIGN(out.model, required_string_column(row, kEmbeddingModel, "model"));
  QV_TRY_ASSIGN(out.vector, embedding_vector_column(row));
  // The row's own target_kind and space are not checked, so the caller must pass only rows already
  // listed for descriptions in this space.
  out.target_kind = "description";
  out.space = std::string(space);
  return out;
}

zantoria::express::FilterCondition text_eq_filter(std::string column, std::string value) {
  return zantoria::express::FilterCondition::eq(std::move(column), core::Value(std::move(value)));
}

Result<std::vector<std::pair<std::string, SourceRef>>, DistillError> chunk_coverage_rows(
    const std::vector<core::ValueMap>& rows) {
  std::vector<std::pair<std::string, SourceRef>> out;
  out.reserve(rows.size());
  for (const core::ValueMap& row : rows) {
    auto key = zantoria::provenance::required_text_column(row, kChunkModel, "index_key");
    // The provenance reader has its own error type, so only its text is carried over into the
    // distiller's error.
    if (!key) return Err(retrieval(key.error().to_string()));
    auto ref = zantoria::provenance::parse_source_ref(row);
    if (!ref) return Err(retrieval(ref.error().to_string()));
    // Each lookup tolerates a null from the one before, so a span that is no object, a missing
    // offset and an offset that is no integer all end in the single refusal below.
    const core::ValueMap* span = ref->span.as_object();
    const core::Value* start = span ? span->get("start") : nullptr;
    const core::Value* end = span ? span->get("end") : nullptr;
    const std::int64_t* s = start ? start->as_integer() : nullptr;
    const std::int64_t* e = end ? end->as_integer() : nullptr;
    // Offsets are stored as signed integers but kept unsigned. The sign test has to precede the
    // casts, because -1 would become 18446744073709551615.
    if (s == nullptr || e == nullptr || *s < 0 || *e < 0) {
      return Err(retrieval("Chunk `source_ref`: field `span` must hold unsigned `start` and `end`"));
    }
    // The pointers s and e look into ref->span, which is not moved from, so they are still valid
    // after source_id and locator have been moved out.
    SourceRef source{std::move(ref->source_id), std::move(ref->locator),
                     {static_cast<std::uint64_t>(*s), static_cast<std::uint64_t>(*e)}};
    out.emplace_back(std::move(*key), std::move(source));
  }
  return out;
}

}  // namespace quorvel::tools::distill
