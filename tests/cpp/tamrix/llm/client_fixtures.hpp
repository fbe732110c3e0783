// Helpers of the LLM client's request tests: running a coroutine to its
// end, the governance posture, a clock whose sleeps pass at once, fake
// provider replies and the events a call logged.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <chrono>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/async/clock.hpp"
#include "common/governance_posture.hpp"
#include "common/log.hpp"
#include "net/support/fake_http_server.hpp"
#include "net/url.hpp"
#include "support/skipping_clock.hpp"
#include "tamrix/llm/llm_client.hpp"

namespace quorvel::tamrix::llm::testing {

namespace asio = boost::asio;

// Runs `op` on a fresh io_context until everything on it is done.
template <class T>
T run(asio::awaitable<T> op) {
  asio::io_context io;
  std::optional<T> out;
  asio::co_spawn(
      io, [&]() -> asio::awaitable<void> { out.emplace(co_await std::move(op)); }, asio::detached);
  io.run();
  return std::move(*out);
}

// Forces the posture for one test and lets the environment decide again
// afterwards.
class Posture {
 public:
  explicit Posture(bool on) { common::set_governance_required(on); }
  ~Posture() { common::clear_governance_required_override(); }
  Posture(const Posture&) = delete;
  Posture& operator=(const Posture&) = delete;
};

using quorvel::testing::SkippingClock;

// The parsed form of a base URL a test names; the test stops on text that
// does not parse.
inline net::Url url_of(std::string_view text) {
  auto url = net::parse_url(text);
  EXPECT_TRUE(url) << text;
  return url ? std::move(*url) : net::Url{};
}

inline net::testing::Reply reply(int status, std::string body, std::string content_type = "application/json") {
  net::testing::Reply r;
  r.status = status;
  r.body = std::move(body);
  r.content_type = std::move(content_type);
  return r;
}

// A reply streamed in `chunks`, `pause` apart.
inline net::testing::Reply streamed(std::vector<std::string> chunks,
                                    std::chrono::milliseconds pause = std::chrono::milliseconds(0),
                                    std::string content_type = "text/event-stream") {
  net::testing::Reply r;
  r.chunks = std::move(chunks);
  r.chunk_delay = pause;
  r.content_type = std::move(content_type);
  return r;
}

// A client that calls `provider` at `base_url` with `key`, sleeping on
// `clock` (when given).
inline LlmClient client_for(LlmProvider provider, std::string base_url, std::string key,
                            common::async::Clock* clock = nullptr) {
  LlmClient client;
  client.base_urls[provider] = std::move(base_url);
  client.api_keys[provider] = std::move(key);
  if (clock != nullptr) client.clock = clock;
  return client;
}

inline LlmRequest ask(std::string model, std::string text = "hi") {
  LlmRequest r;
  r.model = std::move(model);
  ConversationTurn t;
  t.content = std::move(text);
  r.messages.push_back(std::move(t));
  return r;
}

// The events of `capture` with message `message`, as their text.
inline std::vector<std::string> events_named(const common::log::CaptureSink& capture, std::string_view message) {
  std::vector<std::string> out;
  for (const auto& e : capture.events()) {
    if (e.message == message) out.push_back(e.to_string());
  }
  return out;
}

// Every event of `capture` as one text.
inline std::string all_events(const common::log::CaptureSink& capture) {
  std::string out;
  for (const auto& e : capture.events()) out.append(e.to_string()).append("\n");
  return out;
}

// The whole stream: its pieces, then its error text if it ended with one.
struct Drained {
  std::vector<std::string> pieces;
  std::optional<std::string> error;
};
inline asio::awaitable<Drained> drain(ChatStream stream) {
  Drained out;
  while (auto item = co_await stream.next()) {
    if (!*item) {
      out.error = item->error().to_string();
      if (co_await stream.next()) ADD_FAILURE() << "an item after the error";
      break;
    }
    out.pieces.push_back(std::move(**item));
  }
  co_return out;
}

}  // namespace quorvel::tamrix::llm::testing
