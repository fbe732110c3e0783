#include "nodes/http/http_batch_node.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <array>
#include <atomic>
#include <chrono>
#include <exception>
#include <utility>
#include <vector>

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
using core::ParamType;

constexpr std::string_view kType = "HTTPBatchNode";
constexpr std::array<std::string_view, 7> kMethods = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};

std::int64_t ms_since(common::async::SteadyTime from, common::async::Clock& clock) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.steady_now() - from).count();
}

ValueMap error_result(std::string id, std::string error, std::int64_t elapsed_ms) {
  ValueMap m;
  m.insert("id", Value(std::move(id)));
  m.insert("error", Value(std::move(error)));
  m.insert("elapsed_ms", Value(elapsed_ms));
  return m;
}

struct Batch {
  std::vector<ValueMap> requests;
  std::vector<ValueMap> results;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> cancelled{false};
  bool fail_fast = false;
  std::chrono::milliseconds timeout{30000};
  net::HttpClient* client = nullptr;
  common::async::Clock* clock = nullptr;
};

asio::awaitable<ValueMap> run_request(const ValueMap& req, Batch& batch) {
  std::string id;
  if (const Value* v = req.get("id"); v != nullptr && v->as_string() != nullptr) id = v->as_string()->str();
  if (batch.cancelled.load(std::memory_order_acquire)) co_return error_result(std::move(id), "cancelled", 0);
  common::async::Clock& clock = *batch.clock;
  const auto start = clock.steady_now();
  const Value* url = req.get("url");
  if (url == nullptr || url->as_string() == nullptr) co_return error_result(id, "missing url", ms_since(start, clock));
  std::string method = "GET";
  if (const Value* v = req.get("method"); v != nullptr && v->as_string() != nullptr) {
    method = unicode_upper(v->as_string()->view());
  }
  bool known = false;
  for (std::string_view m : kMethods) known = known || m == method;
  if (!known) co_return error_result(id, "unsupported method: " + method, ms_since(start, clock));

  net::Request request;
  request.method = method;
  request.url = url->as_string()->str();
  request.timeout = batch.timeout;
  request.max_redirects = kMaxRedirects;
  if (const Value* v = req.get("headers"); v != nullptr && v->as_object() != nullptr) {
    auto headers = header_map_from_values(*v->as_object());
    if (!headers) co_return error_result(id, "invalid headers: " + headers.error().to_string(), ms_since(start, clock));
    replace_headers(request, *headers);
  }
  if (const Value* body = req.get("body")) {
    if (const core::SharedText* s = body->as_string()) {
      request.body = net::BytesBody{s->str(), ""};
    } else if (const core::SharedBytes* b = body->as_bytes()) {
      request.body = net::BytesBody{b->str(), ""};
    } else {
      // The client adds application/json only when no content type is set.
      request.body = net::JsonBody{core::json::write(*body)};
    }
  }
  auto sent = co_await batch.client->send(std::move(request));
  if (!sent) {
    const net::NetError& e = sent.error();
    if (e.kind() == net::NetError::Kind::BodyTooLarge) {
      co_return error_result(id, "response parse error: " + e.to_string(), ms_since(start, clock));
    }
    co_return error_result(id, "request failed: " + e.to_string(), ms_since(start, clock));
  }
  HttpResponseParts parts = read_http_response(*sent);
  ValueMap m;
  m.insert("id", Value(std::move(id)));
  m.insert("status_code", Value(static_cast<std::int64_t>(parts.status)));
  m.insert("body", std::move(parts.body));
  m.insert("elapsed_ms", Value(ms_since(start, clock)));
  co_return m;
}

// One permit: takes the next request in list order until none is left.
asio::awaitable<void> worker(std::shared_ptr<Batch> batch) {
  for (;;) {
    const std::size_t i = batch->next.fetch_add(1, std::memory_order_acq_rel);
    if (i >= batch->requests.size()) co_return;
    ValueMap result;
    try {
      result = co_await run_request(batch->requests[i], *batch);
    } catch (const std::exception& e) {
      result = error_result("", std::string("task join error: ") + e.what(), 0);
    }
    if (batch->fail_fast && result.get("error") != nullptr) batch->cancelled.store(true, std::memory_order_release);
    batch->results[i] = std::move(result);
  }
}

class HttpBatchNode final : public core::nodes::ParamListNode {
 public:
  HttpBatchNode(std::int64_t max_concurrent, std::uint64_t timeout_ms, bool fail_fast)
      : core::nodes::ParamListNode(
            instance_params({{"requests", ParamType::array(Kind::Object),
                              "Array of request objects with url, method, headers, body, id", true}}),
            instance_params({
                {"results", ParamType::array(Kind::Object),
                 "Array of result objects with id, status_code, body, elapsed_ms, error"},
                {"success_count", Kind::Integer, "Number of successful requests"},
                {"error_count", Kind::Integer, "Number of failed requests"},
                {"total_elapsed_ms", Kind::Integer, "Total batch execution time in milliseconds"},
            })),
        max_concurrent_(max_concurrent < 1 ? 1 : max_concurrent),
        fail_fast_(fail_fast) {
    auto settings = build_http_client(timeout_ms, true);
    if (settings) timeout_ = settings->timeout;
  }

  std::string_view type_name() const override { return kType; }

  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs, const core::ExecutionContext& ctx) const override {
    std::optional<Value> requests = take_http_batch_requests(inputs);
    inputs.clear();
    if (!requests) co_return Err(NodeError::missing_input("requests"));
    const core::Array* list = requests->as_array();
    if (list == nullptr) {
      co_return Err(NodeError::invalid_input("requests", "array of request objects", "non-array value"));
    }
    common::async::Clock& clock = ctx.clock();
    const auto start = clock.steady_now();
    auto batch = std::make_shared<Batch>();
    for (const Value& v : *list) {
      if (const ValueMap* obj = v.as_object()) batch->requests.push_back(*obj);
    }
    requests.reset();
    batch->results.resize(batch->requests.size());
    batch->fail_fast = fail_fast_;
    batch->timeout = timeout_;
    batch->clock = &clock;

    if (!batch->requests.empty()) {
      auto ex = co_await asio::this_coro::executor;
      batch->client = shared_http_client(ex);
      if (batch->client == nullptr) {
        for (std::size_t i = 0; i < batch->results.size(); ++i) {
          batch->results[i] = error_result("", "task join error: the execution runs on no io_context", 0);
        }
      } else {
        const std::size_t workers =
            static_cast<std::uint64_t>(max_concurrent_) < batch->requests.size()
                ? static_cast<std::size_t>(max_concurrent_)
                : batch->requests.size();
        using Op = decltype(asio::co_spawn(ex, worker(batch), asio::deferred));
        std::vector<Op> ops;
        ops.reserve(workers);
        for (std::size_t w = 0; w < workers; ++w) ops.push_back(asio::co_spawn(ex, worker(batch), asio::deferred));
        auto [order, failures] = co_await asio::experimental::make_parallel_group(std::move(ops))
                                     .async_wait(asio::experimental::wait_for_all(), asio::use_awaitable);
        (void)order;
        (void)failures;
      }
    }

    core::Array results;
    results.reserve(batch->results.size());
    std::int64_t successes = 0;
    std::int64_t errors = 0;
    for (ValueMap& r : batch->results) {
      // A slot no worker filled belongs to a worker that died.
      if (r.empty()) r = error_result("", "task join error: worker ended early", 0);
      (r.get("error") != nullptr ? errors : successes) += 1;
      results.push_back(Value(std::move(r)));
    }
    ValueMap out;
    out.insert("results", Value(std::move(results)));
    out.insert("success_count", Value(successes));
    out.insert("error_count", Value(errors));
    out.insert("total_elapsed_ms", Value(ms_since(start, clock)));
    co_return out;
  }

 private:
  std::int64_t max_concurrent_;
  bool fail_fast_;
  std::chrono::milliseconds timeout_{30000};
};

}  // namespace

std::unique_ptr<core::NodeFactory> make_http_batch_node_factory() {
  return make_http_factory(http_batch_metadata(), [](ValueMap config) -> core::NodeResult {
    std::int64_t max_concurrent = 10;
    std::uint64_t timeout_ms = kDefaultTimeoutMs;
    bool fail_fast = false;
    if (const Value* v = config.get("max_concurrent"); v != nullptr && v->as_integer() != nullptr) {
      max_concurrent = *v->as_integer();
    }
    if (const Value* v = config.get("timeout_ms"); v != nullptr && v->as_integer() != nullptr) {
      timeout_ms = static_cast<std::uint64_t>(*v->as_integer());
    }
    if (const Value* v = config.get("error_mode"); v != nullptr && v->as_string() != nullptr) {
      const std::string mode = unicode_lower(v->as_string()->view());
      fail_fast = mode == "fail_fast" || mode == "failfast";
    }
    return std::shared_ptr<const core::Node>(std::make_shared<HttpBatchNode>(max_concurrent, timeout_ms, fail_fast));
  });
}

}  // namespace quorvel::nodes::http
