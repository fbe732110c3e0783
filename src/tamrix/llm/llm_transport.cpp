#include "tamrix/llm/llm_transport.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>

#include <utility>

#include "common/async/io_context_of.hpp"
#include "core/value/json.hpp"
#include "net/test_routes.hpp"
#include "net/url.hpp"

namespace quorvel::tamrix::llm {

namespace asio = boost::asio;

namespace {

// The pin that holds the request to what the guard allowed: for a name the
// kept answers, for a literal the literal itself.
asio::awaitable<Result<net::HostPin, net::NetError>> guarded_pin(const net::AddressResolver& resolver,
                                                                 const std::string& url_text) {
  auto url = net::parse_url(url_text);
  if (!url) co_return Err(std::move(url).error());
  const std::uint16_t port = url->effective_port();
  if (const auto literal = net::host_address(url->host)) {
    co_return net::HostPin{url->host, port, {literal->is_v6() ? net::ipv6_text(literal->to_v6()) : literal->to_string()}};
  }
  // A host a test has routed to a loopback fake is dialled there by the
  // client, which never looks at its pin; without a stand-in resolver its
  // real name, which an offline test cannot resolve, is not looked up.
  if (!resolver && net::find_test_route(url->host)) co_return net::HostPin{url->host, port, {"127.0.0.1"}};
  auto kept = co_await net::resolve_guarded(resolver, url->host, port, false);
  if (!kept) {
    if (kept.error().reason == net::GuardedResolveFailure::Reason::ResolveFailed) {
      co_return Err(net::NetError::make(net::NetError::Kind::Connect, kept.error().message));
    }
    co_return Err(net::NetError::make(net::NetError::Kind::Connect, "DNS resolution for '" + url->host +
                                                                        "' returned only private/blocked IP addresses"));
  }
  co_return std::move(kept->pin);
}

}  // namespace

LlmTransport::LlmTransport(TransportSettings settings)
    : settings_(std::move(settings)), pool_(net::make_connection_pool()) {}

asio::awaitable<Result<net::Response, net::NetError>> LlmTransport::send(net::Request request) const {
  return send_on_client(std::move(request), nullptr);
}

asio::awaitable<Result<net::Response, net::NetError>> LlmTransport::send_streaming(net::Request request,
                                                                                   net::BodySink sink) const {
  // The frame keeps the sink for send_on_client's whole wait.
  co_return co_await send_on_client(std::move(request), &sink);
}

asio::awaitable<Result<net::Response, net::NetError>> LlmTransport::send_on_client(net::Request request,
                                                                                   net::BodySink* sink) const {
  asio::io_context* io = common::async::io_context_of(co_await asio::this_coro::executor);
  if (io == nullptr) {
    co_return Err(net::NetError::make(net::NetError::Kind::Transport, "the calling executor runs on no io_context"));
  }
  auto pin = co_await guarded_pin(settings_.resolver, request.url);
  if (!pin) co_return Err(std::move(pin).error());
  request.pins.push_back(std::move(pin).value());
  request.max_redirects = 0;
  net::ClientOptions options;
  options.connections = pool_;
  options.max_idle_connections = static_cast<long>(settings_.max_idle_per_host);
  if (settings_.idle_timeout) {
    options.idle_limit = std::chrono::duration_cast<std::chrono::seconds>(*settings_.idle_timeout);
  }
  net::HttpClient client(*io, std::move(options));
  if (sink != nullptr) co_return co_await client.send_streaming(std::move(request), *sink);
  co_return co_await client.send(std::move(request));
}

RequestBuilder::RequestBuilder(std::shared_ptr<const LlmTransport> transport, std::string method, std::string url)
    : transport_(std::move(transport)) {
  request_.method = std::move(method);
  request_.url = std::move(url);
}

RequestBuilder& RequestBuilder::header(std::string name, std::string value, bool credential) {
  if (credential) request_.credential_headers.push_back(name);
  request_.headers.push_back({std::move(name), std::move(value)});
  return *this;
}

RequestBuilder& RequestBuilder::json(const core::ValueMap& body) {
  request_.body = net::JsonBody{core::json::write(body)};
  return *this;
}

RequestBuilder& RequestBuilder::timeout(std::chrono::milliseconds limit) {
  request_.timeout = limit;
  return *this;
}

namespace {
// The frame owns the transport and the request, so the builder may go as
// soon as send() returns.
asio::awaitable<Result<net::Response, net::NetError>> send_on(std::shared_ptr<const LlmTransport> transport,
                                                             net::Request request) {
  co_return co_await transport->send(std::move(request));
}
}  // namespace

asio::awaitable<Result<net::Response, net::NetError>> RequestBuilder::send() && {
  return send_on(std::move(transport_), std::move(request_));
}

}  // namespace quorvel::tamrix::llm
