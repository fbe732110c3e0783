/*
 * Measures how many distinct spans of a source are backed by index entries. Chunk rows and
 * IndexEntry rows are listed for one tenant and decoded strictly, then joined in memory: a chunk's
 * index_key is looked up among the entry ids, and chunks with the same span are merged into one
 * result. The single-source path measures straight from the decoded rows, while the corpus path
 * first groups chunks by source and then adds the two anchor sweeps. Reading and decoding can
 * fail; the measuring step cannot and touches no store.
 */
#include "zantoria/provenance/coverage.hpp"

#include <functional>
#include <unordered_map>
#include <unordered_set>

#include "core/value/json.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/provenance/row_readers.hpp"
#include "zantoria/provenance/store.hpp"

namespace quorvel::zantoria::provenance {

namespace {

constexpr std::string_view kChunk = "Chunk";
constexpr std::string_view kIndexEntry = "IndexEntry";

// Lower is better: one covered chunk makes its whole span covered.
enum class SpanState : std::uint8_t { Covered, Boilerplate, Uncovered };

// `first` points into the chunk vector being measured, so that vector must neither grow nor go
// away while these exist.
struct MeasuredSpan {
  const ChunkRow* first;
  SpanState state;
};

bool same_span(const ChunkRow& a, const ChunkRow& b) {
  return a.locator == b.locator && a.span.kind() == b.span.kind() && a.span == b.span;
}

// Folds `h` into the running seed. The step depends on order, so [1,2] and [2,1] normally hash
// apart; overflow just wraps, as the type is unsigned.
std::size_t mix(std::size_t seed, std::size_t h) noexcept {
  return seed ^ (h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2));
}

// Equal under same_span gives an equal hash: the kind is part of it (3 and
// 3.0 differ), floats hash by value with -0.0 as 0.0 (they compare equal),
// objects walk their entries in key order.
std::size_t span_hash(const core::Value& v) {
  std::size_t h = static_cast<std::size_t>(v.kind());
  switch (v.kind()) {
    case core::ValueKind::Null: return h;
    case core::ValueKind::Bool: return mix(h, *v.as_bool() ? 1 : 2);
    case core::ValueKind::Integer: return mix(h, std::hash<std::int64_t>{}(*v.as_integer()));
    case core::ValueKind::Float: {
      const double d = *v.as_float();
      return mix(h, std::hash<double>{}(d == 0.0 ? 0.0 : d));
    }
    case core::ValueKind::String: return mix(h, std::hash<std::string_view>{}(v.as_string()->view()));
    // Only the length is hashed. Byte strings of equal length collide, which costs extra
    // comparisons but no wrong merge, since same_span has the last word.
    case core::ValueKind::Bytes: return mix(h, v.as_bytes()->size());
    case core::ValueKind::Array:
      for (const auto& item : *v.as_array()) h = mix(h, span_hash(item));
      return h;
    case core::ValueKind::Object:
      for (const auto& [key, item] : *v.as_object()) {
        h = mix(mix(h, std::hash<std::string_view>{}(key.view())), span_hash(item));
      }
      return h;
  }
  return h;
}

// Must use no field that same_span ignores, or equal spans would land under different keys and be
// counted twice.
std::size_t chunk_span_hash(const ChunkRow& chunk) {
  return mix(std::hash<std::string_view>{}(chunk.locator), span_hash(chunk.span));
}

// An absent field and one of another kind both end in the error; no empty string stands in for
// them.
Result<std::string, ZantoriaError> source_ref_text_field(const core::ValueMap& ref, std::string_view field) {
  const core::Value* v = ref.get(field);
  if (const auto* s = v ? v->as_string() : nullptr) return std::string(s->view());
  return Err(ZantoriaError::query_build("Chunk `source_ref`: field `" + std::string(field) + "` expected a string, got " +
                                        refused_column_text(v)));
}

}  // namespace

std::string_view coverage_status_text(CoverageStatus status) noexcept {
  switch (status) {
    case CoverageStatus::Distilled: return "distilled";
    case CoverageStatus::FallbackChunked: return "fallback-chunked";
    case CoverageStatus::BoilerplateDropped: return "boilerplate-dropped";
  }
  return "distilled";
}

Result<CoverageStatus, ZantoriaError> parse_coverage_status(std::string_view text, std::string_view entry_id) {
  // Matches against coverage_status_text itself, so the words live in one place. A new status must
  // also join this list, or its own text is refused.
  for (const auto s : {CoverageStatus::Distilled, CoverageStatus::FallbackChunked, CoverageStatus::BoilerplateDropped}) {
    if (coverage_status_text(s) == text) return s;
  }
  return Err(ZantoriaError::query_build("IndexEntry `" + std::string(entry_id) + "`: unrecognized coverage_status `" +
                                        std::string(text) + "` (fail-closed: unknown status is NOT silently coerced)"));
}

std::optional<double> SourceCoverage::coverage() const noexcept {
  // Boilerplate spans stay out of the total: 3 covered, 1 uncovered and 5 boilerplate give 3/4 =
  // 0.75. Returning early on 0 avoids 0/0, which would be NaN.
  const std::uint64_t total = covered_span_count + uncovered.size();
  if (total == 0) return std::nullopt;
  return static_cast<double>(covered_span_count) / static_cast<double>(total);
}

Result<std::string, ZantoriaError> required_text_column(const core::ValueMap& row, std::string_view model,
                                                        std::string_view column) {
  const core::Value* v = row.get(column);
  if (const auto* s = v ? v->as_string() : nullptr) return std::string(s->view());
  return Err(ZantoriaError::query_build(std::string(model) + ": column `" + std::string(column) +
                                        "` expected a string, got " + refused_column_text(v)));
}

Result<ChunkRow, ZantoriaError> parse_source_ref(const core::ValueMap& row) {
  const core::Value* v = row.get("source_ref");
  // Declared out here because `ref` may point at it until the fields below have been copied out.
  core::ValueMap parsed;
  const core::ValueMap* ref = v ? v->as_object() : nullptr;
  // An object column is read in place; only a text column goes through the JSON reader. Text that
  // parses to something else, such as "[1]", is refused further down.
  if (ref == nullptr) {
    const auto* text = v ? v->as_string() : nullptr;
    if (text == nullptr) {
      return Err(ZantoriaError::query_build("Chunk: column `source_ref` expected a JSON object, got " +
                                            refused_column_text(v)));
    }
    auto doc = core::json::read(text->view());
    if (!doc) {
      return Err(ZantoriaError::query_build("Chunk: `source_ref` is not a JSON object literal: " +
                                            doc.error().to_string()));
    }
    auto* object = doc->as_object();
    if (object == nullptr) {
      return Err(ZantoriaError::query_build("Chunk `source_ref`: expected a JSON object, got " +
                                            std::string(refused_value_text(*doc))));
    }
    // `doc` ends with this block, so its object is moved out before `ref` is aimed at it.
    parsed = std::move(*object);
    ref = &parsed;
  }
  // index_key stays empty here; decode_chunk_rows fills it in.
  ChunkRow out;
  QV_TRY_ASSIGN(out.source_id, source_ref_text_field(*ref, "source_id"));
  QV_TRY_ASSIGN(out.locator, source_ref_text_field(*ref, "locator"));
  const core::Value* span = ref->get("span");
  if (span == nullptr || span->is_null()) {
    return Err(ZantoriaError::query_build("Chunk `source_ref`: field `span` is required and non-null"));
  }
  out.span = *span;
  return out;
}

// Decoding comes before any filtering by source, so one bad row fails the call even when it
// belongs to a source the caller did not ask about.
Result<std::vector<ChunkRow>, ZantoriaError> decode_chunk_rows(const std::vector<core::ValueMap>& rows) {
  std::vector<ChunkRow> out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    QV_TRY_ASSIGN(std::string key, required_text_column(row, kChunk, "index_key"));
    QV_TRY_ASSIGN(ChunkRow chunk, parse_source_ref(row));
    chunk.index_key = std::move(key);
    out.push_back(std::move(chunk));
  }
  return out;
}

Result<StatusMap, ZantoriaError> decode_index_statuses(const std::vector<core::ValueMap>& rows) {
  StatusMap out;
  out.reserve(rows.size());
  for (const auto& row : rows) {
    // The id is read first because a refused status names it in the error, and it is moved into
    // the map only after that check.
    QV_TRY_ASSIGN(std::string id, required_text_column(row, kIndexEntry, "id"));
    QV_TRY_ASSIGN(const std::string text, required_text_column(row, kIndexEntry, "coverage_status"));
    QV_TRY_ASSIGN(const CoverageStatus status, parse_coverage_status(text, id));
    out.insert_or_assign(std::move(id), status);
  }
  return out;
}

SourceCoverage measure_source(std::string_view source_id, std::string scope_label, const std::vector<ChunkRow>& chunks,
                              const StatusMap& statuses) {
  std::vector<MeasuredSpan> spans;
  // Equal spans are found through a hash of (locator, span), so a source
  // whose spans share one locator costs no more than one whose spans do not.
  std::unordered_multimap<std::size_t, std::size_t> by_span;
  // A source_id that matches no chunk is no error: both counts stay 0, the gap list stays empty
  // and coverage() gives none.
  for (const auto& chunk : chunks) {
    if (chunk.source_id != source_id) continue;
    // A chunk whose index_key has no IndexEntry row keeps this state and shows up as a gap.
    SpanState state = SpanState::Uncovered;
    if (const auto s = statuses.find(chunk.index_key); s != statuses.end()) {
      state = s->second == CoverageStatus::BoilerplateDropped ? SpanState::Boilerplate : SpanState::Covered;
    }
    const std::size_t key = chunk_span_hash(chunk);
    bool merged = false;
    // The map holds positions in `spans`, not pointers, because push_back may move the elements.
    const auto [lo, hi] = by_span.equal_range(key);
    for (auto it = lo; it != hi; ++it) {
      auto& span = spans[it->second];
      // Different spans can share a hash, so a hit under the key is only a candidate.
      if (!same_span(*span.first, chunk)) continue;
      // Relies on the declared order of SpanState. If one chunk of a span has no entry and a later
      // one feeds a distilled entry, the state drops from Uncovered to Covered; the reverse order
      // ends the same way, so row order does not affect the counts.
      if (state < span.state) span.state = state;
      merged = true;
      break;
    }
    if (!merged) {
      by_span.emplace(key, spans.size());
      spans.push_back({&chunk, state});
    }
  }
  SourceCoverage out;
  out.source_id = std::string(source_id);
  out.scope_label = std::move(scope_label);
  for (const auto& span : spans) {
    switch (span.state) {
      case SpanState::Covered: ++out.covered_span_count; break;
      case SpanState::Boilerplate: ++out.boilerplate_span_count; break;
      case SpanState::Uncovered:
        // Copies the fields, so the result does not depend on the chunk vector once this returns.
        out.uncovered.push_back({span.first->source_id, span.first->locator, span.first->span});
        break;
    }
  }
  return out;
}

std::vector<SourceCoverage> measure_corpus(const std::string& scope_label, const std::vector<ChunkRow>& chunks,
                                           const StatusMap& statuses) {
  // Group the chunks by source once, so the corpus stays linear in chunks
  // however many sources there are.
  std::vector<std::string> order;
  // An unordered_map has no useful order, which is why `order` records each source when its group
  // is first created.
  std::unordered_map<std::string, std::vector<ChunkRow>> by_source;
  for (const auto& chunk : chunks) {
    auto [it, fresh] = by_source.try_emplace(chunk.source_id);
    if (fresh) order.push_back(chunk.source_id);
    it->second.push_back(chunk);
  }
  std::vector<SourceCoverage> out;
  out.reserve(order.size());
  // Each name in `order` has a group, so operator[] inserts nothing here. The source filter in
  // measure_source then lets the whole group through.
  for (const auto& source : order) out.push_back(measure_source(source, scope_label, by_source[source], statuses));
  return out;
}

namespace {

struct CoverageRows {
  std::vector<ChunkRow> chunks;
  StatusMap statuses;
};

// Takes references although it is a coroutine, so the caller must keep both arguments alive until
// it finishes. Both callers do, by awaiting it at once on parameters held in their own frames.
boost::asio::awaitable<Result<CoverageRows, ZantoriaError>> read_coverage_rows(const std::shared_ptr<ZantoriaExpress>& ex,
                                                                              const std::optional<std::string>& tenant_id) {
  // Comes before the first listing, so a refused tenant reads nothing.
  if (auto ok = require_store_tenant(kChunk, tenant_id); !ok) co_return Err(std::move(ok).error());
  auto chunk_rows_listing = ex->list(std::string(kChunk), express::ListQuery{}, express::ReadOptions{tenant_id});
  auto chunk_rows = co_await std::move(chunk_rows_listing);
  if (!chunk_rows) co_return Err(std::move(chunk_rows).error());
  CoverageRows out;
  // Chunks are decoded before the entries are listed, so a bad chunk row ends the call without the
  // second read and its error is the one reported.
  auto chunks = decode_chunk_rows(*chunk_rows);
  if (!chunks) co_return Err(std::move(chunks).error());
  out.chunks = std::move(*chunks);
  auto entry_rows_listing = ex->list(std::string(kIndexEntry), express::ListQuery{}, express::ReadOptions{tenant_id});
  auto entry_rows = co_await std::move(entry_rows_listing);
  if (!entry_rows) co_return Err(std::move(entry_rows).error());
  auto statuses = decode_index_statuses(*entry_rows);
  if (!statuses) co_return Err(std::move(statuses).error());
  out.statuses = std::move(*statuses);
  co_return out;
}

}  // namespace

boost::asio::awaitable<Result<SourceCoverage, ZantoriaError>> compute_source_coverage(
    std::shared_ptr<ZantoriaExpress> ex, std::optional<std::string> tenant_id, std::string source_id,
    std::string scope_label) {
  auto rows = co_await read_coverage_rows(ex, tenant_id);
  if (!rows) co_return Err(std::move(rows).error());
  co_return measure_source(source_id, std::move(scope_label), rows->chunks, rows->statuses);
}

boost::asio::awaitable<Result<CorpusCoverage, ZantoriaError>> compute_corpus_coverage(
    std::shared_ptr<ZantoriaExpress> ex, std::optional<std::string> tenant_id, std::string scope_label,
    AnchorResolver resolver) {
  auto rows = co_await read_coverage_rows(ex, tenant_id);
  if (!rows) co_return Err(std::move(rows).error());
  CorpusCoverage out;
  // The label is copied into each source here, so it may be moved only on the next line.
  out.sources = measure_corpus(scope_label, rows->chunks, rows->statuses);
  out.scope_label = std::move(scope_label);
  // Read once and handed to both sweeps, so orphaned and unbacked describe the same rows. A
  // failure here or in the orphan sweep drops the coverage already measured; the caller gets the
  // error and no partial report.
  auto anchors = co_await read_anchor_rows(ex, tenant_id);
  if (!anchors) co_return Err(std::move(anchors).error());
  auto orphaned = filter_orphaned(*anchors, resolver);
  if (!orphaned) co_return Err(std::move(orphaned).error());
  out.orphaned = std::move(*orphaned);
  out.unbacked = filter_unbacked(*anchors);
  co_return out;
}

}  // namespace quorvel::zantoria::provenance
