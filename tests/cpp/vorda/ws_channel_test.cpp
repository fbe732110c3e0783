/*
 * Exercises the WebSocket fan-out at three levels: the broadcaster with its bounded per-connection
 * queues, whole routes served over loopback, and a session driven by hand with no socket. Two
 * delivery paths run through the tests: send_to puts text on one connection's queue, while
 * broadcast goes to the subscribers of a shared ring and a connection skips what carries its own
 * id. Served tests read the two greeting texts first, because the handshake can finish before the
 * connection is subscribed and its on_connect has run. State shared with the callbacks sits behind
 * a mutex or an atomic, and server-side cleanup is polled for, since it happens some time after
 * the client leaves.
 */
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include "../common/async_test_util.hpp"
#include "../net/server/server_test_kit.hpp"
#include "common/async/run_blocking.hpp"
#include "common/log.hpp"
#include "net/websocket_client.hpp"
#include "support/serving.hpp"
#include "vorda/channels/ws_broadcaster.hpp"
#include "vorda/channels/ws_channel.hpp"

namespace quorvel::vorda {
namespace {

namespace asio = boost::asio;
using common::async::run_blocking;
using net::server::testing::eventually;
using net::server::testing::RawConnection;
using testing::loopback;
using testing::Serving;
using namespace std::chrono_literals;

// Unwraps the result of make, so capacity must be at least 1: make answers 0 with an error, and
// there would be no value to take.
WsBroadcaster make_broadcaster(std::size_t capacity = 256) { return WsBroadcaster::make(capacity).value(); }

TEST(WsBroadcasterTest, AnEmptyBroadcasterReachesNobody) {
  EXPECT_FALSE(WsBroadcaster::make(0));
  EXPECT_EQ(WsBroadcaster::make(0).error().to_string(), "configuration error: WsBroadcaster capacity must be at least 1");
  WsBroadcaster b = make_broadcaster();
  // broadcast returns how many subscribers it reached; having none is a count of 0, while send_to
  // to an unknown id is an error.
  EXPECT_EQ(b.broadcast("", "x"), 0u);
  EXPECT_EQ(b.connection_count(), 0u);
  EXPECT_FALSE(b.has_connection("nobody"));
  auto sent = b.send_to("nobody", "x");
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error().to_string(), "connection_id not found in registry: nobody");
}

TEST(WsBroadcasterTest, SendToQueuesUntilTheReceiverGoesAndThenSaysTheChannelClosed) {
  asio::io_context io;
  WsBroadcaster b = make_broadcaster();
  // Held by pointer so that the receiver can be destroyed halfway through while the registry still
  // keeps its sender.
  auto queue = std::make_unique<WsQueueReceiver>(io.get_executor());
  b.register_connection("c1", queue->sender());
  EXPECT_TRUE(b.has_connection("c1"));
  EXPECT_EQ(b.connection_count(), 1u);
  ASSERT_TRUE(b.send_to("c1", "one"));
  ASSERT_TRUE(b.send_to("c1", "two"));
  std::string text;
  ASSERT_EQ(queue->try_pop(text), WsQueueReceiver::Pop::Text);
  EXPECT_EQ(text, "one");
  ASSERT_EQ(queue->try_pop(text), WsQueueReceiver::Pop::Text);
  EXPECT_EQ(text, "two");
  // Empty and not Ended: the registry still holds a sender, so more text could arrive.
  EXPECT_EQ(queue->try_pop(text), WsQueueReceiver::Pop::Empty);
  queue.reset();
  // Losing the receiver does not remove the registry entry. The id is still found, so the error is
  // the closed channel and not the unknown connection, until unregister_connection drops the
  // entry.
  auto closed = b.send_to("c1", "three");
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().to_string(), "connection channel closed: c1");
  b.unregister_connection("c1");
  EXPECT_EQ(b.connection_count(), 0u);
}

TEST(WsBroadcasterTest, AQueuePastItsCapClosesAndEndsForItsReader) {
  asio::io_context io;
  WsBroadcaster b = make_broadcaster();
  WsQueueReceiver queue(io.get_executor());
  b.register_connection("slow", queue.sender());
  const std::string mib(std::size_t{1} << 20, 'x');
  // 64 texts of 1 MiB fill the queue to exactly 64 MiB, which is still accepted; the single byte
  // sent next goes over and closes the channel.
  for (int i = 0; i < 64; ++i) ASSERT_TRUE(b.send_to("slow", mib)) << i;
  auto over = b.send_to("slow", "y");
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().kind, WsSendError::Kind::ChannelClosed);
  std::string text;
  // The reader gets the end at once although 64 texts were accepted and none was read: an overflow
  // gives up the backlog. overflowed() tells this end apart from the ordinary one.
  EXPECT_EQ(queue.try_pop(text), WsQueueReceiver::Pop::Ended);
  EXPECT_TRUE(queue.overflowed());
}

TEST(WsBroadcasterTest, TheQueueEndsOnceEverySenderIsGone) {
  asio::io_context io;
  WsBroadcaster b = make_broadcaster();
  WsQueueReceiver queue(io.get_executor());
  b.register_connection("c", queue.sender());
  ASSERT_TRUE(b.send_to("c", "last"));
  // The registry held the only sender, so unregistering ends the queue, but text already queued is
  // still delivered before Ended.
  b.unregister_connection("c");
  std::string text;
  ASSERT_EQ(queue.try_pop(text), WsQueueReceiver::Pop::Text);
  EXPECT_EQ(queue.try_pop(text), WsQueueReceiver::Pop::Ended);
}

TEST(WsBroadcasterTest, ASubscriberFarBehindSkipsToTheOldestHeldOfARingOf128) {
  WsBroadcaster b = make_broadcaster(100);
  auto rx = b.subscribe();
  // Nothing is received during the loop, so the subscriber falls behind, yet it counts as reached
  // each time. The ring asked for 100 holds 128: of 130 messages, 0 and 1 are overwritten, which
  // gives skipped == 2 and makes "2" the next one read.
  for (int i = 0; i < 130; ++i) EXPECT_EQ(b.broadcast("s", std::to_string(i)), 1u);
  auto first = rx.try_recv();
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().kind, common::async::BroadcastRecvError::Kind::Lagged);
  EXPECT_EQ(first.error().skipped, 2u);
  auto next = rx.try_recv();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->content, "2");
}

TEST(WsConnectInfoTest, TheFirstReadableValueOfEachLowerCasedNameWins) {
  // X-A and x-a fold to one name and the first value, "1", is kept. A value with a byte such as
  // 0x80 or 0x7f is left out altogether, which is why host ends up empty, while a tab is accepted.
  const net::Headers headers{{"X-A", "1"},
                             {"x-a", "2"},
                             {"Host", "h\x80st"},
                             {"Origin", "https://a.example"},
                             {"User-Agent", "ua\tv"},
                             {"x-del", "bad\x7f"}};
  const WsConnectInfo info = connect_info_from_headers("id-1", headers);
  EXPECT_EQ(info.connection_id, "id-1");
  EXPECT_EQ(info.headers, (std::map<std::string, std::string>{
                              {"origin", "https://a.example"}, {"user-agent", "ua\tv"}, {"x-a", "1"}}));
  EXPECT_FALSE(info.host);
  EXPECT_EQ(info.origin, "https://a.example");
  EXPECT_EQ(info.user_agent, "ua\tv");
}

// A chat route: on_connect queues a text by send_to and broadcasts (which
// the new connection must never see), then replies "welcome"; "shout"
// broadcasts from the sender and replies with the subscriber count;
// anything else is echoed. Calls are journaled.
struct Chat {
  // The broadcaster handed to the route shares its registry with this one, so a test can send and
  // count connections from outside the callbacks.
  WsBroadcaster broadcaster = make_broadcaster();
  std::shared_ptr<WsCallbacks> callbacks = std::make_shared<WsCallbacks>();
  // Guards journal and infos, which the callbacks write while the test body reads them. messages
  // is atomic and needs no lock.
  std::mutex mu;
  std::vector<std::string> journal;
  std::vector<WsConnectInfo> infos;
  std::atomic<int> messages{0};

  // The callbacks capture this, so a Chat must stay at its address and outlive every connection
  // that can still call them.
  Chat() {
    callbacks->on_connect = [this](WsConnectInfo info) -> asio::awaitable<WsReply> {
      (void)broadcaster.send_to(info.connection_id, "queued during connect");
      (void)broadcaster.broadcast("other", "broadcast during connect");
      {
        std::lock_guard lock(mu);
        infos.push_back(info);
      }
      co_return WsReply("welcome");
    };
    callbacks->on_message = [this](std::string id, std::string text) -> asio::awaitable<WsReply> {
      // Counted before the branches, so a text that throws or gets no reply counts too.
      ++messages;
      if (text == "throw") throw std::runtime_error("callback failed");
      // The count includes the sender's own subscription, as its copy is skipped only on the
      // receiving side: with two clients on the route the reply is "2".
      if (text == "shout") co_return std::to_string(broadcaster.broadcast(id, "shout from " + id));
      // An empty reply means that nothing is sent back, unlike an empty string.
      if (text == "silent") co_return std::nullopt;
      co_return "echo " + text;
    };
    callbacks->on_disconnect = [this](std::string id, std::string reason) -> asio::awaitable<void> {
      std::lock_guard lock(mu);
      journal.push_back(reason + " " + id);
      co_return;
    };
  }
  // Needs at least one finished on_connect, since back() on an empty vector is undefined. Callers
  // read the greeting first for that reason.
  std::string last_id() {
    std::lock_guard lock(mu);
    return infos.back().connection_id;
  }
};

// Member order matters: serving is declared after both Chats, so it is destroyed before the
// objects its callbacks point to.
struct WsServed : ::testing::Test {
  std::shared_ptr<common::log::CaptureSink> logs = common::log::CaptureSink::install();
  Chat chat;
  Chat other;
  std::optional<Serving> serving;
  std::uint16_t port = 0;
  asio::io_context io;

  void SetUp() override {
    Vorda vorda = loopback();
    ASSERT_TRUE(vorda.register_websocket("/ws/chat", chat.callbacks, chat.broadcaster));
    ASSERT_TRUE(vorda.register_websocket("/ws/other", other.callbacks, other.broadcaster));
    EXPECT_EQ(logs->find("WebSocket route registered").size(), 2u);
    serving.emplace(std::move(vorda));
    // The port is found through the captured log, so the sink has to be installed before the
    // server starts; 0 means that no port was found.
    port = serving->wait_port(*logs);
    ASSERT_NE(port, 0);
  }
  // Returns after the handshake, which does not yet mean that on_connect has run. A failed connect
  // is recorded and gives nullptr, so callers assert the pointer before using it.
  std::unique_ptr<net::WebSocketClient> join(std::string path = "/ws/chat", net::Headers headers = {}) {
    net::WebSocketClientOptions options;
    // Turns a message that never comes into a read error instead of a test that hangs.
    options.read_timeout = 10s;
    options.headers = std::move(headers);
    auto c = run_blocking(io, net::WebSocketClient::connect(io, "ws://127.0.0.1:" + std::to_string(port) + path,
                                                             std::move(options)));
    EXPECT_TRUE(c) << c.error().to_string();
    return c ? std::move(c).value() : nullptr;
  }
  // A failed read comes back as the error text in angle brackets, so a mismatch in the caller's
  // EXPECT_EQ shows the reason.
  std::string read(net::WebSocketClient& c) {
    auto m = run_blocking(io, c.read());
    return m ? m->data : "<" + m.error().to_string() + ">";
  }
  // A failed ASSERT here only leaves this helper; the calling test carries on and is marked as
  // failed.
  void say(net::WebSocketClient& c, std::string text, bool binary = false) {
    ASSERT_TRUE(run_blocking(io, c.send(net::WsMessage{std::move(text), binary})));
  }
};

TEST_F(WsServed, SendToDuringConnectComesBeforeTheReplyAndConnectBroadcastsNever) {
  auto a = join("/ws/chat", {{"X-A", "1"}, {"x-a", "2"}});
  ASSERT_TRUE(a);
  EXPECT_EQ(read(*a), "queued during connect");
  EXPECT_EQ(read(*a), "welcome");
  say(*a, "hi");
  EXPECT_EQ(read(*a), "echo hi");  // not the connect-time broadcast
  std::lock_guard lock(chat.mu);
  ASSERT_EQ(chat.infos.size(), 1u);
  const WsConnectInfo& info = chat.infos[0];
  // The id has the 36-character text form of a UUID. Index 14 follows 8 digits, a dash, 4 digits
  // and a dash, so it holds the version digit, here 4.
  EXPECT_EQ(info.connection_id.size(), 36u);
  EXPECT_EQ(info.connection_id[14], '4');
  EXPECT_EQ(info.headers.at("x-a"), "1");
  EXPECT_TRUE(info.host.has_value());
}

TEST_F(WsServed, ABroadcastReachesTheOthersNotItsSenderNorAnotherRoute) {
  // The handshake's answer can reach a client before its connection is
  // subscribed: a's welcome, sent after that, is what says it is.
  auto a = join();
  ASSERT_TRUE(a);
  EXPECT_EQ(read(*a), "queued during connect");
  EXPECT_EQ(read(*a), "welcome");
  auto b = join();
  auto elsewhere = join("/ws/other");
  ASSERT_TRUE(b && elsewhere);
  // Both greetings are drained so that the next read on either client shows only what the steps
  // below cause.
  for (auto* c : {b.get(), elsewhere.get()}) {
    EXPECT_EQ(read(*c), "queued during connect");
    EXPECT_EQ(read(*c), "welcome");
  }
  // b's on_connect broadcast reached a, already subscribed, and no one on
  // the other route.
  EXPECT_EQ(read(*a), "broadcast during connect");
  say(*a, "shout");
  // Two subscribers, a and b. The client on the other route has its own broadcaster and is not
  // counted.
  EXPECT_EQ(read(*a), "2");
  say(*a, "after");
  EXPECT_EQ(read(*a), "echo after");  // its own broadcast was skipped
  // This is b's first read after its welcome, so it also shows that b never got its own
  // connect-time broadcast.
  const std::string b_got = read(*b);
  EXPECT_TRUE(b_got.starts_with("shout from ")) << b_got;
  say(*elsewhere, "x");
  EXPECT_EQ(read(*elsewhere), "echo x");  // nothing of the chat route came first
  // The application's broadcasts, with any sender text, reach everyone.
  EXPECT_EQ(chat.broadcaster.broadcast("", "news"), 2u);
  EXPECT_EQ(read(*a), "news");
  EXPECT_EQ(read(*b), "news");
}

TEST_F(WsServed, BinaryCallsNothingAndACloseEndsWithDisconnected) {
  auto a = join();
  ASSERT_TRUE(a);
  // These two reads drain the greeting and make sure on_connect has stored the id that last_id
  // returns.
  read(*a);
  read(*a);
  const std::string id = chat.last_id();
  EXPECT_TRUE(chat.broadcaster.has_connection(id));
  // The explicit length builds the string from exactly two bytes.
  say(*a, std::string("\x01\x02", 2), /*binary=*/true);
  say(*a, "silent");
  // Works as a fence: replies come in order, so reading "echo ping" next proves that neither the
  // binary message nor "silent" produced a text. The count of 2 below is "silent" and "ping".
  say(*a, "ping");
  EXPECT_EQ(read(*a), "echo ping");
  EXPECT_EQ(chat.messages.load(), 2);
  ASSERT_TRUE(run_blocking(io, a->close()));
  ASSERT_TRUE(eventually([&] { return chat.broadcaster.connection_count() == 0; }));
  {
    // Read without another wait, so the test relies on on_disconnect having been journaled by the
    // time the registry entry is gone.
    std::lock_guard lock(chat.mu);
    EXPECT_EQ(chat.journal, (std::vector<std::string>{"disconnected " + id}));
  }
  auto gone = chat.broadcaster.send_to(id, "late");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().to_string(), "connection_id not found in registry: " + id);
}

TEST_F(WsServed, AnOnMessageThatThrowsIsLoggedGivesNoReplyAndTheConnectionGoesOn) {
  auto a = join();
  ASSERT_TRUE(a);
  read(*a);
  read(*a);
  say(*a, "throw");
  // Sent on the same connection after the failed call: its echo is the next text, so the exception
  // neither produced a reply nor ended the read loop.
  say(*a, "ping");
  EXPECT_EQ(read(*a), "echo ping");
  const auto warned = logs->find("WebSocket on_message handler raised an exception");
  ASSERT_EQ(warned.size(), 1u);
  EXPECT_EQ(warned[0].fields[0].value, "callback failed");
}

TEST_F(WsServed, APlainGetIsRefusedWithoutRunningTheChannel) {
  RawConnection raw(port);
  // There is no Upgrade header, so the route answers 400 and on_connect must not run.
  raw.send("GET /ws/chat HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  auto r = raw.read_response();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result_int(), 400);
  std::lock_guard lock(chat.mu);
  EXPECT_TRUE(chat.infos.empty());
}

TEST_F(WsServed, AClientThatNeverReadsIsClosedWith1008PastTheQueueCap) {
  auto a = join();
  ASSERT_TRUE(a);
  read(*a);
  read(*a);
  const std::string id = chat.last_id();
  // 8 MiB texts: the socket's buffers take a few, the queue the rest, and
  // the one past 64 MiB of queued text closes it.
  const std::string chunk(std::size_t{8} << 20, 'z');
  bool refused = false;
  // The bound only stops a runaway loop: 64 texts of 8 MiB are 512 MiB, far past the queue cap
  // plus what socket buffers take.
  for (int i = 0; i < 64 && !refused; ++i) {
    auto sent = chat.broadcaster.send_to(id, chunk);
    refused = !sent;
    if (refused) {
      EXPECT_EQ(sent.error().kind, WsSendError::Kind::ChannelClosed);
    }
  }
  ASSERT_TRUE(refused);
  std::uint16_t code = 0;
  // Reads whatever was already on its way until the close arrives. At most 64 texts were sent, so
  // 80 reads are enough to reach it. The failed read ends the loop, and the code is taken from
  // peer_close().
  for (int i = 0; i < 80; ++i) {
    auto m = run_blocking(io, a->read());
    if (!m) {
      code = a->peer_close() ? a->peer_close()->code : 0;
      break;
    }
  }
  EXPECT_EQ(code, 1008);
  ASSERT_TRUE(eventually([&] { return chat.broadcaster.connection_count() == 0; }));
}

// The session runs the same rules for a caller that owns the socket.
TEST(WsSessionTest, OwnBroadcastsKeepItWaitingAndAClosedChannelStillEndsWithTheQueue) {
  asio::io_context io;
  // Held by pointer so that this handle can be destroyed while the session is still in use.
  auto broadcaster = std::make_unique<WsBroadcaster>(make_broadcaster());
  auto callbacks = std::make_shared<WsCallbacks>();
  callbacks->on_connect = [&](WsConnectInfo info) -> asio::awaitable<WsReply> {
    (void)broadcaster->broadcast("other", "seen: subscribed before on_connect");
    co_return "hello " + info.connection_id;
  };
  callbacks->on_message = [](std::string, std::string text) -> asio::awaitable<WsReply> { co_return text + "!"; };
  WsConnectInfo info;
  info.connection_id = "s-1";
  auto opened = run_blocking(io, WsSession::open(info, callbacks, *broadcaster));
  WsSession& session = opened.first;
  // open returns the session together with the first texts to send: the on_connect reply, then
  // what was broadcast during the callback. Here the caller does see that broadcast, unlike a
  // client of the served route above.
  EXPECT_EQ(opened.second, (std::vector<std::string>{"hello s-1", "seen: subscribed before on_connect"}));
  EXPECT_EQ(run_blocking(io, session.handle_text("hey")), (std::vector<std::string>{"hey!"}));

  // Started without blocking, so the test can look at the pending wait between steps; each drain
  // lets the work that is ready run.
  auto next = common::async::testing::start(io, session.next_outgoing());
  common::async::testing::drain(io);
  (void)broadcaster->broadcast("s-1", "mine");
  common::async::testing::drain(io);
  EXPECT_FALSE(next->has_value());  // its own broadcast: still waiting
  ASSERT_TRUE(broadcaster->send_to("s-1", "direct"));
  common::async::testing::drain(io);
  ASSERT_TRUE(next->has_value());
  ASSERT_TRUE(next->value().has_value());
  EXPECT_EQ(*next->value(), (std::vector<std::string>{"direct"}));

  ASSERT_TRUE(broadcaster->send_to("s-1", "queued"));
  // A copy shares the registry and the broadcast channel, so both survive the reset below and the
  // queued text is still delivered.
  WsBroadcaster keep_registry = *broadcaster;
  broadcaster.reset();  // one sender of the broadcast channel is gone, a copy remains
  auto batch = run_blocking(io, session.next_outgoing());
  ASSERT_TRUE(batch);
  EXPECT_EQ(*batch, (std::vector<std::string>{"queued"}));
  run_blocking(io, WsSession::close("s-1", callbacks, keep_registry));
  EXPECT_FALSE(keep_registry.has_connection("s-1"));
  // The session's queue has lost its sender with the registry entry, so the wait ends with no
  // value even though keep_registry still holds the broadcast channel open.
  EXPECT_FALSE(run_blocking(io, session.next_outgoing()).has_value());  // the queue ended
}

}  // namespace
}  // namespace quorvel::vorda

namespace quorvel::vorda {
namespace {

// A thousand clients join and leave, 100 at a time, while other threads
// send to the connections known and broadcast; the registry ends empty.
TEST(WsChurnTest, AThousandClientsJoinAndLeaveDuringSendToAndBroadcast) {
  auto logs = common::log::CaptureSink::install();
  WsBroadcaster broadcaster = make_broadcaster();
  // Shared ownership lets on_connect keep the list and its mutex alive for as long as the
  // callbacks exist. Ids are never removed, so the final size counts every client that joined.
  auto ids = std::make_shared<std::vector<std::string>>();
  auto ids_mu = std::make_shared<std::mutex>();
  auto callbacks = std::make_shared<WsCallbacks>();
  callbacks->on_connect = [ids, ids_mu](WsConnectInfo info) -> asio::awaitable<WsReply> {
    std::lock_guard lock(*ids_mu);
    ids->push_back(info.connection_id);
    co_return WsReply("hi");
  };
  callbacks->on_message = [](std::string, std::string text) -> asio::awaitable<WsReply> { co_return text; };
  Vorda vorda = loopback();
  ASSERT_TRUE(vorda.register_websocket("/ws/churn", callbacks, broadcaster));
  Serving serving(std::move(vorda));
  const std::uint16_t port = serving.wait_port(*logs);
  ASSERT_NE(port, 0);

  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> sends{0}, broadcasts{0};
  std::thread sender([&] {
    std::size_t i = 0;
    while (!stop.load()) {
      std::string id;
      {
        std::lock_guard lock(*ids_mu);
        // Walks round all ids ever seen, including clients that have left, so send_to meets live,
        // closing and unknown connections. The lock is released before sending, so on_connect is
        // not held up by it.
        if (!ids->empty()) id = (*ids)[i++ % ids->size()];
      }
      if (!id.empty()) {
        (void)broadcaster.send_to(id, "direct");
        ++sends;
      }
      (void)broadcaster.broadcast("app", "all");
      ++broadcasts;
      (void)broadcaster.connection_count();
    }
  });

  constexpr int kClients = 1000, kAtOnce = 100;
  asio::io_context io;
  for (int round = 0; round < kClients / kAtOnce; ++round) {
    std::vector<std::unique_ptr<net::WebSocketClient>> open;
    for (int i = 0; i < kAtOnce; ++i) {
      auto c = run_blocking(io, net::WebSocketClient::connect(io, "ws://127.0.0.1:" + std::to_string(port) + "/ws/churn"));
      ASSERT_TRUE(c) << c.error().to_string();
      open.push_back(std::move(c).value());
    }
    for (std::size_t i = 0; i < open.size(); ++i) {
      // Mixes the ways of leaving: client 0 reads and closes, 2 reads only, 3 closes unread, and 1
      // does neither and is just dropped by clear().
      if (i % 2 == 0) (void)run_blocking(io, open[i]->read());
      if (i % 3 == 0) (void)run_blocking(io, open[i]->close());
    }
    open.clear();  // the rest leave without a close
  }
  // The sender thread is stopped only after the registry has emptied, so its traffic overlaps
  // every join and leave.
  ASSERT_TRUE(eventually([&] { return broadcaster.connection_count() == 0; }, 30s));
  stop = true;
  sender.join();
  EXPECT_GT(broadcasts.load(), 0u);
  std::lock_guard lock(*ids_mu);
  EXPECT_EQ(ids->size(), static_cast<std::size_t>(kClients));
}

}  // namespace
}  // namespace quorvel::vorda
