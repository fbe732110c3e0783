// The changes every tracker back end makes to a run record, so the file back
// end changes a loaded record exactly as the in-memory one changes its own.
//
// Internal to the tracker. Plain functions on a caller-owned record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ml/engine/tracker/run_record.hpp"
#include "ml/engine/tracker/tracker.hpp"

namespace quorvel::ml::engine::run_changes {

inline MlError run_not_found(std::string_view run_id) {
  return MlError::invalid_input("run '" + std::string(run_id) + "' not found");
}

inline void log_params(LocalRunRecord& r, const ParamMap& params) {
  for (const auto& [name, value] : params) r.params.insert_or_assign(name, value);
}

// Without a step, the entry's step is the number of entries the key already
// has, whatever steps they carry.
inline void log_metric(LocalRunRecord& r, std::string_view key, double value, std::optional<std::uint64_t> step,
                       WallTime now) {
  auto it = r.metrics.find(key);
  if (it == r.metrics.end()) it = r.metrics.emplace(std::string(key), std::vector<LocalMetricEntry>{}).first;
  it->second.push_back({step.value_or(it->second.size()), value, now});
}

// One entry per key, in key order, all stamped `now`.
inline void log_metrics(LocalRunRecord& r, const MetricMap& metrics, WallTime now) {
  for (const auto& [key, value] : metrics) log_metric(r, key, value, std::nullopt, now);
}

inline void add_artifact(LocalRunRecord& r, std::string_view name, std::uint64_t size_bytes, WallTime now) {
  r.artifacts.push_back({std::string(name), now, size_bytes});
}

inline void set_tag(LocalRunRecord& r, std::string_view key, std::string_view value) {
  r.tags.insert_or_assign(std::string(key), std::string(value));
}

// Whatever the status was: a closed run can be closed again.
inline void close(LocalRunRecord& r, RunStatus status, WallTime now) {
  r.status = status;
  r.end_time = now;
}

inline std::vector<LocalMetricEntry> metric_history(const LocalRunRecord& r, std::string_view key) {
  const auto it = r.metrics.find(key);
  return it == r.metrics.end() ? std::vector<LocalMetricEntry>{} : it->second;
}

}  // namespace quorvel::ml::engine::run_changes
