/*
 * Probes a list of HTTP and TCP targets and condenses the answers into one overall status. Each
 * execution turns the `targets` input into owned target records, runs one check coroutine per
 * record, either as a parallel group or one by one, and converts the outcomes into result objects.
 * The counts and the overall status are then read back from those objects, so failed tasks and
 * ordinary outcomes are tallied alike. A target that cannot be reached is a result with status
 * "unhealthy", not an error of the node.
 */
#include "nodes/monitoring/health_check.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstdint>
#include <exception>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/nodes/node_support.hpp"
#include "core/runtime/execution_context.hpp"
#include "net/http_client.hpp"
#include "nodes/monitoring/alert_delivery.hpp"
#include "nodes/monitoring/monitoring_frame.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/shared_http_client.hpp"

namespace quorvel::nodes::monitoring {

namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using core::Array;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

// In milliseconds; applies to nodes whose configuration has no `default_timeout_ms`, and through
// them to targets without a `timeout_ms` of their own.
constexpr std::uint64_t kDefaultTimeoutMs = 5000;

MonitorTypeSpec spec() {
  return {
      "HealthCheckNode",
      kMonitoringCategory,
      "HTTP/TCP health checks with configurable timeout",
      {"monitoring", "health", "http", "tcp"},
      {
          {"targets", ParamType::array(ParamType::Kind::Object), "List of {url, type: http|tcp, timeout_ms} targets",
           true},
          {"parallel", ParamType::Kind::Boolean, "Run checks in parallel (default: true)"},
      },
      {
          {"results", ParamType::array(ParamType::Kind::Object), "Per-target health check results"},
          {"overall_status", ParamType::Kind::String, "Overall health: healthy, degraded, or unhealthy"},
          {"healthy_count", ParamType::Kind::Integer, "Number of healthy targets"},
          {"unhealthy_count", ParamType::Kind::Integer, "Number of unhealthy targets"},
      },
  };
}

struct HealthTarget {
  std::string url;
  std::string type;
  std::int64_t timeout_ms;
};

// What one check found. `latency` is empty only when nothing was measured, and result_object then
// leaves `latency_ms` out instead of writing a zero.
struct CheckOutcome {
  std::string url;
  std::string status;
  std::optional<std::uint64_t> latency;
  std::string message;
};

// Uses the steady clock, so changes to the wall clock do not distort it. A difference of zero or
// less gives 0, which keeps the cast to unsigned from wrapping; fractions are cut off, so 1.9 ms
// reads 1.
std::uint64_t elapsed_ms(const common::async::Clock& clock, common::async::SteadyTime start) {
  const auto d = clock.steady_now() - start;
  return d.count() <= 0 ? 0 : static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

// A negative per-target limit counts as an expired one.
std::chrono::milliseconds limit_of(std::int64_t timeout_ms) {
  return std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
}

// The target is taken by value because the coroutine may start after the caller's copy is gone.
// The outcome starts as "unhealthy", so every early return reports a failure unless the status has
// been set.
asio::awaitable<CheckOutcome> http_check(HealthTarget t, common::async::Clock& clock) {
  const auto start = clock.steady_now();
  CheckOutcome out{t.url, "unhealthy", std::nullopt, {}};
  asio::io_context* io = io_context_of(co_await asio::this_coro::executor);
  // The client needs the io_context itself, not just an executor. Without one the check ends here,
  // before any latency is measured.
  if (io == nullptr) {
    out.message = "failed to build HTTP client: the check runs on no io_context";
    co_return out;
  }
  const auto limit = limit_of(t.timeout_ms);
  net::HttpClient client(*io, bounded_client_options(limit));
  net::Request req;
  req.method = "GET";
  req.url = t.url;
  req.timeout = limit;
  // The connect phase gets the same limit as the whole request, so a slow connection may use up
  // all of the time but not more.
  req.connect_timeout = limit;
  req.max_redirects = 0;
  // The body is dropped as it comes: only the time limit bounds it.
  req.max_streamed_bytes = UINT64_MAX;
  // The callback accepts each chunk and discards it, so a large body costs time but is not stored.
  auto got = co_await client.send_streaming(std::move(req),
                                            [](std::string_view) -> Result<void, net::NetError> { return {}; });
  // Set before the error is looked at, so timeouts and failed requests report their duration too.
  out.latency = elapsed_ms(clock, start);
  if (!got) {
    const auto kind = got.error().kind();
    if (kind == net::NetError::Kind::Timeout || kind == net::NetError::Kind::ConnectTimeout) {
      out.message = "HTTP request timed out";
    } else {
      // The error text goes through url_free_error_text because the target's URL may carry private
      // parts; the result already has the URL in its own field.
      out.message = "HTTP request failed: " + url_free_error_text(got.error(), t.url);
    }
    co_return out;
  }
  const int status = got->status;
  // The highest range is tested first: 503 is "unhealthy", 404 is "degraded", and anything below
  // 400, such as 204 or 302, is "healthy".
  out.status = status >= 500 ? "unhealthy" : status >= 400 ? "degraded" : "healthy";
  out.message = "HTTP " + std::to_string(status);
  co_return out;
}

// Connects to the first address of `url` ("host:port") that takes a
// connection; the error text of the last failure otherwise.
asio::awaitable<std::optional<std::string>> tcp_connect(std::string url) {
  // Splitting at the last colon keeps IPv6 addresses whole: "[::1]:80" gives host "[::1]" and port
  // "80", and the brackets are then removed because the resolver expects the bare address.
  const std::size_t colon = url.rfind(':');
  if (colon == std::string::npos) co_return std::string("invalid socket address");
  std::string host = url.substr(0, colon);
  const std::string port = url.substr(colon + 1);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  auto ex = co_await asio::this_coro::executor;
  tcp::resolver resolver(ex);
  // as_tuple delivers the error code as a value instead of an exception, so a failed lookup
  // becomes a message like any other failure.
  auto [rerr, endpoints] = co_await resolver.async_resolve(host, port, asio::as_tuple(asio::use_awaitable));
  if (rerr) co_return rerr.message();
  if (endpoints.empty()) co_return std::string("could not resolve to any address");
  std::string last = "could not resolve to any address";
  // Addresses are tried in the resolver's order, each with a fresh socket. One that fails only
  // updates `last`, so the text returned in the end belongs to the final address tried.
  for (const auto& entry : endpoints) {
    tcp::socket socket(ex);
    auto [cerr] = co_await socket.async_connect(entry.endpoint(), asio::as_tuple(asio::use_awaitable));
    if (!cerr) {
      boost::system::error_code ignored;
      socket.close(ignored);
      // An empty optional means success here; a string is the reason for the failure.
      co_return std::nullopt;
    }
    last = cerr.message();
  }
  co_return last;
}

asio::awaitable<CheckOutcome> tcp_check(HealthTarget t, common::async::Clock& clock) {
  using namespace asio::experimental::awaitable_operators;
  const auto start = clock.steady_now();
  const auto limit = limit_of(t.timeout_ms);
  CheckOutcome out{t.url, "unhealthy", std::nullopt, {}};
  // Whichever side finishes first decides and the other is cancelled. tcp_connect returns its
  // failures as values, so a refused connection also ends the race at once instead of waiting for
  // the timer. One limit covers the lookup and all addresses together.
  auto raced = co_await (tcp_connect(t.url) || clock.sleep_until(clock.deadline_after(limit)));
  // Index 1 is the timer. The latency is then the limit itself, not a measured time.
  if (raced.index() == 1) {
    out.latency = static_cast<std::uint64_t>(limit.count());
    out.message = "TCP connection timed out";
    co_return out;
  }
  out.latency = elapsed_ms(clock, start);
  const auto& failure = std::get<0>(raced);
  if (failure) {
    out.message = "TCP connection failed: " + *failure;
  } else {
    out.status = "healthy";
    out.message = "TCP connection successful";
  }
  co_return out;
}

// Only the exact word "tcp" selects the TCP probe; every other type, including an unknown one, is
// checked over HTTP.
asio::awaitable<CheckOutcome> check(HealthTarget t, common::async::Clock* clock) {
  if (t.type == "tcp") co_return co_await tcp_check(std::move(t), *clock);
  co_return co_await http_check(std::move(t), *clock);
}

Value result_object(const CheckOutcome& o) {
  ValueMap m;
  m.insert("url", Value(o.url));
  m.insert("status", Value(o.status));
  if (o.latency) m.insert("latency_ms", Value(static_cast<std::int64_t>(*o.latency)));
  m.insert("message", Value(o.message));
  return Value(std::move(m));
}

class HealthCheckNode final : public core::nodes::ParamListNode {
 public:
  HealthCheckNode(const MonitorTypeSpec& s, std::uint64_t default_timeout_ms)
      : core::nodes::ParamListNode(monitor_instance_params(s.inputs), monitor_instance_params(s.outputs)),
        default_timeout_ms_(default_timeout_ms) {}

  std::string_view type_name() const override { return "HealthCheckNode"; }

  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                       const core::ExecutionContext& ctx) const override {
    const Array* targets = array_input(inputs, "targets");
    if (targets == nullptr) co_return Err(NodeError::missing_input("targets"));
    const bool* parallel_flag = nullptr;
    if (const Value* v = inputs.get("parallel")) parallel_flag = v->as_bool();
    // Parallel is the default: only a boolean false selects the sequential path.
    const bool parallel = parallel_flag == nullptr || *parallel_flag;

    std::vector<HealthTarget> list;
    for (const Value& element : *targets) {
      const ValueMap* obj = element.as_object();
      // Elements that are not objects or have no string `url` are skipped without a result, so
      // `results` can be shorter than `targets`.
      if (obj == nullptr) continue;
      const core::SharedText* url = string_input(*obj, "url");
      if (url == nullptr) continue;
      const std::int64_t* timeout = integer_input(*obj, "timeout_ms");
      list.push_back(HealthTarget{url->str(), std::string(string_or(*obj, "type", "http")),
                                  timeout != nullptr ? *timeout : static_cast<std::int64_t>(default_timeout_ms_)});
    }

    // Passed on as a pointer to the context's clock. It stays usable because this coroutine does
    // not finish before the checks do.
    common::async::Clock* clock = &ctx.clock();
    Array results;
    results.reserve(list.size());
    // An empty list takes the sequential branch, whose loop then does nothing, so a group is never
    // launched without operations.
    if (parallel && !list.empty()) {
      auto ex = co_await asio::this_coro::executor;
      using Op = decltype(asio::co_spawn(ex, check(HealthTarget{}, clock), asio::deferred));
      std::vector<Op> ops;
      ops.reserve(list.size());
      // A deferred co_spawn only describes the task; the tasks start together when the group is
      // awaited below.
      for (HealthTarget& t : list) ops.push_back(asio::co_spawn(ex, check(std::move(t), clock), asio::deferred));
      // wait_for_all lets every check run to its end, whatever the others do. `failures` and
      // `outcomes` are indexed by launch position, not by completion, so results keep the order of
      // the list; `order` holds the completion order and is not needed.
      auto [order, failures, outcomes] = co_await asio::experimental::make_parallel_group(std::move(ops))
                                             .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
      (void)order;
      for (std::size_t i = 0; i < outcomes.size(); ++i) {
        // An exception that escaped a check becomes an "unhealthy" result, so one broken task does
        // not lose the others. Its URL was moved into the task, hence "unknown".
        if (failures[i]) {
          std::string why = "unknown failure";
          try {
            std::rethrow_exception(failures[i]);
          } catch (const std::exception& e) {
            why = e.what();
          } catch (...) {
          }
          ValueMap m;
          m.insert("url", Value("unknown"));
          m.insert("status", Value("unhealthy"));
          m.insert("message", Value("task failed: " + why));
          results.push_back(Value(std::move(m)));
        } else {
          results.push_back(result_object(outcomes[i]));
        }
      }
    } else {
      for (HealthTarget& t : list) results.push_back(result_object(co_await check(std::move(t), clock)));
    }

    std::int64_t healthy = 0;
    std::int64_t unhealthy = 0;
    bool degraded = false;
    for (const Value& r : results) {
      const std::string_view status = string_or(*r.as_object(), "status", "");
      if (status == "healthy") ++healthy;
      if (status == "unhealthy") ++unhealthy;
      if (status == "degraded") degraded = true;
    }
    // The worst status wins. Degraded targets are in neither count: with one 200 and one 404 the
    // result is "degraded", healthy 1 and unhealthy 0. With no results at all it is "healthy" and
    // both counts are 0.
    const char* overall = unhealthy > 0 ? "unhealthy" : degraded ? "degraded" : "healthy";
    ValueMap out;
    out.insert("results", Value(std::move(results)));
    out.insert("overall_status", Value(overall));
    out.insert("healthy_count", Value(healthy));
    out.insert("unhealthy_count", Value(unhealthy));
    co_return out;
  }

 private:
  // In milliseconds, fixed at creation; used for each target that gives no `timeout_ms`.
  std::uint64_t default_timeout_ms_;
};

}  // namespace

// The spec is built once and shared with the creation callback, which keeps it alive for as long
// as the callback exists. An invalid default timeout makes the creation of the node fail.
std::unique_ptr<core::NodeFactory> make_health_check_factory() {
  auto s = std::make_shared<const MonitorTypeSpec>(spec());
  return make_library_factory(monitor_metadata(*s), [s](ValueMap config) -> core::NodeResult {
    auto timeout = non_negative_setting(config, "default_timeout_ms", kDefaultTimeoutMs);
    if (!timeout) return Err(std::move(timeout).error());
    return std::shared_ptr<const core::Node>(std::make_shared<HealthCheckNode>(*s, *timeout));
  });
}

}  // namespace quorvel::nodes::monitoring
