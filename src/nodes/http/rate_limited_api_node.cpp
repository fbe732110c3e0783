/*
 * Sends one HTTP request per execution after it has been admitted by a limiter held in this
 * process. An execution settles its rate, burst and longest wait from inputs over configuration,
 * turns the first two into a GcraQuota, and fetches the limiter for that quota from the node's
 * GcraTable. It then polls the limiter until admitted or out of time. Only an admitted execution
 * goes on to check the method, build the request and send it. The table is the state that
 * executions of one node share.
 */
#include "nodes/http/rate_limited_api_node.hpp"

#include <boost/asio/this_coro.hpp>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>

#include "common/async/clock.hpp"
#include "core/nodes/node_support.hpp"
#include "core/runtime/execution_context.hpp"
#include "core/value/json.hpp"
#include "nodes/http/auth.hpp"
#include "nodes/http/http_nodes.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/shared_http_client.hpp"

namespace quorvel::nodes::http {

namespace {

namespace asio = boost::asio;
using core::NodeError;
using core::Value;
using core::ValueMap;
using Kind = core::ParamType::Kind;

constexpr std::string_view kType = "RateLimitedAPINode";
constexpr std::array<std::string_view, 6> kMethods = {"GET", "POST", "PUT", "DELETE", "PATCH", "HEAD"};
constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
// The wait polls at this interval and does not compute the moment a slot opens, so admission can
// come about 10 ms after the slot does.
constexpr auto kWaitStep = std::chrono::milliseconds(10);

// The test subtracts from the maximum and does not add first, so the check itself cannot wrap.
std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) noexcept { return a > kMax - b ? kMax : a + b; }

std::vector<core::ParamDef> instance_inputs() {
  return instance_params({
      {"url", Kind::String, "Request URL", true},
      {"method", Kind::String, "HTTP method (GET, POST, PUT, DELETE)"},
      {"headers", Kind::Object, "Request headers"},
      {"body", Kind::Any, "Request body (string or object)"},
      {"requests_per_second", Kind::Float, "Max requests per second (overrides config)"},
      {"burst_size", Kind::Integer, "Max burst size (overrides config)"},
      {"max_wait_ms", Kind::Integer, "Max wait time for rate limit in ms"},
  });
}

std::vector<core::ParamDef> instance_outputs() {
  return instance_params({
      {"status_code", Kind::Integer, "HTTP response status code"},
      {"body", Kind::String, "Response body"},
      {"headers", Kind::Object, "Response headers"},
      {"rate_limited", Kind::Boolean, "Whether the request was rate limited"},
      {"wait_time_ms", Kind::Integer, "Time spent waiting for rate limit (ms)"},
  });
}

// Accepts both numeric kinds, so a rate written as 10 or as 10.0 gives the same quota.
std::optional<double> number(const Value* v) {
  if (v == nullptr) return std::nullopt;
  if (const std::int64_t* i = v->as_integer()) return static_cast<double>(*i);
  if (const double* d = v->as_float()) return *d;
  return std::nullopt;
}

// With these defaults the quota is one request every 100 ms with 400 ms of tolerance, which lets
// five through at once.
struct Settings {
  double requests_per_second = 10;
  std::uint32_t burst_size = 5;
  std::uint64_t max_wait_ms = 5000;
};

// Nanoseconds on the steady clock; an instant before its epoch counts as 0.
std::uint64_t steady_ns(common::async::SteadyTime t) {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  return ns <= 0 ? 0 : static_cast<std::uint64_t>(ns);
}

// Truncates to whole milliseconds, so a wait of 900 microseconds is reported as 0.
std::int64_t whole_ms(common::async::SteadyTime from, common::async::SteadyTime to) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

class RateLimitedApiNode final : public core::nodes::ParamListNode {
 public:
  explicit RateLimitedApiNode(Settings s)
      : core::nodes::ParamListNode(instance_inputs(), instance_outputs()), s_(s) {}

  std::string_view type_name() const override { return kType; }

  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs, const core::ExecutionContext& ctx) const override {
    const Value* url = inputs.get("url");
    if (url == nullptr || url->as_string() == nullptr) co_return Err(NodeError::missing_input("url"));
    std::string method = "GET";
    if (const Value* v = inputs.get("method"); v != nullptr && v->as_string() != nullptr) {
      method = unicode_upper(v->as_string()->view());
    }
    double rate = s_.requests_per_second;
    if (auto r = number(inputs.get("requests_per_second"))) rate = *r;
    std::uint32_t burst = s_.burst_size;
    if (const Value* v = inputs.get("burst_size"); v != nullptr && v->as_integer() != nullptr) {
      // Keeps the low 32 bits, so -1 becomes 4294967295; gcra_quota treats a result of 0 as 1.
      burst = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*v->as_integer()));
    }
    std::uint64_t max_wait_ms = s_.max_wait_ms;
    if (const Value* v = inputs.get("max_wait_ms"); v != nullptr && v->as_integer() != nullptr) {
      max_wait_ms = static_cast<std::uint64_t>(*v->as_integer());
    }

    common::async::Clock& clock = ctx.clock();
    // One reading serves the limiter lookup, the first test, the deadline and the reported wait,
    // so all four agree on when the execution began.
    const auto start = clock.steady_now();
    // Holding a shared_ptr keeps this limiter alive through the wait even if another execution
    // evicts it from the table.
    std::shared_ptr<GcraLimiter> limiter = limiters_.limiter(gcra_quota(rate, burst), steady_ns(start));
    bool rate_limited = false;
    if (!limiter->test(steady_ns(start))) {
      rate_limited = true;
      // The addition saturates because max_wait_ms can be huge: -1 converts to the largest 64-bit
      // count, and a plain sum would overflow.
      const auto deadline = common::async::saturating_add(start, duration_from_ms(max_wait_ms));
      bool admitted = false;
      // The time is checked before each sleep, so a max_wait_ms of 0 gives up without a second
      // test, and the final test may fall slightly past the deadline.
      while (clock.steady_now() < deadline) {
        co_await clock.sleep_for(kWaitStep);
        if (limiter->test(steady_ns(clock.steady_now()))) {
          admitted = true;
          break;
        }
      }
      // Running out of time is an output and not an error, and nothing has been sent. The 429 here
      // is made locally; a 429 from the server comes through the normal path below with the
      // server's own body and headers.
      if (!admitted) {
        ValueMap out;
        out.insert("status_code", Value(std::int64_t{429}));
        out.insert("body", Value("Rate limit exceeded"));
        out.insert("headers", Value(ValueMap{}));
        out.insert("rate_limited", Value(true));
        out.insert("wait_time_ms", Value(whole_ms(start, clock.steady_now())));
        co_return out;
      }
    }
    // Measured before the request is built, so it covers the limiter wait and leaves out the
    // exchange itself.
    const std::int64_t wait_time_ms = whole_ms(start, clock.steady_now());

    // This comes after admission, so an unsupported method has already used a slot, and one that
    // is never admitted ends as the 429 output.
    bool known = false;
    for (std::string_view m : kMethods) known = known || m == method;
    if (!known) {
      co_return Err(NodeError::invalid_input("method", "GET, POST, PUT, DELETE, PATCH, or HEAD", method));
    }
    net::Request request;
    request.method = method;
    request.url = url->as_string()->str();
    request.max_redirects = kMaxRedirects;
    if (const Value* v = inputs.get("headers"); v != nullptr && v->as_object() != nullptr) {
      for (const auto& [name, value] : *v->as_object()) {
        // Header values that are not Strings are skipped without an error.
        if (value.as_string() != nullptr) request.headers.push_back({name.str(), value.as_string()->str()});
      }
    }
    // Only a String or an Object becomes a body; for other kinds the request goes out without one.
    if (const Value* v = inputs.get("body")) {
      if (const core::SharedText* text = v->as_string()) {
        request.body = net::BytesBody{text->str(), ""};
      } else if (v->as_object() != nullptr) {
        request.headers.push_back({"content-type", "application/json"});
        request.body = net::JsonBody{core::json::write(*v)};
      }
    }
    // `url` and the lookups above point into this map, so it can be cleared only after their last
    // use. Clearing it frees the inputs before the send.
    inputs.clear();

    auto sent = co_await send_on_shared_client(std::move(request), "failed to read response body: ",
                                               "HTTP request failed: ");
    if (!sent) co_return Err(std::move(sent).error());
    net::Response response = std::move(*sent);
    // The body is output as text whatever its type, so it is decoded here. It is then emptied
    // before read_http_response, which is used only for the headers.
    std::string body = decode_utf8_lossy(response.body);
    response.body.clear();
    HttpResponseParts parts = read_http_response(response);
    ValueMap out;
    out.insert("status_code", Value(static_cast<std::int64_t>(response.status)));
    out.insert("body", Value(std::move(body)));
    out.insert("headers", Value(std::move(parts.headers)));
    out.insert("rate_limited", Value(rate_limited));
    out.insert("wait_time_ms", Value(wait_time_ms));
    co_return out;
  }

 private:
  Settings s_;
  // Mutable because execute is const yet must find or add limiters; GcraTable does its own locking
  // for concurrent executions.
  mutable GcraTable limiters_;
};

}  // namespace

// The rate is rounded up to a whole number from 1 to 4294967295, with NaN, zero and negatives
// counting as 1. So 2.5 becomes 3 per second, an interval of 333333333 ns, and 0.5 becomes 1.
// Rates that round to the same number share a limiter when their bursts match.
GcraQuota gcra_quota(double requests_per_second, std::uint32_t burst) {
  std::uint64_t n = 1;
  if (!std::isnan(requests_per_second)) {
    const double up = std::ceil(requests_per_second);
    if (up >= 4294967295.0) {
      n = 4294967295u;
    } else if (up > 1) {
      n = static_cast<std::uint64_t>(up);
    }
  }
  GcraQuota q;
  q.interval_ns = 1000000000u / n;
  const std::uint64_t b = burst == 0 ? 1 : burst;
  // T <= 1e9 and b - 1 < 2^32: the product fits, but keep it saturating.
  q.tolerance_ns = (b - 1) != 0 && q.interval_ns > kMax / (b - 1) ? kMax : q.interval_ns * (b - 1);
  return q;
}

// Admits or refuses one request without a lock. tat_ is the time at which the admitted requests
// are paid off, one interval each. At 10 per second with burst 5, starting from a tat no later
// than now, five calls at one instant move it to now + 500 ms; the sixth finds its earliest time
// at now + 100 ms and is refused. A refusal changes nothing, so polling costs no slots.
bool GcraLimiter::test(std::uint64_t now_ns) noexcept {
  std::uint64_t tat = tat_.load(std::memory_order_acquire);
  for (;;) {
    const std::uint64_t earliest = tat > quota_.tolerance_ns ? tat - quota_.tolerance_ns : 0;
    if (now_ns < earliest) return false;
    // Starting from the later of the two means idle time is not saved up beyond the burst.
    const std::uint64_t next = sat_add(std::max(tat, now_ns), quota_.interval_ns);
    // When another thread got in first, or the weak exchange fails spuriously, tat is reloaded and
    // the decision is made again from the new value.
    if (tat_.compare_exchange_weak(tat, next, std::memory_order_acq_rel, std::memory_order_acquire)) return true;
  }
}

// Finds or adds under one lock, so two executions with the same quota cannot each create a limiter
// and double the allowed rate.
std::shared_ptr<GcraLimiter> GcraTable::limiter(GcraQuota quota, std::uint64_t now_ns) {
  std::lock_guard lock(mu_);
  for (const auto& l : limiters_) {
    if (l->quota() == quota) return l;
  }
  if (limiters_.size() >= kMaxLimiters) {
    // An idle limiter behaves as a fresh one would, so dropping it loses
    // nothing; only when none is idle does the oldest go.
    auto victim = limiters_.begin();
    for (auto it = limiters_.begin(); it != limiters_.end(); ++it) {
      if ((*it)->idle(now_ns)) {
        victim = it;
        break;
      }
    }
    limiters_.erase(victim);
  }
  limiters_.push_back(std::make_shared<GcraLimiter>(quota));
  return limiters_.back();
}

std::size_t GcraTable::size() const {
  std::lock_guard lock(mu_);
  return limiters_.size();
}

std::unique_ptr<core::NodeFactory> make_rate_limited_api_node_factory() {
  return make_http_factory(rate_limited_api_metadata(), [](ValueMap config) -> core::NodeResult {
    // Reads the same three keys that execute accepts as inputs, by the same conversions; these
    // values apply when an execution does not override them.
    Settings s;
    if (auto r = number(config.get("requests_per_second"))) s.requests_per_second = *r;
    if (const Value* v = config.get("burst_size"); v != nullptr && v->as_integer() != nullptr) {
      s.burst_size = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*v->as_integer()));
    }
    if (const Value* v = config.get("max_wait_ms"); v != nullptr && v->as_integer() != nullptr) {
      s.max_wait_ms = static_cast<std::uint64_t>(*v->as_integer());
    }
    return std::shared_ptr<const core::Node>(std::make_shared<RateLimitedApiNode>(s));
  });
}

}  // namespace quorvel::nodes::http
