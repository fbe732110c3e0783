/*
 * Turns a matrix into a DataProfile in two stages. First each column is profiled by its own task,
 * which writes only its own ColumnWork and its own slice of the rank buffer; each column is sorted
 * once, and that order serves ranks, distinct count, quartiles and density. Then the calling
 * thread assembles the result, handing row hashing, correlation sums and association pairs back to
 * the pool. The alerts come last because generate_alerts reads the assembled profile.
 */
#include "ml/profiling/profile.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <random>

#include "ml/core/pool.hpp"
#include "ml/profiling/alerts.hpp"
#include "ml/profiling/sorting.hpp"

namespace quorvel::ml::profiling {

std::string_view dtype_display_name(ColumnDtype d) noexcept {
  switch (d) {
    case ColumnDtype::Numeric: return "Numeric";
    case ColumnDtype::Categorical: return "Categorical";
    case ColumnDtype::Boolean: return "Boolean";
    case ColumnDtype::DateTime: return "DateTime";
    case ColumnDtype::Text: return "Text";
  }
  // Reached only by a value outside the enumerators. The switch has no default label, so a
  // compiler that checks enum coverage can point out a newly added dtype.
  return "Unknown";
}

std::string_view dtype_short_name(ColumnDtype d) noexcept {
  switch (d) {
    case ColumnDtype::Numeric: return "numeric";
    case ColumnDtype::Categorical: return "categorical";
    case ColumnDtype::Boolean: return "boolean";
    case ColumnDtype::DateTime: return "datetime";
    case ColumnDtype::Text: return "text";
  }
  return "unknown";
}

namespace detail {

namespace {

// A 64 x 64 -> 128-bit multiply folded to 64 bits: the row hash's mixer.
std::uint64_t fold_multiply(std::uint64_t a, std::uint64_t b) noexcept {
  // The low bits of a product depend only on the low bits of its factors. XOR with the high half
  // brings the upper input bits down, which matters because the table index is taken from the low
  // bits of the hash.
  const unsigned __int128 p = static_cast<unsigned __int128>(a) * b;
  return static_cast<std::uint64_t>(p) ^ static_cast<std::uint64_t>(p >> 64);
}

// Drawn once per process, so no fixed set of rows collides on purpose and
// turns the count quadratic. The count itself never depends on it.
std::uint64_t row_hash_seed() {
  // A function-local static is initialised once even under concurrent first calls, so all rows are
  // hashed with one seed.
  static const std::uint64_t seed = [] {
    std::random_device device;
    return (static_cast<std::uint64_t>(device()) << 32) ^ device();
  }();
  return seed;
}

// Chains the columns in order, so the same values in other columns normally hash differently. It
// must hash exactly what same_row compares, the bit patterns: if two rows equal there could hash
// differently, repeats would be missed.
std::uint64_t row_hash(MatrixView x, std::size_t i, std::uint64_t seed) noexcept {
  std::uint64_t h = seed;
  for (std::size_t j = 0; j < x.cols(); ++j) {
    h = fold_multiply(h ^ std::bit_cast<std::uint64_t>(x(i, j)), 0x9e3779b97f4a7c15ULL);
  }
  return fold_multiply(h ^ x.cols(), 0xd6e8feb86659fd93ULL);
}

bool same_row(MatrixView x, std::size_t a, std::size_t b) noexcept {
  for (std::size_t j = 0; j < x.cols(); ++j) {
    // Compares patterns and not values: with == a row holding a NaN would not even match itself,
    // and 0.0 would match -0.0.
    if (std::bit_cast<std::uint64_t>(x(a, j)) != std::bit_cast<std::uint64_t>(x(b, j))) return false;
  }
  return true;
}

}  // namespace

std::uint64_t count_duplicate_rows(MatrixView x) {
  const std::size_t n = x.rows();
  if (n < 2) return 0;
  const std::uint64_t seed = row_hash_seed();
  std::vector<std::uint64_t> hashes(n);
  for_each_range(n, 4096, [&](std::size_t lo, std::size_t hi) {
    for (std::size_t i = lo; i != hi; ++i) hashes[i] = row_hash(x, i, seed);
  });
  // Open addressing over at least twice the rows; a slot holds a row's
  // index plus one (0 is empty) beside its hash.
  const std::size_t slots = std::bit_ceil(2 * n);
  const std::size_t mask = slots - 1;
  std::vector<std::uint64_t> slot_row(slots, 0), slot_hash(slots);
  std::uint64_t duplicates = 0;
  // Sequential, since every row reads and writes the shared table; only the hashing above is
  // split.
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint64_t h = hashes[i];
    std::size_t s = h & mask;
    while (true) {
      if (slot_row[s] == 0) {
        slot_row[s] = i + 1;
        slot_hash[s] = h;
        break;
      }
      // The cheap hash test spares most full comparisons. A repeat is counted but not inserted, so
      // three identical rows count 2.
      if (slot_hash[s] == h && same_row(x, slot_row[s] - 1, i)) {
        ++duplicates;
        break;
      }
      s = (s + 1) & mask;
    }
  }
  return duplicates;
}

}  // namespace detail

namespace {

// The test is false for NaN and for infinities, because inf - round(inf) is NaN; one infinity
// therefore keeps a column from being Boolean or Categorical.
bool near(double v, double target) { return std::fabs(v - target) < kEpsilon; }

// One column: its profile, its non-NaN values (row order and ascending),
// and what Pearson and Spearman need of it.
struct ColumnWork {
  ColumnProfile profile;
  std::vector<double> sorted_values;
  std::optional<ColumnDensity> density;
  double mean_all = 0, sigma_all = 0;    // over every entry, NaN included
  double rank_mean = 0, rank_sigma = 0;  // of its average ranks
};

// Boolean is tried first, so a long 0/1 column does not become Categorical. Thirty entries drawn
// from {1, 2, 3} are Categorical, twenty of them Numeric. The caller returns before this for a
// column without values, on which all_of would hold and give Boolean.
ColumnDtype infer_dtype(const std::vector<double>& sorted, std::uint64_t unique_count) {
  const std::size_t count = sorted.size();
  if (unique_count <= 2) {
    const bool binary = std::all_of(sorted.begin(), sorted.end(), [](double v) { return near(v, 0) || near(v, 1); });
    if (binary) return ColumnDtype::Boolean;
  }
  if (count >= 21 && unique_count <= 20) {
    const bool integral = std::all_of(sorted.begin(), sorted.end(), [](double v) { return near(v, std::round(v)); });
    if (integral) return ColumnDtype::Categorical;
  }
  return ColumnDtype::Numeric;
}

void profile_column(MatrixView x, std::size_t j, std::string name, bool with_ranks, std::span<double> ranks,
                    ColumnWork& w) {
  const std::size_t n = x.rows();
  std::vector<double> column(n);
  for (std::size_t k = 0; k < n; ++k) column[k] = x(k, j);
  ColumnProfile& p = w.profile;
  p.name = std::move(name);

  const auto order = detail::sorted_positions(column);
  // NaN sorts last, so the values form a prefix of the order and the first NaN ends the count.
  std::size_t count = 0;
  while (count < n && !std::isnan(column[order[count]])) ++count;
  // Done before the early return below, so that a column of nothing but NaN still fills its slice
  // of the rank buffer and its sigmas. Unlike the profile's own mean, mean_all takes in missing
  // entries, so one NaN makes it NaN.
  if (with_ranks) {
    detail::ranks_from_order(order, [&](std::uint64_t i) { return column[i]; }, ranks);
    MatrixView rank_view = *MatrixView::row_major(ranks, n, 1);
    detail::column_mean_sigma(rank_view, 0, w.rank_mean, w.rank_sigma);
    MatrixView column_view = *MatrixView::row_major(column, n, 1);
    detail::column_mean_sigma(column_view, 0, w.mean_all, w.sigma_all);
  }

  p.count = count;
  p.null_count = n - count;
  p.null_pct = static_cast<double>(p.null_count) / static_cast<double>(n);
  // Everything below divides by count or reads sorted.front(), so a column without values must
  // stop here.
  if (count == 0) return;

  w.sorted_values.resize(count);
  for (std::size_t i = 0; i < count; ++i) w.sorted_values[i] = column[order[i]];
  const auto& sorted = w.sorted_values;
  // Equal values have equal patterns but for the two zeros, which sort
  // together: runs of values, plus one when both zeros are there.
  std::uint64_t unique = 0;
  // For sorted values -0.0, 0.0, 0.0, 2 the loop finds two runs, as the zeros compare equal, and
  // the extra one for mixed zeros makes 3.
  bool positive_zero = false, negative_zero = false;
  for (std::size_t i = 0; i < count; ++i) {
    if (i == 0 || sorted[i] != sorted[i - 1]) ++unique;
    if (sorted[i] == 0) (std::signbit(sorted[i]) ? negative_zero : positive_zero) = true;
  }
  if (positive_zero && negative_zero) ++unique;
  p.unique_count = unique;
  p.cardinality_ratio = static_cast<double>(unique) / static_cast<double>(count);
  p.dtype = infer_dtype(sorted, unique);

  std::vector<double> values;  // the non-NaN entries in row order
  values.reserve(count);
  std::uint64_t zeros = 0;
  for (double v : column) {
    if (std::isnan(v)) continue;
    values.push_back(v);
    zeros += v == 0 ? 1 : 0;
  }
  const auto m = detail::standardised_moments(values);
  const auto cd = static_cast<double>(count);
  p.mean = m.mean;
  p.std = m.sigma;
  p.min = sorted.front();
  p.max = sorted.back();
  // quantile_sorted fails on empty input or q outside [0, 1]; neither occurs here, so the three
  // quartiles are present whenever count > 0.
  auto quantile = [&](double q) -> std::optional<double> {
    auto r = quantile_sorted(sorted, q);
    return r.ok() ? std::optional<double>(*r) : std::nullopt;
  };
  p.median = quantile(0.5);
  p.q25 = quantile(0.25);
  p.q75 = quantile(0.75);
  // Written as a negation so that a NaN sigma, which an infinity in the column causes, still
  // enters and shows up as NaN; a constant column leaves both fields absent. Subtracting 3 makes
  // the kurtosis of a normal distribution 0.
  if (!(m.sigma < kEpsilon)) {
    if (count >= 3) p.skewness = m.sum_z3 / cd;
    if (count >= 4) p.kurtosis = m.sum_z4 / cd - 3.0;
  }
  p.zero_count = zeros;
  p.zero_pct = static_cast<double>(zeros) / cd;
  if (p.dtype == ColumnDtype::Numeric && count > 1) {
    w.density = detail::column_density_sorted(p.name, sorted, p.min, p.max, p.std);
  }
}

}  // namespace

Result<DataProfile, MlError> DataExplorer::profile(MatrixView x, const std::optional<std::vector<std::string>>& names) {
  if (x.empty()) return Err(MlError::invalid_input("cannot profile an empty array"));
  const std::size_t n = x.rows();
  const std::size_t c = x.cols();
  if (names && names->size() != c) {
    return Err(MlError::dimension_mismatch(std::to_string(c) + " columns", std::to_string(names->size()) + " names"));
  }
  // The same flag sizes the rank buffer, tells the tasks to fill it and guards its use further
  // down; the three must agree.
  const bool correlations = n >= 2 && c >= 2;

  std::vector<ColumnWork> work(c);
  // The ranks column by column (column-major), for Spearman.
  std::vector<double> ranks(correlations ? n * c : 0);
  for_each_index(c, [&](std::size_t j) {
    std::string name = names ? (*names)[j] : "col_" + std::to_string(j);
    // With n = 1000, column 2 owns entries 2000 to 2999, so tasks write disjoint ranges without
    // locking.
    std::span<double> rank_column = correlations ? std::span<double>(ranks).subspan(j * n, n) : std::span<double>();
    profile_column(x, j, std::move(name), correlations, rank_column, work[j]);
  });

  DataProfile out;
  out.n_rows = n;
  out.n_columns = c;
  out.columns.reserve(c);
  for (auto& w : work) {
    out.column_names.push_back(w.profile.name);
    // Copied, while the density stays behind in w to be moved out later.
    out.columns.push_back(w.profile);
  }
  out.duplicate_rows = detail::count_duplicate_rows(x);
  out.duplicate_pct = static_cast<double>(out.duplicate_rows) / static_cast<double>(n);
  out.memory_bytes = static_cast<std::uint64_t>(n) * c * 8;
  out.column_memory_bytes.assign(c, static_cast<std::uint64_t>(n) * 8);

  if (correlations) {
    std::vector<double> means(c), sigmas(c), rank_means(c), rank_sigmas(c);
    for (std::size_t j = 0; j < c; ++j) {
      means[j] = work[j].mean_all;
      sigmas[j] = work[j].sigma_all;
      rank_means[j] = work[j].rank_mean;
      rank_sigmas[j] = work[j].rank_sigma;
    }
    // An error here only leaves the matrix absent; the profile itself still succeeds.
    if (auto r = detail::pearson_with(x, means, sigmas); r.ok()) out.pearson_correlation = std::move(*r);
    // Rank (i, j) lies at j * n + i, hence a step of 1 between rows and n between columns.
    const auto rank_view = *MatrixView::over(ranks, 0, n, c, 1, static_cast<std::ptrdiff_t>(n));
    if (auto r = detail::pearson_with(rank_view, rank_means, rank_sigmas); r.ok()) {
      out.spearman_correlation = std::move(*r);
    }
  }
  ranks = {};

  std::vector<std::size_t> categorical, numeric;
  for (std::size_t j = 0; j < c; ++j) {
    const auto d = out.columns[j].dtype;
    if (d == ColumnDtype::Categorical || d == ColumnDtype::Boolean) {
      categorical.push_back(j);
      out.categorical_columns.push_back(out.columns[j].name);
    } else if (d == ColumnDtype::Numeric) {
      numeric.push_back(j);
    }
  }
  for (std::size_t i = 0; i < std::min<std::size_t>(n, 5); ++i) {
    std::vector<double> row(c);
    for (std::size_t j = 0; j < c; ++j) row[j] = x(i, j);
    out.sample_rows.push_back(std::move(row));
  }

  // Five columns bound the scatter pairs at ten, each of which may hold up to n points.
  if (numeric.size() > 5) numeric.resize(5);
  for (std::size_t a = 0; a < numeric.size(); ++a) {
    for (std::size_t b = a + 1; b < numeric.size(); ++b) {
      ScatterPair s;
      s.x_index = numeric[a];
      s.y_index = numeric[b];
      s.x_name = out.columns[s.x_index].name;
      s.y_name = out.columns[s.y_index].name;
      for (std::size_t k = 0; k < n; ++k) {
        const double u = x(k, s.x_index);
        const double v = x(k, s.y_index);
        // A row is dropped from the pair when either side is missing, so x_values and y_values
        // stay aligned and may be shorter than n.
        if (std::isnan(u) || std::isnan(v)) continue;
        s.x_values.push_back(u);
        s.y_values.push_back(v);
      }
      out.scatter_pairs.push_back(std::move(s));
    }
  }
  // Follows column order. The densities are moved from, so work must not be read for them
  // afterwards.
  for (auto& w : work) {
    if (w.density) out.densities.push_back(std::move(*w.density));
  }

  if (categorical.size() >= 2) {
    // The pairs are listed up front so that each task can write its own v[p]; the map is filled
    // afterwards by one thread, as std::map allows no concurrent inserts.
    std::vector<std::pair<std::size_t, std::size_t>> pairs;
    for (std::size_t a = 0; a < categorical.size(); ++a) {
      for (std::size_t b = a + 1; b < categorical.size(); ++b) pairs.emplace_back(categorical[a], categorical[b]);
    }
    std::vector<double> v(pairs.size());
    for_each_index(pairs.size(), [&](std::size_t p) {
      std::vector<double> xs, ys;
      for (std::size_t k = 0; k < n; ++k) {
        const double u = x(k, pairs[p].first);
        const double w = x(k, pairs[p].second);
        if (std::isnan(u) || std::isnan(w)) continue;
        xs.push_back(u);
        ys.push_back(w);
      }
      v[p] = cramers_v(xs, ys);
    });
    // In pair order, so of two pairs with one key the later stands.
    for (std::size_t p = 0; p < pairs.size(); ++p) {
      out.associations[out.columns[pairs[p].first].name + "," + out.columns[pairs[p].second].name] = v[p];
    }
  }
  out.alerts = generate_alerts(out);
  return out;
}

}  // namespace quorvel::ml::profiling
