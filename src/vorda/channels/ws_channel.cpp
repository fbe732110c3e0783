/*
 * Turns an HTTP upgrade request into a long-lived text connection. websocket_router binds a path
 * to ws_upgrade_handler, which checks the handshake headers and hangs a handler object on the 101
 * response; that object's run then enters run_ws_connection. There two loops race over one socket
 * and meet in the connection's queue: the receive loop pushes replies through a WsQueueSender and
 * the send loop pops and writes them. WsSession applies the same queue and broadcast rules without
 * a socket, so its caller calls open first, then handle_text and next_outgoing, and close at the
 * end.
 */
#include "vorda/channels/ws_channel.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>
#include <utility>

#include "common/async/on_strand.hpp"
#include "common/log.hpp"
#include "common/uuid.hpp"

namespace quorvel::vorda {

namespace asio = boost::asio;
using namespace asio::experimental::awaitable_operators;
using common::async::BroadcastRecvError;
using RecvKind = BroadcastRecvError::Kind;

namespace {

constexpr std::uint16_t kWsPolicyViolation = 1008;
constexpr std::string_view kWsTarget = "quorvel_vorda::ws";

// Folds A-Z by hand, so the result does not depend on the locale and bytes of 128 and above pass
// through unchanged.
std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Whether the comma-separated `value` names `token`, ASCII case-insensitive.
bool names_token(std::string_view value, std::string_view token) {
  while (!value.empty()) {
    const auto comma = value.find(',');
    // Without a comma, find gives npos and substr takes all that is left. For "keep-alive,
    // Upgrade" the first item is "keep-alive"; the rest, " Upgrade", is trimmed and then matches
    // "upgrade".
    std::string_view item = value.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    // Only the item is folded, so `token` must be given in lower case.
    if (lower(item) == token) return true;
    // This break must come before the prefix is removed: npos + 1 wraps to 0, nothing would be
    // removed and the loop would not end.
    if (comma == std::string_view::npos) break;
    value.remove_prefix(comma + 1);
  }
  return false;
}

// The refusal of a request that is not a WebSocket upgrade, or nothing.
std::optional<Response> upgrade_refusal(const Request& request) {
  // The checks run in a fixed order and the first that fails picks the answer, so a POST without
  // any upgrade headers gets the 405, not a 400. The method is compared as written, case included.
  if (request.method != "GET") return Response::text(405, "WebSocket upgrade requires GET");
  const auto connection = request.header("connection");
  if (!connection || !names_token(*connection, "upgrade")) {
    return Response::text(400, "Connection header did not include 'upgrade'");
  }
  const auto upgrade = request.header("upgrade");
  if (!upgrade || !names_token(*upgrade, "websocket")) {
    return Response::text(400, "`Upgrade` header did not include 'websocket'");
  }
  const auto version = request.header("sec-websocket-version");
  // Compared as a whole string, not as a list: "13" passes, "13, 8" does not.
  if (!version || *version != "13") {
    Response refused = Response::text(426, "`Sec-WebSocket-Version` header did not include '13'");
    // The refusal names the accepted version, so a client can tell what to ask for next time.
    refused.set_header("sec-websocket-version", "13");
    return refused;
  }
  if (!request.header("sec-websocket-key")) return Response::text(400, "`Sec-WebSocket-Key` header missing");
  return std::nullopt;
}

// Unregisters the connection however its task ends, a callback that
// throws included, so the registry never keeps a dead entry.
class Registration {
 public:
  // Takes over a registration already made. The constructor registers nothing itself, so
  // register_connection has to come first.
  Registration(WsBroadcaster broadcaster, std::string connection_id)
      : broadcaster_(std::move(broadcaster)), connection_id_(std::move(connection_id)) {}
  // Not copyable, because each copy would unregister the same identifier when destroyed.
  Registration(const Registration&) = delete;
  Registration& operator=(const Registration&) = delete;
  ~Registration() { broadcaster_.unregister_connection(connection_id_); }

 private:
  WsBroadcaster broadcaster_;
  std::string connection_id_;
};

// What a 101 response carries. It holds the route's callbacks and broadcaster until there is a
// socket, then run passes them on and stays suspended until the connection is over. `socket` is
// passed down by reference, so it must last that long; the headers are copied.
class WsRouteHandler final : public net::server::WebSocketHandler {
 public:
  WsRouteHandler(std::shared_ptr<const WsCallbacks> callbacks, WsBroadcaster broadcaster)
      : callbacks_(std::move(callbacks)), broadcaster_(std::move(broadcaster)) {}
  asio::awaitable<void> run(const net::server::ServerRequest& upgrade, net::WebSocket& socket) override {
    co_await run_ws_connection(socket, upgrade.headers, callbacks_, broadcaster_);
  }

 private:
  std::shared_ptr<const WsCallbacks> callbacks_;
  WsBroadcaster broadcaster_;
};

}  // namespace

WsConnectInfo connect_info_from_headers(std::string connection_id, const net::Headers& headers) {
  WsConnectInfo info;
  info.connection_id = std::move(connection_id);
  for (const net::Header& header : headers) {
    // The filter comes before the insertion, so an unreadable value does not take up its name:
    // with an unreadable Host followed by a readable host, the second one is kept.
    if (!is_visible_header_value(header.value)) continue;
    // try_emplace leaves an existing entry alone, and the folded name makes "Origin" and "origin"
    // one key.
    info.headers.try_emplace(lower(header.name), header.value);
  }
  // Reads from the finished map rather than from `headers`, so the three named fields obey the
  // same filter and first-value rule. The names passed in must be lower case, as the keys are.
  const auto copy = [&](const char* name) -> std::optional<std::string> {
    const auto found = info.headers.find(name);
    if (found == info.headers.end()) return std::nullopt;
    return found->second;
  };
  info.origin = copy("origin");
  info.host = copy("host");
  info.user_agent = copy("user-agent");
  return info;
}

Result<Router, VordaError> websocket_router(std::string_view path, std::shared_ptr<const WsCallbacks> callbacks,
                                            WsBroadcaster broadcaster) {
  Router router;
  // The lambda outlives this call and may serve many upgrades, so it captures copies and hands out
  // further copies instead of moving its own away.
  QV_TRY(router.route(path, HttpMethod::Get, [callbacks, broadcaster](Request request) {
    return ws_upgrade_handler(std::move(request), callbacks, broadcaster);
  }));
  return router;
}

asio::awaitable<Response> ws_upgrade_handler(Request request, std::shared_ptr<const WsCallbacks> callbacks,
                                             WsBroadcaster broadcaster) {
  if (auto refused = upgrade_refusal(request)) co_return std::move(*refused);
  Response response;
  response.status = 101;
  // Each upgrade gets its own handler. No callback has run by the time the response is returned;
  // that starts with the handler's run.
  response.websocket = std::make_shared<WsRouteHandler>(std::move(callbacks), std::move(broadcaster));
  co_return response;
}

namespace {

// The loops keep their awaits in small helpers with no locals alive across
// a `continue`: g++ 12 destroys such locals twice.

using Broadcast = Result<WsMessage, BroadcastRecvError>;

// Nothing: the queue's bell rang (look at the queue again); else what the
// broadcast receiver gave.
asio::awaitable<std::optional<Broadcast>> next_wake(WsQueueReceiver& queue,
                                                    common::async::BroadcastReceiver<WsMessage>& broadcasts) {
  // On a strand: the race's branches and the loser's cancellation must not
  // run at once on two threads (a connection is on its strand already).
  auto woken = co_await common::async::on_strand(queue.wait() || broadcasts.recv());
  // The variant's index follows the order of the operands of ||: 0 is queue.wait(), 1 is recv().
  // Swapping the operands means swapping these indexes too. The bell brings no text with it, so
  // the caller has to pop.
  if (woken.index() == 0) co_return std::nullopt;
  co_return std::get<1>(std::move(woken));
}

// Reduces a failed write to false. send_turn passes that on, the send loop ends, and the race in
// run_ws_connection then cancels the receive loop.
asio::awaitable<bool> send_text(net::WebSocket& socket, std::string text) {
  // A named message: g++ 12 destroys a braced temporary inside a co_await
  // expression twice.
  net::WsMessage message{std::move(text), false};
  auto sent = co_await socket.send(std::move(message));
  co_return sent.ok();
}

// One turn of the send loop; false once the loop is to end.
asio::awaitable<bool> send_turn(net::WebSocket& socket, WsQueueReceiver& queue,
                                common::async::BroadcastReceiver<WsMessage>& broadcasts,
                                const std::string& connection_id) {
  std::string text;
  // Trying the queue before any wait is what gives queued texts their priority. It also makes a
  // bell with no text behind it harmless: the turn returns true and the next one looks again.
  const auto popped = queue.try_pop(text);
  if (popped == WsQueueReceiver::Pop::Text) co_return co_await send_text(socket, std::move(text));
  if (popped == WsQueueReceiver::Pop::Ended) {
    // A queue can end with or without an overflow, and only the overflow sends a close code. The
    // result of the close is dropped because the loop ends either way.
    if (queue.overflowed()) (void)co_await socket.close(kWsPolicyViolation, "outgoing queue full");
    co_return false;
  }
  std::optional<Broadcast> woken = co_await next_wake(queue, broadcasts);
  // Two layers are tested here: the optional tells the bell from the broadcast receiver, and the
  // Result inside it tells a message from an error.
  if (!woken) co_return true;
  if (!*woken) co_return woken->error().kind != RecvKind::Closed;  // a lag is passed over
  // True without a write: skipping the connection's own broadcast must not end the loop.
  if ((*woken)->sender_id == connection_id) co_return true;
  co_return co_await send_text(socket, std::move((*woken)->content));
}

// One message of the receive loop; false once the loop is to end.
asio::awaitable<bool> receive_turn(net::WebSocket& socket, const WsCallbacks& callbacks, const WsQueueSender& replies,
                                   const std::string& connection_id) {
  auto message = co_await socket.read();
  if (!message) co_return false;  // ended, failed, too large, or closed
  // The message is dropped but the loop goes on, even when there is no on_message, because it is
  // the read that notices the peer's close.
  if (message->binary || !callbacks.on_message) co_return true;
  std::string data = std::move(message->data);
  WsReply reply;
  try {
    // If the callback throws, `reply` keeps its empty state and the turn ends as if there were no
    // answer. Something thrown that is not a std::exception is not caught here and leaves the
    // receive loop.
    reply = co_await callbacks.on_message(connection_id, std::move(data));
  } catch (const std::exception& e) {
    // As a callback adapter does: logged, no reply, the connection goes on.
    common::log::warn(kWsTarget, "WebSocket on_message handler raised an exception", {{"error", e.what()}});
  }
  if (!reply) co_return true;
  // Replies go through the queue instead of straight to the socket, so the send loop stays the
  // connection's one writer of texts.
  co_return replies.push(std::move(*reply));
}

}  // namespace

asio::awaitable<void> ws_send_loop(net::WebSocket& socket, WsQueueReceiver& queue,
                                   common::async::BroadcastReceiver<WsMessage>& broadcasts,
                                   const std::string& connection_id) {
  for (;;) {
    // True means "take another turn", not "something was sent": a bell, a lag and a skipped
    // broadcast give true as well.
    const bool go_on = co_await send_turn(socket, queue, broadcasts, connection_id);
    if (!go_on) break;
  }
}

asio::awaitable<void> ws_receive_loop(net::WebSocket& socket, const WsCallbacks& callbacks, WsQueueSender replies,
                                      const std::string& connection_id) {
  for (;;) {
    // The next message is read only after on_message has finished with this one. That keeps the
    // callbacks of one connection from overlapping and queues the replies in the order of the
    // messages.
    const bool go_on = co_await receive_turn(socket, callbacks, replies, connection_id);
    if (!go_on) break;
  }
}

asio::awaitable<void> run_ws_connection(net::WebSocket& socket, net::Headers headers,
                                        std::shared_ptr<const WsCallbacks> callbacks, WsBroadcaster broadcaster) {
  // The loops and their turns hold references to this string, so it has to live in this frame
  // until both have ended.
  const std::string connection_id = common::uuid_v4();
  // Kept in an optional so that the queue can be ended before on_disconnect runs, while this
  // coroutine is still alive.
  std::optional<WsQueueReceiver> queue(std::in_place, co_await asio::this_coro::executor);
  WsQueueSender sender = queue->sender();
  // Registered before on_connect, so the callback can already hand the identifier to code that
  // calls send_to; such texts wait in the queue until the send loop starts.
  broadcaster.register_connection(connection_id, sender);
  // Follows the registration with no await between them. From here on, an exception from a
  // callback or a loop still unregisters the identifier.
  const Registration registration(broadcaster, connection_id);
  if (callbacks->on_connect) {
    WsConnectInfo info = connect_info_from_headers(connection_id, headers);
    // If this throws, the loops do not start and on_disconnect is not called; `registration` alone
    // cleans up.
    WsReply reply = co_await callbacks->on_connect(std::move(info));
    if (reply) (void)sender.push(std::move(*reply));
  }
  // Comes after on_connect, whose reply is by then queued and so goes out ahead of the broadcasts
  // received here.
  auto broadcasts = broadcaster.subscribe();
  // Both loops run on this connection's strand; whichever ends first
  // cancels the other.
  co_await (ws_send_loop(socket, *queue, broadcasts, connection_id) ||
            ws_receive_loop(socket, *callbacks, sender, connection_id));
  // From here send_to fails with ChannelClosed; what was queued is lost.
  queue.reset();
  // Reached when the race ends normally, not when an exception leaves it. The identifier is still
  // registered while the callback runs.
  if (callbacks->on_disconnect) co_await callbacks->on_disconnect(connection_id, "disconnected");
  // `registration` unregisters the identifier as the task ends.
}

// Private and called from open alone, so a session starts out with its identifier registered and
// its broadcast receiver subscribed.
WsSession::WsSession(std::string connection_id, std::shared_ptr<const WsCallbacks> callbacks,
                     WsBroadcaster broadcaster, WsQueueReceiver queue,
                     common::async::BroadcastReceiver<WsMessage> broadcasts)
    : connection_id_(std::move(connection_id)),
      callbacks_(std::move(callbacks)),
      broadcaster_(std::move(broadcaster)),
      queue_(std::move(queue)),
      broadcasts_(std::move(broadcasts)) {}

asio::awaitable<std::pair<WsSession, std::vector<std::string>>> WsSession::open(
    WsConnectInfo info, std::shared_ptr<const WsCallbacks> callbacks, WsBroadcaster broadcaster) {
  WsQueueReceiver queue(co_await asio::this_coro::executor);
  // The sender is taken while the receiver is still a local; the receiver itself moves into the
  // session further down.
  broadcaster.register_connection(info.connection_id, queue.sender());
  auto broadcasts = broadcaster.subscribe();
  // Copied now, because `info` is moved into on_connect before the session is built.
  std::string id = info.connection_id;
  WsReply reply;
  if (callbacks->on_connect) reply = co_await callbacks->on_connect(std::move(info));
  WsSession session(std::move(id), std::move(callbacks), std::move(broadcaster), std::move(queue),
                    std::move(broadcasts));
  std::vector<std::string> first;
  if (reply) first.push_back(std::move(*reply));
  // The subscription is older than on_connect, so broadcasts made while the callback ran are
  // picked up here, behind its reply.
  for (auto& text : session.drain_pending()) first.push_back(std::move(text));
  co_return std::pair<WsSession, std::vector<std::string>>(std::move(session), std::move(first));
}

// Returns the reply to the caller instead of queueing it, as zero or one text. Unlike in the
// served receive loop, an exception from on_message is not caught and reaches the caller.
asio::awaitable<std::vector<std::string>> WsSession::handle_text(std::string text) {
  std::vector<std::string> out;
  if (!callbacks_->on_message) co_return out;
  WsReply reply = co_await callbacks_->on_message(connection_id_, std::move(text));
  if (reply) out.push_back(std::move(*reply));
  co_return out;
}

asio::awaitable<std::optional<std::vector<std::string>>> WsSession::next_outgoing() {
  std::optional<std::vector<std::string>> batch;
  for (;;) {
    batch = co_await next_turn();
    // An empty batch means that a wait ended with nothing to send, as after a lag, and leads to
    // another turn. No batch at all means the queue has ended.
    if (!batch || !batch->empty()) break;
  }
  co_return batch;
}

asio::awaitable<std::optional<std::vector<std::string>>> WsSession::next_turn() {
  std::vector<std::string> batch;
  std::string text;
  const auto popped = queue_.try_pop(text);
  if (popped == WsQueueReceiver::Pop::Ended) co_return std::nullopt;
  if (popped == WsQueueReceiver::Pop::Text) {
    batch.push_back(std::move(text));
  } else if (broadcast_closed_) {
    // With broadcasts closed, the race in next_wake would keep finishing with Closed and this
    // would spin, so the wait is on the queue alone. The empty batch makes next_outgoing pop
    // again.
    co_await queue_.wait();
    co_return batch;
  } else {
    std::optional<Broadcast> woken = co_await next_wake(queue_, broadcasts_);
    if (!woken) co_return batch;
    if (!*woken) {
      // Unlike ws_send_loop, which ends here, the session remembers the closed channel and goes on
      // delivering queued texts.
      if (woken->error().kind == RecvKind::Closed) broadcast_closed_ = true;
      co_return batch;
    }
    if ((*woken)->sender_id != connection_id_) batch.push_back(std::move((*woken)->content));
  }
  // Adds what is ready behind the text that ended the wait. If "a" was popped, the queue holds "b"
  // and the ring holds an own "c" and another sender's "d", the batch is a, b, d.
  for (auto& more : drain_pending()) batch.push_back(std::move(more));
  co_return batch;
}

// An ended queue looks like an empty one here: both just stop the first loop. next_turn finds the
// end at its own try_pop, after the texts drained here have been returned.
std::vector<std::string> WsSession::drain_pending() {
  std::vector<std::string> out;
  std::string text;
  while (queue_.try_pop(text) == WsQueueReceiver::Pop::Text) out.push_back(std::move(text));
  while (!broadcast_closed_) {
    auto message = broadcasts_.try_recv();
    if (message) {
      if (message->sender_id != connection_id_) out.push_back(std::move(message->content));
      continue;
    }
    // A lag reports lost messages, not an empty ring, so the loop tries again for those still
    // held.
    if (message.error().kind == RecvKind::Lagged) continue;
    // Nothing ready and Closed both stop the loop, but only Closed is remembered, which keeps
    // later calls off the receiver.
    if (message.error().kind == RecvKind::Closed) broadcast_closed_ = true;
    break;
  }
  return out;
}

// Static and given the identifier, so it needs no session object and can run after the session is
// gone. The identifier is unregistered last, as for a served connection.
asio::awaitable<void> WsSession::close(std::string connection_id, std::shared_ptr<const WsCallbacks> callbacks,
                                       WsBroadcaster broadcaster) {
  if (callbacks->on_disconnect) co_await callbacks->on_disconnect(connection_id, "disconnected");
  broadcaster.unregister_connection(connection_id);
}

}  // namespace quorvel::vorda
