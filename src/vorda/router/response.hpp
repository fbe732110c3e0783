// Response: what a handler or a layer answers. One of three bodies:
// - bytes, sent whole with their length;
// - a stream: the server sends the status and headers at once, then runs
//   the producer, which sends chunks through a BodySink as it has them
//   (event streams, Server-Sent Events routes);
// - a WebSocket upgrade: status 101 and the handler that runs the
//   connection once the handshake is done.
//
// A plain value; not safe for concurrent use.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "net/http_client.hpp"
#include "net/net_error.hpp"
#include "net/server/http_server.hpp"

namespace quorvel::vorda {

// The sending side of a streamed body. Every call fails with Transport once
// the client is gone.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Sends `bytes` as one chunk now.
  virtual boost::asio::awaitable<Result<void, net::NetError>> send(std::string_view bytes) = 0;
};

using BodyProducer = std::function<boost::asio::awaitable<void>(BodySink&)>;

struct Response {
  int status = 200;
  net::Headers headers;
  std::string body;
  BodyProducer stream;                                          // set: a streamed body
  std::shared_ptr<net::server::WebSocketHandler> websocket;     // set: an upgrade

  // The first value of `name` (ASCII case-insensitive), or nothing.
  std::optional<std::string_view> header(std::string_view name) const;
  // Replaces every header called `name` with one of `value`.
  void set_header(std::string_view name, std::string value);

  // A body of bytes under a content type.
  static Response bytes(int status, std::string content_type, std::string body);
  // "application/json" with `json` as the body.
  static Response json(int status, std::string json);
  // "text/plain; charset=utf-8", as the framework's own rejections answer.
  static Response text(int status, std::string text);
};

}  // namespace quorvel::vorda
