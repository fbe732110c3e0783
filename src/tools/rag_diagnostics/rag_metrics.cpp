#include "tools/rag_diagnostics/rag_metrics.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>

#include "common/overloaded.hpp"

namespace quorvel::tools {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// The relevant identifiers, scanned entry by entry for each membership test.
// Each entry is first compared on its length and its last (up to) eight
// bytes, kept side by side in one array: identifiers of one corpus mostly
// share a length and a prefix ("doc-1041", "doc-1042"), so this settles
// nearly every comparison without touching the strings; the rest of the
// bytes are compared only when those agree.
class RelevantList {
 public:
  explicit RelevantList(std::span<const std::string> ids) : ids_(ids) {
    keys_.reserve(ids.size());
    for (const std::string& id : ids) keys_.push_back(key_of(id));
  }
  bool empty() const noexcept { return ids_.empty(); }
  std::size_t size() const noexcept { return ids_.size(); }

  bool contains(const std::string& id) const {
    const Key key = key_of(id);
    const std::size_t head = id.size() - std::min<std::size_t>(id.size(), 8);
    for (std::size_t j = 0; j < keys_.size(); ++j) {
      if (keys_[j] == key && std::memcmp(ids_[j].data(), id.data(), head) == 0) return true;
    }
    return false;
  }

 private:
  struct Key {
    std::uint64_t size;
    std::uint64_t tail;
    friend bool operator==(const Key&, const Key&) = default;
  };
  static Key key_of(const std::string& id) {
    const std::size_t n = std::min<std::size_t>(id.size(), 8);
    Key key{id.size(), 0};
    std::memcpy(&key.tail, id.data() + id.size() - n, n);
    return key;
  }

  std::span<const std::string> ids_;
  std::vector<Key> keys_;
};

std::uint64_t hits(std::span<const std::string> retrieved, const RelevantList& relevant, std::uint64_t k) {
  const std::size_t top = static_cast<std::size_t>(std::min<std::uint64_t>(k, retrieved.size()));
  std::uint64_t n = 0;
  for (std::size_t i = 0; i < top; ++i) n += relevant.contains(retrieved[i]) ? 1 : 0;
  return n;
}

// The hits within the cut-off and the reciprocal rank of one query in one
// walk, which stops once both are known: a report needs both, and each
// membership test is a scan of the relevant list.
struct QueryScan {
  std::uint64_t hits = 0;
  double reciprocal_rank = 0.0;
};

QueryScan scan_query(std::span<const std::string> retrieved, std::span<const std::string> relevant_ids,
                     std::uint64_t k) {
  QueryScan out;
  if (retrieved.empty() || relevant_ids.empty()) return out;
  const RelevantList relevant(relevant_ids);
  const std::size_t top = static_cast<std::size_t>(std::min<std::uint64_t>(k, retrieved.size()));
  bool found = false;
  for (std::size_t i = 0; i < retrieved.size() && (i < top || !found); ++i) {
    if (!relevant.contains(retrieved[i])) continue;
    if (i < top) ++out.hits;
    if (!found) {
      found = true;
      out.reciprocal_rank = 1.0 / static_cast<double>(i + 1);
    }
  }
  return out;
}

// 1 / log2(i + 2) for the first positions, the same values the division by
// std::log2 gives, so the sums do not pay a logarithm per position.
constexpr std::size_t kDiscounts = 256;
const std::array<double, kDiscounts>& log2_table() {
  static const std::array<double, kDiscounts> table = [] {
    std::array<double, kDiscounts> t{};
    for (std::size_t i = 0; i < kDiscounts; ++i) t[i] = std::log2(static_cast<double>(i) + 2.0);
    return t;
  }();
  return table;
}

double discounted_sum(std::span<const double> gains, std::size_t count) {
  const auto& logs = log2_table();
  double sum = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    sum += gains[i] / (i < kDiscounts ? logs[i] : std::log2(static_cast<double>(i) + 2.0));
  }
  return sum;
}

double mean(double sum, std::uint64_t count) { return count == 0 ? kNaN : sum / static_cast<double>(count); }

}  // namespace

std::int64_t total_order_key(double d) noexcept {
  // Negative values have their magnitude bits flipped, so that a larger
  // magnitude orders lower.
  const auto bits = std::bit_cast<std::int64_t>(d);
  return bits ^ static_cast<std::int64_t>(static_cast<std::uint64_t>(bits >> 63) >> 1);
}

std::string RagMetricsError::to_string() const {
  return std::visit(common::Overloaded{
                        [](const BatchLengthMismatch& e) {
                          return "batch length mismatch: retrieved=" + std::to_string(e.retrieved) +
                                 ", relevant=" + std::to_string(e.relevant) +
                                 " (MRR requires one relevant list per retrieved list)";
                        },
                        [](const RelevanceLengthMismatch& e) {
                          return "relevance_scores length (" + std::to_string(e.scores) +
                                 ") must equal retrieved length (" + std::to_string(e.retrieved) + ") for NDCG";
                        },
                        [](const InvalidK& e) { return "k must be >= 1 for " + e.metric + " (got k=0)"; },
                    },
                    detail());
}

Result<double, RagMetricsError> precision_kernel(std::span<const std::string> retrieved,
                                                 std::span<const std::string> relevant, std::uint64_t k) {
  if (k == 0) return Err(RagMetricsError::invalid_k("precision_at_k"));
  if (retrieved.empty() || relevant.empty()) return 0.0;
  return static_cast<double>(hits(retrieved, RelevantList(relevant), k)) / static_cast<double>(k);
}

Result<double, RagMetricsError> recall_kernel(std::span<const std::string> retrieved,
                                              std::span<const std::string> relevant, std::uint64_t k) {
  if (k == 0) return Err(RagMetricsError::invalid_k("recall_at_k"));
  if (relevant.empty()) return kNaN;
  if (retrieved.empty()) return 0.0;
  return static_cast<double>(hits(retrieved, RelevantList(relevant), k)) / static_cast<double>(relevant.size());
}

Result<double, RagMetricsError> mrr_kernel(std::span<const IdList> retrieved, std::span<const IdList> relevant) {
  if (retrieved.size() != relevant.size()) {
    return Err(RagMetricsError::batch_length_mismatch(retrieved.size(), relevant.size()));
  }
  if (retrieved.empty()) return kNaN;
  double sum = 0.0;
  for (std::size_t i = 0; i < retrieved.size(); ++i) sum += scan_query(retrieved[i], relevant[i], 1).reciprocal_rank;
  return sum / static_cast<double>(retrieved.size());
}

Result<double, RagMetricsError> ndcg_kernel(std::size_t retrieved_count, std::span<const double> scores,
                                            std::uint64_t k) {
  if (k == 0) return Err(RagMetricsError::invalid_k("ndcg_at_k"));
  if (scores.size() != retrieved_count) {
    return Err(RagMetricsError::relevance_length_mismatch(scores.size(), retrieved_count));
  }
  if (retrieved_count == 0) return 0.0;
  const std::size_t cut = static_cast<std::size_t>(std::min<std::uint64_t>(k, retrieved_count));
  const double dcg = discounted_sum(scores, cut);
  // The ideal order is a stable descending sort in total order. Values with
  // equal keys are bit-identical, so only the first `cut` places matter and
  // a partial sort of the keys gives exactly the same sum; the key mapping
  // keeps the sign bit and so undoes itself.
  std::vector<std::int64_t> keys(scores.size());
  std::transform(scores.begin(), scores.end(), keys.begin(), total_order_key);
  const auto end = keys.begin() + static_cast<std::ptrdiff_t>(cut);
  std::partial_sort(keys.begin(), end, keys.end(), std::greater<>());
  std::vector<double> ideal(cut);
  std::transform(keys.begin(), end, ideal.begin(),
                 [](std::int64_t key) { return std::bit_cast<double>(total_order_key(std::bit_cast<double>(key))); });
  const double idcg = discounted_sum(ideal, cut);
  // A NaN ideal sum is "not zero", so NaN flows into the result.
  return idcg != 0.0 ? dcg / idcg : 0.0;
}

Result<void, RagMetricsError> ReportAccumulator::add(const QueryRecord& q) {
  if (k_ == 0) return Err(RagMetricsError::invalid_k("recall_at_k"));
  const QueryScan scan = scan_query(q.retrieved, q.relevant, k_);
  if (!q.relevant.empty()) {
    recall_sum_ += static_cast<double>(scan.hits) / static_cast<double>(q.relevant.size());
    ++recall_count_;
  }
  precision_sum_ += static_cast<double>(scan.hits) / static_cast<double>(k_);
  rr_sum_ += scan.reciprocal_rank;
  if (q.relevance_scores) {
    auto ndcg = ndcg_kernel(q.retrieved.size(), *q.relevance_scores, k_);
    if (!ndcg) return Err(std::move(ndcg).error());
    ndcg_sum_ += *ndcg;
    ++ndcg_count_;
  }
  if (q.context_tokens_used && q.context_tokens_retrieved && *q.context_tokens_retrieved != 0) {
    utilization_sum_ += static_cast<double>(*q.context_tokens_used) / static_cast<double>(*q.context_tokens_retrieved);
    ++utilization_count_;
  }
  ++count_;
  return {};
}

RAGReport ReportAccumulator::finish() const {
  return RAGReport{mean(recall_sum_, recall_count_),
                   mean(precision_sum_, count_),
                   mean(rr_sum_, count_),
                   mean(ndcg_sum_, ndcg_count_),
                   mean(utilization_sum_, utilization_count_),
                   k_,
                   count_};
}

Result<RAGReport, RagMetricsError> aggregate_report(std::uint64_t k, std::span<const QueryRecord> queries) {
  ReportAccumulator acc(k);
  for (const QueryRecord& q : queries) {
    auto added = acc.add(q);
    if (!added) return Err(std::move(added).error());
  }
  return acc.finish();
}

}  // namespace quorvel::tools
