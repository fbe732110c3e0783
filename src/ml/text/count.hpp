// CountVectorizer: documents to a CSR matrix of term counts over a
// vocabulary learnt at fit.
//
// Fit, first failure ends it:
//   1. the n-gram range (check_ngram_range);
//   2. max_features, when set, below 0: InvalidParameter ("max_features",
//      "must be >= 0, got {v}");
//   3. no documents: InvalidInput "corpus must not be empty";
//   4. document frequencies: each document adds 1 to each distinct term it
//      holds; every term seen is kept, in ascending byte order;
//   5. with max_features below the number of terms: the max_features terms
//      of highest document frequency (ties: ascending bytes), back in byte
//      order;
//   6. no term left: InvalidInput "after applying min_df/max_df/max_features,
//      vocabulary is empty — all terms were filtered out".
// Column j is the j-th term; feature_names() lists them.
//
// Transform: no documents is "corpus must not be empty"; row i counts the
// vocabulary's terms in document i (others ignored), 1.0 for every present
// term when binary; rows hold only present columns, ascending.
//
// with_params is infallible: Bool "lowercase", "binary"; Int
// "ngram_range_min", "ngram_range_max"; "max_features" Int sets the cap and
// None removes it. Values are checked at fit.
//
// As a DynTransformer it takes no DataSet: dyn_fit_transform is InvalidInput
// "CountVectorizer requires text input — use
// TextFitTransform::text_fit_transform(&[String]) instead of DataSet" and
// dyn_transform NotFitted "CountVectorizer has not been fitted — call
// text_fit_transform first".
//
// Configurations and fitted states are immutable; any number of threads may
// use one at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/result.hpp"
#include "ml/core/dataset.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/text/analyzer.hpp"

namespace quorvel::ml::text {

struct CountParams {
  std::optional<std::int64_t> max_features;
  std::int64_t ngram_range_min = 1;
  std::int64_t ngram_range_max = 1;
  bool lowercase = true;
  bool binary = false;

  void apply(const ParamMap& params);
  AnalyzerSettings analyzer_settings() const { return {ngram_range_min, ngram_range_max, lowercase}; }
};

struct StringHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};
using Vocabulary = std::unordered_map<std::string, std::size_t, StringHash, std::equal_to<>>;

class FittedCountVectorizer {
 public:
  Result<SparseMatrix, MlError> transform(std::span<const std::string> documents) const;

  // Column j's term.
  const std::vector<std::string>& feature_names() const noexcept { return feature_names_; }
  const Vocabulary& vocabulary() const noexcept { return vocabulary_; }
  const Analyzer& analyzer() const noexcept { return analyzer_; }
  bool binary() const noexcept { return binary_; }

 private:
  friend class CountVectorizer;
  FittedCountVectorizer(std::vector<std::string> names, Analyzer analyzer, bool binary);
  std::vector<std::string> feature_names_;
  Vocabulary vocabulary_;
  Analyzer analyzer_;
  bool binary_;
};

struct CountFitTransform {
  FittedCountVectorizer fitted;
  SparseMatrix counts;
};

class CountVectorizer : public DynTransformer {
 public:
  CountVectorizer() = default;
  explicit CountVectorizer(CountParams params) : params_(params) {}

  const CountParams& params() const noexcept { return params_; }
  CountVectorizer with_params(const ParamMap& params) const;

  Result<FittedCountVectorizer, MlError> fit(std::span<const std::string> documents) const;
  // Fit, then the counts of the same documents; each document is analysed
  // once (the result equals fit followed by transform).
  Result<CountFitTransform, MlError> text_fit_transform(std::span<const std::string> documents) const;

  Result<FitTransformResult, MlError> dyn_fit_transform(const DataSet& x, std::optional<VectorView> y) const override;
  Result<DataSet, MlError> dyn_transform(const DataSet& x) const override;
  std::unique_ptr<DynTransformer> clone_box() const override;

 private:
  CountParams params_;
};

}  // namespace quorvel::ml::text
