// The experiment tracker's run record and its file form: one JSON object
// per run, written pretty (two-space indent, no final line feed) with the
// members run_id, name, experiment_name (left out without an experiment),
// params, metrics, tags and artifacts (both left out when empty), status,
// start_time_ms and end_time_ms (null while running).
//
// Times are whole milliseconds since the Unix epoch, truncated (a time
// before the epoch writes 0), so a record read back has millisecond times.
// Parameters: a NaN or infinite Float is written as 0 (the file has no form
// for it) and so reads back as the Int 0; an integer that fits int64 reads as
// Int, any other number as Float; an array or object reads as a String of
// its compact JSON text. A status is read upper-cased, anything but
// COMPLETED, FAILED or KILLED being RUNNING. Reading takes the members in any
// order, skips unknown ones, refuses a repeated member, and also takes the
// array form of the record and of its entries.
//
// Plain values and reentrant functions.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "ml/core/estimator.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::ml::engine {

using WallTime = std::chrono::system_clock::time_point;

enum class RunStatus : std::uint8_t { Running, Completed, Failed, Killed };

// "RUNNING", "COMPLETED", "FAILED", "KILLED".
std::string_view run_status_text(RunStatus status) noexcept;
// Upper-cases `text`; anything but the three closing words is Running.
RunStatus parse_run_status(std::string_view text);

struct LocalMetricEntry {
  std::uint64_t step = 0;
  double value = 0.0;
  WallTime timestamp{};
  friend bool operator==(const LocalMetricEntry&, const LocalMetricEntry&) = default;
};

struct LocalArtifactEntry {
  std::string name;
  WallTime timestamp{};
  std::uint64_t size_bytes = 0;
  friend bool operator==(const LocalArtifactEntry&, const LocalArtifactEntry&) = default;
};

// Metric key to its entries in logging order.
using MetricHistories = std::map<std::string, std::vector<LocalMetricEntry>, std::less<>>;

struct LocalRunRecord {
  std::string run_id;
  std::string name;
  std::optional<std::string> experiment_name;
  RunStatus status = RunStatus::Running;
  WallTime start_time{};
  std::optional<WallTime> end_time;
  ParamMap params;
  MetricHistories metrics;
  std::map<std::string, std::string, std::less<>> tags;
  std::vector<LocalArtifactEntry> artifacts;
  friend bool operator==(const LocalRunRecord&, const LocalRunRecord&) = default;
};

// A new Running record started now, with nothing logged.
LocalRunRecord new_run_record(std::string run_id, std::string name, std::optional<std::string> experiment_name);

// Milliseconds since the epoch as the file holds them, and back.
std::uint64_t to_epoch_ms(WallTime t) noexcept;
WallTime from_epoch_ms(std::uint64_t ms) noexcept;

// The file text of `record`. A non-finite metric value has no file form:
// InvalidInput "failed to serialize run: ...".
Result<std::string, MlError> encode_run_record(const LocalRunRecord& record);
// The record in `text`, the file of `run_id`; a text that is not a record is
// InvalidInput "failed to deserialize run '<run_id>': <reason> at line L
// column C".
Result<LocalRunRecord, MlError> decode_run_record(std::string_view run_id, std::string_view text);

}  // namespace quorvel::ml::engine
