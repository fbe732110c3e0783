/*
 * Turns configuration and inputs into an HTTP request and drives it through a retry loop. The
 * factory reads the configuration once into HttpRequestSettings, so a bad setting fails at
 * creation and not during a run. Each execution pulls its inputs out of the map, builds one base
 * request (default headers, input headers, auth, query, body, limits) and sends that same request
 * on every attempt. The loop alone decides what is final: cancellation, an unreadable body, a
 * refusal that would repeat, the last attempt, or a status outside 5xx.
 */
#include "nodes/http/http_request_node.hpp"

#include <boost/asio/this_coro.hpp>

#include <array>
#include <chrono>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

#include "common/float_text.hpp"
#include "common/log.hpp"
#include "common/redact/url_mask.hpp"
#include "core/nodes/node_support.hpp"
#include "core/runtime/execution_context.hpp"
#include "core/value/json.hpp"
#include "net/url.hpp"
#include "nodes/http/http_nodes.hpp"
#include "nodes/support/shared_http_client.hpp"

namespace quorvel::nodes::http {

namespace {

namespace asio = boost::asio;
using core::NodeError;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "HTTPRequestNode";
constexpr std::string_view kLogTarget = "quorvel_nodes::http::http_request";
constexpr std::array<std::string_view, 7> kMethods = {"GET", "POST", "PUT", "PATCH", "DELETE", "HEAD", "OPTIONS"};

// The comparison is exact, so it relies on the name being upper-case already;
// http_request_settings and take_http_request_inputs both see to that before run gets it.
bool is_known_method(std::string_view method) {
  for (std::string_view m : kMethods) {
    if (m == method) return true;
  }
  return false;
}

// Credentials that must not go on the wire fail the way a request the
// client refuses does: at once, never retried.
asio::awaitable<Result<net::Response, net::NetError>> send_attempt(net::HttpClient& client, const net::Request& request,
                                                                   const std::optional<net::NetError>& refused) {
  if (refused) co_return Err(*refused);
  co_return co_await client.send(request);
}

// A failure that every attempt of the same request meets again: the client
// refused the request before any I/O (or a redirect to a scheme it never
// follows), so retrying only waits out the back-off.
bool fails_every_attempt(const net::NetError& e) {
  switch (e.kind()) {
    case net::NetError::Kind::InvalidUrl:
    case net::NetError::Kind::UnsupportedScheme:
    case net::NetError::Kind::InvalidHeader:
    case net::NetError::Kind::InvalidRequest:
      return true;
    default:
      return false;
  }
}

class HttpRequestNode final : public core::nodes::ParamListNode {
 public:
  explicit HttpRequestNode(HttpRequestSettings settings)
      : core::nodes::ParamListNode(http_request_instance_inputs(), http_request_instance_outputs()),
        s_(std::move(settings)) {}

  std::string_view type_name() const override { return kType; }

  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs, const core::ExecutionContext& ctx) const override {
    HttpRequestInputs in = take_http_request_inputs(inputs);
    // Everything needed has been copied into `in`, so the rest of the map is released here and not
    // held through the sends and back-off waits.
    inputs.clear();
    co_return co_await run(std::move(in), ctx);
  }

 private:
  asio::awaitable<Result<ValueMap, NodeError>> run(HttpRequestInputs in, const core::ExecutionContext& ctx) const {
    if (!in.url) co_return Err(NodeError::missing_input("url"));
    const std::string method = in.method ? *in.method : s_.method;
    // Taken once, ahead of the loop, so elapsed_ms counts every attempt and every back-off wait
    // and not just the final exchange.
    const auto start = ctx.clock().steady_now();
    // Masked from the url input before query_params are appended, so the failure message's own URL
    // text does not carry those parameters.
    const std::string shown_url = common::redact::mask_url_secrets(*in.url);

    // Method and headers are the same on every attempt, so a fault there
    // ends the execution before anything is sent.
    if (!is_known_method(method)) {
      co_return Err(NodeError::invalid_input("method", "one of: GET, POST, PUT, PATCH, DELETE, HEAD, OPTIONS", method));
    }
    net::Request base;
    base.method = method;
    base.url = *in.url;
    if (s_.default_headers) {
      auto headers = header_map_from_values(*s_.default_headers);
      if (!headers) co_return Err(std::move(headers).error());
      replace_headers(base, *headers);
    }
    // Input headers go on after the defaults, so the execution's value is the one that counts
    // where both name the same header. Auth follows both.
    if (in.headers) {
      auto headers = header_map_from_values(*in.headers);
      if (!headers) co_return Err(std::move(headers).error());
      replace_headers(base, *headers);
    }
    // A refusal is held here and not returned: send_attempt hands it back as if the client had
    // produced it, so it gets the same message and error source as any failed send. The
    // credentials are not applied in that case.
    std::optional<net::NetError> refused;
    // Auth needs both halves: a type without credentials, or credentials without a type, leaves
    // the request as it is.
    if (s_.auth && s_.auth_credentials) {
      refused = auth_refusal(*s_.auth, *s_.auth_credentials);
      if (!refused) apply_auth(base, *s_.auth, *s_.auth_credentials);
    }
    if (in.query_params) base.url = append_query_params(base.url, *in.query_params);
    if (in.body) set_request_body(base, *in.body);
    // The client is shared with other executions, so this node's timeout and redirect limit travel
    // on the request and not on the client.
    base.timeout = s_.client.timeout;
    base.max_redirects = s_.client.max_redirects;

    auto shared = execution_http_client(co_await asio::this_coro::executor);
    if (!shared) co_return Err(std::move(shared).error());
    net::HttpClient* client = *shared;

    // The loop needs no end condition because the last attempt always returns, with an error or
    // with an output. With max_retries 3 there are up to four attempts, numbered 0 to 3, and the
    // default back-off waits 900, 2200 and 3600 ms between them, 6700 ms in all.
    for (std::uint32_t attempt = 0;; ++attempt) {
      if (attempt > 0) {
        const std::uint64_t wait = backoff_delay_ms(s_.retry_backoff_ms, attempt);
        common::log::debug(kLogTarget, "retrying HTTP request",
                           {{"run_id", ctx.run_id()},
                            {"node_id", ctx.node_id()},
                            {"attempt", std::to_string(attempt)},
                            {"backoff_ms", std::to_string(wait)}});
        co_await ctx.clock().sleep_for(std::chrono::milliseconds(wait));
      }
      // With max_retries 0 the first attempt is already the last, so nothing is retried.
      const bool last = attempt >= s_.max_retries;
      auto sent = co_await send_attempt(*client, base, refused);
      if (!sent) {
        const net::NetError& e = sent.error();
        // Tested before the retry decision; otherwise a cancelled execution would go on to wait
        // and send again.
        if (e.kind() == net::NetError::Kind::Cancelled) co_return Err(NodeError::cancelled());
        // The status and headers arrived; only the body could not be taken.
        if (e.kind() == net::NetError::Kind::BodyTooLarge) {
          co_return Err(NodeError::execution_failed("failed to read response body: " + e.to_string(),
                                                    core::error_source(e)));
        }
        if (last || fails_every_attempt(e)) {
          co_return Err(NodeError::execution_failed("HTTP " + method + " " + shown_url + " failed: " + e.to_string(),
                                                    core::error_source(e)));
        }
        continue;
      }
      // Only 5xx is retried, whatever the method; a 404 or 429 becomes an output at once. On the
      // last attempt a 5xx falls through and is reported like any other status.
      if (sent->status >= 500 && sent->status <= 599 && !last) continue;

      HttpResponseParts parts = read_http_response(*sent);
      const auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(ctx.clock().steady_now() - start);
      ValueMap out;
      out.insert("status_code", Value(static_cast<std::int64_t>(parts.status)));
      out.insert("headers", Value(std::move(parts.headers)));
      out.insert("body", std::move(parts.body));
      out.insert("elapsed_ms", Value(static_cast<std::int64_t>(elapsed.count())));
      co_return out;
    }
  }

  HttpRequestSettings s_;
};

// Finds a configuration value only if it has the wanted kind. A null map, a missing key and a
// wrong kind all give null, which leaves the default in place. A non-null result lets callers
// dereference the matching accessor without a further check. The pointer refers into `config` and
// must not outlive it.
const Value* typed(const ValueMap* config, std::string_view key, core::ValueKind kind) {
  if (config == nullptr) return nullptr;
  const Value* v = config->get(key);
  return v != nullptr && v->kind() == kind ? v : nullptr;
}

}  // namespace

// The cap comes before the alternating factor, so an even attempt can wait longer than the cap.
// With base 1000, attempt 7 shifts by 6 to 64000, is capped to 60000 and gives 54000; attempt 8
// gives 66000.
std::uint64_t backoff_delay_ms(std::uint64_t base_ms, std::uint32_t attempt) noexcept {
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  const std::uint32_t shift = attempt == 0 ? 0 : attempt - 1;
  std::uint64_t base = base_ms;
  // Zero is left out because the shift test below would otherwise saturate it to the cap at
  // attempt 65 and later; as written, a base of 0 always ends as the 1 ms minimum.
  if (base != 0) {
    // The shift is compared with 64 first, since shifting a 64-bit value by 64 or more is
    // undefined. Comparing base with kMax >> shift then detects overflow before it happens.
    base = shift >= 64 || base > (kMax >> shift) ? kMax : base << shift;
  }
  const std::uint64_t capped = std::min(base, kBackoffCapMs);
  const double factor = attempt % 2 == 1 ? 0.9 : 1.1;
  const double delay = static_cast<double>(capped) * factor;
  std::uint64_t whole = 0;
  // Converting a double of 2^64 or more to uint64 is undefined, hence the test. Under the present
  // cap the product stays at 66000 or below, so this matters only if the cap is raised greatly.
  if (delay >= 18446744073709551616.0) {
    whole = kMax;
  } else if (delay > 0) {
    whole = static_cast<std::uint64_t>(delay);
  }
  return std::max<std::uint64_t>(whole, 1);
}

std::optional<std::string> query_value_text(const Value& value) {
  if (const bool* b = value.as_bool()) return std::string(*b ? "true" : "false");
  if (const std::int64_t* i = value.as_integer()) return std::to_string(*i);
  if (const double* d = value.as_float()) return common::plain_float(*d);
  if (const core::SharedText* s = value.as_string()) return s->str();
  return std::nullopt;
}

// Existing query text is kept as parsed and only the new pairs are encoded: a query of a=1 with
// params b=2 becomes a=1&b=2.
std::string append_query_params(const std::string& url, const ValueMap& params) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto& [key, value] : params) {
    if (auto text = query_value_text(value)) pairs.emplace_back(key.str(), std::move(*text));
  }
  // Returning before the parse keeps the URL exactly as given; parsing and serializing it could
  // change its spelling.
  if (pairs.empty()) return url;
  auto parsed = net::parse_url(url);
  if (!parsed) return url;
  std::string query = parsed->query.value_or("");
  if (!query.empty()) query.push_back('&');
  query += net::form_urlencode(pairs);
  parsed->query = std::move(query);
  return parsed->serialize();
}

void set_request_body(net::Request& request, const Value& body) {
  if (const core::SharedText* s = body.as_string()) {
    request.body = net::BytesBody{s->str(), ""};
    return;
  }
  if (const core::SharedBytes* b = body.as_bytes()) {
    request.body = net::BytesBody{b->str(), ""};
    return;
  }
  // The client adds application/json only when the caller gave no
  // content type.
  request.body = net::JsonBody{core::json::write(body)};
}

// Reads each key through typed, so a missing configuration and an empty one give the same
// settings. Integers are converted by wrapping, not by range checks: a retry_backoff_ms of -1
// becomes the largest 64-bit value, which backoff_delay_ms then caps.
Result<HttpRequestSettings, NodeError> http_request_settings(const ValueMap* config) {
  using core::ValueKind;
  HttpRequestSettings s;
  if (const Value* v = typed(config, "method", ValueKind::String)) s.method = unicode_upper(v->as_string()->view());
  if (const Value* v = typed(config, "timeout_ms", ValueKind::Integer)) {
    s.timeout_ms = static_cast<std::uint64_t>(*v->as_integer());
  }
  if (const Value* v = typed(config, "max_retries", ValueKind::Integer)) {
    // Goes through 64 bits and keeps the low 32: -1 becomes 4294967295 and 4294967296 becomes 0.
    s.max_retries = static_cast<std::uint32_t>(static_cast<std::uint64_t>(*v->as_integer()));
  }
  if (const Value* v = typed(config, "retry_backoff_ms", ValueKind::Integer)) {
    s.retry_backoff_ms = static_cast<std::uint64_t>(*v->as_integer());
  }
  if (const Value* v = typed(config, "follow_redirects", ValueKind::Bool)) s.follow_redirects = *v->as_bool();
  if (const Value* v = typed(config, "default_headers", ValueKind::Object); v != nullptr && !v->as_object()->empty()) {
    s.default_headers = *v->as_object();
  }
  // Read ahead of auth_type because parse_auth_type needs it. The view points into `config`, which
  // outlives the call.
  std::optional<std::string_view> header_name;
  if (const Value* v = typed(config, "auth_header_name", ValueKind::String)) header_name = v->as_string()->view();
  if (const Value* v = typed(config, "auth_type", ValueKind::String)) {
    auto auth = parse_auth_type(v->as_string()->view(), header_name);
    if (!auth) return Err(std::move(auth).error());
    s.auth = std::move(*auth);
  }
  if (const Value* v = typed(config, "auth_credentials", ValueKind::String)) s.auth_credentials = v->as_string()->str();
  // Comes last because it depends on the timeout and redirect settings read above; run copies the
  // result onto each request.
  auto client = build_http_client(s.timeout_ms, s.follow_redirects);
  if (!client) return Err(std::move(client).error());
  s.client = *client;
  return s;
}

// A value of the wrong kind is dropped without an error, so a numeric url surfaces later as a
// missing input. For body, absent and Null differ: absent sends no body, while Null is kept and
// sent as JSON null.
HttpRequestInputs take_http_request_inputs(const ValueMap& inputs) {
  HttpRequestInputs in;
  if (const Value* v = inputs.get("url"); v != nullptr && v->as_string() != nullptr) in.url = v->as_string()->str();
  if (const Value* v = inputs.get("body")) in.body = *v;
  if (const Value* v = inputs.get("headers"); v != nullptr && v->as_object() != nullptr) in.headers = *v->as_object();
  if (const Value* v = inputs.get("query_params"); v != nullptr && v->as_object() != nullptr) {
    in.query_params = *v->as_object();
  }
  if (const Value* v = inputs.get("method"); v != nullptr && v->as_string() != nullptr) {
    in.method = unicode_upper(v->as_string()->view());
  }
  return in;
}

std::shared_ptr<const core::Node> make_http_request_node(HttpRequestSettings settings) {
  return std::make_shared<HttpRequestNode>(std::move(settings));
}

// The configuration map lives only for the create call; the node keeps the settings read from it.
std::unique_ptr<core::NodeFactory> make_http_request_node_factory() {
  return make_http_factory(http_request_metadata(), [](ValueMap config) -> core::NodeResult {
    auto settings = http_request_settings(&config);
    if (!settings) return Err(std::move(settings).error());
    return make_http_request_node(std::move(*settings));
  });
}

}  // namespace quorvel::nodes::http
