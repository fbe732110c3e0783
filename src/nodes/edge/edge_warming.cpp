#include "nodes/edge/edge_warming.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <thread>
#include <utility>

#include "common/async/semaphore.hpp"
#include "nodes/edge/edge_frame.hpp"
#include "nodes/edge/edge_http.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/shared_http_client.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::edge {

namespace {

namespace asio = boost::asio;
using common::async::Permit;
using common::async::Semaphore;
using core::NodeError;
using core::Value;
using core::ValueMap;
using K = core::ParamType::Kind;
using Clock = std::chrono::steady_clock;

// Beyond about 31 years a limit means nothing more; keeping it there keeps
// every deadline arithmetic in range.
constexpr std::int64_t kMaxTimeoutSeconds = 1'000'000'000;
// Idle connections a burst keeps for reuse, at most.
constexpr long kMaxIdleConnections = 256;

const EdgeTypeSpec& type_spec() {
  static const EdgeTypeSpec s{
      "EdgeWarmingNode",
      "Pre-warm services via concurrent HTTP requests",
      {"warming", "cache", "edge"},
      {
          {"operation", K::String, "Operation: warm, check, batch", true},
          {"url", K::String, "URL to warm up"},
          {"urls", core::ParamType::array(K::String), "URLs for batch warm-up"},
          {"requests", K::Integer, "Number of warm-up requests to send", false, false},
      },
      {
          {"results", core::ParamType::array(K::Object), "Warm-up results per endpoint"},
          {"total_time_ms", K::Float, "Total warm-up time in milliseconds", false, false},
          {"success_count", K::Integer, "Number of successful requests"},
          {"failure_count", K::Integer, "Number of failed requests", false, false},
          {"message", K::String, "Result message", false, false},
      }};
  return s;
}

double elapsed_ms(Clock::time_point since) {
  return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

std::int64_t config_integer(const ValueMap& config, std::string_view key, std::int64_t fallback) {
  const Value* v = config.get(key);
  return v != nullptr && v->as_integer() != nullptr ? *v->as_integer() : fallback;
}

struct RequestOutcome {
  bool answered = false;
  double latency_ms = 0.0;
  bool abnormal = true;  // the task ended without an outcome of its own
};

// The tally of one burst. Request tasks finish in any order and on any
// thread; their outcomes are folded strictly in spawn order, so the float
// sum does not depend on which request finished first.
class BurstTally {
 public:
  // A slot for the next task; gives its index.
  std::size_t open() {
    std::lock_guard lock(mu_);
    pending_.emplace_back();
    return base_ + pending_.size() - 1;
  }

  void record(std::size_t index, RequestOutcome outcome) {
    std::lock_guard lock(mu_);
    pending_[index - base_] = outcome;
    while (!pending_.empty() && pending_.front()) {
      const RequestOutcome& o = *pending_.front();
      if (o.abnormal) {
        ++failures_;
      } else {
        ++(o.answered ? successes_ : failures_);
        latency_sum_ += o.latency_ms;
      }
      pending_.pop_front();
      ++base_;
    }
  }

  std::int64_t successes() const {
    std::lock_guard lock(mu_);
    return successes_;
  }
  std::int64_t failures() const {
    std::lock_guard lock(mu_);
    return failures_;
  }
  double latency_sum() const {
    std::lock_guard lock(mu_);
    return latency_sum_;
  }

 private:
  mutable std::mutex mu_;
  std::deque<std::optional<RequestOutcome>> pending_;
  std::size_t base_ = 0;
  std::int64_t successes_ = 0;
  std::int64_t failures_ = 0;
  double latency_sum_ = 0.0;
};

// One GET; any answer counts, whatever its status. The body is discarded
// as it arrives. The clock starts once the permit is held, so waiting for
// a permit is not latency. The permit goes back only after the outcome is
// recorded, so holding every permit means every outcome is in.
asio::awaitable<void> warm_request(std::shared_ptr<net::HttpClient> client, std::string url,
                                   std::chrono::milliseconds limit, std::shared_ptr<BurstTally> tally,
                                   std::size_t index, Permit permit) {
  RequestOutcome outcome;
  try {
    const Clock::time_point start = Clock::now();
    net::Request req;
    req.url = std::move(url);
    req.timeout = limit;
    req.connect_timeout = limit;
    // The body is dropped as it comes: nothing to bound but the time.
    req.max_streamed_bytes = UINT64_MAX;
    auto sent = co_await client->send_streaming(std::move(req),
                                                [](std::string_view) { return Result<void, net::NetError>(); });
    outcome = RequestOutcome{sent.ok(), elapsed_ms(start), false};
  } catch (...) {
    outcome = RequestOutcome{};
  }
  tally->record(index, outcome);
  permit.release();
}

struct Settings {
  std::size_t concurrency;
  std::chrono::milliseconds timeout;
};

struct BurstOutcome {
  std::int64_t successes = 0;
  std::int64_t done = 0;  // requests with an outcome, answered or not
  double latency_sum = 0.0;
  double total_ms = 0.0;
};

using WorkGuard = asio::executor_work_guard<asio::io_context::executor_type>;

// The burst itself, on its own one-thread io_context: the client, the
// permit pool and every request task live there, so a request never hops
// between the runtime's worker threads. Ends by dropping the client, after
// which the burst's thread runs out of work and ends.
asio::awaitable<BurstOutcome> run_burst(Settings settings, std::string url, std::int64_t n,
                                        std::shared_ptr<WorkGuard> keep_running) {
  const auto here = co_await asio::this_coro::executor;
  asio::io_context& io = *io_context_of(here);
  net::ClientOptions options;
  options.max_idle_connections = static_cast<long>(std::min<std::size_t>(settings.concurrency, kMaxIdleConnections));
  auto client = std::make_shared<net::HttpClient>(io, options);
  auto tally = std::make_shared<BurstTally>();
  auto permits = std::make_shared<Semaphore>(settings.concurrency);

  const Clock::time_point start = Clock::now();
  for (std::int64_t i = 0; i < n; ++i) {
    auto permit = co_await permits->acquire();
    if (!permit.ok()) break;
    const std::size_t index = tally->open();
    asio::co_spawn(here, warm_request(client, url, settings.timeout, tally, index, std::move(*permit)),
                   asio::detached);
  }
  // Every task gives its permit back once its outcome is recorded.
  auto all = co_await permits->acquire(settings.concurrency);
  (void)all;
  BurstOutcome out;
  out.total_ms = elapsed_ms(start);
  out.successes = tally->successes();
  out.done = out.successes + tally->failures();
  out.latency_sum = tally->latency_sum();
  client.reset();
  keep_running->reset();
  co_return out;
}

Value client_failure(const std::string& url, std::string_view why) {
  return Value(ValueMap{{"url", Value(url)},
                        {"success", Value(false)},
                        {"error", Value("failed to build client: " + std::string(why))},
                        {"latency_ms", Value(std::int64_t{0})}});
}

// Warms `url` with `n` requests and gives the endpoint's summary; never
// fails. The awaiting execution stays on the runtime; an execution
// abandoned meanwhile leaves the burst to finish on its own thread.
asio::awaitable<Value> warm_endpoint(const Settings& settings, std::string url, std::int64_t n) {
  auto io = std::make_shared<asio::io_context>(1);
  auto keep_running = std::make_shared<WorkGuard>(asio::make_work_guard(*io));
  try {
    std::thread([io] { io->run(); }).detach();
  } catch (const std::system_error& e) {
    co_return client_failure(url, e.what());
  }
  const BurstOutcome burst =
      co_await asio::co_spawn(*io, run_burst(settings, url, n, keep_running), asio::use_awaitable);

  // A burst cut short (its wait cancelled) counts its unsent requests as failed.
  const std::int64_t failures = n - burst.successes;
  const double avg = burst.done > 0 ? burst.latency_sum / static_cast<double>(burst.done) : 0.0;
  co_return Value(ValueMap{{"url", Value(url)},
                           {"requests", Value(n)},
                           {"success_count", Value(burst.successes)},
                           {"failure_count", Value(failures)},
                           {"avg_latency_ms", std::isfinite(avg) ? Value(avg) : Value()},
                           {"total_time_ms", Value(burst.total_ms)},
                           {"success", Value(failures == 0)}});
}

std::int64_t summary_count(const Value& summary, std::string_view key) {
  const ValueMap* m = summary.as_object();
  const Value* v = m != nullptr ? m->get(key) : nullptr;
  return v != nullptr && v->as_integer() != nullptr ? *v->as_integer() : 0;
}

class EdgeWarmingNode final : public EdgeHttpNode {
 public:
  explicit EdgeWarmingNode(const ValueMap& config) : EdgeHttpNode(type_spec()) {
    const std::int64_t concurrency = config_integer(config, "concurrency", 5);
    const std::int64_t timeout = std::clamp<std::int64_t>(config_integer(config, "timeout_seconds", 10), 0,
                                                          kMaxTimeoutSeconds);
    settings_.concurrency =
        static_cast<std::size_t>(std::clamp<std::int64_t>(concurrency, 1, std::int64_t{1} << 40));
    settings_.timeout = std::chrono::seconds(timeout);
  }

  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap in, const core::ExecutionContext&) const override {
    if (!require_string_input(in, "operation").ok()) co_return Err(NodeError::missing_input("operation"));
    const Value* given = in.get("requests");
    const std::int64_t requests =
        given != nullptr && given->as_integer() != nullptr ? std::max<std::int64_t>(*given->as_integer(), 0) : 3;
    auto op = choose_operation(in, {"warm", "check", "batch"});
    if (!op.ok()) co_return Err(std::move(op).error());

    if (*op == 2) co_return co_await batch(in, requests);
    auto url = require_string_input(in, "url");
    if (!url.ok()) co_return Err(std::move(url).error());
    if (*op == 0) {
      Value summary = co_await warm_endpoint(settings_, *url, requests);
      const ValueMap* m = summary.as_object();
      const Value* total = m->get("total_time_ms");
      const double total_ms = total != nullptr && total->as_float() != nullptr ? *total->as_float() : 0.0;
      const std::int64_t successes = summary_count(summary, "success_count");
      const std::int64_t failures = summary_count(summary, "failure_count");
      co_return outputs({{"results", Value(core::Array{summary})},
                         {"total_time_ms", Value(total_ms)},
                         {"success_count", Value(successes)},
                         {"failure_count", Value(failures)},
                         {"message", Value("Warmed " + *url + " with " + std::to_string(requests) + " requests")}});
    }
    Value summary = co_await warm_endpoint(settings_, *url, 1);
    const Value* success = summary.as_object()->get("success");
    const bool ok = success != nullptr && success->as_bool() != nullptr && *success->as_bool();
    co_return outputs({{"results", Value(core::Array{summary})},
                       {"success_count", Value(std::int64_t{ok ? 1 : 0})},
                       {"failure_count", Value(std::int64_t{ok ? 0 : 1})},
                       {"message", Value(*url + (ok ? " is responsive" : " is not responsive"))}});
  }

 private:
  asio::awaitable<Result<ValueMap, NodeError>> batch(const ValueMap& in, std::int64_t requests) const {
    const Value* urls = in.get("urls");
    if (urls == nullptr) co_return Err(NodeError::missing_input("urls"));
    if (urls->as_array() == nullptr) {
      co_return Err(NodeError::invalid_input("urls", "array of strings", value_debug_text(*urls)));
    }
    const Clock::time_point start = Clock::now();
    core::Array results;
    std::int64_t successes = 0;
    std::int64_t failures = 0;
    std::int64_t count = 0;
    for (const Value& element : *urls->as_array()) {
      const core::SharedText* url = element.as_string();
      if (url == nullptr) continue;
      ++count;
      Value summary = co_await warm_endpoint(settings_, url->str(), requests);
      successes += summary_count(summary, "success_count");
      failures += summary_count(summary, "failure_count");
      results.push_back(std::move(summary));
    }
    co_return outputs({{"results", Value(std::move(results))},
                       {"total_time_ms", Value(elapsed_ms(start))},
                       {"success_count", Value(successes)},
                       {"failure_count", Value(failures)},
                       {"message", Value("Warmed " + std::to_string(count) + " endpoints")}});
  }

  Settings settings_{};
};

}  // namespace

std::unique_ptr<core::NodeFactory> make_edge_warming_factory() {
  return make_library_factory(edge_metadata(type_spec()), [](ValueMap config) -> core::NodeResult {
    return std::shared_ptr<const core::Node>(std::make_shared<EdgeWarmingNode>(config));
  });
}

}  // namespace quorvel::nodes::edge
