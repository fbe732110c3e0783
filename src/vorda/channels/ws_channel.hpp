// The WebSocket channel: routes whose connections carry text both ways,
// each with three optional callbacks and a WsBroadcaster. A connection gets
// a fresh identifier, is registered with the route's broadcaster (send_to
// reaches it from then on), runs on_connect, subscribes to the route's
// broadcasts, and then runs two loops until either ends: the send loop
// writes queued texts (first) and other connections' broadcasts (its own
// are skipped, a lag is passed over silently), the receive loop hands each
// text to on_message and queues the reply. Binary, ping and pong messages
// call nothing. At the end on_disconnect gets "disconnected" (whatever
// ended it), texts still queued are lost, and the identifier is
// unregistered. No message envelope, no pings of the channel's own, and
// the upgrade's Origin is not checked. An on_message that throws is logged
// (WARN "WebSocket on_message handler raised an exception", target
// quorvel_vorda::ws, field error) and gives no reply; a connection whose
// task ends any other way is unregistered all the same.
//
//   auto callbacks = std::make_shared<WsCallbacks>();
//   callbacks->on_message = [](std::string id, std::string text) -> asio::awaitable<WsReply> { co_return text; };
//   QV_TRY(vorda.register_websocket("/ws/echo", callbacks, broadcaster));
//
// WsSession runs the same rules for a caller that drives the socket
// itself.
//
// Thread safety: callbacks run inside the connection's tasks, one call at
// a time per connection, and may run for different connections at once.
// A WsSession is used by one task at a time.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/lossy_broadcast.hpp"
#include "common/result.hpp"
#include "net/http_client.hpp"
#include "net/server/http_server.hpp"
#include "net/websocket.hpp"
#include "vorda/channels/ws_broadcaster.hpp"
#include "vorda/error/vorda_error.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

// What on_connect learns of a new connection.
struct WsConnectInfo {
  std::string connection_id;
  std::optional<std::string> origin;
  std::optional<std::string> host;
  std::optional<std::string> user_agent;
  // Lower-case name to its first readable value, ordered by name.
  std::map<std::string, std::string> headers;
};

// A text to queue back to the connection, or none.
using WsReply = std::optional<std::string>;

// Each callback may be empty (absent).
struct WsCallbacks {
  std::function<boost::asio::awaitable<WsReply>(WsConnectInfo info)> on_connect;
  std::function<boost::asio::awaitable<WsReply>(std::string connection_id, std::string text)> on_message;
  std::function<boost::asio::awaitable<void>(std::string connection_id, std::string reason)> on_disconnect;
};

// One registered route, as the platform keeps it.
struct WsRoute {
  std::string path;
  std::shared_ptr<const WsCallbacks> callbacks;
  WsBroadcaster broadcaster;
};

// The connect information of `connection_id` from the upgrade's headers,
// in arrival order: a value with a byte outside tab and 32..126 counts for
// nothing, and the first readable value of a name wins.
WsConnectInfo connect_info_from_headers(std::string connection_id, const net::Headers& headers);

// A router with one route, GET `path`, serving the upgrade; RouteConflict
// for a path the router refuses.
Result<Router, VordaError> websocket_router(std::string_view path, std::shared_ptr<const WsCallbacks> callbacks,
                                            WsBroadcaster broadcaster);

// The route's handler: a valid upgrade is answered 101 and its connection
// runs run_ws_connection; anything else gets a 400 naming what is missing
// (426 for a version other than 13), and nothing of the channel runs.
boost::asio::awaitable<Response> ws_upgrade_handler(Request request, std::shared_ptr<const WsCallbacks> callbacks,
                                                    WsBroadcaster broadcaster);

// The connection task, for the life of the connection (see above).
boost::asio::awaitable<void> run_ws_connection(net::WebSocket& socket, net::Headers headers,
                                               std::shared_ptr<const WsCallbacks> callbacks,
                                               WsBroadcaster broadcaster);

// Writes queued texts (which take priority) and other senders' broadcasts
// until a write fails, the queue ends or the broadcast channel closes. A
// queue closed by its cap closes the connection with 1008.
boost::asio::awaitable<void> ws_send_loop(net::WebSocket& socket, WsQueueReceiver& queue,
                                          common::async::BroadcastReceiver<WsMessage>& broadcasts,
                                          const std::string& connection_id);

// Reads until the stream ends, fails or closes; texts go to on_message and
// replies to `replies` (a reply the queue refuses ends the loop).
boost::asio::awaitable<void> ws_receive_loop(net::WebSocket& socket, const WsCallbacks& callbacks,
                                             WsQueueSender replies, const std::string& connection_id);

// One externally driven connection: the caller reads and writes the
// socket, the session runs the channel's rules.
class WsSession {
 public:
  // Registers `info.connection_id`, subscribes to broadcasts (before
  // on_connect, unlike a served connection), runs on_connect, and gives
  // the session with the first texts to send: the reply, then whatever is
  // pending.
  static boost::asio::awaitable<std::pair<WsSession, std::vector<std::string>>> open(
      WsConnectInfo info, std::shared_ptr<const WsCallbacks> callbacks, WsBroadcaster broadcaster);

  // on_message for one received text; the reply, if any.
  boost::asio::awaitable<std::vector<std::string>> handle_text(std::string text);
  // Waits for a non-empty batch to send, in order; nothing once the
  // connection's queue has ended.
  boost::asio::awaitable<std::optional<std::vector<std::string>>> next_outgoing();
  // Every text ready now, without waiting: queued texts, then other
  // senders' broadcasts still in the ring.
  std::vector<std::string> drain_pending();
  // on_disconnect with "disconnected", then unregisters the identifier.
  static boost::asio::awaitable<void> close(std::string connection_id, std::shared_ptr<const WsCallbacks> callbacks,
                                            WsBroadcaster broadcaster);

  const std::string& connection_id() const noexcept { return connection_id_; }

 private:
  // One wait of next_outgoing: nothing at the end, else a batch (empty
  // when the wait gave nothing to send).
  boost::asio::awaitable<std::optional<std::vector<std::string>>> next_turn();
  WsSession(std::string connection_id, std::shared_ptr<const WsCallbacks> callbacks, WsBroadcaster broadcaster,
            WsQueueReceiver queue, common::async::BroadcastReceiver<WsMessage> broadcasts);

  std::string connection_id_;
  std::shared_ptr<const WsCallbacks> callbacks_;
  WsBroadcaster broadcaster_;
  WsQueueReceiver queue_;
  common::async::BroadcastReceiver<WsMessage> broadcasts_;
  bool broadcast_closed_ = false;
};

}  // namespace quorvel::vorda
