/*
 * Checks the counts and matrix widths the ensembles are given, gathers each member's training rows
 * and columns, and turns importances and votes into shares and labels. Each function works on its
 * arguments alone and keeps no state, so parallel member tasks can gather from the same x and y at
 * once.
 */
#include "ml/ensemble/members.hpp"

#include "ml/core/checks.hpp"

namespace quorvel::ml::ensemble::detail {

Result<MemberCounts, MlError> check_member_counts(std::int64_t n_estimators, const std::optional<std::int64_t>& max_depth,
                                                  std::int64_t min_samples_split) {
  MemberCounts out;
  QV_TRY_ASSIGN(out.n_estimators, check_count<std::size_t>("n_estimators", n_estimators, 1));
  if (max_depth) {
    // Only the error matters here: the checked value is dropped and the signed original is kept
    // for the member record. 0 passes.
    QV_TRY(check_count<std::uint64_t>("max_depth", *max_depth, 0));
  }
  QV_TRY(check_count<std::uint64_t>("min_samples_split", min_samples_split, 0));
  out.max_depth = max_depth;
  out.min_samples_split = min_samples_split;
  return out;
}

Result<std::optional<std::size_t>, MlError> check_optional_count(std::string_view name,
                                                                 const std::optional<std::int64_t>& value) {
  if (!value) return std::optional<std::size_t>{};
  QV_TRY_ASSIGN(const std::size_t v, check_count<std::size_t>(name, *value, 0));
  return std::optional<std::size_t>(v);
}

Result<void, MlError> check_predict_width(std::size_t n_features, MatrixView x) {
  if (x.cols() < n_features) {
    return Err(MlError::dimension_mismatch(std::to_string(n_features) + " features",
                                           std::to_string(x.cols()) + " features"));
  }
  return {};
}

Result<void, MlError> check_exact_width(std::size_t n_features, MatrixView x) {
  if (x.cols() != n_features) {
    return Err(MlError::dimension_mismatch(std::to_string(n_features) + " features",
                                           std::to_string(x.cols()) + " features"));
  }
  return {};
}

Matrix member_columns(MatrixView x, std::span<const std::size_t> rows, std::span<const std::size_t> columns) {
  // Three chosen columns over 50 drawn rows give a 3 x 50 matrix whose row j is the member's
  // column j, so a tree fit must be handed view().transposed().
  Matrix out(columns.size(), rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    for (std::size_t j = 0; j < columns.size(); ++j) out(j, i) = x(rows[i], columns[j]);
  }
  return out;
}

std::vector<double> member_targets(VectorView y, std::span<const std::size_t> rows) {
  std::vector<double> out(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) out[i] = y[rows[i]];
  return out;
}

MlError member_failure(std::string_view prefix, std::size_t index, std::string_view middle, const MlError& error) {
  // The member's error survives only as text: whatever its kind was, the caller sees InvalidInput.
  return MlError::invalid_input(std::string(prefix) + " " + std::to_string(index) + " " + std::string(middle) + ": " +
                                error.to_string());
}

void normalise(std::vector<double>& importances) {
  double total = 0.0;
  for (const double v : importances) total += v;
  // A zero total leaves the values as they are, since 0 / 0 would turn them into NaN; [2, 1, 1]
  // becomes [0.5, 0.25, 0.25].
  if (total > 0.0) {
    for (double& v : importances) v /= total;
  }
}

std::vector<double> labels_of_votes(const Matrix& votes, const kit::ClassList& classes) {
  std::vector<double> out(votes.rows());
  const std::size_t k = votes.cols();
  for (std::size_t r = 0; r < votes.rows(); ++r) {
    // With k = 3, row 2 is the flat values 6 to 8.
    const std::span<const double> row = votes.values().subspan(r * k, k);
    out[r] = classes.values()[kit::later_wins_argmax(row)];
  }
  return out;
}

}  // namespace quorvel::ml::ensemble::detail
