/*
 * Keeps runs in a map for the life of the process, and holds the input checks that the
 * ExperimentTracker facade makes before it calls its back end. Work on a single existing run goes
 * through with_run, which finds the record under the table mutex and hands it to a callback;
 * run_changes makes the edits, as it does for the filesystem tracker. New runs get their number
 * from a counter with a mutex of its own. run_number reads that number back out of an id, for
 * sorting here and for restoring the filesystem tracker's counter.
 */
#include <algorithm>
#include <charconv>
#include <cmath>
#include <mutex>

#include "ml/engine/tracker/run_changes.hpp"
#include "ml/engine/tracker/tracker.hpp"

namespace quorvel::ml::engine {

std::uint64_t run_number(std::string_view run_id) noexcept {
  constexpr std::string_view kPrefix = "run-";
  if (!run_id.starts_with(kPrefix)) return 0;
  std::string_view digits = run_id.substr(kPrefix.size());
  // One '+' is dropped and the next character must be a digit, so "run-+7" and "run-007" both give
  // 7, while "run-++7" and "run-" give 0.
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return 0;
  std::uint64_t n = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  // Trailing text ("run-7x") and a number past 64 bits both give 0, the same as an id with no
  // number, so callers cannot tell these cases apart.
  if (ec != std::errc() || end != digits.data() + digits.size()) return 0;
  return n;
}

bool newer_run_first(const LocalRunRecord& a, const LocalRunRecord& b) noexcept {
  if (a.start_time != b.start_time) return a.start_time > b.start_time;
  // Numbers are compared as values, so with equal starts run-10 comes before run-9. Two ids
  // without a number both count as 0 and tie, which leaves their order to the stable sort in
  // list_runs.
  return run_number(a.run_id) > run_number(b.run_id);
}

// The counter lock is taken before the table lock, never the other way.
struct InMemoryTracker::State {
  std::mutex counter_mutex;
  std::uint64_t counter = 0;
  std::mutex runs_mutex;
  std::map<std::string, LocalRunRecord, std::less<>> runs;
};

InMemoryTracker::InMemoryTracker() : state_(std::make_shared<State>()) {}

namespace {

template <class State, class Change>
auto with_run(State& s, std::string_view run_id, Change&& change) -> decltype(change(std::declval<LocalRunRecord&>())) {
  // Held until the callback returns, because the record is handed over by reference into the map.
  // The mutex is not recursive, so a callback must not call back into the tracker. It also
  // serialises changes to different runs, which keeps each callback's work best kept short.
  std::lock_guard lock(s.runs_mutex);
  const auto it = s.runs.find(run_id);
  if (it == s.runs.end()) return Err(run_changes::run_not_found(run_id));
  return change(it->second);
}

template <class State>
Result<std::string, MlError> create_run(State& s, std::string_view name, std::optional<std::string> experiment) {
  // Held to the end of the function, unlike the filesystem tracker's counter lock, so runs enter
  // the table in the order of their numbers: run-4 is in the map before run-5 is drawn.
  std::lock_guard counter_lock(s.counter_mutex);
  std::string run_id = "run-" + std::to_string(++s.counter);
  LocalRunRecord record = new_run_record(run_id, std::string(name), std::move(experiment));
  // Taken only once the record is built, so lookups of other runs are not held up by that work.
  std::lock_guard runs_lock(s.runs_mutex);
  s.runs.insert_or_assign(run_id, std::move(record));
  return run_id;
}

// Runs inside with_run, so the end time is read while the table is locked. The three closing
// methods below differ only in the status they pass.
Result<void, MlError> close_run(LocalRunRecord& r, RunStatus status) {
  run_changes::close(r, status, std::chrono::system_clock::now());
  return {};
}

}  // namespace

Result<std::string, MlError> InMemoryTracker::start_run(std::string_view name) {
  return create_run(*state_, name, std::nullopt);
}

Result<std::string, MlError> InMemoryTracker::start_experiment_run(std::string_view experiment, std::string_view name) {
  return create_run(*state_, name, std::string(experiment));
}

Result<void, MlError> InMemoryTracker::log_params(std::string_view run_id, const ParamMap& params) {
  return with_run(*state_, run_id, [&](LocalRunRecord& r) -> Result<void, MlError> {
    run_changes::log_params(r, params);
    return {};
  });
}

Result<void, MlError> InMemoryTracker::log_metric(std::string_view run_id, std::string_view key, double value) {
  return with_run(*state_, run_id, [&](LocalRunRecord& r) -> Result<void, MlError> {
    run_changes::log_metric(r, key, value, std::nullopt, std::chrono::system_clock::now());
    return {};
  });
}

Result<void, MlError> InMemoryTracker::log_metric_at(std::string_view run_id, std::string_view key, double value,
                                                     std::uint64_t step) {
  return with_run(*state_, run_id, [&](LocalRunRecord& r) -> Result<void, MlError> {
    run_changes::log_metric(r, key, value, step, std::chrono::system_clock::now());
    return {};
  });
}

Result<void, MlError> InMemoryTracker::log_metrics(std::string_view run_id, const MetricMap& metrics) {
  return with_run(*state_, run_id, [&](LocalRunRecord& r) -> Result<void, MlError> {
    run_changes::log_metrics(r, metrics, std::chrono::system_clock::now());
    return {};
  });
}

Result<void, MlError> InMemoryTracker::log_artifact(std::string_view run_id, std::string_view name,
                                                    std::span<const std::uint8_t> data) {
  return with_run(*state_, run_id, [&](LocalRunRecord& r) -> Result<void, MlError> {
    // Only the name, the size and the time go into the record; the bytes themselves are not passed
    // on.
    run_changes::add_artifact(r, name, data.size(), std::chrono::system_clock::now());
    return {};
  });
}

Result<void, MlError> InMemoryTracker::set_tag(std::string_view run_id, std::string_view key, std::string_view value) {
  return with_run(*state_, run_id, [&](LocalRunRecord& r) -> Result<void, MlError> {
    run_changes::set_tag(r, key, value);
    return {};
  });
}

Result<std::vector<LocalMetricEntry>, MlError> InMemoryTracker::get_metric_history(std::string_view run_id,
                                                                                   std::string_view key) {
  return with_run(*state_, run_id, [&](LocalRunRecord& r) -> Result<std::vector<LocalMetricEntry>, MlError> {
    return run_changes::metric_history(r, key);
  });
}

Result<void, MlError> InMemoryTracker::end_run(std::string_view run_id) {
  return with_run(*state_, run_id, [](LocalRunRecord& r) { return close_run(r, RunStatus::Completed); });
}

Result<void, MlError> InMemoryTracker::fail_run(std::string_view run_id) {
  return with_run(*state_, run_id, [](LocalRunRecord& r) { return close_run(r, RunStatus::Failed); });
}

Result<void, MlError> InMemoryTracker::kill_run(std::string_view run_id) {
  return with_run(*state_, run_id, [](LocalRunRecord& r) { return close_run(r, RunStatus::Killed); });
}

Result<LocalRunRecord, MlError> InMemoryTracker::get_run(std::string_view run_id) {
  // The explicit return type makes this a copy taken under the lock, so the caller's record does
  // not change when the run is logged to later.
  return with_run(*state_, run_id, [](LocalRunRecord& r) -> Result<LocalRunRecord, MlError> { return r; });
}

Result<std::vector<LocalRunRecord>, MlError> InMemoryTracker::list_runs() {
  std::vector<LocalRunRecord> runs;
  {
    // The lock covers only the copying; the sort works on the private copies and does not hold up
    // threads that are logging.
    std::lock_guard lock(state_->runs_mutex);
    runs.reserve(state_->runs.size());
    for (const auto& [id, record] : state_->runs) runs.push_back(record);
  }
  std::stable_sort(runs.begin(), runs.end(), newer_run_first);
  return runs;
}

// ---- the facade ----------------------------------------------------------

namespace {

Result<void, MlError> check_metric(std::string_view key, double value) {
  if (std::isfinite(value)) return {};
  // NaN is tested first because every comparison with it is false: value < 0 alone would show it
  // as "inf".
  const char* shown = std::isnan(value) ? "NaN" : (value < 0 ? "-inf" : "inf");
  return Err(MlError::invalid_input("metric value must be finite, got " + std::string(shown) + " for '" +
                                    std::string(key) + "'"));
}

}  // namespace

Result<void, MlError> ExperimentTracker::log_metric(std::string_view run_id, std::string_view key, double value) {
  // Checked before the back end is called, so a NaN or infinite value is refused even when the run
  // id is unknown, and no run is locked or read for it.
  QV_TRY(check_metric(key, value));
  return backend_->log_metric(run_id, key, value);
}

Result<void, MlError> ExperimentTracker::log_metric_at(std::string_view run_id, std::string_view key, double value,
                                                       std::uint64_t step) {
  QV_TRY(check_metric(key, value));
  return backend_->log_metric_at(run_id, key, value, step);
}

Result<void, MlError> ExperimentTracker::log_artifact(std::string_view run_id, std::string_view name,
                                                      std::span<const std::uint8_t> data) {
  if (name.empty()) return Err(MlError::invalid_input("artifact name must not be empty"));
  // The ".." test looks anywhere in the name, not just at whole components, so "v1..2.bin" is
  // refused as well. A '/' further in, as in "plots/loss.png", is allowed. The empty name has its
  // own message above.
  if (name.find('\0') != std::string_view::npos || name.find("..") != std::string_view::npos || name.starts_with('/')) {
    return Err(MlError::invalid_input("artifact name '" + std::string(name) +
                                      "' is invalid: must not contain null bytes, traversal '..', or leading '/'"));
  }
  return backend_->log_artifact(run_id, name, data);
}

}  // namespace quorvel::ml::engine
