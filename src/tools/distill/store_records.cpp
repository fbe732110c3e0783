/*
 * Builds the records and column maps that a landing writes, and compares or merges them with what
 * is already stored. Clusters and chunks are first joined into index entries, whose anchors come
 * from the chunks they name; the row functions then flatten each record into a map of strings,
 * with lists and source references as JSON text. For a repeated landing, the reference merge
 * yields a sorted list and the row comparison tells whether the stored row already holds the same
 * values. The functions share no state, but the texts they write must stay byte for byte
 * repeatable for that comparison to work.
 */
#include "tools/distill/store_records.hpp"

#include <algorithm>
#include <set>

#include "core/value/json.hpp"
#include "core/value/json_record.hpp"
#include "zantoria/provenance/vector_literal.hpp"

namespace quorvel::tools::distill {

using core::Value;
using core::ValueMap;

namespace {

// The row functions set their columns through this helper, which makes every value a String. The
// comparison in row_matches tests the variant too, so a column written as another variant would no
// longer equal its stored text.
void put(ValueMap& row, std::string_view column, std::string text) { row.insert(column, Value(std::move(text))); }

// Payload equality per variant; floats numerically, so NaN never matches.
bool same_value(const Value& a, const Value& b) {
  // The kind test guards the float branch, which dereferences both pointers after looking at the
  // kind of one side only. It also keeps the text "1" and the integer 1 apart.
  if (a.kind() != b.kind()) return false;
  if (a.kind() == core::ValueKind::Float) return *a.as_float() == *b.as_float();
  return a == b;
}

}  // namespace

// The inner lambda runs for each array element, and a refusal from read_string leaves through both
// readers, so a list with a non-string element gives an error and not a shortened list.
Result<std::vector<std::string>, core::json::Error> read_string_list(std::string_view text) {
  return core::json::read_document<std::vector<std::string>>(
      text, [](core::json::Reader& r, std::vector<std::string>& out) -> Result<void, core::json::Error> {
        return core::json::read_sequence(r, [&]() -> Result<void, core::json::Error> {
          QV_TRY_ASSIGN(std::string s, r.read_string());
          out.push_back(std::move(s));
          return {};
        });
      });
}

// An empty list gives "[]". Item order is kept, so two lists with the same items in a different
// order give different texts and count as different in row_matches.
std::string json_string_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += ',';
    core::json::write_string(out, items[i]);
  }
  out += ']';
  return out;
}

// The offsets are written as bare JSON numbers because chunk_coverage_rows accepts only integers
// for start and end; quoted digits would be refused there.
std::string source_ref_text(const SourceRef& ref) {
  std::string out = "{\"source_id\":";
  core::json::write_string(out, ref.source_id);
  out += ",\"locator\":";
  core::json::write_string(out, ref.locator);
  out += ",\"span\":{\"start\":";
  out += std::to_string(ref.span.start);
  out += ",\"end\":";
  out += std::to_string(ref.span.end);
  out += "}}";
  return out;
}

// The id depends only on its three inputs, so embedding the same target again in a space gives the
// same id. The kind word keeps a chunk and a description apart when both have the target id c1.
std::string embedding_id(std::string_view space, bool target_is_chunk, std::string_view target_id) {
  std::string out = "emb::";
  out.append(space).append("::").append(target_is_chunk ? "chunk" : "description").append("::").append(target_id);
  return out;
}

// The columns index_key and source_ref are read back by chunk_coverage_rows, so their names and
// formats must change in both places together.
Result<ValueMap, LandingError> chunk_row(const Chunk& chunk) {
  ValueMap row;
  put(row, "id", chunk.id);
  put(row, "content", chunk.content);
  put(row, "source_ref", source_ref_text(chunk.source_ref));
  put(row, "index_key", chunk.index_key);
  put(row, "accountability_anchors", json_string_list(chunk.accountability_anchors));
  put(row, "sensitivity", chunk.sensitivity);
  return row;
}

Result<ValueMap, LandingError> anchor_row(const AccountabilityAnchor& anchor) {
  ValueMap row;
  put(row, "id", anchor.id);
  put(row, "anchor", anchor.anchor);
  put(row, "chunk_refs", json_string_list(anchor.chunk_refs));
  put(row, "origin", anchor.origin);
  return row;
}

Result<ValueMap, LandingError> index_entry_row(const IndexEntry& entry) {
  ValueMap row;
  put(row, "id", entry.id);
  put(row, "description", entry.description);
  put(row, "chunk_refs", json_string_list(entry.chunk_refs));
  put(row, "accountability_anchors", json_string_list(entry.accountability_anchors));
  put(row, "coverage_status", entry.coverage_status);
  put(row, "classification", entry.classification);
  put(row, "owning_level", entry.owning_level);
  put(row, "cascade_scope", entry.cascade_scope);
  put(row, "distill_session", entry.distill_session);
  // An unset tag leaves the column out instead of writing a null. Since row_matches ignores
  // columns found only in the stored row, an untagged entry still matches a stored row that has a
  // tag.
  if (entry.framework_tag) put(row, "framework_tag", *entry.framework_tag);
  return row;
}

Result<ValueMap, EmbedPersistError> embedding_row(std::string_view space, std::string_view model,
                                                  const EmbeddingTarget& target) {
  auto literal = zantoria::provenance::vector_literal::encode(target.vector);
  if (!literal) {
    // Carries the target id beside the encoder's error, so a caller handling many vectors can tell
    // which one was refused.
    return Err(EmbedPersistError(EmbedPersistError::TargetFailed{target.target_id, std::move(literal).error()}));
  }
  ValueMap row;
  put(row, "id", embedding_id(space, target.target_is_chunk, target.target_id));
  put(row, "vector", std::move(*literal));
  put(row, "target_kind", target.target_is_chunk ? "chunk" : "description");
  put(row, "target_id", target.target_id);
  put(row, "model", std::string(model));
  put(row, "space", std::string(space));
  return row;
}

namespace {

// The chunks' ids beside their positions, sorted by id: a plan of n chunks
// resolves every cluster's refs in log n each, not by a scan per cluster.
using ChunkPositions = std::vector<std::pair<std::string_view, std::size_t>>;

// The views point into the chunks' own id strings, so the chunks must outlive the result and stay
// unchanged while it is used. Pairs sort by id and then position: ids b, a, b become (a,1), (b,0),
// (b,2), which puts repeated ids side by side.
ChunkPositions positions_by_id(const std::vector<Chunk>& chunks) {
  ChunkPositions out;
  out.reserve(chunks.size());
  for (std::size_t i = 0; i < chunks.size(); ++i) out.emplace_back(chunks[i].id, i);
  std::sort(out.begin(), out.end());
  return out;
}

Result<IndexEntry, LandingError> entry_for(const ClusterDescription& cluster, const std::vector<Chunk>& chunks,
                                           const ChunkPositions& by_id, ClassificationLevel classification,
                                           std::string_view owning_level, std::string_view cascade_scope,
                                           const DistillRun& run) {
  std::vector<std::size_t> named;
  for (const std::string& ref : cluster.chunk_refs) {
    const std::string_view id(ref);
    // Compares ids only, so it lands on the first of several chunks that share an id.
    auto at = std::lower_bound(by_id.begin(), by_id.end(), id,
                               [](const auto& entry, std::string_view key) { return entry.first < key; });
    // The end test has to come first, since the end iterator must not be dereferenced. Otherwise
    // the search may have stopped at the next larger id, which also means the ref names no chunk.
    if (at == by_id.end() || at->first != id) {
      return Err(LandingError(LandingError::DanglingChunkRef{cluster.cluster_id, ref}));
    }
    // Takes every chunk with this id, not just the first. With ids b, a, b the ref b adds
    // positions 0 and 2.
    for (; at != by_id.end() && at->first == id; ++at) named.push_back(at->second);
  }
  // Anchors in chunk order, each once.
  std::sort(named.begin(), named.end());
  // Removing repeats works only on neighbours, hence the sort before it. A cluster that lists b
  // twice collects 0, 2, 0, 2, which sorts to 0, 0, 2, 2 and shrinks to 0, 2.
  named.erase(std::unique(named.begin(), named.end()), named.end());
  std::vector<std::string> anchors;
  for (std::size_t position : named) {
    for (const std::string& anchor : chunks[position].accountability_anchors) {
      // A linear search keeps the anchors in the order they are first met; a sorted set would lose
      // that order.
      if (std::find(anchors.begin(), anchors.end(), anchor) == anchors.end()) anchors.push_back(anchor);
    }
  }
  // Also catches a cluster with no refs at all, since it names no chunks and so collects no
  // anchors.
  if (anchors.empty()) return Err(LandingError(LandingError::ClusterWithoutAnchor{cluster.cluster_id}));
  IndexEntry entry;
  entry.id = cluster.cluster_id;
  entry.description = cluster.description;
  entry.chunk_refs = cluster.chunk_refs;
  entry.accountability_anchors = std::move(anchors);
  entry.distill_session = run.distill_session;
  entry.framework_tag = run.framework_tag;
  entry.coverage_status = std::string(coverage_text(cluster.coverage_status));
  entry.classification = std::string(level_text(classification));
  entry.owning_level = std::string(owning_level);
  entry.cascade_scope = std::string(cascade_scope);
  return entry;
}

}  // namespace

// Sorts the chunk index afresh on each call, so use build_index_entries when there are several
// clusters over the same chunks.
Result<IndexEntry, LandingError> build_index_entry(const ClusterDescription& cluster, const std::vector<Chunk>& chunks,
                                                   ClassificationLevel classification, std::string_view owning_level,
                                                   std::string_view cascade_scope, const DistillRun& run) {
  return entry_for(cluster, chunks, positions_by_id(chunks), classification, owning_level, cascade_scope, run);
}

Result<std::vector<IndexEntry>, LandingError> build_index_entries(const std::vector<ClusterDescription>& clusters,
                                                                  const std::vector<Chunk>& chunks,
                                                                  ClassificationLevel classification,
                                                                  std::string_view owning_level,
                                                                  std::string_view cascade_scope,
                                                                  const DistillRun& run) {
  const ChunkPositions by_id = positions_by_id(chunks);
  std::vector<IndexEntry> out;
  out.reserve(clusters.size());
  for (const ClusterDescription& cluster : clusters) {
    // A refusal returns at once and discards the entries built so far, so the caller gets an entry
    // for every cluster or none.
    QV_TRY_ASSIGN(IndexEntry entry, entry_for(cluster, chunks, by_id, classification, owning_level, cascade_scope, run));
    out.push_back(std::move(entry));
  }
  return out;
}

Result<std::vector<std::string>, LandingError> merge_chunk_refs(const ValueMap& stored,
                                                                const std::vector<std::string>& new_ids) {
  // The set both sorts and removes repeats: stored ["c2","c1"] with new ids c3 and c1 gives c1,
  // c2, c3. Merging the same ids again gives the same list, and so the same JSON text.
  std::set<std::string> merged(new_ids.begin(), new_ids.end());
  if (const Value* column = stored.get(chunk_refs_key()); column != nullptr && column->as_string() != nullptr) {
    auto listed = read_string_list(column->as_string()->view());
    if (!listed) return Err(LandingError(LandingError::JsonColumn{listed.error().to_string()}));
    merged.insert(std::make_move_iterator(listed->begin()), std::make_move_iterator(listed->end()));
  }
  return std::vector<std::string>(merged.begin(), merged.end());
}

// Must equal the column name that anchor_row writes, or the merge would find no stored list and
// return only the new ids.
std::string_view chunk_refs_key() noexcept { return "chunk_refs"; }

// The test runs one way, so swapping the arguments can change the answer. An empty new row matches
// any stored row, and a column missing from the stored row is a mismatch even when the new value
// is null.
bool row_matches(const ValueMap& new_row, const ValueMap& stored) {
  for (const auto& [column, value] : new_row) {
    const Value* found = stored.get(column);
    if (found == nullptr || !same_value(value, *found)) return false;
  }
  return true;
}

}  // namespace quorvel::tools::distill
