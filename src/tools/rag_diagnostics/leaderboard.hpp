// The retriever leaderboard: one report per retriever in push order, ranked
// on request, and its deterministic JSON text.
//
// Pure functions over values; thread-safe as the values are.
#pragma once

#include <string>
#include <vector>

#include "tools/rag_diagnostics/rag_metrics.hpp"

namespace quorvel::tools {

struct LeaderboardRow {
  std::string retriever;  // the caller's label, unchecked
  RAGReport report;
};

// The rows in push order; rankings never reorder it.
using RetrieverLeaderboard = std::vector<LeaderboardRow>;

// Copies of the rows sorted stably on `mrr` (respectively `ndcg_at_k_mean`):
// descending in IEEE total order (+inf first, +0.0 before -0.0), every NaN
// last, equal values in push order.
RetrieverLeaderboard leaderboard_rank_by_mrr(const RetrieverLeaderboard& rows);
RetrieverLeaderboard leaderboard_rank_by_ndcg(const RetrieverLeaderboard& rows);

// {"rows":[{"retriever":"..","report":{..seven members..}},...]} without
// whitespace. A NaN mean is the string "NaN", an infinite one null, a finite
// one the shortest round-trip digits: plain with a fraction digit for
// decimal exponents -5 to 15 (1.0, 0.00001), else 1e+16, 1.5e-7.
std::string leaderboard_to_json(const RetrieverLeaderboard& rows);

// Appends a mean as leaderboard_to_json writes it.
void append_leaderboard_mean(std::string& out, double mean);

}  // namespace quorvel::tools
