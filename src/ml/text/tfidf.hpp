// TF-IDF: TfidfTransformer learns one inverse document frequency per column
// of a CSR count matrix and reweights count matrices; TfidfVectorizer is
// CountVectorizer followed by it.
//
// Fit: 0 rows or 0 columns is InvalidInput "count matrix must have at least
// 1 row and 1 column"; a NaN entry is InvalidInput "input contains NaN —
// preprocess with imputation or removal" (it would otherwise silently count
// as a zero). df[j] counts column j's stored entries above 0; with n rows,
//   use_idf, smooth_idf:  idf = ln((n + 1) / (df + 1)) + 1
//   use_idf only:         idf = ln(n / df) + 1, or 1.0 when df is 0
//   neither:              idf = 1.0
// Transform: a column count other than the idf's is DimensionMismatch
// ("{idf} features", "{cols} columns"); NaN as at fit; entries not above 0
// are dropped, the others become v, ln(v) + 1 when sublinear_tf, times idf
// when use_idf; each row is then normalised (L1, L2 or none; a zero row
// stays). No small-value cut.
//
// A CSC matrix is read as the same matrix in rows. The DataSet slots turn a
// dense set into CSR holding its non-zero entries (names dropped) and keep a
// sparse set's names.
//
// with_params: Bool "use_idf", "smooth_idf", "sublinear_tf"; Text "norm"
// ("l1", "l2", "none", anything else the parse_norm error, the only way
// TfidfTransformer's with_params fails). TfidfVectorizer's takes the count
// keys and the three flags, never fails, and has no norm key (always L2).
//
// DynTransformer slots:
//   TfidfTransformer        dyn_fit_transform fits and transforms; dyn_transform
//                           NotFitted "transformer has not been fitted — call
//                           dyn_fit_transform first"
//   FittedTfidfTransformer  dyn_fit_transform NotFitted "FittedTfidfTransformer is
//                           already fitted — use dyn_transform"; dyn_transform
//                           transforms
//   TfidfVectorizer         the text refusals of CountVectorizer, with its name
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/text/count.hpp"
#include "ml/text/norm.hpp"

namespace quorvel::ml::text {

struct TfidfParams {
  bool use_idf = true;
  bool smooth_idf = true;
  bool sublinear_tf = false;
  Norm norm = Norm::L2;
};

class FittedTfidfTransformer : public DynTransformer {
 public:
  FittedTfidfTransformer(std::vector<double> idf, Norm norm, bool use_idf, bool sublinear_tf)
      : idf_(std::move(idf)), norm_(norm), use_idf_(use_idf), sublinear_tf_(sublinear_tf) {}

  Result<SparseMatrix, MlError> transform(const SparseMatrix& counts) const;
  const std::vector<double>& idf() const noexcept { return idf_; }
  Norm norm() const noexcept { return norm_; }
  bool use_idf() const noexcept { return use_idf_; }
  bool sublinear_tf() const noexcept { return sublinear_tf_; }

  Result<FitTransformResult, MlError> dyn_fit_transform(const DataSet& x, std::optional<VectorView> y) const override;
  Result<DataSet, MlError> dyn_transform(const DataSet& x) const override;
  std::unique_ptr<DynTransformer> clone_box() const override;

 private:
  std::vector<double> idf_;
  Norm norm_;
  bool use_idf_;
  bool sublinear_tf_;
};

class TfidfTransformer : public DynTransformer {
 public:
  TfidfTransformer() = default;
  explicit TfidfTransformer(TfidfParams params) : params_(params) {}

  const TfidfParams& params() const noexcept { return params_; }
  Result<TfidfTransformer, MlError> with_params(const ParamMap& params) const;

  Result<FittedTfidfTransformer, MlError> fit(const SparseMatrix& counts) const;

  Result<FitTransformResult, MlError> dyn_fit_transform(const DataSet& x, std::optional<VectorView> y) const override;
  Result<DataSet, MlError> dyn_transform(const DataSet& x) const override;
  std::unique_ptr<DynTransformer> clone_box() const override;

 private:
  TfidfParams params_;
};

struct TfidfVectorizerParams {
  CountParams count;
  bool use_idf = true;
  bool smooth_idf = true;
  bool sublinear_tf = false;
};

class FittedTfidfVectorizer {
 public:
  FittedTfidfVectorizer(FittedCountVectorizer count, FittedTfidfTransformer tfidf)
      : count_(std::move(count)), tfidf_(std::move(tfidf)) {}
  Result<SparseMatrix, MlError> transform(std::span<const std::string> documents) const;
  const std::vector<std::string>& feature_names() const noexcept { return count_.feature_names(); }
  const FittedCountVectorizer& count() const noexcept { return count_; }
  const FittedTfidfTransformer& tfidf() const noexcept { return tfidf_; }

 private:
  FittedCountVectorizer count_;
  FittedTfidfTransformer tfidf_;
};

struct TfidfFitTransform {
  FittedTfidfVectorizer fitted;
  SparseMatrix weights;
};

class TfidfVectorizer : public DynTransformer {
 public:
  TfidfVectorizer() = default;
  explicit TfidfVectorizer(TfidfVectorizerParams params) : params_(params) {}

  const TfidfVectorizerParams& params() const noexcept { return params_; }
  TfidfVectorizer with_params(const ParamMap& params) const;

  Result<FittedTfidfVectorizer, MlError> fit(std::span<const std::string> documents) const;
  Result<TfidfFitTransform, MlError> fit_transform(std::span<const std::string> documents) const;
  Result<TfidfFitTransform, MlError> text_fit_transform(std::span<const std::string> documents) const {
    return fit_transform(documents);
  }

  Result<FitTransformResult, MlError> dyn_fit_transform(const DataSet& x, std::optional<VectorView> y) const override;
  Result<DataSet, MlError> dyn_transform(const DataSet& x) const override;
  std::unique_ptr<DynTransformer> clone_box() const override;

 private:
  TfidfParams tfidf_params() const { return {params_.use_idf, params_.smooth_idf, params_.sublinear_tf, Norm::L2}; }
  TfidfVectorizerParams params_;
};

}  // namespace quorvel::ml::text
