// RouterHandler: serves a Router on the HTTP server core, the one seam
// between the two. Each request becomes a Request (moved, not copied), runs
// through the router, and its Response is written: whole, as a stream, or
// as a WebSocket upgrade through the server's accept_websocket.
//
// Thread safety: the server may call handle() from any number of
// connections at once; the router is shared read-only.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>

#include "net/server/http_server.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

class RouterHandler : public net::server::RequestHandler {
 public:
  explicit RouterHandler(std::shared_ptr<const Router> router) : router_(std::move(router)) {}

  boost::asio::awaitable<void> handle(net::server::ServerRequest& request, net::server::ResponseWriter& response) override;

 private:
  std::shared_ptr<const Router> router_;
};

}  // namespace quorvel::vorda
