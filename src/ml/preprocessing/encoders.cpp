/*
 * Turns numeric categories and labels into one-hot blocks, positions or indicator columns. Fitting
 * reduces values to integer keys with category_key and stores them as ascending distinct lists;
 * transforming looks a key up in a KeyIndex, and the position found becomes the output value or
 * the output column. The matrix encoders only flag an unknown key during the main pass, then
 * rescan with first_unknown to pick the one to report. The label functions work on a single
 * vector, so they return at the first unknown key they meet.
 */
#include "ml/preprocessing/encoders.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "ml/core/checks.hpp"
#include "ml/preprocessing/dyn_forms.hpp"

namespace quorvel::ml::preprocessing {
namespace {

using detail::category_key;
using detail::check_features;
using detail::KeyIndex;

// Reports the truncated key and not the original value, so an unseen 2.9 is named as category 2.
MlError unknown_category(std::int64_t key, std::size_t column) {
  return MlError::invalid_input("unknown category " + std::to_string(key) + " in feature " + std::to_string(column));
}

// The first value of x whose key `known(j, key)` refuses, in column order and
// then row order: the one an error names. Called once a refusal is known.
template <class Known>
MlError first_unknown(MatrixView x, Known known) {
  // The transforms stop at the first bad row, which need not hold the value to report. If row 0 is
  // unknown in column 1 and row 3 in column 0, the transform stops at row 0, but this scan names
  // the key from row 3, column 0.
  for (std::size_t j = 0; j < x.cols(); ++j) {
    for (std::size_t i = 0; i < x.rows(); ++i) {
      const std::int64_t key = category_key(x(i, j));
      if (!known(j, key)) return unknown_category(key, j);
    }
  }
  return unknown_category(0, 0);  // not reached: the caller saw a refusal
}

// Values 3, 1.5, 3, 1 become keys 3, 1, 3, 1 and then the list 1, 3. The caller must have refused
// NaN already. With no rows the lists are empty.
std::vector<std::vector<std::int64_t>> distinct_keys_by_column(MatrixView x) {
  std::vector<std::vector<std::int64_t>> out(x.cols());
  for (std::size_t j = 0; j < x.cols(); ++j) {
    std::vector<std::int64_t>& keys = out[j];
    keys.reserve(x.rows());
    for (std::size_t i = 0; i < x.rows(); ++i) keys.push_back(category_key(x(i, j)));
    std::sort(keys.begin(), keys.end());
    keys.erase(std::unique(keys.begin(), keys.end()), keys.end());
    // The reserve was for one key per row; a column with few categories gives the surplus back.
    keys.shrink_to_fit();
  }
  return out;
}

// Block width and whether the first category is left out, per column.
struct Block {
  std::size_t width = 0;
  bool drops_first = false;
};

// Three categories give width 2 under First but stay at 3 under IfBinary, which only cuts two down
// to 1. The test for k == 0 keeps the unsigned k - 1 from wrapping when a column has no
// categories.
Block block_of(std::size_t k, DropCategory drop) {
  switch (drop) {
    case DropCategory::First: return {k == 0 ? 0 : k - 1, k != 0};
    case DropCategory::IfBinary: return {k == 2 ? 1 : k, k == 2};
    case DropCategory::None: break;
  }
  return {k, false};
}

}  // namespace

// ---------------------------------------------------------------- one-hot

Result<FittedOneHotEncoder, MlError> OneHotEncoder::fit(MatrixView x) const {
  // Checked before the cast to unsigned further down, where a negative limit would turn into a
  // huge one.
  if (params_.max_categories) QV_TRY(check_count("max_categories", *params_.max_categories, 1));
  const std::size_t n = x.rows(), c = x.cols();
  // One row-major pass with a counter per column reads X once, where a pass
  // per column would read every cache line once per column.
  std::vector<detail::KeyCounter> counters(c);
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < c; ++j) {
      const double v = x(i, j);
      // Has to come before category_key, which would saturate an infinity into an ordinary-looking
      // key.
      if (!std::isfinite(v)) return Err(MlError::invalid_input("OneHotEncoder does not support NaN or Inf values"));
      counters[j].add(category_key(v));
    }
  }
  std::uint64_t threshold = 0;
  if (params_.min_frequency) {
    const double f = *params_.min_frequency;
    // Below 1.0, f is a share of the rows: 10 rows and 0.25 give ceil(2.5) = 3. From 1.0 up it is
    // a count, so 3.7 gives 3 and 1.0 means one occurrence, not all rows.
    threshold = f < 1.0 ? saturating_to_size(std::ceil(static_cast<double>(n) * f)) : saturating_to_size(f);
  }
  std::vector<std::vector<std::int64_t>> categories(c);
  for (std::size_t j = 0; j < c; ++j) {
    auto counted = counters[j].sorted();
    if (params_.min_frequency) {
      // A count equal to the threshold is kept. This runs before the max_categories cut, so that
      // limit applies to the survivors.
      std::erase_if(counted, [threshold](const auto& kc) { return kc.second < threshold; });
    }
    const auto most = static_cast<std::uint64_t>(params_.max_categories.value_or(0));
    if (params_.max_categories && counted.size() > most) {
      // Stable on the ascending keys, so equal counts keep the smaller key first.
      std::stable_sort(counted.begin(), counted.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
      // Counts 1:5, 4:2, 7:5, 9:2 with a limit of 3 are ordered 1, 7, 4, 9 and cut to 1, 7, 4. The
      // sort that follows restores 1, 4, 7, because transform takes a key's place in this list as
      // its column offset.
      counted.resize(most);
      std::sort(counted.begin(), counted.end());
    }
    categories[j].reserve(counted.size());
    for (const auto& [key, count] : counted) categories[j].push_back(key);
  }
  return FittedOneHotEncoder(std::move(categories), params_.handle_unknown, params_.drop);
}

// Keys cut by min_frequency or max_categories are unknown to transform, so without handle_unknown
// this returns an error for the very data it was fitted on.
Result<FitTransformed<FittedOneHotEncoder>, MlError> OneHotEncoder::fit_transform(MatrixView x) const {
  QV_TRY_ASSIGN(FittedOneHotEncoder fitted, fit(x));
  QV_TRY_ASSIGN(Matrix out, fitted.transform(x));
  return FitTransformed<FittedOneHotEncoder>{std::move(fitted), std::move(out)};
}

Result<Matrix, MlError> FittedOneHotEncoder::transform(MatrixView x) const {
  QV_TRY(check_features(n_features(), x.cols()));
  QV_TRY(check_no_nan(x));
  const std::size_t c = x.cols();
  std::vector<Block> blocks(c);
  std::vector<std::size_t> start(c);
  std::size_t width = 0;
  for (std::size_t j = 0; j < c; ++j) {
    blocks[j] = block_of(categories_[j].size(), drop_);
    // Sizes 3 and 2 under First give widths 2 and 1, starts 0 and 2, and a total of 3. Position 1
    // in the second column then lands in output column 2 + 1 - 1 = 2.
    start[j] = width;
    width += blocks[j].width;  // at most the total category count, which fits in memory
  }
  QV_TRY(check_dense_size(x.rows(), width));
  std::vector<KeyIndex> index;
  index.reserve(c);
  for (const auto& keys : categories_) index.emplace_back(keys);

  // Only ones are written below, so the encoding relies on a new Matrix being filled with zeros.
  Matrix out = Matrix(x.rows(), width);
  bool refused = false;
  for (std::size_t i = 0; i < x.rows() && !refused; ++i) {
    for (std::size_t j = 0; j < c; ++j) {
      const std::size_t p = index[j].find(category_key(x(i, j)));
      if (p == KeyIndex::npos) {
        if (!handle_unknown_) refused = true;
        continue;
      }
      // The dropped category leaves its block all zero, as an ignored unknown does, so the two
      // look alike in the output when handle_unknown is set.
      if (blocks[j].drops_first) {
        if (p != 0) out(i, start[j] + p - 1) = 1.0;
      } else {
        out(i, start[j] + p) = 1.0;
      }
    }
  }
  if (refused) {
    // Asks the same indexes that caused the refusal, so the rescan is certain to find a key to
    // report.
    return Err(first_unknown(x, [&](std::size_t j, std::int64_t key) { return index[j].find(key) != KeyIndex::npos; }));
  }
  return out;
}

// ---------------------------------------------------------------- ordinal

FittedOrdinalEncoder::FittedOrdinalEncoder(std::vector<std::vector<std::int64_t>> categories, bool unknown_as_nan)
    : categories_(std::move(categories)), unknown_as_nan_(unknown_as_nan) {
  // Built from the member, since the parameter has been moved from. Later transforms reuse these
  // indexes, where the one-hot transform builds its own on each call.
  index_.reserve(categories_.size());
  for (const auto& keys : categories_) index_.emplace_back(keys);
}

Result<FittedOrdinalEncoder, MlError> OrdinalEncoder::fit(MatrixView x) const {
  QV_TRY(check_no_nan(x));
  return FittedOrdinalEncoder(distinct_keys_by_column(x), params_.unknown_as_nan);
}

// The keys looked up are the ones just collected from the same x, so the unknown-category branches
// are not taken here.
Result<FitTransformed<FittedOrdinalEncoder>, MlError> OrdinalEncoder::fit_transform(MatrixView x) const {
  QV_TRY_ASSIGN(FittedOrdinalEncoder fitted, fit(x));
  QV_TRY_ASSIGN(Matrix out, fitted.transform(x));
  return FitTransformed<FittedOrdinalEncoder>{std::move(fitted), std::move(out)};
}

Result<Matrix, MlError> FittedOrdinalEncoder::transform(MatrixView x) const {
  QV_TRY(check_features(n_features(), x.cols()));
  QV_TRY(check_no_nan(x));
  Matrix out(x.rows(), x.cols());
  bool refused = false;
  for (std::size_t i = 0; i < x.rows() && !refused; ++i) {
    for (std::size_t j = 0; j < x.cols(); ++j) {
      const std::size_t p = index_[j].find(category_key(x(i, j)));
      if (p != KeyIndex::npos) {
        out(i, j) = static_cast<double>(p);
      } else if (unknown_as_nan_) {
        out(i, j) = std::nan("");
      } else {
        refused = true;
      }
    }
  }
  if (refused) {
    return Err(first_unknown(x, [&](std::size_t j, std::int64_t key) { return index_[j].find(key) != KeyIndex::npos; }));
  }
  return out;
}

// ---------------------------------------------------------------- labels

LabelClasses::LabelClasses(std::vector<std::int64_t> classes) : classes_(std::move(classes)), index_(classes_) {}

// The private constructor does not sort, so the ascending order that positions and binarize depend
// on is established here.
LabelClasses LabelClasses::from_classes(std::vector<std::int64_t> classes) {
  std::sort(classes.begin(), classes.end());
  classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  return LabelClasses(std::move(classes));
}

Result<LabelClasses, MlError> LabelClasses::fit(VectorView y) {
  if (y.empty()) return Err(MlError::invalid_input("y has 0 samples"));
  QV_TRY(check_no_nan(y));
  std::vector<std::int64_t> keys(y.size());
  for (std::size_t i = 0; i < y.size(); ++i) keys[i] = category_key(y[i]);
  return from_classes(std::move(keys));
}

namespace {

MlError unknown_label(std::int64_t key) {
  return MlError::invalid_input("unknown label " + std::to_string(key) + " \u2014 was not seen during fit");
}

}  // namespace

Result<std::vector<double>, MlError> LabelClasses::transform(VectorView y) const {
  QV_TRY(check_no_nan(y));
  std::vector<double> out(y.size());
  for (std::size_t i = 0; i < y.size(); ++i) {
    const std::int64_t key = category_key(y[i]);
    const std::size_t p = index_.find(key);
    if (p == KeyIndex::npos) return Err(unknown_label(key));
    out[i] = static_cast<double>(p);
  }
  return out;
}

Result<std::vector<double>, MlError> LabelClasses::inverse_transform(VectorView positions) const {
  // A NaN position would silently read as class 0.
  QV_TRY(check_no_nan(positions));
  std::vector<double> out(positions.size());
  for (std::size_t i = 0; i < positions.size(); ++i) {
    // Fractions are cut off, so 1.9 reads as class 1. Oversized positions saturate and fail the
    // range check, as does any position when the class list is empty.
    const std::size_t p = saturating_to_size(positions[i]);
    if (p >= classes_.size()) {
      return Err(MlError::invalid_input("encoded value " + std::to_string(p) + " out of range \u2014 only " +
                                        std::to_string(classes_.size()) + " classes known"));
    }
    out[i] = static_cast<double>(classes_[p]);
  }
  return out;
}

Result<Matrix, MlError> LabelClasses::binarize(VectorView y) const {
  QV_TRY(check_no_nan(y));
  const std::size_t k = classes_.size();
  // Without classes there is no positive class to compare with: every label
  // is unknown, and nothing is read from the empty list.
  const std::size_t width = k == 0 ? 0 : k <= 2 ? 1 : k;
  QV_TRY(check_dense_size(y.size(), width));
  Matrix out(y.size(), width);
  for (std::size_t i = 0; i < y.size(); ++i) {
    const std::int64_t key = category_key(y[i]);
    const std::size_t p = index_.find(key);
    // With no classes each lookup ends here, so k - 1 below cannot wrap and the zero-width matrix
    // is not written to.
    if (p == KeyIndex::npos) return Err(unknown_label(key));
    if (k <= 2) {
      out(i, 0) = p == k - 1 ? 1.0 : 0.0;  // the positive class is the last: classes[1], or classes[0] alone
    } else {
      out(i, p) = 1.0;
    }
  }
  return out;
}

// The labels being encoded are those just fitted, so no unknown-label error can arise. classes is
// moved out only after transform has used it.
Result<std::pair<LabelClasses, std::vector<double>>, MlError> LabelEncoder::fit_transform(VectorView y) const {
  QV_TRY_ASSIGN(LabelClasses classes, fit(y));
  QV_TRY_ASSIGN(std::vector<double> out, classes.transform(y));
  return std::pair{std::move(classes), std::move(out)};
}

Result<std::pair<LabelClasses, Matrix>, MlError> LabelBinarizer::fit_transform(VectorView y) const {
  QV_TRY_ASSIGN(LabelClasses classes, fit(y));
  QV_TRY_ASSIGN(Matrix out, classes.binarize(y));
  return std::pair{std::move(classes), std::move(out)};
}

namespace detail {

std::vector<std::pair<std::int64_t, std::uint64_t>> KeyCounter::sorted() const {
  std::vector<std::pair<std::int64_t, std::uint64_t>> out;
  out.reserve(size_);
  for (const Slot& s : slots_) {
    // A zero count marks an unused slot; the key cannot serve for that, because 0 is a valid
    // category. Keys are distinct, so sorting the pairs orders them by key, which the tie rule in
    // OneHotEncoder::fit builds on.
    if (s.count != 0) out.emplace_back(s.key, s.count);
  }
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace detail

// One-hot output has a column per category, so input names no longer match it; ordinal output
// keeps the input's columns and can carry their names.
QV_ML_DEFINE_SLOTS(OneHotEncoder, FittedOneHotEncoder, detail::Names::Dropped)
QV_ML_DEFINE_SLOTS(OrdinalEncoder, FittedOrdinalEncoder, detail::Names::Kept)

}  // namespace quorvel::ml::preprocessing
