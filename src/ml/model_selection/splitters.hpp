// The cross-validation splitters and train_test_split. All are pure
// functions of their parameters and inputs (plus a seeded generator when
// shuffling); every call runs on the calling thread and shares nothing.
//
// A refused split (n_splits too small, more splits than samples, classes or
// groups, zero test size, group vector of the wrong length) is an
// MlError::Message whose text is shown bare ("n_splits must be >= 2, got 1"),
// so no refusal ever aborts the process.
//
//   KFold          k consecutive folds over 0 .. n-1 (optionally shuffled
//                  first with shuffled_indices); the first n mod k folds hold
//                  one extra sample. Train = order before and after the test
//                  block, in order sequence.
//   StratifiedKFold classes are y truncated toward zero (saturating, NaN -> 0);
//                  each class list (ascending class) is cut into k chunks and
//                  chunk j joins test fold j; train is the rest, ascending.
//                  Shuffling swaps m-1 with floor(u * m) mod m, u = (x >> 11)
//                  * 2^-53, for m = len .. 2, classes in ascending order.
//   GroupKFold     groups sorted by size (largest first, ties by ascending
//                  id) go to the fold with the smallest total (lowest fold
//                  among equals); a fold tests its groups' samples, ascending.
//   TimeSeriesSplit test windows of t (test_size, else n / (s + 1)) rows at
//                  n - (s - i) * t, training before them (less `gap` when the
//                  start exceeds it, capped to max_train_size). Only windows
//                  that fit are visited, so a huge n_splits costs nothing.
//   train_test_split test_size in (0, 1) (InvalidParameter otherwise, NaN
//                  included), equal lengths (DimensionMismatch "{n} samples in
//                  X" / "{m} samples in y"), at least one row (InvalidInput
//                  "X has 0 samples"); n_test = round(p * n) within 1 .. n - 1
//                  (0 when n = 1); the last n_test entries of the (shuffled)
//                  order form the test part.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::model_selection {

struct Fold {
  std::vector<std::size_t> train;
  std::vector<std::size_t> test;
  friend bool operator==(const Fold&, const Fold&) = default;
};

using Folds = std::vector<Fold>;

// A splitter as cross-validation and the searches see it. `y` is the target
// vector, for splitters that need it. Implementations are immutable, so one
// splitter may be used from several threads at once.
class CvSplitter {
 public:
  virtual ~CvSplitter() = default;
  virtual std::uint64_t n_splits() const = 0;
  virtual Result<Folds, MlError> split(std::size_t n_samples, std::span<const double> y) const = 0;
};

struct KFoldConfig {
  std::optional<std::uint64_t> random_state;
  std::uint64_t n_splits = 5;
  bool shuffle = false;
};

struct StratifiedKFoldConfig {
  std::optional<std::uint64_t> random_state;
  std::uint64_t n_splits = 5;
  bool shuffle = false;
};

struct TimeSeriesSplitConfig {
  std::optional<std::uint64_t> max_train_size;
  std::optional<std::uint64_t> test_size;
  std::uint64_t n_splits = 5;
  std::uint64_t gap = 0;
};

Result<Folds, MlError> kfold_split(const KFoldConfig& config, std::size_t n_samples);
Result<Folds, MlError> stratified_kfold_split(const StratifiedKFoldConfig& config, std::span<const double> y);
Result<Folds, MlError> group_kfold_split(std::uint64_t n_splits, std::size_t n_samples,
                                         std::span<const std::int64_t> groups);
Result<Folds, MlError> time_series_split(const TimeSeriesSplitConfig& config, std::size_t n_samples);

// KFold behind the splitter interface; `y` is ignored.
class KFold final : public CvSplitter {
 public:
  explicit KFold(KFoldConfig config) : config_(config) {}
  std::uint64_t n_splits() const override { return config_.n_splits; }
  Result<Folds, MlError> split(std::size_t n_samples, std::span<const double>) const override {
    return kfold_split(config_, n_samples);
  }
  const KFoldConfig& config() const noexcept { return config_; }

 private:
  KFoldConfig config_;
};

struct TrainTestSplit {
  Matrix x_train;
  Matrix x_test;
  std::vector<double> y_train;
  std::vector<double> y_test;
};

Result<TrainTestSplit, MlError> train_test_split(MatrixView x, VectorView y, double test_size, bool shuffle,
                                                 std::optional<std::uint64_t> random_state);

// New arrays holding the rows of x (entries of y) at `indices`, in list order.
Matrix rows_at(MatrixView x, std::span<const std::size_t> indices);
std::vector<double> entries_at(VectorView y, std::span<const std::size_t> indices);

}  // namespace quorvel::ml::model_selection
