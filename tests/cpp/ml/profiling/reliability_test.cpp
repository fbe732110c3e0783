// Profiling and comparing 10^5 x 20 columns of awkward data: NaN, both
// infinities, -0.0, an all-equal and an all-NaN column, heavy ties. Every
// statistic must be a number where the data allow one and NaN only where
// the formulas give it; the profile must be the same bit for bit on one
// thread and on sixteen. Run under the sanitizers this also shows that no
// input reads or writes out of place.
#include <gtest/gtest.h>

#include <oneapi/tbb/global_control.h>

#include <cmath>
#include <bit>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "ml/core/rng.hpp"
#include "ml/profiling/profiling.hpp"
#include "profiling_test_support.hpp"

namespace quorvel::ml::profiling {
namespace {

using testing::same_bits;
constexpr double kNan = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

enum class Kind { Finite, Ties, WithNan, WithInf, SignedZeros, AllEqual, AllNan, Boolean, Categorical };
// The order matters: the checks look up a column's kind by its index, and the signed-zero check
// reads column 4 directly. Most kinds appear more than once, so the matrices also hold pairs of
// two columns of one kind.
constexpr Kind kKinds[] = {Kind::Finite, Kind::Ties,       Kind::WithNan, Kind::WithInf,    Kind::SignedZeros,
                           Kind::AllEqual, Kind::AllNan,   Kind::Boolean, Kind::Categorical, Kind::Finite,
                           Kind::WithNan, Kind::Ties,      Kind::Boolean, Kind::Categorical, Kind::WithInf,
                           Kind::Finite, Kind::SignedZeros, Kind::WithNan, Kind::Finite,     Kind::Ties};
constexpr std::size_t kColumns = std::size(kKinds);

// Every random value comes from one generator, row by row, so an added or removed draw in one kind
// shifts the values of all columns after it.
Matrix awkward(std::size_t n, std::uint64_t seed) {
  MlRng rng(seed);
  Matrix m(n, kColumns);
  // Keeps the top 53 bits and divides by 2^53, so each result is an exact double from 0 up to, but
  // not including, 1.
  auto uniform = [&] { return static_cast<double>(rng.next_u64() >> 11) / 9007199254740992.0; };
  for (std::size_t i = 0; i < n; ++i) {
    for (std::size_t j = 0; j < kColumns; ++j) {
      double v = 0;
      switch (kKinds[j]) {
        // The spread grows with the index: column 0 lies within ±500 and column 18 within ±9500.
        case Kind::Finite: v = (uniform() - 0.5) * 1e3 * static_cast<double>(j + 1); break;
        case Kind::Ties: v = static_cast<double>(rng.below(4)) * 0.1; break;
        case Kind::WithNan: v = rng.below(10) == 0 ? kNan : uniform(); break;
        case Kind::WithInf: {
          // One draw decides both signs, so each infinity takes about one row in fifty. The later
          // check that the mean is NaN needs both to occur.
          const auto r = rng.below(50);
          v = r == 0 ? kInf : r == 1 ? -kInf : uniform();
          break;
        }
        // About half the rows get -0.0, a sixth get 0.0 and a third get a uniform value.
        case Kind::SignedZeros: v = rng.below(2) == 0 ? -0.0 : (rng.below(3) == 0 ? 0.0 : uniform()); break;
        case Kind::AllEqual: v = 3.25; break;
        case Kind::AllNan: v = kNan; break;
        case Kind::Boolean: v = rng.below(20) == 0 ? 0.0 : 1.0; break;
        case Kind::Categorical: v = static_cast<double>(rng.below(7)); break;
      }
      m(i, j) = v;
    }
  }
  // Some repeated rows.
  for (std::size_t i = 1; i < n; i += 97) {
    // Copies the row above bit for bit, NaN included, which the duplicate count requires. The step
    // of 97 means no source row is itself a copy.
    for (std::size_t j = 0; j < kColumns; ++j) m(i, j) = m(i - 1, j);
  }
  return m;
}

// Compares doubles by their bits, because == would report two equal NaN results as different and
// let 0.0 pass for -0.0. Stops at the first difference.
bool profiles_identical(const DataProfile& a, const DataProfile& b) {
  // The sizes must agree before the loop, which indexes both column lists with one counter.
  if (a.columns.size() != b.columns.size() || a.duplicate_rows != b.duplicate_rows) return false;
  for (std::size_t j = 0; j < a.columns.size(); ++j) {
    const auto &x = a.columns[j], &y = b.columns[j];
    if (x.name != y.name || x.count != y.count || x.unique_count != y.unique_count || x.dtype != y.dtype ||
        x.zero_count != y.zero_count) {
      return false;
    }
    // Pointers to members let one loop cover all ten optional statistics. The overload of
    // same_bits for optionals also wants a field to be set on both sides or on neither.
    for (auto f : {&ColumnProfile::mean, &ColumnProfile::std, &ColumnProfile::min, &ColumnProfile::max,
                   &ColumnProfile::median, &ColumnProfile::q25, &ColumnProfile::q75, &ColumnProfile::skewness,
                   &ColumnProfile::kurtosis, &ColumnProfile::zero_pct}) {
      if (!same_bits(x.*f, y.*f)) return false;
    }
  }
  auto same_matrix = [](const std::optional<Matrix>& p, const std::optional<Matrix>& q) {
    if (p.has_value() != q.has_value()) return false;
    // Presence is already known to be equal here, so this means that both matrices are absent,
    // which counts as the same.
    if (!p) return true;
    const auto u = p->values(), v = q->values();
    return same_bits(std::vector<double>(u.begin(), u.end()), std::vector<double>(v.begin(), v.end()));
  };
  if (!same_matrix(a.pearson_correlation, b.pearson_correlation)) return false;
  if (!same_matrix(a.spearman_correlation, b.spearman_correlation)) return false;
  if (a.densities.size() != b.densities.size()) return false;
  for (std::size_t i = 0; i < a.densities.size(); ++i) {
    if (!same_bits(a.densities[i].density, b.densities[i].density)) return false;
  }
  if (a.associations.size() != b.associations.size()) return false;
  for (const auto& [k, v] : a.associations) {
    // With equal sizes, finding every key of a in b proves the key sets equal. The contains test
    // comes first because at throws for a missing key.
    if (!b.associations.contains(k) || !same_bits(v, b.associations.at(k))) return false;
  }
  return a.alerts == b.alerts;
}

TEST(ProfilingReliability, AwkwardColumnsGiveNumbersOrTheirNaN) {
  const std::size_t n = 100'000;
  const Matrix x = awkward(n, 17);
  auto many = DataExplorer::profile(x);
  ASSERT_TRUE(many.ok());
  const DataProfile& p = *many;
  ASSERT_EQ(p.columns.size(), kColumns);
  // The copied rows 1, 98, 195 and so on number 1,031 for n = 100,000, just above the bound of
  // 1,000, so they satisfy it without any chance repeats.
  EXPECT_GT(p.duplicate_rows, n / 100);
  for (std::size_t j = 0; j < kColumns; ++j) {
    SCOPED_TRACE(j);
    const auto& c = p.columns[j];
    const Kind kind = kKinds[j];
    if (kind == Kind::AllNan) {
      EXPECT_EQ(c.count, 0u);
      EXPECT_FALSE(c.mean || c.std || c.median || c.skewness || c.zero_pct);
      continue;
    }
    ASSERT_TRUE(c.mean && c.std && c.min && c.max && c.median && c.q25 && c.q75);
    if (kind == Kind::AllEqual) {
      // Multiples of 3.25 up to the full sum of 325,000 are exact in a double, so rounding leaves
      // no tiny spread and σ can be compared with exactly 0.
      EXPECT_EQ(*c.std, 0.0);
      EXPECT_FALSE(c.skewness || c.kurtosis);
      continue;
    }
    if (kind == Kind::WithInf) {
      // Both infinities: the sum is NaN and so is everything built on it;
      // the order statistics stay numbers.
      EXPECT_TRUE(std::isnan(*c.mean) && std::isnan(*c.std));
      EXPECT_EQ(*c.min, -kInf);
      EXPECT_EQ(*c.max, kInf);
      // The infinities fill only about 2 % at each end of the sorted column, so the middle falls
      // among the uniform values.
      EXPECT_TRUE(std::isfinite(*c.median));
      continue;
    }
    // Columns with NaN reach this point too: their missing values are left out of the statistics,
    // so the results must be finite.
    for (double v : {*c.mean, *c.std, *c.min, *c.max, *c.median, *c.q25, *c.q75}) EXPECT_TRUE(std::isfinite(v)) << v;
    ASSERT_TRUE(c.skewness && c.kurtosis);
    EXPECT_TRUE(std::isfinite(*c.skewness) && std::isfinite(*c.kurtosis));
    EXPECT_LE(*c.q25, *c.median);
    EXPECT_LE(*c.median, *c.q75);
  }
  // The signed-zero column counts 0.0 and -0.0 as two values.
  std::set<std::uint64_t> patterns;
  for (std::size_t i = 0; i < n; ++i) patterns.insert(std::bit_cast<std::uint64_t>(x(i, 4)));
  // The 0 is the bit pattern of 0.0, while -0.0 has its sign bit set. Both must occur, or the
  // count below would not show that they are kept apart.
  EXPECT_TRUE(patterns.contains(std::bit_cast<std::uint64_t>(-0.0)) && patterns.contains(0));
  EXPECT_EQ(p.columns[4].unique_count, patterns.size());
  ASSERT_TRUE(p.pearson_correlation && p.spearman_correlation);
  const Matrix& r = *p.pearson_correlation;
  const Matrix& s = *p.spearman_correlation;
  // Kinds whose Pearson coefficients come out NaN, since neither a NaN nor an infinity is skipped
  // in the sums.
  auto holes = [](Kind k) { return k == Kind::WithNan || k == Kind::WithInf || k == Kind::AllNan; };
  for (std::size_t i = 0; i < kColumns; ++i) {
    // The diagonal is 1 even for the constant and the all-NaN column, where the formula itself has
    // no value.
    EXPECT_EQ(r(i, i), 1.0);
    EXPECT_EQ(s(i, i), 1.0);
    for (std::size_t j = 0; j < kColumns; ++j) {
      if (i == j) continue;
      SCOPED_TRACE(std::to_string(i) + "," + std::to_string(j));
      const bool constant = kKinds[i] == Kind::AllEqual || kKinds[j] == Kind::AllEqual;
      // Must be tested before the holes: a constant column paired with a NaN column gives 0, not
      // NaN.
      if (constant) {
        EXPECT_EQ(r(i, j), 0.0);
      } else if (holes(kKinds[i]) || holes(kKinds[j])) {
        EXPECT_TRUE(std::isnan(r(i, j)));
      } else {
        // The small margin over 1 leaves room for rounding in the sums.
        EXPECT_TRUE(std::isfinite(r(i, j)) && std::fabs(r(i, j)) <= 1 + 1e-12) << r(i, j);
      }
      // Ranks are always numbers: NaN ranks last, an all-NaN column ranks
      // 1..n, and only a constant column's ranks have σ below ε.
      const bool rank_constant = constant;
      if (rank_constant) {
        EXPECT_EQ(s(i, j), 0.0);
      } else {
        EXPECT_TRUE(std::isfinite(s(i, j)) && std::fabs(s(i, j)) <= 1 + 1e-12) << s(i, j);
      }
    }
  }
  for (const auto& d : p.densities) {
    // A NaN density is allowed, as the columns with infinities have no finite range or σ to build
    // one from.
    for (double v : d.density) EXPECT_TRUE(std::isnan(v) || (std::isfinite(v) && v >= 0)) << d.name;
  }
  for (const auto& [k, v] : p.associations) EXPECT_TRUE(v >= 0 && v <= 1 + 1e-12) << k;
  // No correlation alert comes from a NaN coefficient.
  for (const auto& a : p.alerts) {
    if (a.kind == AlertKind::HighCorrelation) EXPECT_EQ(a.message.find("nan"), std::string::npos);
  }
  // Comparing with a shifted profile: alerts, no failure, none about means
  // that are not numbers.
  const Matrix y = awkward(n, 18);
  auto other = DataExplorer::profile(y);
  ASSERT_TRUE(other.ok());
  for (const auto& a : detect_drift(p, *other)) EXPECT_EQ(a.message.find("NaN"), std::string::npos) << a.message;
  EXPECT_TRUE(detect_drift(p, p).empty());
}

TEST(ProfilingReliability, SameProfileOnOneAndSixteenThreads) {
  const Matrix x = awkward(100'000, 23);
  // Declared outside the blocks so that both profiles outlive the thread limits they were made
  // under.
  std::optional<DataProfile> one, sixteen;
  {
    // The limit lasts as long as this object. Each run has its own block because TBB applies the
    // smallest limit alive, so an overlap would hold the second run to one thread as well.
    tbb::global_control only(tbb::global_control::max_allowed_parallelism, 1);
    one = std::move(*DataExplorer::profile(x));
  }
  {
    tbb::global_control wide(tbb::global_control::max_allowed_parallelism, 16);
    sixteen = std::move(*DataExplorer::profile(x));
  }
  EXPECT_TRUE(profiles_identical(*one, *sixteen));
  // Runs after both limits have ended, so these matrices are built with the default parallelism
  // and must still match the single-threaded ones.
  auto p1 = pearson_correlation_matrix(x);
  auto s1 = spearman_correlation_matrix(x);
  ASSERT_TRUE(p1.ok() && s1.ok());
  // The stand-alone matrices are the profile's.
  EXPECT_TRUE(same_bits(std::vector<double>(p1->values().begin(), p1->values().end()),
                        std::vector<double>(one->pearson_correlation->values().begin(),
                                            one->pearson_correlation->values().end())));
  EXPECT_TRUE(same_bits(std::vector<double>(s1->values().begin(), s1->values().end()),
                        std::vector<double>(one->spearman_correlation->values().begin(),
                                            one->spearman_correlation->values().end())));
}

}  // namespace
}  // namespace quorvel::ml::profiling
