// Internal to the ensembles: the checks they share, the member matrices
// (rows, then columns, of the training data) and the prediction passes over
// fitted members.
//
// Predictions: the members answer as tasks on the member runner, and each
// row's sum and votes are formed afterwards in member order, so they do
// not depend on the thread count. A member is any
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

// Predictions go chunk by chunk of rows: within a chunk every member is one
// task that walks all the chunk's rows (its nodes stay in the core's cache),
// then each row's answers are combined in member order. A chunk holds at
// most this many answers.
inline constexpr std::size_t kAnswersPerChunk = std::size_t{1} << 21;

// answers[i * rows + r] = members[i].predict_row(x, lo + r) for the chunk
// of rows lo .. lo + rows - 1.
template <class Member>
void member_answers(MatrixView x, const std::vector<Member>& members, std::size_t lo, std::size_t rows,
                    std::vector<double>& answers) {
  answers.resize(members.size() * rows);
  kit::run_indexed(members.size(), [&](std::size_t i) {
    double* out = answers.data() + i * rows;
    for (std::size_t r = 0; r < rows; ++r) out[r] = members[i].predict_row(x, lo + r);
  });
}

template <class Member>
std::size_t chunk_rows(const std::vector<Member>& members) {
  return std::max<std::size_t>(1, kAnswersPerChunk / std::max<std::size_t>(1, members.size()));
}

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
// The same error unless x has exactly the training column count (the
// boosted, voting, stacking and isolation ensembles).
Result<void, MlError> check_exact_width(std::size_t n_features, MatrixView x);

// x's rows at `rows` (in that order, duplicates kept), then of those the
// columns at `columns`, stored column after column: the result's
// transposed view is the member's matrix. A tree's split search reads one
// column at a time, so each column's values lie together.
Matrix member_columns(MatrixView x, std::span<const std::size_t> rows, std::span<const std::size_t> columns);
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
  const std::size_t m = x.rows(), chunk = chunk_rows(members);
  std::vector<double> sum(m, 0.0), answers;
  for (std::size_t lo = 0; lo < m; lo += chunk) {
    const std::size_t rows = std::min(chunk, m - lo);
    member_answers(x, members, lo, rows, answers);
    for (std::size_t i = 0; i < members.size(); ++i) {
      const double* a = answers.data() + i * rows;
      for (std::size_t r = 0; r < rows; ++r) sum[lo + r] += a[r];
    }
  }
  const double count = static_cast<double>(members.size());
  for (double& s : sum) s /= count;
  return sum;
}

// m x n_classes vote shares: a member's prediction votes for the class of
// exactly its bit pattern (none when it matches no class); counts are
// divided by the member count.
template <class Member>
Matrix vote_shares(MatrixView x, const std::vector<Member>& members, const kit::ClassList& classes) {
  const std::size_t m = x.rows(), chunk = chunk_rows(members);
  Matrix votes(m, classes.size());
  std::vector<double> answers;
  for (std::size_t lo = 0; lo < m; lo += chunk) {
    const std::size_t rows = std::min(chunk, m - lo);
    member_answers(x, members, lo, rows, answers);
    for (std::size_t i = 0; i < members.size(); ++i) {
      const double* a = answers.data() + i * rows;
      for (std::size_t r = 0; r < rows; ++r) {
        if (const auto c = classes.index_of(a[r])) votes(lo + r, *c) += 1.0;
      }
    }
  }
  const double count = static_cast<double>(members.size());
  for (double& v : votes.values()) v /= count;
  return votes;
}

// Per row of the vote shares: the class of the later-wins argmax.
std::vector<double> labels_of_votes(const Matrix& votes, const kit::ClassList& classes);

}  // namespace quorvel::ml::ensemble::detail
