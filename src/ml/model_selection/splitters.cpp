/*
 * Divides row numbers into training and test sets and copies the chosen rows out. The k-fold,
 * stratified, group and time-ordered splitters work on counts, labels or group ids and return
 * index lists, so no feature data is touched until rows_at and entries_at are called.
 * train_test_split does both steps in one call. Where shuffling is offered, a generator is made
 * from random_state for that call alone, so no random state is carried between calls.
 */
#include "ml/model_selection/splitters.hpp"

#include <algorithm>
#include <cmath>
#include <map>
#include <numeric>
#include <string>
#include <unordered_set>
#include <utility>

#include "common/float_text.hpp"
#include "ml/core/checks.hpp"
#include "ml/core/rng.hpp"

namespace quorvel::ml::model_selection {
namespace {

using std::to_string;

MlError too_few_splits(std::uint64_t k, std::uint64_t least) {
  return MlError::message("n_splits must be >= " + to_string(least) + ", got " + to_string(k));
}

// Fold j's share of `count` items: the first count mod k shares are one larger.
std::size_t share(std::size_t count, std::uint64_t k, std::uint64_t j) {
  // Ten items in three shares give 4, 3, 3. Over j = 0 .. k-1 the shares add up to count, so
  // consecutive slices of these sizes cover the items without gap or overlap.
  return static_cast<std::size_t>(count / k + (j < count % k ? 1 : 0));
}

// Train = every index of 0 .. n-1 outside `test`, ascending.
std::vector<std::size_t> complement(std::size_t n, const std::vector<std::size_t>& test) {
  const std::unordered_set<std::size_t> in_test(test.begin(), test.end());
  std::vector<std::size_t> train;
  // The min keeps the unsigned subtraction from wrapping below zero.
  train.reserve(n - std::min(n, in_test.size()));
  for (std::size_t i = 0; i < n; ++i) {
    if (!in_test.contains(i)) train.push_back(i);
  }
  return train;
}

std::vector<std::size_t> iota_range(std::size_t begin, std::size_t end) {
  // Needs begin <= end, as the unsigned difference would wrap otherwise.
  std::vector<std::size_t> out(end - begin);
  std::iota(out.begin(), out.end(), begin);
  return out;
}

}  // namespace

Result<Folds, MlError> kfold_split(const KFoldConfig& config, std::size_t n_samples) {
  const std::uint64_t k = config.n_splits;
  if (k < 2) return Err(too_few_splits(k, 2));
  // With k no larger than n_samples, each fold gets at least one test row.
  if (k > n_samples) {
    return Err(MlError::message("n_splits (" + to_string(k) + ") > n_samples (" + to_string(n_samples) + ")"));
  }
  std::vector<std::size_t> order;
  if (config.shuffle) {
    MlRng rng = make_rng(config.random_state);
    order = shuffled_indices(rng, n_samples, n_samples);
  } else {
    order = iota_range(0, n_samples);
  }
  Folds folds;
  folds.reserve(k);
  std::size_t start = 0;
  for (std::uint64_t j = 0; j < k; ++j) {
    const std::size_t size = share(n_samples, k, j);
    Fold fold;
    // Each test set is the next slice of order: five unshuffled rows with k = 2 give 0, 1, 2 and
    // then 3, 4.
    fold.test.assign(order.begin() + start, order.begin() + start + size);
    fold.train.reserve(n_samples - size);
    // Training rows are the two pieces around the test slice and keep the sequence of order, so
    // they are not sorted after a shuffle.
    fold.train.insert(fold.train.end(), order.begin(), order.begin() + start);
    fold.train.insert(fold.train.end(), order.begin() + start + size, order.end());
    folds.push_back(std::move(fold));
    start += size;
  }
  return folds;
}

Result<Folds, MlError> stratified_kfold_split(const StratifiedKFoldConfig& config, std::span<const double> y) {
  const std::uint64_t k = config.n_splits;
  if (k < 2) return Err(too_few_splits(k, 2));
  std::map<std::int64_t, std::vector<std::size_t>> classes;
  // Labels that convert to the same integer form one class. The map visits classes in ascending
  // label order, which fixes both the sequence of random draws and the layout of the test sets.
  for (std::size_t i = 0; i < y.size(); ++i) classes[saturating_to_int64(y[i])].push_back(i);
  if (config.shuffle) {
    MlRng rng = make_rng(config.random_state);
    for (auto& [label, members] : classes) {
      // Swaps from the back, picking j among the first m members each time, so a class of 4 uses 3
      // draws. One generator serves all classes, so a change in one class's size shifts the draws
      // of later ones.
      for (std::size_t m = members.size(); m >= 2; --m) {
        const double u = static_cast<double>(rng.next_u64() >> 11) * 0x1p-53;
        const std::size_t j = saturating_to_size(std::floor(u * static_cast<double>(m))) % m;
        std::swap(members[m - 1], members[j]);
      }
    }
  }
  std::size_t smallest = 0;
  for (const auto& [label, members] : classes) {
    // Zero can mark "none seen yet" because a class exists only once it has a member.
    if (smallest == 0 || members.size() < smallest) smallest = members.size();
  }
  if (!classes.empty() && smallest < k) {
    return Err(MlError::message("n_splits (" + to_string(k) + ") > smallest class size (" + to_string(smallest) +
                                ")"));
  }
  std::vector<std::vector<std::size_t>> tests(k);
  for (const auto& [label, members] : classes) {
    std::size_t start = 0;
    for (std::uint64_t j = 0; j < k; ++j) {
      const std::size_t size = share(members.size(), k, j);
      // Each class is dealt out separately to keep its proportion. Labels 0, 0, 0, 1, 1 with k = 2
      // give the test sets 0, 1, 3 and 2, 4, grouped by class.
      tests[j].insert(tests[j].end(), members.begin() + start, members.begin() + start + size);
      start += size;
    }
  }
  Folds folds;
  folds.reserve(k);
  for (auto& test : tests) {
    Fold fold;
    // The training rows must be derived before test is moved from on the next line.
    fold.train = complement(y.size(), test);
    fold.test = std::move(test);
    folds.push_back(std::move(fold));
  }
  return folds;
}

Result<Folds, MlError> group_kfold_split(std::uint64_t n_splits, std::size_t n_samples,
                                         std::span<const std::int64_t> groups) {
  // The loop that fills the folds indexes groups by row number, so the lengths must agree.
  if (n_samples != groups.size()) {
    return Err(MlError::message("n_samples != groups.len(): " + to_string(n_samples) +
                                " != " + to_string(groups.size())));
  }
  const std::uint64_t k = n_splits;
  if (k < 2) return Err(too_few_splits(k, 2));
  std::map<std::int64_t, std::size_t> sizes;
  for (std::int64_t g : groups) ++sizes[g];
  // With at least k groups, every fold receives one, because a fold whose total is still 0 is
  // filled before any other gets a second.
  if (sizes.size() < k) {
    return Err(MlError::message("n_splits (" + to_string(k) + ") > n_unique_groups (" + to_string(sizes.size()) +
                                ")"));
  }
  std::vector<std::pair<std::int64_t, std::size_t>> by_size(sizes.begin(), sizes.end());
  // Largest groups go first, which helps to even out the folds. The stable sort leaves equal sizes
  // in ascending id order, so the assignment is repeatable.
  std::stable_sort(by_size.begin(), by_size.end(), [](const auto& a, const auto& b) { return a.second > b.second; });
  std::vector<std::unordered_set<std::int64_t>> fold_groups(k);
  std::vector<std::size_t> totals(k, 0);
  for (const auto& [id, size] : by_size) {
    // Ties go to the lowest fold number. Group sizes 5, 4, 3, 2 with k = 2 go to folds 0, 1, 1, 0,
    // for totals of 7 and 7.
    const auto lightest = static_cast<std::size_t>(std::min_element(totals.begin(), totals.end()) - totals.begin());
    fold_groups[lightest].insert(id);
    totals[lightest] += size;
  }
  Folds folds;
  folds.reserve(k);
  for (const auto& members : fold_groups) {
    Fold fold;
    // Walking the rows rather than the set keeps both lists ascending and independent of hash
    // order.
    for (std::size_t i = 0; i < n_samples; ++i) (members.contains(groups[i]) ? fold.test : fold.train).push_back(i);
    folds.push_back(std::move(fold));
  }
  return folds;
}

Result<Folds, MlError> time_series_split(const TimeSeriesSplitConfig& config, std::size_t n_samples) {
  const std::uint64_t s = config.n_splits;
  if (s == 0) return Err(too_few_splits(s, 1));
  // s = 2^64 - 1 wraps s + 1 to 0: more windows than rows, so t = 0.
  const std::uint64_t t = config.test_size ? *config.test_size : (s + 1 == 0 ? 0 : n_samples / (s + 1));
  if (t == 0) return Err(MlError::message("test_size must be >= 1"));
  Folds folds;
  // Split i starts its test window (s - i) * t rows before the end; a window
  // that would start before row 0 never fits, so only the last n / t splits
  // are visited.
  const std::uint64_t fitting = std::min<std::uint64_t>(s, n_samples / t);
  // Counting back down yields the earliest window first. Ten rows, t = 2 and 7 splits visit 5
  // windows; the first starts at row 0, has nothing to train on and is dropped, leaving 4 folds.
  for (std::uint64_t back = fitting; back >= 1; --back) {
    const std::uint64_t test_start = n_samples - back * t;
    const std::uint64_t train_end = test_start > config.gap ? test_start - config.gap : test_start;
    // A cap keeps the most recent rows: train_end = 8 with a cap of 3 trains on rows 5 to 7. The
    // comparison guards the unsigned subtraction.
    const std::uint64_t train_start =
        config.max_train_size && train_end >= *config.max_train_size ? train_end - *config.max_train_size : 0;
    // A window without training rows is left out rather than reported, so the result can hold
    // fewer than n_splits folds.
    if (train_start >= train_end) continue;
    folds.push_back(Fold{iota_range(train_start, train_end), iota_range(test_start, test_start + t)});
  }
  return folds;
}

Matrix rows_at(MatrixView x, std::span<const std::size_t> indices) {
  Matrix out(indices.size(), x.cols());
  for (std::size_t r = 0; r < indices.size(); ++r) {
    // Rows are copied in the order of indices, each of which must be below x.rows().
    for (std::size_t c = 0; c < x.cols(); ++c) out(r, c) = x(indices[r], c);
  }
  return out;
}

std::vector<double> entries_at(VectorView y, std::span<const std::size_t> indices) {
  std::vector<double> out;
  out.reserve(indices.size());
  // Passing the same indices here as to rows_at keeps each target beside its row.
  for (std::size_t i : indices) out.push_back(y[i]);
  return out;
}

Result<TrainTestSplit, MlError> train_test_split(MatrixView x, VectorView y, double test_size, bool shuffle,
                                                 std::optional<std::uint64_t> random_state) {
  // Written as a negated range test so that NaN is refused too.
  if (!(test_size > 0.0 && test_size < 1.0)) {
    return Err(MlError::invalid_parameter("test_size", "must be in (0, 1), got " + common::shortest_float(test_size)));
  }
  const std::size_t n = x.rows();
  if (n != y.size()) {
    return Err(MlError::dimension_mismatch(to_string(n) + " samples in X", to_string(y.size()) + " samples in y"));
  }
  if (n == 0) return Err(MlError::invalid_input("X has 0 samples"));
  // Halves round away from zero, so 10 rows at 0.25 give 2.5 and then 3 test rows; a tiny fraction
  // still gives 1.
  std::size_t n_test = std::max<std::size_t>(saturating_to_size(std::round(test_size * static_cast<double>(n))), 1);
  // Leaves at least one training row, so a single sample goes to training and the test part is
  // empty.
  n_test = std::min(n_test, n - 1);
  std::vector<std::size_t> order;
  if (shuffle) {
    MlRng rng = make_rng(random_state);
    order = shuffled_indices(rng, n, n);
  } else {
    order = iota_range(0, n);
  }
  const std::span<const std::size_t> all(order);
  // Test rows come from the end of order: without shuffling, 10 rows at 0.25 train on 0 to 6 and
  // test on 7 to 9.
  const auto train = all.first(n - n_test);
  const auto test = all.subspan(n - n_test);
  return TrainTestSplit{rows_at(x, train), rows_at(x, test), entries_at(y, train), entries_at(y, test)};
}

}  // namespace quorvel::ml::model_selection
