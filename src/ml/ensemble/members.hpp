// Internal to the ensembles: the checks they share, the member matrices
// (rows, then columns, of the training data) and the prediction passes over
// fitted members.
//
// Predictions go by fixed blocks of rows on the member runner; inside a
// block every member answers in member order, so each row's sum and votes
// are formed in member order whatever the thread count. A member is any
// type with `double predict_row(MatrixView x, std::size_t row) const`
// that reads only its own columns of x.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/ensemble/kit/kit.hpp"

namespace quorvel::ml::ensemble::detail {

inline constexpr std::size_t kRowBlock = 256;

// The checked counts of a fit: n_estimators >= 1 (an ensemble of no members
// has no prediction), the others >= 0.
struct MemberCounts {
  std::size_t n_estimators = 0;
  std::optional<std::int64_t> max_depth;  // checked, kept for the member record
  std::int64_t min_samples_split = 2;
};
Result<MemberCounts, MlError> check_member_counts(std::int64_t n_estimators, const std::optional<std::int64_t>& max_depth,
                                                  std::int64_t min_samples_split);
// An optional column count: >= 0 when set.
Result<std::optional<std::size_t>, MlError> check_optional_count(std::string_view name,
                                                                 const std::optional<std::int64_t>& value);

// DimensionMismatch("{n_features} features", "{cols} features") when x is
// narrower than the training data; wider is fine (the surplus is unread).
Result<void, MlError> check_predict_width(std::size_t n_features, MatrixView x);

// x's rows at `rows` (in that order, duplicates kept), then of those the
// columns at `columns`, as a contiguous matrix; y at the same rows.
Matrix member_matrix(MatrixView x, std::span<const std::size_t> rows, std::span<const std::size_t> columns);
std::vector<double> member_targets(VectorView y, std::span<const std::size_t> rows);

// "{prefix} {index} {middle}: {error}" as InvalidInput, e.g. "tree 3 failed
// to fit: invalid input: X has 0 samples".
MlError member_failure(std::string_view prefix, std::size_t index, std::string_view middle, const MlError& error);

// The importances as shares of their total, when the total is > 0.
void normalise(std::vector<double>& importances);

// Per row: the sum of the members' predictions (in member order) divided by
// the member count.
template <class Member>
std::vector<double> mean_prediction(MatrixView x, const std::vector<Member>& members) {
  const std::size_t m = x.rows();
  std::vector<double> sum(m, 0.0);
  const std::size_t blocks = (m + kRowBlock - 1) / kRowBlock;
  kit::run_indexed(blocks, [&](std::size_t b) {
    const std::size_t lo = b * kRowBlock, hi = std::min(m, lo + kRowBlock);
    for (const Member& member : members) {
      for (std::size_t r = lo; r < hi; ++r) sum[r] += member.predict_row(x, r);
    }
  });
  const double count = static_cast<double>(members.size());
  for (double& s : sum) s /= count;
  return sum;
}

// m x n_classes vote shares: a member's prediction votes for the class of
// exactly its bit pattern (none when it matches no class); counts are
// divided by the member count.
template <class Member>
Matrix vote_shares(MatrixView x, const std::vector<Member>& members, const kit::ClassList& classes) {
  const std::size_t m = x.rows();
  const std::size_t k = classes.size();
  Matrix votes(m, k);
  const std::size_t blocks = (m + kRowBlock - 1) / kRowBlock;
  kit::run_indexed(blocks, [&](std::size_t b) {
    const std::size_t lo = b * kRowBlock, hi = std::min(m, lo + kRowBlock);
    for (const Member& member : members) {
      for (std::size_t r = lo; r < hi; ++r) {
        if (const auto c = classes.index_of(member.predict_row(x, r))) votes(r, *c) += 1.0;
      }
    }
  });
  const double count = static_cast<double>(members.size());
  for (double& v : votes.values()) v /= count;
  return votes;
}

// Per row of the vote shares: the class of the later-wins argmax.
std::vector<double> labels_of_votes(const Matrix& votes, const kit::ClassList& classes);

}  // namespace quorvel::ml::ensemble::detail
