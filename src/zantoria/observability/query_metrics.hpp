// Query and pool observability of the database framework: Prometheus
// metrics through the process-wide recorder, per-operation timing
// statistics in a QueryEngine, and a warning for each slow operation.
//
//   const auto start = clock.steady_now();
//   ... run a create of "User" ...
//   observability::record_query(engine, "create", "User", start, ok);
//
// Model names come from callers' data, so the labels they give are bounded
// twice: this module keeps the first 128 distinct names process-wide (every
// later one is "__over_cardinality__"), then the recorder applies its own
// cap. With no recorder installed every metric write is skipped; the
// statistics and the slow-query warning work all the same.
//
// Thread safety: everything here may be called from any thread at once.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/async/clock.hpp"
#include "common/async/sharded_map.hpp"
#include "common/metrics/recorder.hpp"

namespace quorvel::zantoria::observability {

inline constexpr const char* kQueryDurationSeconds = "quorvel_zantoria_query_duration_seconds";
inline constexpr const char* kQueryTotal = "quorvel_zantoria_query_total";
inline constexpr const char* kQueryErrorsTotal = "quorvel_zantoria_query_errors_total";
inline constexpr const char* kPoolConnections = "quorvel_pool_connections";
inline constexpr const char* kPoolUtilizationRatio = "quorvel_pool_utilization_ratio";
inline constexpr std::string_view kOverCardinalityLabel = "__over_cardinality__";
inline constexpr std::size_t kMaxModelLabels = 128;
inline constexpr std::size_t kMaxQueryKeys = 4096;

// Registers the help text of the seven metric families with `recorder`,
// once per recorder (so once per process: it has one).
void describe_metrics_once(common::metrics::MetricsRecorder& recorder) noexcept;

// "create"/"create_opt" -> "insert", "update"/"update_opt" -> "update",
// "delete" -> "delete", anything else -> "select".
std::string_view operation_label(std::string_view operation) noexcept;

// The label for `model`: the name itself while it is one of the first 128
// distinct names seen by the process, else "__over_cardinality__".
std::string guard_model_label(std::string_view model);
// Distinct model names holding their own label so far.
std::size_t model_label_count();

struct QueryStats {
  std::uint64_t execution_count = 0;
  std::chrono::nanoseconds total_duration{0};
  std::chrono::nanoseconds avg_duration{0};
  common::async::SystemTime last_executed{};
};

// Timing statistics per key ("create.User", or a query's exact text), at
// most 4096 keys: a new key beyond that is dropped while the keys held keep
// counting. Keys are compared byte for byte, never normalised. The walks
// (snapshot, the sorted lists, size, clear) go shard by shard, so none is
// one atomic view of the whole map.
class QueryEngine {
 public:
  using Entry = std::pair<std::string, QueryStats>;

  explicit QueryEngine(std::chrono::nanoseconds slow_query_threshold = std::chrono::seconds(1),
                       common::async::Clock& clock = common::async::system_clock());

  // Totals saturate at the largest nanosecond count rather than wrapping.
  void record_query(std::string_view key, std::chrono::nanoseconds duration);
  std::optional<QueryStats> stats(std::string_view key) const;
  std::size_t size() const;
  // Every entry copied out, in the map's walk order (not meaningful).
  std::vector<Entry> snapshot() const;
  // The snapshot, most executed first; ties keep the walk order.
  std::vector<Entry> by_execution_count() const;
  // Entries whose average is strictly above the threshold, slowest average
  // first; ties keep the walk order.
  std::vector<Entry> slow_queries() const;
  // Removes every entry; new keys are admitted again.
  void clear();
  std::chrono::nanoseconds slow_query_threshold() const noexcept { return threshold_; }
  common::async::Clock& clock() const noexcept { return *clock_; }

 private:
  static constexpr std::size_t kShards = 16;

  std::chrono::nanoseconds threshold_;
  common::async::Clock* clock_;
  std::unique_ptr<common::async::ShardedMap<QueryStats>> entries_;  // keys hold model names from outside
};

// Statistics, metrics and (above the engine's threshold, strictly) a WARN
// "zantoria.slow_query" for one operation that began at `start` on the
// engine's clock.
void record_query(QueryEngine& engine, std::string_view operation, std::string_view model,
                  common::async::SteadyTime start, bool ok);

// The three query metrics for one operation, to the installed recorder.
void record_query_metrics(std::string_view operation, std::string_view model, std::chrono::nanoseconds elapsed,
                          bool ok) noexcept;
// The same to `recorder`; null records nothing.
void record_query_metrics_to(common::metrics::MetricsRecorder* recorder, std::string_view operation,
                             std::string_view model, std::chrono::nanoseconds elapsed, bool ok) noexcept;

// quorvel_pool_connections{state=active|idle} and
// quorvel_pool_utilization_ratio (percent / 100, clamped to [0, 1]).
void record_pool_gauges(std::uint32_t active, std::uint32_t idle, double utilization_pct) noexcept;
void record_pool_gauges_to(common::metrics::MetricsRecorder* recorder, std::uint32_t active, std::uint32_t idle,
                           double utilization_pct) noexcept;

}  // namespace quorvel::zantoria::observability
