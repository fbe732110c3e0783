// LlmTransport: the LLM client's HTTP transport. One per client, shared by
// its clones, so kept-alive connections are pooled across calls; each
// request runs through a net::HttpClient on the calling coroutine's
// io_context, so no request hops to another thread.
//
//   RequestBuilder post(transport, "POST", url);      // from LlmClient::governed_post
//   post.header("x-api-key", key, true).json(body).timeout(60s);
//   auto response = co_await post.send();
//
// Every host name is resolved through net's guarded resolution (loopback
// refused): the blocked answers are dropped and the request is pinned to
// the kept addresses, so the address checked is the address dialled. A
// name whose answers are all private or blocked fails before any
// connection with Connect "DNS resolution for '<host>' returned only
// private/blocked IP addresses". An IP literal is dialled as written (the
// loopback defaults of the local providers are literals), pinned to itself.
// A host with a test route (net/test_routes.hpp) is not looked up by the
// system resolver: the HTTP client dials its loopback port by address (a
// stand-in resolver is still asked and judged).
// Every request is pinned, so none goes through a proxy from the
// environment, and no redirect is followed: a hop would carry the key.
//
// Thread safety: a transport may be used from any number of coroutines on
// any threads at once. A coroutine must run on an io_context (a plain or
// stranded io_context executor); elsewhere send() fails with Transport.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "net/address_guard.hpp"
#include "net/http_client.hpp"

namespace quorvel::tamrix::llm {

struct TransportSettings {
  // Idle connections kept for reuse.
  std::size_t max_idle_per_host = 32;
  // Unset: the HTTP client's default idle limit.
  std::optional<std::chrono::milliseconds> idle_timeout;
  // Looks host names up before the guard judges them; empty: the system
  // resolver. Tests stand in one that answers documentation addresses.
  net::AddressResolver resolver;
};

class LlmTransport {
 public:
  explicit LlmTransport(TransportSettings settings);

  const TransportSettings& settings() const noexcept { return settings_; }

  // Sends `request` (see the header comment for the guard). A status of
  // 4xx/5xx is a response. Errors: the guard's Connect refusal, the
  // resolver's failure (Connect), Transport when the caller runs on no
  // io_context, and every error of net::HttpClient::send.
  boost::asio::awaitable<Result<net::Response, net::NetError>> send(net::Request request) const;
  // As send(), but a 2xx body goes to `sink` chunk by chunk as it arrives
  // (net::HttpClient::send_streaming); other statuses are read whole.
  boost::asio::awaitable<Result<net::Response, net::NetError>> send_streaming(net::Request request,
                                                                              net::BodySink sink) const;

 private:
  boost::asio::awaitable<Result<net::Response, net::NetError>> send_on_client(net::Request request,
                                                                              net::BodySink* sink) const;

  TransportSettings settings_;
  std::shared_ptr<net::ConnectionPool> pool_;
};

// One request under construction on a transport; the transport is kept
// alive until the builder is sent or dropped.
class RequestBuilder {
 public:
  RequestBuilder(std::shared_ptr<const LlmTransport> transport, std::string method, std::string url);

  // Appends a header; `credential` keeps it from ever going to another
  // origin.
  RequestBuilder& header(std::string name, std::string value, bool credential = false);
  // The body as compact JSON text, sent as application/json.
  RequestBuilder& json(const core::ValueMap& body);
  RequestBuilder& timeout(std::chrono::milliseconds limit);

  const net::Request& request() const noexcept { return request_; }
  net::Request& request() noexcept { return request_; }

  // LlmTransport::send of the request built.
  boost::asio::awaitable<Result<net::Response, net::NetError>> send() &&;

 private:
  std::shared_ptr<const LlmTransport> transport_;
  net::Request request_;
};

}  // namespace quorvel::tamrix::llm
