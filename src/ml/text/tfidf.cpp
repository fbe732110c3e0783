/*
 * Learns a weight per column from a count matrix and applies it to count matrices, directly or
 * after counting terms in documents. Fitting returns a separate fitted object holding the idf
 * vector, and the configuration object stays unchanged. Input in either sparse format is walked by
 * rows when transforming, while fitting reads it as stored. The DataSet slots convert their input
 * to CSR, run the same fit and transform, and wrap the weights again. The vectorizer chains the
 * count step and this one, so both fitted halves share one column order.
 */
#include "ml/text/tfidf.hpp"

#include <cmath>
#include <string>
#include <utility>

#include "ml/core/checks.hpp"
#include "ml/text/text_support.hpp"

namespace quorvel::ml::text {
namespace {

// The same matrix in rows: a CSR matrix as it is (no copy), a CSC one
// regrouped by row (rows keep ascending columns).
const SparseMatrix& in_rows(const SparseMatrix& m, std::optional<SparseMatrix>& regrouped) {
  // The result refers either to m or to the matrix held in regrouped, so both must outlive its
  // use.
  if (m.format() == SparseFormat::Csr) return m;
  std::vector<std::size_t> indptr(m.rows() + 1, 0);
  // Counts go one slot ahead so that the running sum yields row starts: rows with 2, 0 and 1
  // entries give 0, 2, 0, 1 and then 0, 2, 2, 3.
  for (const std::size_t r : m.indices()) ++indptr[r + 1];
  for (std::size_t r = 0; r < m.rows(); ++r) indptr[r + 1] += indptr[r];
  // The next free slot of each row; a copy, because indptr itself must keep the row starts.
  std::vector<std::size_t> next(indptr.begin(), indptr.end() - 1);
  std::vector<std::size_t> indices(m.stored());
  std::vector<double> values(m.stored());
  // Visiting columns in ascending order is what leaves each row's columns ascending.
  for (std::size_t c = 0; c < m.cols(); ++c) {
    for (std::size_t k = m.indptr()[c]; k < m.indptr()[c + 1]; ++k) {
      const std::size_t at = next[m.indices()[k]]++;
      indices[at] = c;
      values[at] = m.values()[k];
    }
  }
  // The arrays come from a valid matrix, so this cannot be refused.
  regrouped = std::move(
      *SparseMatrix::create(SparseFormat::Csr, m.rows(), m.cols(), std::move(indptr), std::move(indices),
                            std::move(values)));
  return *regrouped;
}

// A dense set's non-zero entries (NaN among them) row by row; a sparse set
// in rows.
Result<SparseMatrix, MlError> counts_of(const DataSet& x) {
  if (const SparseMatrix* s = x.sparse_matrix()) {
    std::optional<SparseMatrix> regrouped;
    const SparseMatrix& rows = in_rows(*s, regrouped);
    // regrouped is filled only for CSC input. For CSR, rows refers to the matrix inside x, which
    // is copied so that the result owns its data.
    return regrouped ? std::move(*regrouped) : rows;
  }
  const Matrix& m = *x.dense_matrix();
  CsrBuilder out(m.rows());
  for (std::size_t i = 0; i < m.rows(); ++i) {
    for (std::size_t j = 0; j < m.cols(); ++j) {
      // NaN compares unequal to 0.0 and is therefore kept, which lets check_no_nan reject it in
      // fit or transform.
      if (m(i, j) != 0.0) out.push(j, m(i, j));
    }
    out.end_row();
  }
  return std::move(out).finish(m.cols());
}

// The weights have as many columns as the input, in the same order, so a sparse input's names
// still fit.
Result<DataSet, MlError> as_dataset(SparseMatrix weights, const DataSet& input) {
  return DataSet::sparse(std::move(weights), input.is_sparse() ? input.feature_names() : FeatureNames{});
}

}  // namespace

Result<SparseMatrix, MlError> FittedTfidfTransformer::transform(const SparseMatrix& counts) const {
  // Guards the idf_ lookup below. idf_ has one entry per fitted column even when use_idf is off,
  // so its size serves as the expected width.
  if (counts.cols() != idf_.size()) {
    return Err(MlError::dimension_mismatch(std::to_string(idf_.size()) + " features",
                                           std::to_string(counts.cols()) + " columns"));
  }
  QV_TRY(check_no_nan(counts.values()));
  std::optional<SparseMatrix> regrouped;
  const SparseMatrix& m = in_rows(counts, regrouped);
  CsrBuilder out(m.rows());
  std::vector<std::size_t> columns;
  std::vector<double> values;
  for (std::size_t i = 0; i < m.rows(); ++i) {
    columns.clear();
    values.clear();
    for (std::size_t k = m.indptr()[i]; k < m.indptr()[i + 1]; ++k) {
      double v = m.values()[k];
      // Must come before the logarithm, which needs a value above 0.
      if (!(v > 0.0)) continue;
      // A count of 4 becomes ln(4) + 1, about 2.386. Fractional counts below about 0.368 turn
      // negative and are still kept.
      if (sublinear_tf_) v = std::log(v) + 1.0;
      if (use_idf_) v *= idf_[m.indices()[k]];
      columns.push_back(m.indices()[k]);
      values.push_back(v);
    }
    // Scales in place without removing anything, so values[k] still belongs to columns[k] in the
    // loop below.
    normalize_row(values, norm_);
    for (std::size_t k = 0; k < values.size(); ++k) out.push(columns[k], values[k]);
    out.end_row();
  }
  return std::move(out).finish(m.cols());
}

Result<FitTransformResult, MlError> FittedTfidfTransformer::dyn_fit_transform(const DataSet&,
                                                                              std::optional<VectorView>) const {
  return Err(MlError::not_fitted_text("FittedTfidfTransformer is already fitted — use dyn_transform"));
}

Result<DataSet, MlError> FittedTfidfTransformer::dyn_transform(const DataSet& x) const {
  QV_TRY_ASSIGN(const SparseMatrix counts, counts_of(x));
  QV_TRY_ASSIGN(SparseMatrix weights, transform(counts));
  return as_dataset(std::move(weights), x);
}

std::unique_ptr<DynTransformer> FittedTfidfTransformer::clone_box() const {
  return std::make_unique<FittedTfidfTransformer>(*this);
}

Result<TfidfTransformer, MlError> TfidfTransformer::with_params(const ParamMap& params) const {
  TfidfParams p = params_;
  ParamReader(params).flag("use_idf", p.use_idf).flag("smooth_idf", p.smooth_idf).flag("sublinear_tf", p.sublinear_tf);
  if (auto it = params.find("norm"); it != params.end()) {
    // A "norm" entry that is not text is passed over, and the norm already configured stays.
    if (const std::string* text = it->second.as_text()) {
      QV_TRY_ASSIGN(p.norm, parse_norm(*text));
    }
  }
  return TfidfTransformer(p);
}

Result<FittedTfidfTransformer, MlError> TfidfTransformer::fit(const SparseMatrix& counts) const {
  if (counts.rows() == 0 || counts.cols() == 0) {
    return Err(MlError::invalid_input("count matrix must have at least 1 row and 1 column"));
  }
  QV_TRY(check_no_nan(counts.values()));
  // 1.0 is the neutral weight: it remains for every column when use_idf is off, and for columns
  // with df 0 when smoothing is off.
  std::vector<double> idf(counts.cols(), 1.0);
  if (params_.use_idf) {
    // A column's entries above 0; indices are rows or columns by format.
    std::vector<std::uint64_t> df(counts.cols(), 0);
    const bool csr = counts.format() == SparseFormat::Csr;
    // The outer index is a row in CSR and a column in CSC, so one loop counts both formats without
    // regrouping.
    for (std::size_t major = 0; major + 1 < counts.indptr().size(); ++major) {
      for (std::size_t k = counts.indptr()[major]; k < counts.indptr()[major + 1]; ++k) {
        // Stored zeros and negative values do not count, matching the entries transform drops.
        if (counts.values()[k] > 0.0) ++df[csr ? counts.indices()[k] : major];
      }
    }
    const double n = static_cast<double>(counts.rows());
    for (std::size_t j = 0; j < idf.size(); ++j) {
      const double d = static_cast<double>(df[j]);
      if (params_.smooth_idf) {
        // With n = 3, df 1 gives ln(4 / 2) + 1, about 1.693, and df 3 gives exactly 1. The added
        // ones also keep df 0 from dividing by zero.
        idf[j] = std::log((n + 1.0) / (d + 1.0)) + 1.0;
      } else if (df[j] > 0) {
        // With n = 3 and df 1 this is ln(3) + 1, about 2.099.
        idf[j] = std::log(n / d) + 1.0;
      }
    }
  }
  // smooth_idf is not passed on, since it only shapes the idf values computed here.
  return FittedTfidfTransformer(std::move(idf), params_.norm, params_.use_idf, params_.sublinear_tf);
}

Result<FitTransformResult, MlError> TfidfTransformer::dyn_fit_transform(const DataSet& x,
                                                                        std::optional<VectorView>) const {
  // The counts are extracted once and serve both the fit and the transform.
  QV_TRY_ASSIGN(const SparseMatrix counts, counts_of(x));
  QV_TRY_ASSIGN(FittedTfidfTransformer fitted, fit(counts));
  QV_TRY_ASSIGN(SparseMatrix weights, fitted.transform(counts));
  QV_TRY_ASSIGN(DataSet transformed, as_dataset(std::move(weights), x));
  // fitted is moved out only here, after its transform has produced the weights.
  return FitTransformResult{std::make_unique<FittedTfidfTransformer>(std::move(fitted)), std::move(transformed)};
}

Result<DataSet, MlError> TfidfTransformer::dyn_transform(const DataSet&) const {
  return Err(MlError::not_fitted_text("transformer has not been fitted — call dyn_fit_transform first"));
}

std::unique_ptr<DynTransformer> TfidfTransformer::clone_box() const {
  return std::make_unique<TfidfTransformer>(*this);
}

Result<SparseMatrix, MlError> FittedTfidfVectorizer::transform(std::span<const std::string> documents) const {
  // Counting uses the fitted vocabulary, so the matrix has the width that tfidf_ was fitted on.
  QV_TRY_ASSIGN(const SparseMatrix counts, count_.transform(documents));
  return tfidf_.transform(counts);
}

TfidfVectorizer TfidfVectorizer::with_params(const ParamMap& params) const {
  TfidfVectorizerParams p = params_;
  p.count.apply(params);
  ParamReader(params).flag("use_idf", p.use_idf).flag("smooth_idf", p.smooth_idf).flag("sublinear_tf", p.sublinear_tf);
  return TfidfVectorizer(p);
}

Result<FittedTfidfVectorizer, MlError> TfidfVectorizer::fit(std::span<const std::string> documents) const {
  // Fitting needs the counts as well as the vocabulary, so this runs the combined count step and
  // keeps only the fitted parts.
  QV_TRY_ASSIGN(CountFitTransform counted, CountVectorizer(params_.count).text_fit_transform(documents));
  QV_TRY_ASSIGN(FittedTfidfTransformer tfidf, TfidfTransformer(tfidf_params()).fit(counted.counts));
  return FittedTfidfVectorizer(std::move(counted.fitted), std::move(tfidf));
}

Result<TfidfFitTransform, MlError> TfidfVectorizer::fit_transform(std::span<const std::string> documents) const {
  QV_TRY_ASSIGN(CountFitTransform counted, CountVectorizer(params_.count).text_fit_transform(documents));
  QV_TRY_ASSIGN(FittedTfidfTransformer tfidf, TfidfTransformer(tfidf_params()).fit(counted.counts));
  // Reweights the counts already at hand, so the documents are analysed once; calling fit and then
  // transform would analyse them twice.
  QV_TRY_ASSIGN(SparseMatrix weights, tfidf.transform(counted.counts));
  return TfidfFitTransform{FittedTfidfVectorizer(std::move(counted.fitted), std::move(tfidf)), std::move(weights)};
}

Result<FitTransformResult, MlError> TfidfVectorizer::dyn_fit_transform(const DataSet&,
                                                                       std::optional<VectorView>) const {
  return Err(MlError::invalid_input(text_input_refusal("TfidfVectorizer")));
}

Result<DataSet, MlError> TfidfVectorizer::dyn_transform(const DataSet&) const {
  return Err(MlError::not_fitted_text(not_fitted_refusal("TfidfVectorizer")));
}

std::unique_ptr<DynTransformer> TfidfVectorizer::clone_box() const {
  return std::make_unique<TfidfVectorizer>(*this);
}

}  // namespace quorvel::ml::text
