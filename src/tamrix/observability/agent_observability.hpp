// Agent observability inside the process: trace spans with parent links
// and text attributes, a bounded structured log, and counters per agent.
// Nothing here leaves the process; callers export what they read.
//
//   ObservabilityManager obs;
//   SpanContext span = obs.tracing.start_span("execute_single:a", std::nullopt);
//   obs.tracing.add_span_attribute(span, "agent.name", "a");
//   obs.metrics.record_latency("a", 25ms);
//   obs.tracing.end_span(span);
//   obs.tracing.get_trace(span.trace_id)->spans[0].end_time   // set
//
// Times are milliseconds since the Unix epoch read from the clock each
// object was given (a reading before the epoch counts as 0).
//
// Thread safety: every member of every class may be called from any
// thread at once. The span and agent tables are sharded maps; each trace's
// span list and the log buffer have one mutex each. Nothing here fails
// except parse_log_level.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/clock.hpp"
#include "common/async/sharded_map.hpp"
#include "common/result.hpp"

namespace quorvel::tamrix {

// Where a span sits: its trace, itself, its parent. Identifiers are fresh
// version 4 UUIDs in their 36-character form.
struct SpanContext {
  std::string trace_id;
  std::string span_id;
  std::string name;
  std::optional<std::string> parent_span_id;

  // A new trace: fresh trace and span ids, no parent.
  static SpanContext root(std::string name);
  // The parent's trace, a fresh span id, the parent's span as parent.
  static SpanContext child(const SpanContext& parent, std::string name);
  friend bool operator==(const SpanContext&, const SpanContext&) = default;
};

struct Span {
  std::string span_id;
  std::string name;
  std::optional<std::string> parent_span_id;
  std::map<std::string, std::string> attributes;
  std::uint64_t start_time = 0;
  std::optional<std::uint64_t> end_time;
  friend bool operator==(const Span&, const Span&) = default;
};

// A copy of one trace's spans, in start order.
struct Trace {
  std::string trace_id;
  std::vector<Span> spans;
};

class TracingManager {
 public:
  // `clock` stamps the spans and must outlive the manager.
  explicit TracingManager(common::async::Clock& clock = common::async::system_clock()) : clock_(&clock) {}

  // A root context, or a child of `parent`; its span is appended to the
  // trace (made on first use, under the parent's trace id when the parent's
  // trace is unknown here). Never fails.
  SpanContext start_span(std::string name, const std::optional<SpanContext>& parent);
  // Sets `key` on the first span of the context's trace with its span id;
  // an unknown trace or span is a silent no-op.
  void add_span_attribute(const SpanContext& context, std::string key, std::string value);
  // Sets that span's end time to now (a second end keeps the later time);
  // unknown: no-op.
  void end_span(const SpanContext& context);
  // A copy of the trace, or nothing for an unknown id.
  std::optional<Trace> get_trace(std::string_view trace_id) const;

 private:
  struct SpanList {
    std::mutex mu;
    std::vector<Span> spans;
  };
  template <class Fn>
  void with_span(const SpanContext& context, Fn&& fn);

  common::async::Clock* clock_;
  common::async::ShardedMap<std::shared_ptr<SpanList>> traces_;
};

enum class LogLevel : std::uint8_t { Debug, Info, Warn, Error };

// "debug", "info", "warn", "error".
std::string_view log_level_name(LogLevel level) noexcept;
// A level name in any case, "warning" also meaning warn. Err: "unknown log
// level: <text>; valid levels: debug, info, warn, error".
Result<LogLevel, std::string> parse_log_level(std::string_view text);

struct LogEntry {
  std::string agent_name;
  std::string message;
  std::optional<SpanContext> span_context;
  std::uint64_t timestamp = 0;
  std::optional<std::map<std::string, std::string>> metadata;
  LogLevel level = LogLevel::Info;
};

// The newest `max_entries` log entries (at least the latest one, also for a
// limit of 0), oldest first.
class LogAggregator {
 public:
  explicit LogAggregator(std::size_t max_entries, common::async::Clock& clock = common::async::system_clock());

  // Appends an entry stamped now, dropping the oldest when full.
  void log(LogLevel level, std::string agent_name, std::string message,
           std::optional<std::map<std::string, std::string>> metadata = std::nullopt,
           std::optional<SpanContext> span_context = std::nullopt);
  // Copies of the entries, oldest first, that have exactly `level`, the
  // agent `agent_name` and a timestamp at or after `since`, each filter
  // applying only when given.
  std::vector<LogEntry> get_logs(std::optional<LogLevel> level = std::nullopt,
                                 std::optional<std::string_view> agent_name = std::nullopt,
                                 std::optional<std::uint64_t> since = std::nullopt) const;
  std::size_t max_entries() const noexcept { return max_entries_; }
  // The number of entries held now.
  std::size_t size() const;

 private:
  std::size_t max_entries_;
  common::async::Clock* clock_;
  mutable std::mutex mu_;
  std::deque<LogEntry> entries_;
};

// One agent's counters, read at one moment.
struct AgentMetricsSnapshot {
  std::uint64_t total_calls = 0;
  std::uint64_t total_latency_ms = 0;
  std::uint64_t total_input_tokens = 0;
  std::uint64_t total_output_tokens = 0;
  std::uint64_t error_count = 0;
  std::uint64_t tool_calls = 0;
  // total_latency_ms / total_calls; 0 before any call.
  double avg_latency_ms() const noexcept;
  friend bool operator==(const AgentMetricsSnapshot&, const AgentMetricsSnapshot&) = default;
};

class MetricsCollector {
 public:
  // total_calls +1, total_latency_ms += the whole milliseconds of `latency`.
  // Every counter stops at 2^64 - 1 rather than wrapping.
  void record_latency(std::string_view agent_name, std::chrono::nanoseconds latency);
  // The same for a latency already in whole milliseconds, which may pass
  // what nanoseconds hold.
  void record_latency_ms(std::string_view agent_name, std::uint64_t latency_ms);
  void record_tokens(std::string_view agent_name, std::uint64_t input_tokens, std::uint64_t output_tokens);
  // error_count +1; the type is not kept.
  void record_error(std::string_view agent_name, std::string_view error_type);
  // tool_calls +1; the tool and the duration are not kept.
  void record_tool_call(std::string_view agent_name, std::string_view tool_name, std::chrono::nanoseconds duration);
  // The agent's counters, or nothing for an agent never recorded.
  std::optional<AgentMetricsSnapshot> get(std::string_view agent_name) const;
  // Every agent's counters, by name.
  std::map<std::string, AgentMetricsSnapshot> all() const;
  // Forgets every agent.
  void reset();

 private:
  // Added to under the shard's shared lock, so the counters are atomics.
  struct AgentMetrics {
    mutable std::atomic<std::uint64_t> total_calls{0};
    mutable std::atomic<std::uint64_t> total_latency_ms{0};
    mutable std::atomic<std::uint64_t> total_input_tokens{0};
    mutable std::atomic<std::uint64_t> total_output_tokens{0};
    mutable std::atomic<std::uint64_t> error_count{0};
    mutable std::atomic<std::uint64_t> tool_calls{0};
    AgentMetricsSnapshot snapshot() const;
  };
  template <class Fn>
  void add(std::string_view agent_name, Fn&& fn);

  common::async::ShardedMap<AgentMetrics> agents_;
};

// One metrics collector, one tracing manager and a log of 10,000 entries.
class ObservabilityManager {
 public:
  static constexpr std::size_t kLogCapacity = 10000;
  explicit ObservabilityManager(common::async::Clock& clock = common::async::system_clock())
      : tracing(clock), logging(kLogCapacity, clock) {}

  MetricsCollector metrics;
  TracingManager tracing;
  LogAggregator logging;
};

}  // namespace quorvel::tamrix
