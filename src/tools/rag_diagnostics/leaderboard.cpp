/*
 * Sorts copies of leaderboard rows by one report mean, and writes rows as JSON text. Both rankings
 * share one template that takes the mean as a member pointer. The writer walks the report's field
 * tables and sends each mean through append_leaderboard_mean.
 */
#include "tools/rag_diagnostics/leaderboard.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

#include "core/value/json.hpp"

namespace quorvel::tools {
namespace {

template <double RAGReport::*Field>
RetrieverLeaderboard ranked(const RetrieverLeaderboard& rows) {
  RetrieverLeaderboard out = rows;
  std::stable_sort(out.begin(), out.end(), [](const LeaderboardRow& a, const LeaderboardRow& b) {
    const double x = a.report.*Field;
    const double y = b.report.*Field;
    // NaN is tested first: it goes before nothing and every number goes before it, so two NaNs tie
    // and the ordering stays valid for the sort.
    if (std::isnan(x)) return false;
    return std::isnan(y) || total_order_key(y) < total_order_key(x);
  });
  return out;
}

}  // namespace

RetrieverLeaderboard leaderboard_rank_by_mrr(const RetrieverLeaderboard& rows) { return ranked<&RAGReport::mrr>(rows); }

RetrieverLeaderboard leaderboard_rank_by_ndcg(const RetrieverLeaderboard& rows) {
  return ranked<&RAGReport::ndcg_at_k_mean>(rows);
}

void append_leaderboard_mean(std::string& out, double mean) {
  if (std::isnan(mean)) {
    out += "\"NaN\"";
    return;
  }
  if (std::isinf(mean)) {
    out += "null";
    return;
  }
  // The codec's float form is this one except that a positive exponent has
  // no sign; the stored fixtures write one.
  const std::size_t start = out.size();
  core::json::write_float(out, mean);
  const std::size_t e = out.find('e', start);
  // 1e16 becomes 1e+16, while 1.5e-7 stays as it is. Searching from start leaves text already in
  // out alone.
  if (e != std::string::npos && out[e + 1] != '-') out.insert(e + 1, 1, '+');
}

std::string leaderboard_to_json(const RetrieverLeaderboard& rows) {
  std::string out = "{\"rows\":[";
  bool first = true;
  for (const LeaderboardRow& row : rows) {
    if (!first) out += ',';
    first = false;
    out += "{\"retriever\":";
    core::json::write_string(out, row.retriever);
    out += ",\"report\":{";
    for (std::size_t i = 0; i < kRAGReportFields.size(); ++i) {
      if (i != 0) out += ',';
      out += '"';
      out += kRAGReportFields[i];
      out += "\":";
      // Indexes 0 to 4 are means; 5 and 6 become counts 0 and 1.
      if (i < kRAGReportMeans.size()) {
        append_leaderboard_mean(out, row.report.*kRAGReportMeans[i]);
      } else {
        out += std::to_string(row.report.*kRAGReportCounts[i - kRAGReportMeans.size()]);
      }
    }
    out += "}}";
  }
  out += "]}";
  return out;
}

}  // namespace quorvel::tools
