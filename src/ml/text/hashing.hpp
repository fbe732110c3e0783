// HashingVectorizer: documents to a CSR matrix without a vocabulary; every
// term goes to column fnv1a64(term) mod n_features.
//
// prepare(), first failure ends it: n_features below 1 is InvalidParameter
// ("n_features", "must be >= 1, got {v}"); then the n-gram range
// (check_ngram_range). It gives the PreparedHashingVectorizer that
// transforms; the configuration learns nothing, so fit_transform and
// transform are both prepare().transform().
//
// transform: no documents is InvalidInput "corpus must not be empty". Each
// term, repeats counted, adds -1.0 to its column when alternate_sign is set
// and bit 63 of its hash is 1, else +1.0 (collisions add up, and may
// cancel); each row is then divided by its L2 norm (a zero row stays), and
// entries of absolute value at most 1e-15 are dropped. transform_dense is
// the same as a dense matrix, refused by check_dense_size before anything is
// allocated (10^4 documents at the default 2^20 columns would be 80 GB).
//
// with_params is infallible: Int "n_features", "ngram_range_min",
// "ngram_range_max"; Bool "lowercase", "alternate_sign".
//
// As a DynTransformer it takes no DataSet (the texts of CountVectorizer,
// with "HashingVectorizer").
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/text/analyzer.hpp"
#include "ml/text/norm.hpp"

namespace quorvel::ml::text {

// 64-bit FNV-1a of the bytes.
constexpr std::uint64_t fnv1a64(std::string_view bytes) noexcept {
  std::uint64_t h = 0xcbf29ce484222325ULL;
  for (const char c : bytes) {
    h ^= static_cast<unsigned char>(c);
    h *= 0x100000001b3ULL;
  }
  return h;
}

struct HashingParams {
  std::int64_t n_features = std::int64_t{1} << 20;
  std::int64_t ngram_range_min = 1;
  std::int64_t ngram_range_max = 1;
  bool lowercase = true;
  bool alternate_sign = true;

  void apply(const ParamMap& params);
};

class PreparedHashingVectorizer {
 public:
  Result<SparseMatrix, MlError> transform(std::span<const std::string> documents) const;
  Result<Matrix, MlError> transform_dense(std::span<const std::string> documents) const;

  std::uint64_t n_features() const noexcept { return n_features_; }
  Norm norm() const noexcept { return norm_; }
  bool alternate_sign() const noexcept { return alternate_sign_; }
  const Analyzer& analyzer() const noexcept { return analyzer_; }

 private:
  friend class HashingVectorizer;
  PreparedHashingVectorizer(std::uint64_t n_features, Analyzer analyzer, bool alternate_sign)
      : n_features_(n_features), analyzer_(analyzer), alternate_sign_(alternate_sign) {}
  std::uint64_t n_features_;
  Analyzer analyzer_;
  Norm norm_ = Norm::L2;
  bool alternate_sign_;
};

class HashingVectorizer : public DynTransformer {
 public:
  HashingVectorizer() = default;
  explicit HashingVectorizer(HashingParams params) : params_(params) {}

  const HashingParams& params() const noexcept { return params_; }
  HashingVectorizer with_params(const ParamMap& params) const;

  Result<PreparedHashingVectorizer, MlError> prepare() const;
  // prepare().transform(documents): what fit_transform and transform give.
  Result<SparseMatrix, MlError> text_fit_transform(std::span<const std::string> documents) const;
  Result<SparseMatrix, MlError> transform(std::span<const std::string> documents) const;
  // prepare().transform_dense(documents).
  Result<Matrix, MlError> transform_dense(std::span<const std::string> documents) const;

  Result<FitTransformResult, MlError> dyn_fit_transform(const DataSet& x, std::optional<VectorView> y) const override;
  Result<DataSet, MlError> dyn_transform(const DataSet& x) const override;
  std::unique_ptr<DynTransformer> clone_box() const override;

 private:
  HashingParams params_;
};

}  // namespace quorvel::ml::text
