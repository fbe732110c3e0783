/*
 * Records spans, log entries and per-agent counters in memory and hands out copies of them. A
 * trace id leads through the sharded table to a shared span list with its own mutex; span updates
 * find the list, lock it and search it by span id. The context returned by start_span is the key
 * that later attribute and end calls need. Log entries go through one locked deque, while counters
 * are atomics bumped under a shard lock. Readers get values, so no reference to guarded state
 * leaves the classes.
 */
#include "tamrix/observability/agent_observability.hpp"

#include <algorithm>
#include <cctype>
#include <utility>

#include "common/uuid.hpp"

namespace quorvel::tamrix {

namespace {

std::uint64_t epoch_ms(const common::async::Clock& clock) {
  const auto since = clock.system_now().time_since_epoch();
  // A negative count cast to unsigned would become a huge time, so it is cut to 0 first.
  if (since.count() <= 0) return 0;
  return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}

// Counters stop at 2^64 - 1: a total that wrapped would read as a small,
// wrong figure.
void saturating_add(std::atomic<std::uint64_t>& counter, std::uint64_t amount) {
  constexpr std::uint64_t kMax = ~std::uint64_t{0};
  std::uint64_t now = counter.load(std::memory_order_relaxed);
  while (now != kMax) {
    // Comparing with the room left avoids overflow in the test itself: at 2^64 - 3 the room is 2,
    // so adding 5 gives the maximum.
    const std::uint64_t next = amount > kMax - now ? kMax : now + amount;
    // On failure the exchange reloads `now`, so the next round computes from the fresh value.
    // Relaxed order is enough because the counter publishes no other data.
    if (counter.compare_exchange_weak(now, next, std::memory_order_relaxed)) return;
  }
}

// Rounds down: 1,999,999 ns gives 1 and 999,999 ns gives 0. A negative duration counts as 0
// instead of wrapping.
std::uint64_t whole_ms(std::chrono::nanoseconds d) {
  if (d.count() <= 0) return 0;
  return static_cast<std::uint64_t>(d.count()) / 1'000'000u;
}

}  // namespace

SpanContext SpanContext::root(std::string name) {
  return SpanContext{common::uuid_v4(), common::uuid_v4(), std::move(name), std::nullopt};
}

SpanContext SpanContext::child(const SpanContext& parent, std::string name) {
  return SpanContext{parent.trace_id, common::uuid_v4(), std::move(name), parent.span_id};
}

SpanContext TracingManager::start_span(std::string name, const std::optional<SpanContext>& parent) {
  SpanContext context = parent ? SpanContext::child(*parent, std::move(name)) : SpanContext::root(std::move(name));
  // The empty braces are the attributes, and the missing end time marks a span that has not ended.
  Span span{context.span_id, context.name, context.parent_span_id, {}, epoch_ms(*clock_), std::nullopt};
  // The lookup and the creation share one write access, so two threads starting spans in a new
  // trace get the same list. The returned shared_ptr keeps the list alive outside the shard lock.
  std::shared_ptr<SpanList> list = traces_.write(context.trace_id, [&](auto& table) {
    auto& slot = table[context.trace_id];
    if (!slot) slot = std::make_shared<SpanList>();
    return slot;
  });
  // The list is locked after the shard lock is let go, so a slow trace
  // never holds up other traces of its shard.
  std::lock_guard lock(list->mu);
  list->spans.push_back(std::move(span));
  return context;
}

template <class Fn>
void TracingManager::with_span(const SpanContext& context, Fn&& fn) {
  // Copies the pointer out so the shard lock is not held during the search below.
  std::shared_ptr<SpanList> list = traces_.read(
      context.trace_id, [](const std::shared_ptr<SpanList>* found) { return found ? *found : nullptr; });
  if (!list) return;
  std::lock_guard lock(list->mu);
  for (Span& span : list->spans) {
    if (span.span_id == context.span_id) {
      // `fn` runs with the list's mutex held, so it must not call back into the manager for the
      // same trace: std::mutex is not recursive.
      fn(span);
      return;
    }
  }
}

void TracingManager::add_span_attribute(const SpanContext& context, std::string key, std::string value) {
  // Moving the captured strings is fine because with_span calls the function at most once. An
  // existing key is overwritten.
  with_span(context, [&](Span& span) { span.attributes[std::move(key)] = std::move(value); });
}

void TracingManager::end_span(const SpanContext& context) {
  // Read before waiting for the list's lock, so contention does not lengthen the span.
  const std::uint64_t now = epoch_ms(*clock_);
  // If the span already ended at 500 and this reading is 480, it stays 500; a first end compares
  // with 0.
  with_span(context, [&](Span& span) { span.end_time = std::max(now, span.end_time.value_or(0)); });
}

std::optional<Trace> TracingManager::get_trace(std::string_view trace_id) const {
  std::shared_ptr<SpanList> list =
      traces_.read(trace_id, [](const std::shared_ptr<SpanList>* found) { return found ? *found : nullptr; });
  if (!list) return std::nullopt;
  std::lock_guard lock(list->mu);
  // The spans are copied while the lock is held, so later updates do not touch the caller's trace.
  return Trace{std::string(trace_id), list->spans};
}

std::string_view log_level_name(LogLevel level) noexcept {
  switch (level) {
    case LogLevel::Debug: return "debug";
    case LogLevel::Info: return "info";
    case LogLevel::Warn: return "warn";
    case LogLevel::Error: return "error";
  }
  return "info";
}

Result<LogLevel, std::string> parse_log_level(std::string_view text) {
  std::string lower(text);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower == "debug") return LogLevel::Debug;
  if (lower == "info") return LogLevel::Info;
  if (lower == "warn" || lower == "warning") return LogLevel::Warn;
  if (lower == "error") return LogLevel::Error;
  return Err("unknown log level: " + std::string(text) + "; valid levels: debug, info, warn, error");
}

std::size_t LogAggregator::size() const {
  std::lock_guard lock(mu_);
  return entries_.size();
}

LogAggregator::LogAggregator(std::size_t max_entries, common::async::Clock& clock)
    : max_entries_(max_entries), clock_(&clock) {}

void LogAggregator::log(LogLevel level, std::string agent_name, std::string message,
                        std::optional<std::map<std::string, std::string>> metadata,
                        std::optional<SpanContext> span_context) {
  // Built before the lock is taken, which keeps the time under the mutex short.
  LogEntry entry{std::move(agent_name), std::move(message), std::move(span_context), epoch_ms(*clock_),
                 std::move(metadata), level};
  std::lock_guard lock(mu_);
  // With a limit of 3, the fourth entry pushes out the first. The empty test matters for a limit
  // of 0, where the size check holds at once and pop_front on an empty deque is undefined.
  if (!entries_.empty() && entries_.size() >= max_entries_) entries_.pop_front();
  entries_.push_back(std::move(entry));
}

std::vector<LogEntry> LogAggregator::get_logs(std::optional<LogLevel> level, std::optional<std::string_view> agent_name,
                                              std::optional<std::uint64_t> since) const {
  std::vector<LogEntry> out;
  std::lock_guard lock(mu_);
  for (const LogEntry& e : entries_) {
    if (level && e.level != *level) continue;
    if (agent_name && e.agent_name != *agent_name) continue;
    // A plain scan without an early stop: stamps are taken before the lock, so neighbouring
    // entries need not be in strict time order.
    if (since && e.timestamp < *since) continue;
    out.push_back(e);
  }
  return out;
}

double AgentMetricsSnapshot::avg_latency_ms() const noexcept {
  // Divides as double, so 5 ms over 2 calls gives 2.5.
  return total_calls == 0 ? 0.0 : static_cast<double>(total_latency_ms) / static_cast<double>(total_calls);
}

AgentMetricsSnapshot MetricsCollector::AgentMetrics::snapshot() const {
  constexpr auto r = std::memory_order_relaxed;
  // The values must follow the field order of AgentMetricsSnapshot. The loads are separate, so a
  // snapshot taken during record_latency can show the call without its latency.
  return {total_calls.load(r),         total_latency_ms.load(r), total_input_tokens.load(r),
          total_output_tokens.load(r), error_count.load(r),      tool_calls.load(r)};
}

template <class Fn>
void MetricsCollector::add(std::string_view agent_name, Fn&& fn) {
  // The common case, a known agent, shares the shard; a new one takes it
  // exclusively once to make its counters.
  const bool known = agents_.read(agent_name, [&](const AgentMetrics* m) {
    if (m == nullptr) return false;
    // Runs inside the read access and changes the counters through their mutable atomics, so a
    // const reference is enough.
    fn(*m);
    return true;
  });
  if (known) return;
  agents_.write(agent_name, [&](auto& table) {
    // Another thread may have added the agent since the read above; try_emplace then keeps that
    // entry and its counts. It also builds the counters in place, as atomics can be neither copied
    // nor moved.
    auto it = table.try_emplace(std::string(agent_name)).first;
    fn(it->second);
  });
}

void MetricsCollector::record_latency(std::string_view agent_name, std::chrono::nanoseconds latency) {
  record_latency_ms(agent_name, whole_ms(latency));
}

void MetricsCollector::record_latency_ms(std::string_view agent_name, std::uint64_t latency_ms) {
  add(agent_name, [&](const AgentMetrics& m) {
    // This is the one place that raises total_calls, so the average covers recorded latencies and
    // not errors or tool calls.
    saturating_add(m.total_calls, 1);
    saturating_add(m.total_latency_ms, latency_ms);
  });
}

void MetricsCollector::record_tokens(std::string_view agent_name, std::uint64_t input_tokens,
                                     std::uint64_t output_tokens) {
  add(agent_name, [&](const AgentMetrics& m) {
    saturating_add(m.total_input_tokens, input_tokens);
    saturating_add(m.total_output_tokens, output_tokens);
  });
}

void MetricsCollector::record_error(std::string_view agent_name, std::string_view) {
  // Leaves total_calls alone; a failed call enters the average only if its latency is recorded
  // too.
  add(agent_name, [](const AgentMetrics& m) { saturating_add(m.error_count, 1); });
}

void MetricsCollector::record_tool_call(std::string_view agent_name, std::string_view, std::chrono::nanoseconds) {
  add(agent_name, [](const AgentMetrics& m) { saturating_add(m.tool_calls, 1); });
}

std::optional<AgentMetricsSnapshot> MetricsCollector::get(std::string_view agent_name) const {
  return agents_.read(agent_name, [](const AgentMetrics* m) -> std::optional<AgentMetricsSnapshot> {
    if (m == nullptr) return std::nullopt;
    return m->snapshot();
  });
}

std::map<std::string, AgentMetricsSnapshot> MetricsCollector::all() const {
  std::map<std::string, AgentMetricsSnapshot> out;
  agents_.for_each_shard([&](const auto& table) {
    // Collecting into a std::map gives name order, whatever shard an agent sits in.
    for (const auto& [name, m] : table) out.emplace(name, m.snapshot());
  });
  return out;
}

void MetricsCollector::reset() {
  // An agent recorded again after this takes the write path in add and starts from zero.
  agents_.write_each_shard([](auto& table) { table.clear(); });
}

}  // namespace quorvel::tamrix
