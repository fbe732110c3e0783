// The profile of a float64 matrix (rows are records, columns features) and
// the records it is made of. NaN entries are missing values; infinities are
// ordinary values that propagate into the sums.
//
// DataExplorer::profile(x, names):
//   InvalidInput "cannot profile an empty array" for no rows or no columns (names or not);
//   DimensionMismatch "{c} columns" / "{k} names" when names are given and k != c.
//   Nothing else is reported: a statistic that cannot be computed is absent.
// Per column (ColumnProfile): name (given, or "col_{j}"), count / null_count / null_pct,
// unique_count over 64-bit patterns (0.0 and -0.0 are two values), cardinality_ratio,
// mean (compensated row-order sum / count), population std, min, max, quartiles (quantile_sorted),
// skewness, kurtosis, zero_count (-0.0 included), zero_pct, and the dtype:
//   Boolean      unique_count <= 2 and every value within ε of 0 or of 1
//   Categorical  count >= 21, unique_count <= 20, every value within ε of an integer
//   Numeric      otherwise, and for a column without values (every optional field absent)
// Dataset-wide: duplicate_rows (every repeat of an earlier row's exact bit patterns, NaN
// patterns included; rows hashed with a per-process seed and compared exactly, O(n)),
// memory, Pearson and Spearman k × k (n_rows >= 2 and n_columns >= 2, absent on error,
// e.g. past check_dense_size), the Categorical and Boolean column names, Cramér's V of each
// pair of them under "a,b", the first five rows, scatter pairs of the first five Numeric
// columns, densities of the Numeric columns with count > 1, and the alerts of
// generate_alerts with the default thresholds.
//
// The columns are profiled on the shared ML pool, each by one task; the
// results are the same bit for bit on any number of threads.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "ml/profiling/statistics.hpp"

namespace quorvel::ml::profiling {

enum class ColumnDtype : std::uint8_t { Numeric, Categorical, Boolean, DateTime, Text };
// "Numeric", "Categorical", ... (used in messages) and "numeric", ... (dictionary forms).
std::string_view dtype_display_name(ColumnDtype d) noexcept;
std::string_view dtype_short_name(ColumnDtype d) noexcept;

struct ColumnProfile {
  std::string name;
  std::uint64_t count = 0;
  std::uint64_t null_count = 0;
  double null_pct = 0;  // a fraction
  std::uint64_t unique_count = 0;
  double cardinality_ratio = 0;
  std::optional<double> mean, std, min, max, median, q25, q75;
  std::optional<double> skewness, kurtosis;
  std::optional<std::uint64_t> zero_count;
  std::optional<double> zero_pct;
  ColumnDtype dtype = ColumnDtype::Numeric;
  friend bool operator==(const ColumnProfile&, const ColumnProfile&) = default;
};

struct ScatterPair {
  std::string x_name, y_name;
  std::vector<double> x_values, y_values;
  std::size_t x_index = 0, y_index = 0;
  friend bool operator==(const ScatterPair&, const ScatterPair&) = default;
};

enum class AlertKind : std::uint8_t {
  HighNulls,
  HighCorrelation,
  Constant,
  HighSkew,
  HighCardinality,
  ManyZeros,
  Imbalanced,
  Duplicates,
};
enum class AlertSeverity : std::uint8_t { Info, Warning, Critical };
// "high_nulls", ... "duplicates"; "info", "warning", "critical".
std::string_view alert_kind_text(AlertKind k) noexcept;
std::string_view alert_severity_text(AlertSeverity s) noexcept;

struct ProfileAlert {
  std::string column;  // a name, "a, b" for a pair, empty for the dataset
  AlertKind kind = AlertKind::HighNulls;
  AlertSeverity severity = AlertSeverity::Info;
  std::string message;
  friend bool operator==(const ProfileAlert&, const ProfileAlert&) = default;
};

struct DataProfile {
  std::uint64_t n_rows = 0, n_columns = 0;
  std::vector<ColumnProfile> columns;
  std::vector<std::string> column_names;
  std::uint64_t duplicate_rows = 0;
  double duplicate_pct = 0;  // a fraction
  std::uint64_t memory_bytes = 0;
  std::vector<std::uint64_t> column_memory_bytes;
  std::optional<Matrix> pearson_correlation, spearman_correlation;
  std::vector<std::string> categorical_columns;
  std::map<std::string, double> associations;
  std::vector<std::vector<double>> sample_rows;
  std::vector<ScatterPair> scatter_pairs;
  std::vector<ColumnDensity> densities;
  std::vector<ProfileAlert> alerts;
};

class DataExplorer {
 public:
  static Result<DataProfile, MlError> profile(MatrixView x,
                                              const std::optional<std::vector<std::string>>& names = std::nullopt);
};

namespace detail {
// The number of rows that repeat an earlier row exactly (bit patterns).
std::uint64_t count_duplicate_rows(MatrixView x);
}  // namespace detail

}  // namespace quorvel::ml::profiling
