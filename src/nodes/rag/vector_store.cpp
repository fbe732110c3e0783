/*
 * Keeps named collections of embeddings in memory and ranks them against a query by cosine
 * similarity. A call first looks the name up under the map's lock and takes a shared pointer; that
 * lock is released before the collection's own lock is taken. Writes go through an index from id
 * to place, while a search scores the vectors in batches of four, ranks small score-and-place
 * records and copies out just the entries that survive the cut. The batch and single scorers feed
 * the same ranking, so a change to the arithmetic of one has to be made in the other.
 */
#include "nodes/rag/vector_store.hpp"

#include <algorithm>
#include <cmath>
#include <functional>
#include <utility>

#include "nodes/support/sort_orders.hpp"

namespace quorvel::nodes::rag {

namespace {

double sum_of_squares(std::span<const double> v) noexcept {
  double s = 0.0;
  for (double x : v) s += x * x;
  return s;
}

// Turns three sums into the score. Entry {3, 4} against query {4, 3} has dot 24 and sums 25 and
// 25, giving 24 / (5 * 5) = 0.96. The zero test avoids 0 / 0, and taking the roots separately
// avoids multiplying two large sums together.
double finish(double dot, double entry_ss, double query_ss) noexcept {
  if (entry_ss == 0.0 || query_ss == 0.0) return 0.0;
  return dot / (std::sqrt(entry_ss) * std::sqrt(query_ss));
}

// Scores four entries of the query's length at once. Each entry keeps its
// own two sums, added in index order, so every score is exactly the one
// cosine_score gives; running four entries side by side only keeps the
// adders busy while each sum waits on its previous addition.
void score_four(const double* const rows[4], const double* q, std::size_t n, double query_ss,
                double out[4]) noexcept {
  double d0 = 0, d1 = 0, d2 = 0, d3 = 0;
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  const double* r0 = rows[0];
  const double* r1 = rows[1];
  const double* r2 = rows[2];
  const double* r3 = rows[3];
  for (std::size_t j = 0; j < n; ++j) {
    const double qj = q[j];
    const double x0 = r0[j], x1 = r1[j], x2 = r2[j], x3 = r3[j];
    d0 += x0 * qj;
    d1 += x1 * qj;
    d2 += x2 * qj;
    d3 += x3 * qj;
    s0 += x0 * x0;
    s1 += x1 * x1;
    s2 += x2 * x2;
    s3 += x3 * x3;
  }
  out[0] = finish(d0, s0, query_ss);
  out[1] = finish(d1, s1, query_ss);
  out[2] = finish(d2, s2, query_ss);
  out[3] = finish(d3, s3, query_ss);
}

// Sorting these small records leaves the entries where they are; index leads back to the entry
// when the hits are built.
struct Ranked {
  double score;
  std::size_t index;
};

// Strict on purpose: equal scores compare as unordered, so a stable sort leaves them in stored
// order.
bool ranks_before(const Ranked& a, const Ranked& b) noexcept { return a.score > b.score; }

}  // namespace

double cosine_score(std::span<const double> entry, std::span<const double> query) noexcept {
  // The length test must come first, as the loop indexes both vectors by the entry's size.
  if (entry.size() != query.size() || entry.empty()) return 0.0;
  double dot = 0.0;
  double entry_ss = 0.0;
  for (std::size_t j = 0; j < entry.size(); ++j) {
    dot += entry[j] * query[j];
    entry_ss += entry[j] * entry[j];
  }
  return finish(dot, entry_ss, sum_of_squares(query));
}

// Invariant: index maps the id of entries[i] to i. Places stay valid because entries are replaced
// or appended, never moved or removed; a removal would have to renumber the index.
struct RAGVectorStore::Collection {
  mutable std::shared_mutex mutex;
  std::vector<VectorEntry> entries;
  std::unordered_map<std::string, std::size_t, NameHash, std::equal_to<>> index;  // id -> place in entries
};

RAGVectorStore::RAGVectorStore() = default;
RAGVectorStore::~RAGVectorStore() = default;

RAGVectorStore& RAGVectorStore::global() {
  // Never destroyed: nodes may still search while the process exits.
  static RAGVectorStore* store = new RAGVectorStore();
  return *store;
}

std::shared_ptr<RAGVectorStore::Collection> RAGVectorStore::find(std::string_view name) const {
  std::shared_lock lock(mutex_);
  auto it = collections_.find(name);
  // The returned copy of the pointer keeps the collection usable after the map's lock is gone.
  return it == collections_.end() ? nullptr : it->second;
}

void RAGVectorStore::upsert(std::string_view collection, VectorEntry entry) {
  std::shared_ptr<Collection> c = find(collection);
  if (c == nullptr) {
    std::unique_lock lock(mutex_);
    auto& slot = collections_[std::string(collection)];
    // Another writer may have created the collection between find and this lock, so the slot is
    // tested again; replacing a filled slot would lose that writer's entries.
    if (slot == nullptr) slot = std::make_shared<Collection>();
    c = slot;
  }
  std::unique_lock lock(c->mutex);
  if (auto it = c->index.find(std::string_view(entry.id)); it != c->index.end()) {
    c->entries[it->second] = std::move(entry);
    return;
  }
  // Must run before push_back: the move below empties entry, and the size is still the place the
  // new entry will get (3 when three are stored).
  c->index.emplace(entry.id, c->entries.size());
  c->entries.push_back(std::move(entry));
}

std::vector<ScoredEntry> RAGVectorStore::search(std::string_view collection, std::span<const double> query,
                                                std::uint64_t top_k) const {
  std::shared_ptr<Collection> c = find(collection);
  if (c == nullptr) return {};
  std::shared_lock lock(c->mutex);
  const std::vector<VectorEntry>& entries = c->entries;
  const std::size_t n = entries.size();

  std::vector<Ranked> ranked(n);
  const std::size_t dims = query.size();
  const double query_ss = sum_of_squares(query);
  const double* rows[4];
  std::size_t rows_at[4];
  std::size_t pending = 0;
  for (std::size_t i = 0; i < n; ++i) {
    // Entries that cannot be scored keep 0.0 and stay in the ranking, so one of another length
    // still ranks above an entry with a negative score.
    ranked[i] = {0.0, i};
    if (dims == 0 || query_ss == 0.0 || entries[i].embedding.size() != dims) continue;
    rows[pending] = entries[i].embedding.data();
    rows_at[pending] = i;
    if (++pending == 4) {
      double out[4];
      score_four(rows, query.data(), dims, query_ss, out);
      for (std::size_t k = 0; k < 4; ++k) ranked[rows_at[k]].score = out[k];
      pending = 0;
    }
  }
  // Up to three entries are left when the count of scorable ones is not a multiple of four; with
  // 10, two batches take 8 and this loop takes 2.
  for (std::size_t k = 0; k < pending; ++k) {
    ranked[rows_at[k]].score = cosine_score(entries[rows_at[k]].embedding, query);
  }

  // The minimum is taken in 64 bits before narrowing, so a huge top_k simply becomes n.
  const std::size_t keep = static_cast<std::size_t>(std::min<std::uint64_t>(top_k, n));
  // NaN compares false with everything, which breaks the ordering nth_element needs; such a search
  // sorts the full list instead.
  const bool any_nan = std::any_of(ranked.begin(), ranked.end(), [](const Ranked& r) { return std::isnan(r.score); });
  if (!any_nan && keep < n) {
    // Without NaN, (score descending, place ascending) is a strict total
    // order whose first `keep` items are exactly the first `keep` of the
    // stable sort; select them, put them back in stored order and rank them
    // with the same stable sort as the full path.
    auto total = [](const Ranked& a, const Ranked& b) {
      return a.score > b.score || (a.score == b.score && a.index < b.index);
    };
    // With scores 0.2, 0.9, 0.5, 0.9, 0.5 and keep 3, places 1, 3 and 2 are selected, put back as
    // 1, 2, 3 and ranked 1, 3, 2. A keep of 0 skips the call, as its position would lie before
    // begin.
    if (keep > 0) std::nth_element(ranked.begin(), ranked.begin() + static_cast<std::ptrdiff_t>(keep - 1),
                                   ranked.end(), total);
    ranked.resize(keep);
    std::sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) { return a.index < b.index; });
  }
  stable_sort_by(ranked, ranks_before);
  // Cuts the full path, where NaN prevented the early selection.
  if (ranked.size() > keep) ranked.resize(keep);

  std::vector<ScoredEntry> hits;
  hits.reserve(ranked.size());
  // The copies are made while the read lock is still held, since e refers into the live entries.
  for (const Ranked& r : ranked) {
    const VectorEntry& e = entries[r.index];
    hits.push_back({e.id, e.content, r.score, e.metadata});
  }
  return hits;
}

std::vector<VectorEntry> RAGVectorStore::entries(std::string_view collection) const {
  std::shared_ptr<Collection> c = find(collection);
  if (c == nullptr) return {};
  std::shared_lock lock(c->mutex);
  return c->entries;
}

bool RAGVectorStore::contains(std::string_view collection) const { return find(collection) != nullptr; }

}  // namespace quorvel::nodes::rag
