#include "zantoria/provenance/vector_literal.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "common/float_text.hpp"
#include "common/white_space.hpp"

namespace quorvel::zantoria::provenance {

namespace vector_literal {

namespace {

// A decimal float, or nothing. from_chars takes no leading '+', so one is
// skipped here; a value too large or too small for a double is read again
// with strtod, which rounds to infinity (refused by the caller) or towards
// zero the way a plain parse would.
std::optional<double> parse_float(std::string_view text) {
  std::string_view body = text;
  const bool plus = !body.empty() && body.front() == '+';
  if (plus) body.remove_prefix(1);
  if (body.empty() || (plus && body.front() == '-')) return std::nullopt;
  double value = 0;
  const auto [end, ec] = std::from_chars(body.data(), body.data() + body.size(), value);
  if (end != body.data() + body.size()) return std::nullopt;
  if (ec == std::errc::result_out_of_range) {
    const std::string copy(body);
    return std::strtod(copy.c_str(), nullptr);
  }
  if (ec != std::errc()) return std::nullopt;
  return value;
}

}  // namespace

Result<std::string, VectorLiteralError> encode(const std::vector<double>& vector) {
  for (std::size_t i = 0; i < vector.size(); ++i) {
    if (!std::isfinite(vector[i])) {
      return Err(VectorLiteralError(VectorLiteralErrorKinds::NonFiniteElement{i, vector[i]}));
    }
  }
  std::string out = "[";
  for (std::size_t i = 0; i < vector.size(); ++i) {
    if (i > 0) out += ',';
    out += common::plain_float(vector[i]);
  }
  out += ']';
  return out;
}

Result<std::vector<double>, VectorLiteralError> decode(std::string_view literal) {
  const std::string_view trimmed = common::trim_white_space(literal);
  if (trimmed.size() < 2 || trimmed.front() != '[' || trimmed.back() != ']') {
    return Err(VectorLiteralError(VectorLiteralErrorKinds::NotBracketed{std::string(trimmed)}));
  }
  const std::string_view inner = common::trim_white_space(trimmed.substr(1, trimmed.size() - 2));
  std::vector<double> out;
  if (inner.empty()) return out;
  out.reserve(static_cast<std::size_t>(std::count(inner.begin(), inner.end(), ',')) + 1);
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = inner.find(',', start);
    const std::string_view piece =
        common::trim_white_space(inner.substr(start, comma == std::string_view::npos ? inner.npos : comma - start));
    const auto value = parse_float(piece);
    if (!value || !std::isfinite(*value)) {
      return Err(VectorLiteralError(VectorLiteralErrorKinds::ElementNotFinite{std::string(piece)}));
    }
    out.push_back(*value);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace vector_literal

Result<void, VectorQueryError> validate_vector_query(const VectorQuery& query) {
  if (query.space.empty()) return Err(VectorQueryError::malformed("query space must not be empty"));
  if (query.vector.empty()) return Err(VectorQueryError::malformed("query vector must not be empty"));
  for (std::size_t i = 0; i < query.vector.size(); ++i) {
    if (!std::isfinite(query.vector[i])) {
      return Err(VectorQueryError::malformed("query vector element at index " + std::to_string(i) + " is non-finite"));
    }
  }
  double qq = 0;
  for (const double q : query.vector) qq += q * q;
  if (qq == 0) return Err(VectorQueryError::malformed("query vector has zero magnitude; cosine similarity is undefined"));
  return {};
}

Result<std::vector<ScoredCandidate>, VectorQueryError> rank_by_cosine(const VectorQuery& query,
                                                                      const std::vector<EmbeddingCandidate>& candidates,
                                                                      std::size_t k) {
  QV_TRY(validate_vector_query(query));
  std::vector<ScoredCandidate> out;
  if (candidates.empty()) return out;
  // Scores by candidate position first; only the k kept are copied, since a
  // candidate carries its whole vector.
  struct Score {
    double score;
    std::size_t at;
  };
  std::vector<Score> scores;
  scores.reserve(candidates.size());
  const std::size_t n = query.vector.size();
  const double* q = query.vector.data();
  // The same sum in the same order for every candidate: taken once.
  double qq = 0;
  for (std::size_t i = 0; i < n; ++i) qq += q[i] * q[i];
  const double q_norm = std::sqrt(qq);
  for (std::size_t at = 0; at < candidates.size(); ++at) {
    const EmbeddingCandidate& c = candidates[at];
    if (c.space != query.space) return Err(VectorQueryError::cross_space(query.space, c.id, c.space));
    if (c.vector.size() != n) return Err(VectorQueryError::dimension_mismatch(n, c.id, c.vector.size()));
    double dot = 0;
    double cc = 0;
    const double* v = c.vector.data();
    for (std::size_t i = 0; i < n; ++i) {
      dot += q[i] * v[i];
      cc += v[i] * v[i];
    }
    if (cc == 0) return Err(VectorQueryError::zero_magnitude(c.id));
    scores.push_back({dot / (std::sqrt(cc) * q_norm), at});
  }
  // Higher first; a pair that does not compare (a NaN from overflowing
  // sums) and an equal pair both fall back to the id; stable, so equal ids
  // keep the caller's order.
  std::stable_sort(scores.begin(), scores.end(), [&](const Score& a, const Score& b) {
    if (a.score > b.score) return true;
    if (a.score < b.score) return false;
    return candidates[a.at].id < candidates[b.at].id;
  });
  const std::size_t kept = std::min(k, scores.size());
  out.reserve(kept);
  for (std::size_t i = 0; i < kept; ++i) out.push_back({candidates[scores[i].at], scores[i].score});
  return out;
}

}  // namespace quorvel::zantoria::provenance
