/*
 * Finds a tenant's chunks for a query in two cosine passes, and reads chunk text back by id. rank
 * scores description embeddings to choose index entries, merges the chunks they name into a
 * ledger, filters it by clearance, scope and available vector, and ranks the rest by their own
 * vectors. hydrate makes its own clearance and scope checks from the stored rows, so it does not
 * depend on where the ids came from. The DistillEngine methods pass their retriever to these two,
 * and retrieve embeds the query text first. Store reads carry the retriever's tenant in their
 * options.
 */
#include "tools/distill/retrieve.hpp"

#include <algorithm>
#include <map>
#include <unordered_map>

#include "common/white_space.hpp"
#include "core/value/json_writer.hpp"
#include "tools/distill/row_decode.hpp"
#include "tools/distill/store_records.hpp"
#include "zantoria/provenance/anchors.hpp"
#include "zantoria/provenance/vector_literal.hpp"

// QV_TRY_ASSIGN for a coroutine body.
#define QV_CO_TRY_ASSIGN(lhs, expr) QV_CO_TRY_ASSIGN_IMPL_(QV_TRY_CONCAT_(qv_co_try_tmp_, __LINE__), lhs, expr)
// Expands to several statements, so it cannot be the body of an if without braces. lhs may declare
// a variable, which then lives in the surrounding scope; the temporary's name comes from the line
// number, so use it once per line.
#define QV_CO_TRY_ASSIGN_IMPL_(tmp, lhs, expr)                \
  auto tmp = (expr);                                          \
  if (!tmp) co_return ::quorvel::Err(std::move(tmp).error()); \
  lhs = std::move(tmp).value()

namespace quorvel::tools::distill {

namespace {

using core::Value;
using zantoria::ZantoriaError;
namespace express = zantoria::express;

DistillError retrieval(std::string text) { return DistillError(DistillError::RetrievalFailed{std::move(text)}); }

// A missing tenant and a denied reservoir keep their own error kinds, so callers can tell them
// from an ordinary failed read; the rest becomes RetrievalFailed text.
DistillError store_read_error(const ZantoriaError& error) {
  if (is_tenant_required(error)) return DistillError::tenant_scope_required();
  if (error.get<ZantoriaError::ReservoirDenied>() != nullptr) return DistillError(DistillError::ReservoirAccessDenied{});
  return retrieval("store read error: " + error.to_string());
}

bool blank(const std::string& text) { return common::trim_white_space(text).empty(); }

// Text that is absent or does not parse counts as the highest level, so a damaged or unlabelled
// row becomes harder to read, not easier.
ClassificationLevel level_or_top(const std::optional<std::string>& text) {
  if (!text) return ClassificationLevel::TopSecret;
  return parse_level(*text).value_or(ClassificationLevel::TopSecret);
}

// One row by key in the retriever's tenant; none when the tenant has none.
boost::asio::awaitable<Result<std::optional<core::ValueMap>, DistillError>> read_row(const Retriever& r,
                                                                                   std::string_view model,
                                                                                   const std::string& id) {
  express::ReadOptions options{.tenant_id = r.tenant};
  auto row = co_await r.store->read(std::string(model), Value(id), std::move(options));
  if (!row) co_return Err(store_read_error(row.error()));
  // An empty optional is a success that found no row. Callers therefore test the Result first and
  // the optional second.
  co_return std::move(*row);
}

// Reads the embedding model whatever the filters say; the tenant travels in the options, so
// callers do not add it as a filter.
boost::asio::awaitable<Result<std::vector<core::ValueMap>, DistillError>> list_rows(
    const Retriever& r, std::vector<express::FilterCondition> filters) {
  express::ListQuery query;
  query.filters = std::move(filters);
  express::ReadOptions options{.tenant_id = r.tenant};
  auto rows = co_await r.store->list(std::string(kEmbeddingModel), std::move(query), std::move(options));
  if (!rows) co_return Err(store_read_error(rows.error()));
  co_return std::move(*rows);
}

Result<IndexEntryView, DistillError> decode_index_entry(std::string id, const core::ValueMap& row) {
  IndexEntryView view;
  view.id = std::move(id);
  QV_TRY_ASSIGN(view.description, required_string_column(row, kIndexEntryModel, "description"));
  QV_TRY_ASSIGN(const std::string status, required_string_column(row, kIndexEntryModel, "coverage_status"));
  QV_TRY_ASSIGN(view.coverage_status, parse_coverage_status(status));
  QV_TRY_ASSIGN(view.chunk_refs, string_list_column(row, kIndexEntryModel, "chunk_refs"));
  view.classification = level_or_top(optional_string_column(row, "classification"));
  // An absent or unknown level leaves owning_level unset, and cascade_passes then refuses the
  // entry if it is scoped.
  if (auto owning = optional_string_column(row, "owning_level")) view.owning_level = parse_owning_level(*owning);
  // Compares optionals, so an absent column also differs from "generic" and makes the entry
  // scoped. Only that exact text lifts the scope check.
  view.scoped = optional_string_column(row, "cascade_scope") != std::optional<std::string>("generic");
  return view;
}

// One chunk of the ledger: what the ranked entries naming it say of it.
struct LedgerChunk {
  std::string id;
  std::string description;
  CoverageStatus coverage_status = CoverageStatus::Distilled;
  // The strictest classification among the entries naming the chunk. It starts from the first of
  // them and can only rise.
  ClassificationLevel level = ClassificationLevel::Public;
  bool cascade_ok = true;
  std::size_t entry = 0;  // the first ranked entry's position
};

// The chunk's first anchor that passes validate_anchor and names a stored
// AccountabilityAnchor row of a known origin.
boost::asio::awaitable<Result<std::optional<AnchorRef>, DistillError>> resolve_anchor(
    const Retriever& r, const std::vector<std::string>& anchors) {
  for (const std::string& anchor : anchors) {
    // Checked before the read, so a malformed anchor costs no store access.
    if (!zantoria::provenance::validate_anchor(anchor)) continue;
    auto row = co_await read_row(r, kAnchorModel, anchor);
    if (!row) co_return Err(std::move(row).error());
    if (!*row) continue;
    QV_CO_TRY_ASSIGN(const std::string origin, required_string_column(**row, kAnchorModel, "origin"));
    if (origin == "distilled") co_return AnchorRef{anchor, AnchorOrigin::Distilled};
    // A row with another origin is passed over like a missing one, and the next anchor gets its
    // turn.
    if (origin == "hand-authored") co_return AnchorRef{anchor, AnchorOrigin::HandAuthored};
  }
  co_return std::optional<AnchorRef>();
}

// What a chunk carries through the fine ranking beside its vector; entry points back to the index
// entry that brought it in.
struct Hit {
  std::string chunk_id;
  std::string description;
  CoverageStatus coverage_status;
  AnchorRef anchor;
  std::size_t entry;
};

// In lists of this many keys at most, so no statement meets a driver's
// parameter limit.
constexpr std::size_t kInBatch = 500;

}  // namespace

std::optional<OwningLevel> parse_owning_level(std::string_view text) noexcept {
  if (text == "platform") return OwningLevel::Platform;
  if (text == "build") return OwningLevel::Build;
  if (text == "use") return OwningLevel::Use;
  return std::nullopt;
}

// Compares the numbers of two different enums, so both must list the same levels in the same
// ascending order. Equal levels are covered.
bool clearance_covers(zantoria::DataClassification clearance, ClassificationLevel level) noexcept {
  return static_cast<int>(level) <= static_cast<int>(clearance);
}

// A scoped entry needs both levels present and equal; two absent levels do not count as a match.
bool cascade_passes(const IndexEntryView& entry, std::optional<OwningLevel> retriever_level) noexcept {
  if (!entry.scoped) return true;
  return entry.owning_level && retriever_level && *entry.owning_level == *retriever_level;
}

// Keeps the order of ids but skips those without a row, so positions in the result need not line
// up with the ids. The parameters are taken by value because the coroutine still uses them after
// it has been suspended.
boost::asio::awaitable<Result<std::vector<IndexEntryView>, DistillError>> read_index_entry(
    Retriever retriever, std::vector<std::string> ids) {
  std::vector<IndexEntryView> out;
  out.reserve(ids.size());
  for (std::string& id : ids) {
    auto row = co_await read_row(retriever, kIndexEntryModel, id);
    if (!row) co_return Err(std::move(row).error());
    if (!*row) continue;
    QV_CO_TRY_ASSIGN(IndexEntryView view, decode_index_entry(std::move(id), **row));
    out.push_back(std::move(view));
  }
  co_return out;
}

// top_k limits the index entries chosen in the first pass, not the chunks returned: with top_k 1
// and an entry that names four chunks, up to four can come back. Finding nothing is a success with
// an empty outcome.
boost::asio::awaitable<Result<RankOutcome, DistillError>> rank(Retriever retriever, QueryEmbedding query,
                                                               std::uint64_t top_k, bool /*rerank*/,
                                                               zantoria::classification::ReadContext caller) {
  if (blank(retriever.tenant)) co_return Err(DistillError::tenant_scope_required());

  // Description candidates of the query's space.
  std::vector<express::FilterCondition> description_filters{text_eq_filter("space", query.space),
                                                            text_eq_filter("target_kind", "description")};
  auto rows = co_await list_rows(retriever, std::move(description_filters));
  if (!rows) co_return Err(std::move(rows).error());
  std::vector<zantoria::provenance::EmbeddingCandidate> candidates;
  candidates.reserve(rows->size());
  for (const core::ValueMap& row : *rows) {
    // One row that does not decode fails the whole call; it is not skipped.
    QV_CO_TRY_ASSIGN(DescriptionEmbedding d, description_embedding_from_row(row, query.space));
    candidates.push_back({std::move(d.id), std::move(d.target_id), std::move(d.target_kind), std::move(d.model),
                          std::move(d.space), std::move(d.vector)});
  }
  rows->clear();
  // The minimum is taken in 64 bits before the cast, so a huge top_k cannot be cut short by a
  // narrower size_t. With 12 candidates, top_k 50 keeps 12.
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(top_k, candidates.size()));
  zantoria::provenance::VectorQuery vq{query.vector, query.space, keep};
  auto described = zantoria::provenance::rank_by_cosine(vq, candidates, keep);
  if (!described) co_return Err(retrieval("description ranking failed: " + described.error().to_string()));
  candidates.clear();

  RankOutcome out;
  if (described->empty()) co_return out;
  std::vector<std::string> entry_ids;
  entry_ids.reserve(described->size());
  // The target of a description embedding is an index entry, so these ids lead from the scored
  // vectors to the entries.
  for (auto& scored : *described) entry_ids.push_back(std::move(scored.candidate.target_id));
  auto entries = co_await read_index_entry(retriever, std::move(entry_ids));
  if (!entries) co_return Err(std::move(entries).error());

  // The chunk ledger, in first-appearance order.
  std::vector<LedgerChunk> ledger;
  // Maps a chunk id to its ledger position. An index stays valid when push_back moves the ledger's
  // storage, where a pointer would not.
  std::unordered_map<std::string, std::size_t> at;
  for (std::size_t e = 0; e < entries->size(); ++e) {
    const IndexEntryView& entry = (*entries)[e];
    const bool passes = cascade_passes(entry, retriever.owning_level);
    for (const std::string& ref : entry.chunk_refs) {
      // ledger.size() is the slot the push_back below fills, so nothing may be added to the ledger
      // in between.
      auto [it, fresh] = at.try_emplace(ref, ledger.size());
      if (fresh) {
        ledger.push_back({ref, entry.description, entry.coverage_status, entry.classification, passes, e});
        continue;
      }
      // Later entries can only tighten a chunk. If entry A is Public and names c1 and c2, and
      // entry B is TopSecret and names c2 and c3, then c2 keeps A's description and status but
      // needs TopSecret clearance, and it is dropped if either entry fails the scope check.
      LedgerChunk& c = ledger[it->second];
      c.level = std::max(c.level, entry.classification);
      c.cascade_ok = c.cascade_ok && passes;
    }
  }
  if (ledger.empty()) co_return out;

  // Chunk vectors of the ledger's chunks; a later row of one target wins.
  std::unordered_map<std::string, std::vector<double>> vectors;
  // 1200 chunks are fetched as 500, 500 and 200.
  for (std::size_t from = 0; from < ledger.size(); from += kInBatch) {
    std::vector<Value> ids;
    for (std::size_t i = from; i < std::min(ledger.size(), from + kInBatch); ++i) ids.emplace_back(ledger[i].id);
    std::vector<express::FilterCondition> filters{text_eq_filter("space", query.space),
                                                  text_eq_filter("target_kind", "chunk"),
                                                  express::FilterCondition::in_list("target_id", std::move(ids))};
    auto chunk_rows = co_await list_rows(retriever, std::move(filters));
    if (!chunk_rows) co_return Err(std::move(chunk_rows).error());
    for (const core::ValueMap& row : *chunk_rows) {
      QV_CO_TRY_ASSIGN(std::string target, required_string_column(row, kEmbeddingModel, "target_id"));
      QV_CO_TRY_ASSIGN(std::vector<double> v, embedding_vector_column(row));
      vectors.insert_or_assign(std::move(target), std::move(v));
    }
  }

  std::vector<EmbeddedCandidate<Hit>> admitted;
  // Indexed by position in entries. Only the first entry naming an admitted chunk is marked, so an
  // entry whose chunks were all named earlier stays unmarked.
  std::vector<bool> activated(entries->size(), false);
  for (LedgerChunk& c : ledger) {
    auto row = co_await read_row(retriever, kChunkModel, c.id);
    if (!row) co_return Err(std::move(row).error());
    if (!*row) continue;
    QV_CO_TRY_ASSIGN(std::vector<std::string> anchors,
                     string_list_column(**row, kChunkModel, "accountability_anchors"));
    // The chunk's own sensitivity can raise the level further but not lower it; a row without one
    // needs TopSecret clearance.
    const ClassificationLevel effective = std::max(c.level, level_or_top(optional_string_column(**row, "sensitivity")));
    const auto vector = vectors.find(c.id);
    // Dropped before any anchor is read or its description is used.
    if (!clearance_covers(caller.clearance, effective) || !c.cascade_ok || vector == vectors.end()) continue;
    auto anchor = co_await resolve_anchor(retriever, anchors);
    if (!anchor) co_return Err(std::move(anchor).error());
    // An admitted chunk without a usable anchor fails the whole call, so no hit is returned
    // without its accountability. The error names the first anchor listed, or a placeholder with
    // the chunk id when the list is empty. Chunks filtered out above cannot cause it.
    if (!*anchor) {
      std::string first = anchors.empty() ? "<no anchor on chunk '" + c.id + "'>" : anchors.front();
      co_return Err(DistillError(DistillError::AnchorUnresolved{std::move(first)}));
    }
    activated[c.entry] = true;
    // Moving the vector out of the map is fine because a chunk id occurs once in the ledger, so no
    // later pass looks for it.
    admitted.push_back({std::move(vector->second), query.space,
                        Hit{std::move(c.id), std::move(c.description), c.coverage_status, std::move(**anchor), c.entry}});
  }
  // Walks the entries by position, so activated follows the order of the first ranking and not
  // that of the chunk scores.
  for (std::size_t e = 0; e < entries->size(); ++e) {
    if (activated[e]) out.activated.push_back((*entries)[e].id);
  }

  // Scores the admitted chunks by their own vectors; the description scores only chose the entries
  // and do not enter the result.
  auto fine = fine_rank_by_cosine(query, std::move(admitted));
  if (!fine) co_return Err(retrieval("chunk fine-rank failed: " + fine.error().to_string()));
  out.ranked.reserve(fine->size());
  for (auto& scored : *fine) {
    Hit& h = scored.fields;
    out.ranked.push_back({std::move(h.chunk_id), scored.score, std::move(h.anchor), std::move(h.description),
                          h.coverage_status});
  }
  co_return out;
}

// Follows the order of chunk_ids and leaves out ids that are missing or refused, without an error.
// The output can be shorter than the request, so match it by chunk_id and not by position.
boost::asio::awaitable<Result<std::vector<HydratedChunk>, DistillError>> hydrate(
    Retriever retriever, std::vector<std::string> chunk_ids, zantoria::classification::ReadContext caller) {
  if (blank(retriever.tenant)) co_return Err(DistillError::tenant_scope_required());
  std::vector<HydratedChunk> out;
  for (const std::string& id : chunk_ids) {
    auto row = co_await read_row(retriever, kChunkModel, id);
    if (!row) co_return Err(std::move(row).error());
    if (!*row) continue;
    QV_CO_TRY_ASSIGN(std::string content, required_string_column(**row, kChunkModel, "content"));
    const ClassificationLevel sensitivity = level_or_top(optional_string_column(**row, "sensitivity"));
    // The classification and scope come from the single entry that index_key names, whereas rank
    // combines the ranked entries that refer to the chunk.
    QV_CO_TRY_ASSIGN(std::string index_key, required_string_column(**row, kChunkModel, "index_key"));
    std::vector<std::string> keys{std::move(index_key)};
    auto entries = co_await read_index_entry(retriever, std::move(keys));
    if (!entries) co_return Err(std::move(entries).error());
    // Without its entry there is no classification or scope to check, so the chunk is withheld.
    if (entries->empty()) continue;
    const IndexEntryView& entry = entries->front();
    const ClassificationLevel effective = std::max(entry.classification, sensitivity);
    if (!clearance_covers(caller.clearance, effective) || !cascade_passes(entry, retriever.owning_level)) continue;
    out.push_back({id, std::move(content)});
  }
  co_return out;
}

// write_string adds the quotes and escapes, so the literals here hold only keys and punctuation.
// One chunk c1 with content hi gives [{"chunk_id":"c1","content":"hi"}], and an empty list gives
// [].
std::string hydrated_chunks_json(const std::vector<HydratedChunk>& chunks) {
  std::string out = "[";
  for (std::size_t i = 0; i < chunks.size(); ++i) {
    if (i > 0) out += ',';
    out += "{\"chunk_id\":";
    core::json::write_string(out, chunks[i].chunk_id);
    out += ",\"content\":";
    core::json::write_string(out, chunks[i].content);
    out += '}';
  }
  out += ']';
  return out;
}

boost::asio::awaitable<Result<RetrieveResult, DistillError>> DistillEngine::retrieve_ranked(
    QueryEmbedding query, std::uint64_t top_k, bool rerank, zantoria::classification::ReadContext caller) {
  auto ranked = co_await rank(retriever_, std::move(query), top_k, rerank, caller);
  if (!ranked) co_return Err(std::move(ranked).error());
  // Passes on the ranked chunks only; the activated entry ids stay behind in the outcome of rank.
  co_return RetrieveResult{std::move(ranked->ranked)};
}

boost::asio::awaitable<Result<RetrieveResult, DistillError>> DistillEngine::retrieve(
    std::string text, std::uint64_t top_k, bool rerank, zantoria::classification::ReadContext caller) {
  // rank checks this too, but here it comes before the embedding call, so a request without a
  // tenant does not reach the provider.
  if (blank(retriever_.tenant)) co_return Err(DistillError::tenant_scope_required());
  std::vector<std::string> texts{std::move(text)};
  auto embedded = co_await retriever_.embed_client.embed(texts, retriever_.embed_options);
  if (!embedded) co_return Err(retrieval("embedding call failed: " + embedded.error().to_string()));
  // The empty list must be tested first, as front() needs an element. An empty vector would have
  // nothing to compare, so it is reported as an embedding failure.
  if (embedded->empty() || embedded->front().empty()) {
    co_return Err(retrieval("embedding call failed: the provider returned no vector for the query"));
  }
  // The retriever's space labels the query, and rank reads only embeddings stored under that
  // space, so vectors of different spaces are not compared.
  QueryEmbedding query{std::move(embedded->front()), retriever_.space};
  auto out = co_await retrieve_ranked(std::move(query), top_k, rerank, caller);
  co_return out;
}

boost::asio::awaitable<Result<std::vector<HydratedChunk>, DistillError>> DistillEngine::hydrate_content(
    std::vector<std::string> chunk_ids, zantoria::classification::ReadContext caller) {
  auto out = co_await hydrate(retriever_, std::move(chunk_ids), caller);
  co_return out;
}

}  // namespace quorvel::tools::distill
