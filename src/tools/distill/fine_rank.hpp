// Cosine fine ranking: candidates that carry an embedding scored against
// the query embedding and returned best first, after the governance gates
// chose them. Vectors of different spaces or lengths are never compared.
//
//   auto ranked = fine_rank_by_cosine(QueryEmbedding{{1, 0}, "s"}, std::move(candidates));
//   // ranked->front().fields is the closest candidate's own data
//
// The score is d / (sqrt(q) sqrt(c)) with d, q and c summed left to right
// from -0.0, and 0 when either norm is 0; equal scores keep input order.
// Pure; thread-safe.
#pragma once

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "tamrix/error/retrieval_error.hpp"

namespace quorvel::tools::distill {

struct QueryEmbedding {
  std::vector<double> vector;
  std::string space;
};

template <class Fields>
struct EmbeddedCandidate {
  std::vector<double> vector;
  std::string space;
  Fields fields;
};

template <class Fields>
struct ScoredCandidate {
  Fields fields;
  double score = 0;
};

// EmptyQuery for an empty query vector (candidates or none); then, in input
// order, EmbeddingSpaceMismatch (space bytes differ) or DimensionMismatch
// for the first candidate that fails, its position named. Each candidate's
// vector and space are released once it is scored.
template <class Fields>
Result<std::vector<ScoredCandidate<Fields>>, tamrix::RetrievalError> fine_rank_by_cosine(
    const QueryEmbedding& query, std::vector<EmbeddedCandidate<Fields>> candidates) {
  if (query.vector.empty()) return Err(tamrix::RetrievalError::empty_query());
  const std::size_t n = query.vector.size();
  double q = -0.0;
  for (double x : query.vector) q += x * x;
  std::vector<ScoredCandidate<Fields>> out;
  out.reserve(candidates.size());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    EmbeddedCandidate<Fields>& c = candidates[i];
    if (c.space != query.space) return Err(tamrix::RetrievalError::embedding_space_mismatch(i, query.space, c.space));
    if (c.vector.size() != n) return Err(tamrix::RetrievalError::dimension_mismatch(i, n, c.vector.size()));
    double d = -0.0, cc = -0.0;
    for (std::size_t j = 0; j < n; ++j) {
      d += query.vector[j] * c.vector[j];
      cc += c.vector[j] * c.vector[j];
    }
    const double score = (q == 0 || cc == 0) ? 0.0 : d / (std::sqrt(q) * std::sqrt(cc));
    std::vector<double>().swap(c.vector);
    std::string().swap(c.space);
    out.push_back({std::move(c.fields), score});
  }
  // Overflowing norms can give NaN: it sorts last, so the order stays strict.
  const auto key = [](double s) { return std::isnan(s) ? -HUGE_VAL : s; };
  std::stable_sort(out.begin(), out.end(), [&](const auto& a, const auto& b) { return key(a.score) > key(b.score); });
  return out;
}

}  // namespace quorvel::tools::distill
