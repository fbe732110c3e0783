/*
 * Fits, predicts and scores five neighbour-based estimators, and copies their tunable parameters
 * to and from maps. Each fit validates its input, then keeps either a search index with a copy of
 * the targets or one averaged row per class. A predict call checks the column count, hands every
 * query row to a shared helper, and reduces the neighbours found to a vote or a mean; the centroid
 * model compares distances directly. Scoring checks lengths, runs the matching predict and reduces
 * the result to accuracy or R^2, passing a prediction error through unchanged.
 */
#include "ml/neighbors/estimators.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "common/float_text.hpp"
#include "ml/core/checks.hpp"

namespace quorvel::ml::neighbors {
namespace {

// Absolute tolerance for assigning a training row to a class in the centroid fit. The accuracy
// function has its own literal, so changing this value does not change scoring.
constexpr double kSameClass = 1e-10;

// The length check goes first because the fits index y by the row numbers of x and divide by the
// row count.
Result<void, MlError> check_inputs(MatrixView x, VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  QV_TRY(check_finite(x));
  return check_target(y);
}

Result<void, MlError> check_width(std::size_t n_features, MatrixView x) {
  if (x.cols() == n_features) return {};
  return Err(MlError::dimension_mismatch(std::to_string(n_features) + " features",
                                         std::to_string(x.cols()) + " features"));
}

// Zero and negative values are refused, while positive infinity passes because the test only asks
// for a value above zero.
Result<void, MlError> check_radius(double radius) {
  if (radius > 0.0) return {};  // NaN fails here too
  return Err(MlError::invalid_parameter("radius", "must be positive, got " + common::shortest_float(radius)));
}

// Sorting has to come before unique, which drops only adjacent duplicates: {2, 0, 2, 1} becomes
// {0, 1, 2, 2} and then {0, 1, 2}. The ascending order also settles ties in the centroid predict.
std::vector<double> classes_of(VectorView y) {
  std::vector<double> classes = y.to_vector();
  std::sort(classes.begin(), classes.end(), nan_last_less);
  classes.erase(std::unique(classes.begin(), classes.end()), classes.end());
  return classes;
}

// One vote of 1.0 per neighbour for its label; the largest total wins, the
// smallest label among equal totals.
double vote(const std::vector<Neighbor>& neighbours, const std::vector<double>& targets) {
  // The radius helper rejects empty lists before voting; this guard keeps the read of labels[0]
  // valid for any other caller.
  if (neighbours.empty()) return 0.0;
  std::vector<std::int64_t> labels(neighbours.size());
  // Votes are counted on integer labels, so targets 1.2 and 1.7 both count for 1.
  for (std::size_t k = 0; k < neighbours.size(); ++k) labels[k] = saturating_to_int64(targets[neighbours[k].index]);
  std::sort(labels.begin(), labels.end());
  std::int64_t best = labels[0];
  std::size_t best_count = 0;
  // Sorting made equal labels adjacent, so each pass measures one run and then jumps to its end.
  // For {0, 1, 1, 2, 2} the runs are 1, 2 and 2 long, and label 1 wins.
  for (std::size_t k = 0; k < labels.size();) {
    std::size_t run = k;
    while (run < labels.size() && labels[run] == labels[k]) ++run;
    // The strict comparison keeps the earlier, smaller label when a later run is only as long.
    if (run - k > best_count) {
      best_count = run - k;
      best = labels[k];
    }
    k = run;
  }
  return static_cast<double>(best);
}

// The list must not be empty, or this divides 0 by 0 and yields NaN. The k-neighbour fit ensures
// that with a count of at least 1, and the radius helper by filtering empty results.
double mean_target(const std::vector<Neighbor>& neighbours, const std::vector<double>& targets) {
  double sum = 0.0;
  for (const Neighbor& n : neighbours) sum += targets[n.index];
  return sum / static_cast<double>(neighbours.size());
}

// Rows of x answered by `one(row) -> value`, on the pool.
template <class One>
std::vector<double> predict_rows(MatrixView x, One one) {
  // Sized up front so that each row writes only its own slot; the pool tasks then need no lock and
  // nothing reallocates under them.
  std::vector<double> out(x.rows());
  for_each_query(x, [&](std::size_t i, std::span<const double> row) { out[i] = one(row); });
  return out;
}

// The radius models: the first row with no neighbour fails the call.
template <class One>
Result<std::vector<double>, MlError> predict_within_radius(const NeighborIndex& index, double radius, MatrixView x,
                                                          One one) {
  // The two radius predicts rely on this check and make none of their own.
  QV_TRY(check_width(index.cols(), x));
  std::vector<double> out(x.rows());
  // Kept as char rather than bool because vector<bool> packs several flags into one word, and
  // concurrent writes to neighbouring rows would race.
  std::vector<char> empty(x.rows(), 0);
  for_each_query(x, [&](std::size_t i, std::span<const double> row) {
    const std::vector<Neighbor> found = index.radius_neighbors(row, radius);
    if (found.empty()) {
      empty[i] = 1;
      return;
    }
    out[i] = one(found);
  });
  // Scanning after all rows have finished makes the reported sample the lowest failing index,
  // counted from 0, whichever thread met an empty row first.
  const auto first = std::find(empty.begin(), empty.end(), 1);
  if (first != empty.end()) {
    return Err(MlError::invalid_input("no neighbors found within radius " + common::shortest_float(radius) +
                                      " for sample " + std::to_string(first - empty.begin())));
  }
  return out;
}

// Computes 1 minus the residual sum of squares over the total sum of squares around the mean of y.
// For y = {1, 2, 3} and predictions {1, 2, 4} the sums are 1 and 2, giving 0.5.
Result<double, MlError> r2_score(Result<std::vector<double>, MlError> predicted, VectorView y) {
  if (!predicted) return Err(std::move(predicted).error());
  const std::size_t n = y.size();
  double sum = 0.0;
  for (std::size_t i = 0; i < n; ++i) sum += y[i];
  const double mean = sum / static_cast<double>(n);
  double ss_res = 0.0;
  double ss_tot = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    ss_res += (y[i] - (*predicted)[i]) * (y[i] - (*predicted)[i]);
    ss_tot += (y[i] - mean) * (y[i] - mean);
  }
  // A total of zero would make the division meaningless, so a constant y scores 0.0 even when
  // every prediction is exact.
  return ss_tot == 0.0 ? 0.0 : 1.0 - ss_res / ss_tot;
}

// A NaN difference fails the comparison and counts as wrong. The caller must already have ruled
// out an empty y, since its size is the divisor.
Result<double, MlError> accuracy(Result<std::vector<double>, MlError> predicted, VectorView y) {
  if (!predicted) return Err(std::move(predicted).error());
  std::size_t correct = 0;
  for (std::size_t i = 0; i < y.size(); ++i) correct += std::fabs((*predicted)[i] - y[i]) < 1e-10 ? 1 : 0;
  return static_cast<double>(correct) / static_cast<double>(y.size());
}

}  // namespace

Result<FittedKNeighborsClassifier, MlError> fit(const KNeighborsClassifierParams& params, MatrixView x, VectorView y) {
  QV_TRY(check_inputs(x, y));
  // The signed parameter becomes unsigned only through this range check, so a negative count is
  // refused instead of wrapping to a huge one.
  QV_TRY_ASSIGN(const auto k, check_count<std::uint64_t>("n_neighbors", params.n_neighbors, 1));
  return FittedKNeighborsClassifier{classes_of(y), NeighborIndex::build(x, params.leaf_size), y.to_vector(), k};
}

Result<FittedKNeighborsRegressor, MlError> fit(const KNeighborsRegressorParams& params, MatrixView x, VectorView y) {
  QV_TRY(check_inputs(x, y));
  QV_TRY_ASSIGN(const auto k, check_count<std::uint64_t>("n_neighbors", params.n_neighbors, 1));
  // With 10 rows, k = 10 is accepted and predicts the mean of all targets for every query, while
  // 11 is refused.
  if (k > x.rows()) {
    return Err(MlError::invalid_parameter("n_neighbors", "must be <= n_samples (" + std::to_string(x.rows()) +
                                                             "), got " + std::to_string(k)));
  }
  return FittedKNeighborsRegressor{NeighborIndex::build(x, params.leaf_size), y.to_vector(), k};
}

Result<FittedRadiusNeighborsClassifier, MlError> fit(const RadiusNeighborsClassifierParams& params, MatrixView x,
                                                     VectorView y) {
  QV_TRY(check_inputs(x, y));
  // Tested before the index is built, so a bad radius costs no build work.
  QV_TRY(check_radius(params.radius));
  return FittedRadiusNeighborsClassifier{classes_of(y), NeighborIndex::build(x, params.leaf_size), y.to_vector(),
                                         params.radius};
}

Result<FittedRadiusNeighborsRegressor, MlError> fit(const RadiusNeighborsRegressorParams& params, MatrixView x,
                                                    VectorView y) {
  QV_TRY(check_inputs(x, y));
  QV_TRY(check_radius(params.radius));
  return FittedRadiusNeighborsRegressor{NeighborIndex::build(x, params.leaf_size), y.to_vector(), params.radius};
}

Result<FittedNearestCentroid, MlError> fit(const NearestCentroidParams& params, MatrixView x, VectorView y) {
  QV_TRY(check_inputs(x, y));
  if (params.shrink_threshold) QV_TRY(check_not_nan("shrink_threshold", *params.shrink_threshold));
  const std::size_t n = x.rows();
  const std::size_t p = x.cols();
  FittedNearestCentroid out{classes_of(y), Matrix()};
  // The loop below adds rows straight into this matrix, so it has to start at zero.
  out.centroids = Matrix(out.classes.size(), p);
  for (std::size_t c = 0; c < out.classes.size(); ++c) {
    std::size_t count = 0;
    for (std::size_t i = 0; i < n; ++i) {
      if (!(std::fabs(y[i] - out.classes[c]) < kSameClass)) continue;
      ++count;
      for (std::size_t j = 0; j < p; ++j) out.centroids(c, j) += x(i, j);
    }
    // The count is at least 1, because each class value was taken from y and its own row differs
    // from it by 0.
    for (std::size_t j = 0; j < p; ++j) out.centroids(c, j) /= static_cast<double>(count);
  }
  if (params.shrink_threshold) {
    const double t = *params.shrink_threshold;
    std::vector<double> mean(p, 0.0);
    for (std::size_t i = 0; i < n; ++i) {
      for (std::size_t j = 0; j < p; ++j) mean[j] += x(i, j);
    }
    // This is the mean over rows, not over centroids, so larger classes pull it more strongly.
    for (double& m : mean) m /= static_cast<double>(n);
    for (std::size_t c = 0; c < out.classes.size(); ++c) {
      for (std::size_t j = 0; j < p; ++j) {
        const double deviation = out.centroids(c, j) - mean[j];
        // Moves each coordinate toward the overall mean by t, stopping there. With mean 2,
        // centroid 5 and t = 1 the deviation 3 shrinks to 2, giving 4; with t = 4 the result is
        // the mean, 2.
        out.centroids(c, j) = mean[j] + std::copysign(1.0, deviation) * std::max(std::fabs(deviation) - t, 0.0);
      }
    }
  }
  return out;
}

// The width is checked before any row is searched, because the distance code reads as many values
// from the query as the index has columns.
Result<std::vector<double>, MlError> predict(const FittedKNeighborsClassifier& model, MatrixView x) {
  QV_TRY(check_width(model.index.cols(), x));
  return predict_rows(x, [&](std::span<const double> row) {
    return vote(model.index.kneighbors(row, static_cast<std::size_t>(model.n_neighbors)), model.targets);
  });
}

Result<std::vector<double>, MlError> predict(const FittedKNeighborsRegressor& model, MatrixView x) {
  QV_TRY(check_width(model.index.cols(), x));
  return predict_rows(x, [&](std::span<const double> row) {
    return mean_target(model.index.kneighbors(row, static_cast<std::size_t>(model.n_neighbors)), model.targets);
  });
}

Result<std::vector<double>, MlError> predict(const FittedRadiusNeighborsClassifier& model, MatrixView x) {
  return predict_within_radius(model.index, model.radius, x,
                               [&](const std::vector<Neighbor>& found) { return vote(found, model.targets); });
}

Result<std::vector<double>, MlError> predict(const FittedRadiusNeighborsRegressor& model, MatrixView x) {
  return predict_within_radius(model.index, model.radius, x,
                               [&](const std::vector<Neighbor>& found) { return mean_target(found, model.targets); });
}

Result<std::vector<double>, MlError> predict(const FittedNearestCentroid& model, MatrixView x) {
  QV_TRY(check_width(model.centroids.cols(), x));
  const std::size_t p = model.centroids.cols();
  return predict_rows(x, [&](std::span<const double> row) {
    // Starting at infinity lets any finite distance win. If no distance compares below it, the
    // label stays 0.0.
    double best = std::numeric_limits<double>::infinity();
    double label = 0.0;
    for (std::size_t k = 0; k < model.classes.size(); ++k) {
      // Centroids lie row after row in one array, so with p = 3 the row for class 2 starts at
      // element 6.
      const double d = euclidean_distance(row.data(), model.centroids.values().data() + k * p, p);
      // Strict, so equal distances keep the earlier class, which is the lower one because classes
      // are ascending.
      if (d < best) {
        best = d;
        label = model.classes[k];
      }
    }
    return label;
  });
}

Result<double, MlError> score(const FittedKNeighborsClassifier& model, MatrixView x, VectorView y) {
  // Must precede the predict and the reduction: accuracy and r2_score index the predictions by
  // positions in y and divide by its length. The other score overloads keep the same order.
  QV_TRY(check_consistent_length(x, y));
  return accuracy(predict(model, x), y);
}
Result<double, MlError> score(const FittedKNeighborsRegressor& model, MatrixView x, VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  return r2_score(predict(model, x), y);
}
Result<double, MlError> score(const FittedRadiusNeighborsClassifier& model, MatrixView x, VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  return accuracy(predict(model, x), y);
}
Result<double, MlError> score(const FittedRadiusNeighborsRegressor& model, MatrixView x, VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  return r2_score(predict(model, x), y);
}
Result<double, MlError> score(const FittedNearestCentroid& model, MatrixView x, VectorView y) {
  QV_TRY(check_consistent_length(x, y));
  return accuracy(predict(model, x), y);
}

namespace {

// Each overload names a record's mapped fields once, and the same listing serves writing and
// reading. leaf_size is not listed, so it never appears in a map.
template <class Io>
void exposed(Io& io, KNeighborsClassifierParams& p) {
  io.count("n_neighbors", p.n_neighbors);
}
template <class Io>
void exposed(Io& io, KNeighborsRegressorParams& p) {
  io.count("n_neighbors", p.n_neighbors);
}
template <class Io>
void exposed(Io& io, RadiusNeighborsClassifierParams& p) {
  io.real("radius", p.radius);
}
template <class Io>
void exposed(Io& io, RadiusNeighborsRegressorParams& p) {
  io.real("radius", p.radius);
}
template <class Io>
void exposed(Io& io, NearestCentroidParams& p) {
  io.optional_real("shrink_threshold", p.shrink_threshold);
}

// Takes the record by value because exposed needs a mutable reference even when it only writes to
// the map.
template <class Record>
ParamMap written(Record copy) {
  ParamWriter writer;
  exposed(writer, copy);
  return writer.take();
}

// Starts from a copy of the current record, so fields the map does not set, leaf_size among them,
// keep their values.
template <class Record>
Record read(Record copy, const ParamMap& map) {
  ParamReader reader(map);
  exposed(reader, copy);
  return copy;
}

}  // namespace

// Defines the public overloads declared in the header on top of the file-local templates. A new
// record needs its own exposed overload above and a line in this list.
#define QV_NEIGHBORS_PARAMS_IO(Record)                                                           \
  ParamMap get_params(const Record& params) { return written(params); }                       \
  Record with_params(const Record& params, const ParamMap& map) { return read(params, map); }
QV_NEIGHBORS_PARAMS_IO(KNeighborsClassifierParams)
QV_NEIGHBORS_PARAMS_IO(KNeighborsRegressorParams)
QV_NEIGHBORS_PARAMS_IO(RadiusNeighborsClassifierParams)
QV_NEIGHBORS_PARAMS_IO(RadiusNeighborsRegressorParams)
QV_NEIGHBORS_PARAMS_IO(NearestCentroidParams)
#undef QV_NEIGHBORS_PARAMS_IO

}  // namespace quorvel::ml::neighbors
