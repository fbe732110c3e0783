/*
 * Sends HTTP requests to outside hosts once their URL has been judged, and repeats attempts whose
 * failure is marked for retry. The work is in request: it checks the URL and the method once, then
 * for each attempt waits out a backoff, resolves the host into a pin and sends with that pin. The
 * verb methods call request with their parts filled in, and the blocking forms run those on a
 * given io_context. The with_ methods set a client up before use; request is const and reads the
 * settings.
 */
#include "vorda/clients/http_client.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <limits>
#include <utility>

#include "common/ascii.hpp"
#include "common/async/clock.hpp"
#include "common/async/io_context_of.hpp"
#include "common/async/run_blocking.hpp"
#include "common/utf8.hpp"
#include "net/test_routes.hpp"
#include "vorda/clients/outbound_url.hpp"
#include "vorda/router/request.hpp"

namespace quorvel::vorda::clients {
namespace {

namespace asio = boost::asio;
using NetKind = net::NetError::Kind;


// InvalidUrl keeps its own error; every other kind of refusal is reported as ssrf_blocked.
HttpClientError from_refusal(OutboundRefusal refusal) {
  if (refusal.kind == OutboundRefusal::Kind::InvalidUrl) return HttpClientError::invalid_url(std::move(refusal.message));
  return HttpClientError::ssrf_blocked(std::move(refusal.message));
}

// Moves the header values out of `r`, so the caller must not use them afterwards.
HttpResponse to_response(net::Response& r) {
  HttpResponse out;
  out.status = static_cast<std::uint16_t>(r.status);
  for (auto& h : r.headers) {
    if (!is_visible_header_value(h.value)) continue;
    // The last readable value of a name wins: two set-cookie headers leave only the second. Names
    // are stored in lower case, so lookups need that form.
    out.headers.insert_or_assign(common::to_lower(h.name), std::move(h.value));
  }
  out.body = common::lossy_utf8(r.body);
  return out;
}

// What one attempt met, and whether another attempt may follow.
struct AttemptFailure {
  HttpClientError error;
  bool retry = false;
};

// `head_seen`: a part of a 2xx body had arrived, so the head had.
AttemptFailure classify(const net::NetError& e, bool head_seen) {
  // Tested before the kind, so a timeout in the middle of a body is reported as a failed read and
  // not retried, although a timeout before the body is.
  if (head_seen) return {HttpClientError::connection("failed to read response body: " + e.to_string()), false};
  switch (e.kind()) {
    case NetKind::Timeout:
    case NetKind::ConnectTimeout:
      return {HttpClientError::timeout(), true};
    case NetKind::Connect:
    case NetKind::Tls:
      return {HttpClientError::connection("connection failed: " + e.to_string()), true};
    // Final, since asking again would most likely bring the same oversized body.
    case NetKind::BodyTooLarge:
      return {HttpClientError::connection("failed to read response body: " + e.to_string()), false};
    default:
      return {HttpClientError::connection(e.to_string()), false};
  }
}

// The pin that holds an attempt to what the classifier allows: a literal as
// it is (judged by the guard already), a name's allowed answers.
asio::awaitable<Result<net::HostPin, AttemptFailure>> pin_for(const net::AddressResolver& resolver,
                                                              const net::Url& url) {
  const std::uint16_t port = url.effective_port();
  // A host that is already an address needs no lookup and is pinned to itself.
  if (const auto literal = net::host_address(url.host)) {
    co_return net::HostPin{url.host, port,
                           {literal->is_v6() ? net::ipv6_text(literal->to_v6()) : literal->to_string()}};
  }
  // A test route sends the name to its loopback fake, whatever the name
  // resolves to; only the test hooks set routes.
  if (!resolver && net::find_test_route(url.host)) co_return net::HostPin{url.host, port, {"127.0.0.1"}};
  // The pin carries the addresses that passed the check, so the connection goes to those and not
  // to whatever a second lookup might answer.
  auto kept = co_await net::resolve_guarded(resolver, url.host, port, false);
  if (kept) co_return std::move(kept->pin);
  // A failed lookup may be temporary and is worth another attempt. Any other reason is a refusal
  // and ends the request.
  if (kept.error().reason == net::GuardedResolveFailure::Reason::ResolveFailed) {
    co_return Err(AttemptFailure{
        HttpClientError::connection("connection failed: could not resolve host " + url.host + ": " +
                                    kept.error().message),
        true});
  }
  co_return Err(AttemptFailure{HttpClientError::ssrf_blocked(std::string(kPrivateNetworkRefusal)), false});
}

}  // namespace

// Judges the URL against the client's allowed hosts. The addresses behind a name get their own
// check in pin_for, at each attempt.
Result<net::Url, HttpClientError> validate_outbound_url(const HttpClient& client, std::string_view url) {
  auto checked = check_outbound_url(url, client.allowed_hosts());
  if (!checked) return Err(from_refusal(std::move(checked).error()));
  return std::move(*checked);
}

// The wait before a given attempt: 0 for attempt 0, then 100, 200, 400 ms and so on, doubling each
// time.
std::chrono::milliseconds retry_backoff(std::uint32_t attempt) noexcept {
  using Rep = std::chrono::milliseconds::rep;
  if (attempt == 0) return std::chrono::milliseconds(0);
  Rep wait = 100;
  for (std::uint32_t i = 1; i < attempt; ++i) {
    // Tested before doubling, because signed overflow is undefined. With a 64-bit count, attempt
    // 57 is the last to get its exact value; from 58 on the result is the maximum, which also
    // bounds the loop for huge attempt numbers.
    if (wait > std::numeric_limits<Rep>::max() / 2) return std::chrono::milliseconds::max();
    wait *= 2;
  }
  return std::chrono::milliseconds(wait);
}

HttpClient::HttpClient() : connections_(net::make_connection_pool()) {}

// The && lets the setters chain on a temporary or a moved client, each passing the same object on.
HttpClient HttpClient::with_timeout(std::chrono::milliseconds timeout) && {
  timeout_ = timeout;
  // A new pool comes with the new timeout, so connections opened under the former setting are not
  // reused.
  connections_ = net::make_connection_pool();
  return std::move(*this);
}

HttpClient HttpClient::with_max_retries(std::uint32_t max_retries) && {
  // Counts the attempts after the first: 0 still sends once, 2 allows up to three sends.
  max_retries_ = max_retries;
  return std::move(*this);
}

HttpClient HttpClient::with_allowed_hosts(std::vector<std::string> allowed_hosts) && {
  // Replaces the whole list; hosts from an earlier call are not kept.
  allowed_hosts_ = std::move(allowed_hosts);
  return std::move(*this);
}

HttpClient HttpClient::with_resolver(net::AddressResolver resolver) && {
  // A set resolver also turns off the test route in pin_for, which applies only when there is
  // none.
  resolver_ = std::move(resolver);
  return std::move(*this);
}

// The arguments are taken by value because the coroutine suspends and must own them for all
// attempts.
asio::awaitable<Result<HttpResponse, HttpClientError>> HttpClient::request(std::string method, std::string url,
                                                                           std::optional<HeaderMap> headers,
                                                                           std::optional<std::string> body) const {
  auto checked = validate_outbound_url(*this, url);
  if (!checked) co_return Err(std::move(checked).error());
  // An HTTP method and a header name share the same token grammar, so one check serves both. An
  // empty or malformed method is reported with the invalid_url kind.
  if (method.empty() || !net::is_valid_header_name(method)) {
    co_return Err(HttpClientError::invalid_url("invalid HTTP method: " + method));
  }
  const auto executor = co_await asio::this_coro::executor;
  // net::HttpClient is built on an io_context, so the calling coroutine's executor has to belong
  // to one.
  asio::io_context* io = common::async::io_context_of(executor);
  if (io == nullptr) co_return Err(HttpClientError::connection("the calling executor runs on no io_context"));

  net::ClientOptions options;
  options.timeout = timeout_;
  // The one limit covers connecting too.
  options.connect_timeout = timeout_;
  // The net client is new for each call, but the pool is the one held by this object, so
  // connections can be reused between calls.
  options.connections = connections_;
  net::HttpClient client(*io, std::move(options));
  // Sent in the parsed form that was checked, not as the caller's string, so both steps see the
  // same URL.
  const std::string target = checked->serialize();

  std::optional<HttpClientError> last;
  // The counter is wider than the 32-bit retry limit: with the limit at its maximum, a 32-bit
  // counter would wrap to 0 and the loop would not end.
  for (std::uint64_t attempt = 0; attempt <= max_retries_; ++attempt) {
    if (attempt > 0) {
      asio::steady_timer timer(executor);
      // retry_backoff can return the largest duration there is, so both the conversion to
      // nanoseconds and the addition must saturate instead of overflowing.
      timer.expires_at(common::async::saturating_add(asio::steady_timer::clock_type::now(),
                                                     common::async::saturating_nanoseconds(
                                                         retry_backoff(static_cast<std::uint32_t>(attempt)))));
      co_await timer.async_wait(asio::use_awaitable);
    }
    // Resolved again for each attempt, so a retry follows a changed answer and that answer is
    // checked as well.
    auto pin = co_await pin_for(resolver_, *checked);
    if (!pin) {
      if (!pin.error().retry) co_return Err(std::move(pin.error().error));
      last = std::move(pin.error().error);
      continue;
    }
    // Built anew each time, since sending moves it away. For the same reason the body is copied
    // below: a later attempt may need it.
    net::Request request;
    request.method = method;
    request.url = target;
    if (headers) {
      for (const auto& [name, value] : *headers) request.headers.push_back({name, value});
    }
    if (body) {
      request.headers.push_back({"content-type", "application/json"});
      request.body = net::BytesBody{*body, "application/json"};
    }
    request.pins.push_back(std::move(*pin));
    // A 2xx body comes through here, so a failure after its first bytes is
    // known to have met a response.
    std::string streamed;
    // Starts at false for each attempt, so bytes from a failed one do not count for the next.
    bool head_seen = false;
    auto sent = co_await client.send_streaming(std::move(request), [&](std::string_view chunk) -> Result<void, net::NetError> {
      head_seen = true;
      streamed.append(chunk);
      return {};
    });
    // A response of whatever status, a 404 or 503 included, is a result and ends the attempts. If
    // no chunk was streamed, the body stays as the net client left it.
    if (sent) {
      if (head_seen) sent->body = std::move(streamed);
      co_return to_response(*sent);
    }
    auto failure = classify(sent.error(), head_seen);
    if (!failure.retry) co_return Err(std::move(failure.error));
    last = std::move(failure.error);
  }
  // `last` is set by now: the loop runs at least once, and each pass that does not return stores
  // its error first.
  co_return Err(std::move(*last));
}

// Not a coroutine itself, it passes on the awaitable of request, which refers to this client. The
// client must therefore live until that awaitable has finished.
asio::awaitable<Result<HttpResponse, HttpClientError>> HttpClient::get(std::string url) const {
  return request("GET", std::move(url), std::nullopt, std::nullopt);
}

asio::awaitable<Result<HttpResponse, HttpClientError>> HttpClient::post(std::string url, std::string body) const {
  // A body is passed even when the string is empty, so the request carries the JSON content type
  // in that case too.
  return request("POST", std::move(url), std::nullopt, std::move(body));
}

asio::awaitable<Result<HttpResponse, HttpClientError>> HttpClient::put(std::string url, std::string body) const {
  return request("PUT", std::move(url), std::nullopt, std::move(body));
}

// The trailing underscore is there because delete is a keyword. No body is passed, so no content
// type is added.
asio::awaitable<Result<HttpResponse, HttpClientError>> HttpClient::delete_(std::string url) const {
  return request("DELETE", std::move(url), std::nullopt, std::nullopt);
}

// Takes the same path as get, so the retries and the waits between them are spent inside this one
// call.
Result<HttpResponse, HttpClientError> HttpClient::get_blocking(asio::io_context& runtime, std::string url) const {
  return common::async::run_blocking(runtime, get(std::move(url)));
}

Result<HttpResponse, HttpClientError> HttpClient::post_blocking(asio::io_context& runtime, std::string url,
                                                                std::string body) const {
  return common::async::run_blocking(runtime, post(std::move(url), std::move(body)));
}

Result<HttpResponse, HttpClientError> HttpClient::put_blocking(asio::io_context& runtime, std::string url,
                                                               std::string body) const {
  return common::async::run_blocking(runtime, put(std::move(url), std::move(body)));
}

Result<HttpResponse, HttpClientError> HttpClient::delete_blocking(asio::io_context& runtime, std::string url) const {
  return common::async::run_blocking(runtime, delete_(std::move(url)));
}

}  // namespace quorvel::vorda::clients
