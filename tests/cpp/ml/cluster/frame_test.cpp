/*
 * Exercises the clusterers through the common estimator interface and then the nearest-centre
 * labelling that several of their predict methods rely on. An estimator is looked up by name after
 * registration, built with default parameters, optionally copied with changed ones, fitted, and
 * asked to predict. Parameters travel as maps of typed values, so the tests pin which keys exist,
 * which value kinds are accepted and what is silently ignored. The labelling tests compare the
 * fast blocked routine with a plain double loop on ties, overflow and near-equal distances, where
 * rounding could change the answer.
 */
#include "ml/cluster/frame.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "ml/cluster/cluster.hpp"
#include "ml/core/registration.hpp"
#include "ml/registry/register_all.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::cluster {
namespace {

using ml::testing::matrix_of;

// Keeps the map's own iteration order, so the expected lists below are alphabetical and a change
// of order fails as surely as a missing key.
std::vector<std::string> keys_of(const ParamMap& map) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : map) keys.push_back(key);
  return keys;
}

// Builds a fresh estimator with no parameter overrides; the caller owns it. Tests call this in any
// order and many times over, so register_all has to tolerate being run again.
std::unique_ptr<DynEstimator> registered(std::string_view name) {
  register_all();
  const EstimatorRegistration* record = estimator_list().find(name);
  EXPECT_NE(record, nullptr) << name;
  auto built = record->constructor({});
  EXPECT_TRUE(built.ok());
  return std::move(built).value();
}

// Only the relative order of these names is checked: their positions must increase, but other
// estimators may sit between them. A newly registered clusterer would appear ahead of the older
// ones.
TEST(ClusterRegistry, SixClusterersWalkNewestFirstWithKindThree) {
  register_all();
  const std::vector<std::string_view> names = list_registered_estimators();
  const std::vector<std::string_view> clustering{"MeanShift", "AffinityPropagation", "Birch",
                                                 "OPTICS",    "MiniBatchKMeans",     "SpectralClustering"};
  std::vector<std::size_t> positions;
  for (std::string_view name : clustering) {
    const auto at = std::find(names.begin(), names.end(), name);
    ASSERT_NE(at, names.end()) << name;
    positions.push_back(static_cast<std::size_t>(at - names.begin()));
    const EstimatorRegistration* record = estimator_list().find(name);
    EXPECT_EQ(record->kind, EstimatorKind::Clusterer) << name;
    // The record's own default map is empty although a built estimator reports its values through
    // get_params, for example n_clusters 8 for SpectralClustering.
    EXPECT_TRUE(record->default_params().empty()) << name;
    EXPECT_EQ(registered(name)->kind(), EstimatorKind::Clusterer) << name;
  }
  EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
  // KMeans is reached only directly.
  EXPECT_EQ(estimator_list().find("KMeans"), nullptr);
  EXPECT_EQ(clusterer_kind(), EstimatorKind::Clusterer);
}

TEST(ClusterRegistry, EveryRegisteredMemberFits) {
  const Matrix x = matrix_of({{0, 0}, {1, 1}, {5, 5}});
  for (std::string_view name : {"Birch", "AffinityPropagation", "MeanShift", "OPTICS"}) {
    auto fitted = registered(name)->fit(x, {}, FitOptions{});
    EXPECT_TRUE(fitted.ok()) << name << ": " << fitted.error().to_string();
  }
  // These two default to 8 clusters, more than the three rows here, so they are set to 2 before
  // fitting.
  for (std::string_view name : {"MiniBatchKMeans", "SpectralClustering"}) {
    auto two = registered(name)->with_params({{"n_clusters", ParamValue::integer(2)}});
    auto fitted = two.value()->fit(x, {}, FitOptions{});
    EXPECT_TRUE(fitted.ok()) << name << ": " << fitted.error().to_string();
  }
}

// The maps leave out some public fields: MiniBatchKMeans also has tol, n_init and random_state,
// which get_params does not list.
TEST(ClusterParams, KeysAndKindsOfEveryMember) {
  struct Case {
    std::string_view name;
    ParamMap params;
    std::vector<std::string> keys;
  };
  const std::vector<Case> cases{
      {"KMeans", KMeans{}.get_params(), {"max_iter", "n_clusters"}},
      {"MiniBatchKMeans", MiniBatchKMeans{}.get_params(), {"batch_size", "max_iter", "n_clusters"}},
      {"SpectralClustering", SpectralClustering{}.get_params(), {"gamma", "n_clusters", "n_neighbors"}},
      {"OPTICS", OPTICS{}.get_params(), {"max_eps", "min_samples", "xi"}},
      {"Birch", Birch{}.get_params(), {"branching_factor", "n_clusters", "threshold"}},
      {"AffinityPropagation", AffinityPropagation{}.get_params(),
       {"convergence_iter", "damping", "max_iter", "preference"}},
      {"MeanShift", MeanShift{}.get_params(), {"bandwidth", "max_iter"}},
  };
  for (const Case& c : cases) EXPECT_EQ(keys_of(c.params), c.keys) << c.name;
  const ParamMap kmeans = KMeans{}.get_params();
  EXPECT_EQ(kmeans.at("max_iter"), ParamValue::integer(300));
  EXPECT_EQ(kmeans.at("n_clusters"), ParamValue::integer(8));
  const ParamMap spectral = SpectralClustering{}.get_params();
  EXPECT_EQ(spectral.at("gamma"), ParamValue::real(1.0));
  EXPECT_EQ(spectral.at("n_neighbors"), ParamValue::integer(10));
  const ParamMap mini = MiniBatchKMeans{}.get_params();
  EXPECT_EQ(mini.at("batch_size"), ParamValue::integer(100));
  EXPECT_EQ(mini.at("max_iter"), ParamValue::integer(100));
  // An unset optional is still present in the map, holding none, so at() finds the key. An
  // unlimited max_eps is different: it is a real infinity and not none.
  EXPECT_TRUE(Birch{}.get_params().at("n_clusters").is_none());
  EXPECT_TRUE(MeanShift{}.get_params().at("bandwidth").is_none());
  EXPECT_TRUE(AffinityPropagation{}.get_params().at("preference").is_none());
  EXPECT_EQ(OPTICS{}.get_params().at("max_eps"), ParamValue::real(std::numeric_limits<double>::infinity()));
}

// with_params returns a changed copy and has no way to report a problem: an unknown key or a value
// of the wrong kind leaves the field as it was.
TEST(ClusterParams, WithParamsTakesOnlyKnownKeysOfTheExpectedKind) {
  const SpectralClustering base;
  EXPECT_EQ(base.with_params({{"n_clusters", ParamValue::integer(3)}}).n_clusters, 3);
  // An integer is not widened to a real, so gamma stays at its default 1.0. The reverse holds too:
  // the real 3.0 below leaves n_clusters at 8.
  EXPECT_EQ(base.with_params({{"gamma", ParamValue::integer(2)}}).gamma, 1.0);
  EXPECT_EQ(base.with_params({{"gamma", ParamValue::real(2.0)}}).gamma, 2.0);
  EXPECT_EQ(base.with_params({{"n_clusters", ParamValue::real(3.0)}}).n_clusters, 8);
  const SpectralClustering unknown = base.with_params({{"affinity", ParamValue::text("rbf")}});
  EXPECT_EQ(unknown.get_params(), base.get_params());

  // Sets fields that have no parameter key, to show that the copy carries them over from the
  // receiver instead of resetting them to defaults. The keys tol and n_init are then passed as
  // well and must have no effect.
  MiniBatchKMeans mini;
  mini.tol = 0.5;
  mini.n_init = 7;
  mini.random_state = 11;
  const MiniBatchKMeans changed = mini.with_params({{"batch_size", ParamValue::integer(-1)},
                                                    {"max_iter", ParamValue::integer(0)},
                                                    {"n_clusters", ParamValue::integer(2)},
                                                    {"tol", ParamValue::real(9.0)},
                                                    {"n_init", ParamValue::integer(1)}});
  EXPECT_EQ(changed.batch_size, -1);  // taken as given; the fit refuses it
  EXPECT_EQ(changed.max_iter, 0);
  EXPECT_EQ(changed.n_clusters, 2);
  EXPECT_EQ(changed.tol, 0.5);
  EXPECT_EQ(changed.n_init, 7);
  EXPECT_EQ(changed.random_state, 11u);

  Birch birch;
  birch.n_clusters = 4;
  // For an optional field none is a meaningful value: it clears the 4 back to unset and is not
  // skipped as a wrong kind.
  EXPECT_FALSE(birch.with_params({{"n_clusters", ParamValue::none()}}).n_clusters.has_value());
  EXPECT_EQ(birch.with_params({{"threshold", ParamValue::integer(1)}}).threshold, 0.5);
  EXPECT_EQ(MeanShift{}.with_params({{"bandwidth", ParamValue::real(2.5)}}).bandwidth, 2.5);
  // An integer for an optional real is ignored as well, so the bandwidth stays unset and would be
  // estimated by the fit.
  EXPECT_FALSE(MeanShift{}.with_params({{"bandwidth", ParamValue::integer(2)}}).bandwidth.has_value());
  EXPECT_EQ(AffinityPropagation{}.with_params({{"preference", ParamValue::real(-3.0)}}).preference, -3.0);
  EXPECT_EQ(OPTICS{}.with_params({{"min_samples", ParamValue::integer(3)}}).min_samples, 3);
}

TEST(ClusterGlue, WithParamsAndCloneLeaveTheReceiverAlone) {
  const std::unique_ptr<DynEstimator> base = registered("SpectralClustering");
  auto changed = base->with_params({{"n_clusters", ParamValue::integer(3)}});
  ASSERT_TRUE(changed.ok());
  EXPECT_EQ(changed.value()->get_params().at("n_clusters"), ParamValue::integer(3));
  EXPECT_EQ(base->get_params().at("n_clusters"), ParamValue::integer(8));
  // The clone must carry the changed value 3, not the registered default 8.
  EXPECT_EQ(changed.value()->clone_box()->get_params(), changed.value()->get_params());
}

// Spectral clustering has no rule for new rows, so predict ignores its argument: three rows of
// three columns still yield the ten training labels, with no complaint about the column count.
TEST(ClusterGlue, SpectralPredictGivesTheTrainingLabelsWhateverRows) {
  Matrix x(10, 2);
  for (std::size_t i = 0; i < 10; ++i) {
    // Rows 0 to 4 lie at 0 to 0.4 and rows 5 to 9 at 10.5 to 10.9, so the gap of about 10.1 dwarfs
    // the spread inside each group.
    x(i, 0) = i < 5 ? 0.1 * static_cast<double>(i) : 10.0 + 0.1 * static_cast<double>(i);
    x(i, 1) = 0.05 * static_cast<double>(i % 3);
  }
  auto estimator = registered("SpectralClustering")->with_params({{"n_clusters", ParamValue::integer(2)}});
  ASSERT_TRUE(estimator.ok());
  auto fitted = estimator.value()->fit(x, {}, FitOptions{});
  ASSERT_TRUE(fitted.ok()) << fitted.error().to_string();
  auto predicted = fitted.value()->predict(matrix_of({{1, 1, 1}, {2, 2, 2}, {3, 3, 3}}));
  ASSERT_TRUE(predicted.ok());
  ASSERT_EQ(predicted.value().size(), 10u);
  // Compares each label with row 0's, since which group is numbered 0 is not part of the contract.
  for (std::size_t i = 1; i < 10; ++i) EXPECT_EQ(predicted.value()[i] == predicted.value()[0], i < 5) << i;
}

TEST(ClusterGlue, MiniBatchPredictIsTheNearestCentreRuleAndErrorsPassUnchanged) {
  const Matrix x = matrix_of({{0, 0}, {0.1, 0}, {9, 9}, {9.1, 9}});
  auto estimator = registered("MiniBatchKMeans")
                       ->with_params({{"n_clusters", ParamValue::integer(2)}, {"batch_size", ParamValue::integer(4)}});
  auto fitted = estimator.value()->fit(x, {}, FitOptions{});
  ASSERT_TRUE(fitted.ok()) << fitted.error().to_string();
  // The first and third rows lie by the group at the origin, the second by the group near 9. Only
  // equality between labels is checked, as cluster numbering depends on the fit.
  const auto predicted = fitted.value()->predict(matrix_of({{0.2, 0.1}, {8.8, 9.3}, {0, 0.1}}));
  ASSERT_TRUE(predicted.ok());
  ASSERT_EQ(predicted.value().size(), 3u);
  EXPECT_EQ(predicted.value()[0], predicted.value()[2]);
  EXPECT_NE(predicted.value()[0], predicted.value()[1]);

  // The upper limit in the message is the row count, and the text arrives through the common
  // interface just as the clusterer worded it.
  auto refused = registered("MiniBatchKMeans")->fit(x, {}, FitOptions{});  // 8 clusters on 4 rows
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().to_string(), "invalid parameter `n_clusters`: must be in [1, 4], got 8");
}

TEST(NearestCentre, TiesLowerIndexAndCommonLeadingColumns) {
  // Row 0 is equally far from both centres; row 1 is nearer the second.
  const Matrix centres = matrix_of({{0, 0}, {2, 0}});
  // Row (1, 5) has squared distance 1 + 25 = 26 to both centres and takes the lower index.
  EXPECT_EQ(nearest_centre_labels(centres, matrix_of({{1, 5}, {1.5, 0}})), (std::vector<std::uint64_t>{0, 1}));
  // A wider X is measured on the centres' columns, a narrower one on its own.
  EXPECT_EQ(nearest_centre_labels(centres, matrix_of({{2, 0, 100}})), (std::vector<std::uint64_t>{1}));
  // Only the first column is compared: 1.9 is 3.61 from centre 0 and 0.01 from centre 1, both
  // squared.
  EXPECT_EQ(nearest_centre_labels(centres, matrix_of({{1.9}})), (std::vector<std::uint64_t>{1}));
  // No common columns: every distance is 0, so label 0.
  EXPECT_EQ(nearest_centre_labels(Matrix(2, 0), matrix_of({{3}, {4}})), (std::vector<std::uint64_t>{0, 0}));
  // Distances that overflow to infinity never beat the starting value.
  const Matrix far = matrix_of({{-1e300}, {1e300}});
  EXPECT_EQ(nearest_centre_labels(far, matrix_of({{1e300}})), (std::vector<std::uint64_t>{1}));
  // Both squared distances are infinite, so neither replaces the starting value and the label
  // stays 0.
  EXPECT_EQ(nearest_centre_labels(matrix_of({{-1e300}, {-1e300}}), matrix_of({{1e300}})),
            (std::vector<std::uint64_t>{0}));
}

// The column-order rule itself, as the Part states it.
std::vector<std::uint64_t> direct_labels(MatrixView centres, MatrixView x) {
  // Only the shared leading columns count. With none, each sum is 0 and the first centre wins.
  const std::size_t m = std::min(x.cols(), centres.cols());
  std::vector<std::uint64_t> labels(x.rows(), 0);
  for (std::size_t i = 0; i < x.rows(); ++i) {
    double best = std::numeric_limits<double>::max();
    for (std::size_t j = 0; j < centres.rows(); ++j) {
      const double d = squared_distance(x, i, centres, j, m);
      // Strict comparison keeps the lower index on a tie. An infinite or NaN distance is never
      // below the largest finite double, so a row with no finite distance keeps label 0.
      if (d < best) {
        best = d;
        labels[i] = j;
      }
    }
  }
  return labels;
}

TEST(NearestCentre, BlockedDistancesGiveTheColumnOrderLabelsOnCloseCalls) {
  // Rows at or within a few ulps of the midpoint of two centres far from the
  // origin: there |x|^2 + |c|^2 - 2 x.c cancels to noise, and only the
  // column-order sums decide. Over several blocks of rows, as a strided view.
  const double offset = 1e6;
  // Centres 0 and 1 differ only in the first column, by 1 either side of the offset. Centre 2
  // repeats centre 0 to test ties, and centre 3 is far from the rows.
  const Matrix centres = matrix_of({{offset + 1, offset, offset}, {offset - 1, offset, offset},
                                    {offset + 1, offset, offset}, {-offset, 0, 0}});
  const std::size_t n = 1500;
  Matrix store(n, 6);
  MlRng rng(11);
  for (std::size_t i = 0; i < n; ++i) {
    // Gives a whole number from -4 to 4. The cast comes before the subtraction because the
    // unsigned remainder would wrap below zero.
    const double wiggle = static_cast<double>(static_cast<std::int64_t>(rng.next_u64() % 9) - 4);
    // nextafter moves one ulp, about 1.2e-10 at 1e6, towards the wiggle's sign, or not at all for
    // 0. Two rows in three move up to 4e-9 further. A shift of d changes the difference between
    // the two squared distances by 4d, at most about 1.6e-8, while doubles near |x|^2, about 3e12,
    // are roughly 5e-4 apart.
    store(i, 0) = std::nextafter(offset, offset + wiggle) + (i % 3 == 0 ? 0.0 : wiggle * 1e-9);
    store(i, 2) = offset + static_cast<double>(i % 5) * 1e-3;
    store(i, 4) = offset;
  }
  // Reads columns 0, 2 and 4 of the six stored ones: three columns, a row step of 6 and a column
  // step of 2. This exercises input that is not contiguous.
  const MatrixView x = MatrixView::over(store.values(), 0, n, 3, 6, 2).value();
  const std::vector<std::uint64_t> want = direct_labels(centres, x);
  EXPECT_EQ(nearest_centre_labels(centres, x), want);
  // Both near centres win somewhere, and the duplicate centre 2 never does.
  EXPECT_NE(std::count(want.begin(), want.end(), 0), 0);
  EXPECT_NE(std::count(want.begin(), want.end(), 1), 0);
  // Centre 2 ties with centre 0 on each row, so one win here would mean the tie rule had changed.
  EXPECT_EQ(std::count(want.begin(), want.end(), 2), 0);

  // Far from any tie, on random data of many blocks, the same labels.
  const Matrix wide = ml::testing::random_matrix(3000, 20, 12);
  const Matrix many = ml::testing::random_matrix(17, 20, 13);
  EXPECT_EQ(nearest_centre_labels(many, wide), direct_labels(many, wide));
  // A last block that is no whole number of vector lanes, read in place,
  // with rows whose forms cannot be trusted (an infinity, a huge value)
  // among ordinary ones in the same lanes.
  Matrix ragged = ml::testing::random_matrix(1027, 20, 14);
  // Each of these three rows has only infinite squared distances, as 1e200 and 1e160 overflow when
  // squared, so the expected label is 0. Their neighbours must still get their ordinary labels.
  ragged(1025, 3) = std::numeric_limits<double>::infinity();
  ragged(513, 0) = 1e200;
  ragged(1026, 7) = -1e160;
  EXPECT_EQ(nearest_centre_labels(many, ragged), direct_labels(many, ragged));
}

// Default-constructed models have no centres, and the answer differs by algorithm: -1 for Birch
// and affinity propagation, 0 for mean shift.
TEST(NearestCentre, PredictsWithoutCentresAndByTrainingLabels) {
  const Matrix x = matrix_of({{1, 2}, {3, 4}});
  EXPECT_EQ(Birch::predict(FittedBirch{}, x), (std::vector<double>{-1.0, -1.0}));
  EXPECT_EQ(AffinityPropagation::predict(FittedAffinityPropagation{}, x), (std::vector<double>{-1.0, -1.0}));
  EXPECT_EQ(MeanShift::predict(FittedMeanShift{}, x), (std::vector<double>{0.0, 0.0}));
  // predict returns the stored labels as doubles, so two input rows give four results and the
  // noise label -1 is kept.
  FittedOPTICS optics;
  optics.labels = {0, -1, 1, 1};
  EXPECT_EQ(OPTICS::predict(optics, x), (std::vector<double>{0.0, -1.0, 1.0, 1.0}));
  // Only the centres are filled in, so Birch must label by distance: (1, 2) is 5 from the origin
  // and 8 from (3, 4), both squared, giving 0.
  FittedBirch birch;
  birch.cluster_centers = matrix_of({{0, 0}, {3, 4}});
  EXPECT_EQ(Birch::predict(birch, x), (std::vector<double>{0.0, 1.0}));
}

}  // namespace
}  // namespace quorvel::ml::cluster
