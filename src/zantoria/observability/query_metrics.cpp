/*
 * Feeds each finished operation into two independent paths: timing statistics held in a
 * QueryEngine, and metrics sent to a recorder. The free record_query drives both and adds a
 * warning for a slow run. Both paths take model names through one process-wide label set, which
 * only grows, so a name that got its own label keeps it and a refused one stays refused. Pool
 * gauges use the recorder alone. The metric writers are noexcept and drop a sample rather than
 * fail the operation being measured.
 */
#include "zantoria/observability/query_metrics.hpp"

#include <algorithm>
#include <functional>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "zantoria/observability/pool_metrics.hpp"

namespace quorvel::zantoria::observability {

namespace {

constexpr const char* kFabricTarget = "quorvel_zantoria::fabric";

// Guards label_set(); hold it for every access to that set.
std::mutex& label_mutex() {
  static std::mutex mu;
  return mu;
}
std::set<std::string, std::less<>>& label_set() {
  // Allocated once and never deleted, so the set stays usable by code that runs during static
  // destruction. The transparent comparator lets a string_view be looked up without building a
  // string.
  static auto* names = new std::set<std::string, std::less<>>();
  return *names;
}

// Recorded durations are never negative.
std::chrono::nanoseconds saturating_sum(std::chrono::nanoseconds a, std::chrono::nanoseconds b) noexcept {
  const auto max = std::chrono::nanoseconds::max();
  // Compares before adding, because a signed overflow in a + b would be undefined. With a = max -
  // 5 and b = 10, 10 > 5 gives max; a negative a would make max - a itself overflow.
  return b > max - a ? max : a + b;
}

double seconds_of(std::chrono::nanoseconds d) noexcept {
  return d.count() <= 0 ? 0.0 : static_cast<double>(d.count()) / 1e9;
}

}  // namespace

void describe_metrics_once(common::metrics::MetricsRecorder& recorder) noexcept {
  // The process has one recorder; remembering it by address keeps the
  // registration to once per recorder should a test bring its own.
  static std::mutex mu;
  static auto* described = new std::set<const void*>();
  {
    // The lock covers only the set, not the describe calls below. A second thread can therefore
    // pass this check and record samples while the first is still describing.
    std::lock_guard lock(mu);
    try {
      if (!described->insert(&recorder).second) return;
    } catch (...) {
      // A failed insertion leaves the address out of the set, so the next call tries again.
      return;
    }
  }
  [&recorder] {
    recorder.describe(kQueryDurationSeconds,
                      "Zantoria fabric CRUD query wall-clock duration in seconds, by operation and model.");
    recorder.describe(kQueryTotal, "Zantoria fabric CRUD query count, by operation and model.");
    recorder.describe(kQueryErrorsTotal, "Zantoria fabric CRUD query errors, by operation and model.");
    recorder.describe(kPoolConnections, "Zantoria connection-pool connections by state (active/idle).");
    recorder.describe(kPoolUtilizationRatio, "Zantoria connection-pool utilization as a ratio in [0.0, 1.0].");
    recorder.describe(kAcquireWaitSeconds, "Zantoria connection-pool acquire-wait latency in seconds.");
    recorder.describe(kAcquireTimeoutsTotal, "Zantoria connection-pool acquire failures/timeouts.");
  }();
}

std::size_t model_label_count() {
  std::lock_guard lock(label_mutex());
  return label_set().size();
}

std::string_view operation_label(std::string_view operation) noexcept {
  if (operation == "create" || operation == "create_opt") return "insert";
  if (operation == "update" || operation == "update_opt") return "update";
  if (operation == "delete") return "delete";
  return "select";
}

std::string guard_model_label(std::string_view model) {
  // One lock spans the lookup, the size check and the insertion; otherwise two threads could both
  // see 127 names and each add one.
  std::lock_guard lock(label_mutex());
  auto& names = label_set();
  // Known names are looked up before the cap is tested, so they keep their label once the set is
  // full. With 128 names held, a held "User" still returns "User", while a new name gets the
  // shared label and is not stored.
  if (names.find(model) != names.end()) return std::string(model);
  if (names.size() >= kMaxModelLabels) return std::string(kOverCardinalityLabel);
  names.emplace(model);
  return std::string(model);
}

QueryEngine::QueryEngine(std::chrono::nanoseconds slow_query_threshold, common::async::Clock& clock)
    : threshold_(slow_query_threshold),
      clock_(&clock),
      entries_(std::make_unique<common::async::ShardedMap<QueryStats>>(kShards)) {}

void QueryEngine::record_query(std::string_view key, std::chrono::nanoseconds duration) {
  // Updates an existing entry in place; an absent key arrives as null and leaves counted false,
  // which leads to the insertion below.
  const bool counted = entries_->update(key, [&](QueryStats* s) {
    if (s == nullptr) return false;
    ++s->execution_count;
    s->total_duration = saturating_sum(s->total_duration, duration);
    // The cap keeps the divisor positive after the cast to a signed type. The average is
    // recomputed from the total: runs of 10 ms and 20 ms give 30 / 2 = 15 ms.
    const auto divisor = static_cast<std::int64_t>(std::min<std::uint64_t>(s->execution_count, 4294967295ULL));
    s->avg_duration = s->total_duration / divisor;
    s->last_executed = clock_->system_now();
    return true;
  });
  // Keys already held have returned by here, so a full map turns away only new ones.
  if (counted || size() >= kMaxQueryKeys) return;
  QueryStats fresh;
  fresh.execution_count = 1;
  fresh.total_duration = duration;
  fresh.avg_duration = duration;
  fresh.last_executed = clock_->system_now();
  // Another thread may have inserted the key meanwhile: its entry stays.
  entries_->write(key, [&](common::async::ShardedMap<QueryStats>::Table& t) { t.try_emplace(std::string(key), fresh); });
}

std::optional<QueryStats> QueryEngine::stats(std::string_view key) const { return entries_->find(key); }

std::size_t QueryEngine::size() const { return entries_->size(); }

std::vector<QueryEngine::Entry> QueryEngine::snapshot() const {
  std::vector<Entry> out;
  entries_->for_each([&](const std::string& key, const QueryStats& s) { out.emplace_back(key, s); });
  return out;
}

std::vector<QueryEngine::Entry> QueryEngine::by_execution_count() const {
  std::vector<Entry> out = snapshot();
  std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) {
    return a.second.execution_count > b.second.execution_count;
  });
  return out;
}

std::vector<QueryEngine::Entry> QueryEngine::slow_queries() const {
  std::vector<Entry> out;
  entries_->for_each([&](const std::string& key, const QueryStats& s) {
    // Judges the average, not single runs: 0.5 s, 0.5 s and 1.4 s average 0.8 s, which stays off
    // the list at a threshold of 1 s, although the 1.4 s run alone raises the warning in the free
    // record_query.
    if (s.avg_duration > threshold_) out.emplace_back(key, s);
  });
  std::stable_sort(out.begin(), out.end(),
                   [](const Entry& a, const Entry& b) { return a.second.avg_duration > b.second.avg_duration; });
  return out;
}

void QueryEngine::clear() {
  entries_->write_each_shard([](common::async::ShardedMap<QueryStats>::Table& t) { t.clear(); });
}

void record_query(QueryEngine& engine, std::string_view operation, std::string_view model,
                  common::async::SteadyTime start, bool ok) {
  const auto now = engine.clock().steady_now();
  // A start later than now counts as zero, which keeps negative durations out of the engine's
  // totals.
  const std::chrono::nanoseconds elapsed = now > start ? std::chrono::nanoseconds(now - start)
                                                       : std::chrono::nanoseconds::zero();
  // The key uses the guarded label, so models past the cap share one entry per operation, such as
  // "create.__over_cardinality__". The operation stays raw here: "create" and "create_opt" have
  // separate statistics but share the metric label "insert".
  const std::string label = guard_model_label(model);
  std::string key(operation);
  key += '.';
  key += label;
  engine.record_query(key, elapsed);
  record_query_metrics(operation, model, elapsed, ok);
  // Asking whether warnings are enabled first avoids building the fields for nothing.
  if (elapsed > engine.slow_query_threshold() && common::log::enabled(common::log::Level::Warn)) {
    const auto ms = [](std::chrono::nanoseconds d) {
      // The cast truncates, so a run barely over the threshold can show the same number as
      // threshold_ms: 1000.4 ms against 1 s prints 1000 for both.
      return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
    };
    common::log::Fields fields;
    fields.push_back({"op", std::string(operation)});
    // The log carries the real model name, even when the key and metrics use the shared label.
    fields.push_back({"model", std::string(model)});
    fields.push_back({"elapsed_ms", ms(elapsed)});
    fields.push_back({"threshold_ms", ms(engine.slow_query_threshold())});
    fields.push_back({"ok", ok ? "true" : "false"});
    common::log::warn(kFabricTarget, "zantoria.slow_query", std::move(fields));
  }
}

void record_query_metrics(std::string_view operation, std::string_view model, std::chrono::nanoseconds elapsed,
                          bool ok) noexcept {
  record_query_metrics_to(common::metrics::global_recorder(), operation, model, elapsed, ok);
}

void record_query_metrics_to(common::metrics::MetricsRecorder* recorder, std::string_view operation,
                             std::string_view model, std::chrono::nanoseconds elapsed, bool ok) noexcept {
  if (recorder == nullptr) return;
  describe_metrics_once(*recorder);
  // Label strings may throw, and an exception leaving this noexcept function would end the
  // process.
  try {
    const std::string guarded = guard_model_label(model);
    // The process-wide guard runs first, so the recorder's own cap sees at most 128 distinct names
    // plus the shared label from here.
    const std::string model_label(recorder->guard_label_cardinality(guarded));
    const common::metrics::Label labels[] = {{"operation", std::string(operation_label(operation))},
                                             {"model", model_label}};
    recorder->record_histogram(kQueryDurationSeconds, labels, seconds_of(elapsed));
    recorder->increment_counter(kQueryTotal, labels, 1);
    // A failed operation is also in the total and the histogram, so errors divided by total gives
    // the failure rate.
    if (!ok) recorder->increment_counter(kQueryErrorsTotal, labels, 1);
  } catch (...) {
    // Out of memory for a label: the sample is lost, the caller goes on.
  }
}

void record_pool_gauges(std::uint32_t active, std::uint32_t idle, double utilization_pct) noexcept {
  record_pool_gauges_to(common::metrics::global_recorder(), active, idle, utilization_pct);
}

void record_pool_gauges_to(common::metrics::MetricsRecorder* recorder, std::uint32_t active, std::uint32_t idle,
                           double utilization_pct) noexcept {
  if (recorder == nullptr) return;
  describe_metrics_once(*recorder);
  try {
    const common::metrics::Label active_label[] = {{"state", "active"}};
    const common::metrics::Label idle_label[] = {{"state", "idle"}};
    recorder->set_gauge(kPoolConnections, active_label, static_cast<double>(active));
    recorder->set_gauge(kPoolConnections, idle_label, static_cast<double>(idle));
    double ratio = utilization_pct / 100.0;
    // Written as a negated comparison so that NaN, for which every ordering test is false, also
    // becomes 0. A percentage of 85 gives 0.85, and 120 is cut to 1.
    if (!(ratio > 0.0)) ratio = 0.0;
    if (ratio > 1.0) ratio = 1.0;
    recorder->set_gauge(kPoolUtilizationRatio, {}, ratio);
  } catch (...) {
  }
}

}  // namespace quorvel::zantoria::observability
