// A bus message carried as JSON over loopback HTTP, the way a relay between
// processes would: the server side queues what it reads on a bus of its
// own and answers with what that bus gives back.
#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "core/value/json.hpp"
#include "net/http_client.hpp"
#include "net/server/http_server.hpp"
#include "net/server/server_test_kit.hpp"
#include "tamrix/a2a/message_bus.hpp"

namespace quorvel::tamrix {
namespace {

namespace asio = boost::asio;
using core::Value;
using core::ValueMap;

// An absent correlation_id leaves the key out instead of writing null. The payload goes in as a
// JSON value, not as text inside a string.
std::string to_json(const BusMessage& m) {
  ValueMap map{{"id", Value(m.id)},
               {"from_agent", Value(m.from_agent)},
               {"to_agent", Value(m.to_agent)},
               {"timestamp", Value(m.timestamp)},
               {"payload", m.payload}};
  if (m.correlation_id) map.insert("correlation_id", Value(*m.correlation_id));
  return core::json::write(Value(std::move(map)));
}

// Gives nullopt for broken JSON, for a top level that is not an object, and when a required field
// is missing or has the wrong type.
std::optional<BusMessage> from_json(const std::string& text) {
  auto parsed = core::json::read(text);
  if (!parsed) return std::nullopt;
  const ValueMap* map = parsed->as_object();
  if (map == nullptr) return std::nullopt;
  const auto text_of = [&](std::string_view key) -> std::optional<std::string> {
    const Value* v = map->get(key);
    if (v == nullptr || v->as_string() == nullptr) return std::nullopt;
    return v->as_string()->str();
  };
  BusMessage m;
  auto id = text_of("id"), from = text_of("from_agent"), to = text_of("to_agent"), at = text_of("timestamp");
  const Value* payload = map->get("payload");
  // Only a missing payload key is refused. A JSON null is a valid payload, and one of the cases
  // below sends it.
  if (!id || !from || !to || !at || payload == nullptr) return std::nullopt;
  m.id = *id;
  m.from_agent = *from;
  m.to_agent = *to;
  m.timestamp = *at;
  // Unlike the fields above, a correlation_id that is not a string is read as absent and does not
  // refuse the message.
  m.correlation_id = text_of("correlation_id");
  m.payload = *payload;
  return m;
}

TEST(BusMessageOverHttp, ReadsBackEqualThroughServerAndClient) {
  auto remote = std::make_shared<InMemoryMessageBus>();
  auto handler = std::make_shared<net::server::testing::FnHandler>(
      [remote](net::server::ServerRequest& r, net::server::ResponseWriter& w) -> asio::awaitable<void> {
        net::server::ServerResponse out;
        auto m = from_json(r.body);
        if (!m) {
          out.status = 400;
        } else {
          // Copied first, because the message is moved into send and its address is still needed
          // for receive.
          const std::string to = m->to_agent;
          (co_await remote->send(std::move(*m))).value();
          const auto got = (co_await remote->receive(to)).value();
          out.headers = {{"Content-Type", "application/json"}};
          // Any count other than one answers with an array, which from_json refuses, so a lost or
          // leftover message fails the client's has_value check.
          out.body = got.size() == 1 ? to_json(got.front()) : "[]";
        }
        (void)co_await w.respond(std::move(out));
      });
  net::server::testing::RunningServer rs(handler);
  asio::io_context io;
  net::HttpClient client(io);

  core::Array pair;
  pair.push_back(Value(1.5));
  pair.push_back(Value());
  // The keys are deliberately out of alphabetical order, and the array mixes a fraction with a
  // null; all of it must compare equal after two trips through JSON.
  const ValueMap nested{{"b", Value(std::int64_t{1})}, {"a", Value(std::move(pair))}};
  std::vector<BusMessage> cases;
  cases.push_back(BusMessage::make("a", "b", Value(ValueMap{{"content", Value("hi")}})));
  cases.push_back(BusMessage::make("", "", Value()));
  cases.push_back(BusMessage::make("sender \"q\"", "r\n\t\u00e9\xe6\xbc\xa2", Value(nested)));
  // The smallest int64 is written as a subtraction because 9223372036854775808 does not fit the
  // signed type before the minus is applied.
  cases.push_back(BusMessage::make("a", "b", Value(std::int64_t{-9223372036854775807 - 1})));
  BusMessage correlated = BusMessage::make("a", "b", Value(true));
  correlated.correlation_id = "corr-1";
  cases.push_back(correlated);

  // All cases share one remote bus and several go to "b", so each message must be taken off the
  // queue before the next arrives.
  for (const BusMessage& sent : cases) {
    net::Request req;
    req.method = "POST";
    req.url = rs.url("/relay");
    req.body = net::JsonBody{to_json(sent)};
    auto r = common::async::run_blocking(io, client.send(std::move(req)));
    ASSERT_TRUE(r) << r.error().to_string();
    ASSERT_EQ(r->status, 200);
    const auto back = from_json(r->body);
    ASSERT_TRUE(back.has_value()) << r->body;
    // The comparison covers the whole message, so a relay that gave it a new id or timestamp would
    // fail here.
    EXPECT_EQ(*back, sent) << r->body;
  }
}

}  // namespace
}  // namespace quorvel::tamrix
