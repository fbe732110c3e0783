/*
 * Runs a streaming wrapper around an agent and checks which events reach its handler, in which
 * order, and what the run itself returns. A normal stream gives Start, one Token per fragment,
 * then End with the full text. A failure ends in Error instead of End, and some refusals come so
 * early that the handler sees nothing. Given a concrete agent, the wrapper streams from its LLM
 * client; without one it replays the finished answer. Answers come from a mock client, a fake HTTP
 * server or a fixture agent.
 */
#include "tamrix/streaming/streaming_agent.hpp"

#include <gtest/gtest.h>

#include "net/support/fake_http_server.hpp"
#include "tamrix/llm/text_runs.hpp"
#include "tamrix/orchestration/orchestration_fixtures.hpp"

namespace quorvel::tamrix::streaming {
namespace {

using net::testing::FakeHttpServer;
using orchestration::testing::allowing;
using orchestration::testing::asked;
using orchestration::testing::denying;
using orchestration::testing::replying;
using orchestration::testing::run;

std::shared_ptr<agent::Agent> llm_agent(llm::LlmClient client, std::string model = "gpt-4o") {
  agent::AgentConfig config;
  config.model = std::move(model);
  auto made = agent::Agent::create(config, std::move(client));
  EXPECT_TRUE(made);
  return std::make_shared<agent::Agent>(std::move(*made));
}

// Builds one server-sent event, which the blank line at its end closes. The content is pasted into
// the JSON as it is, so it must not hold quotes or backslashes.
std::string openai_chunk(std::string_view content) {
  return R"(data: {"choices":[{"index":0,"delta":{"content":")" + std::string(content) + "\"}}]}\n\n";
}

using Events = std::vector<StreamEvent>;
// Start carries no text at all, which differs from End with an empty string in the comparisons
// below.
StreamEvent start() { return {StreamEventKind::Start, std::nullopt}; }
StreamEvent token(std::string t) { return {StreamEventKind::Token, std::move(t)}; }
StreamEvent end(std::string t) { return {StreamEventKind::End, std::move(t)}; }
StreamEvent error(std::string t) { return {StreamEventKind::Error, std::move(t)}; }

TEST(StreamingAgent, MockFragmentsReachBothCollectors) {
  // Two scripted answers, because the same agent is run twice below.
  auto agent = llm_agent(llm::LlmClient::mock({"Hello world!", "Hello world!"}));
  // The expected pieces come from the library's own splitter. More than one is required, or the
  // test could not tell streaming from a single replay.
  const auto fragments = llm::split_whitespace_runs("Hello world!");
  ASSERT_GT(fragments.size(), 1U);

  auto collector = std::make_shared<TokenCollector>();
  const auto out = run(StreamingAgent(collector, agent, agent).run("hi"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->response, "Hello world!");
  EXPECT_EQ(out->iterations, 1U);
  EXPECT_EQ(out->total_tokens, 0U);
  EXPECT_EQ(out->session_id.size(), 36U);
  EXPECT_EQ(collector->full_text(), "Hello world!");
  EXPECT_EQ(collector->token_count(), fragments.size());

  auto channel = std::make_shared<ChannelStreamHandler>();
  ASSERT_TRUE(run(StreamingAgent(channel, agent, agent).run("hi")));
  Events expected{start()};
  for (const auto& f : fragments) expected.push_back(token(std::string(f)));
  expected.push_back(end("Hello world!"));
  EXPECT_EQ(channel->events(), expected);
  EXPECT_EQ(channel->event_count(), expected.size());

  collector->reset();
  EXPECT_EQ(collector->full_text(), "");
  EXPECT_EQ(collector->token_count(), 0U);
}

// An empty answer yields no Token, not a Token with empty text.
TEST(StreamingAgent, AnEmptyStreamStillStartsAndEnds) {
  auto agent = llm_agent(llm::LlmClient::mock({""}));
  auto channel = std::make_shared<ChannelStreamHandler>();
  const auto out = run(StreamingAgent(channel, agent, agent).run("hi"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->response, "");
  EXPECT_EQ(channel->events(), (Events{start(), end("")}));
}

TEST(StreamingAgent, StreamFailures) {
  llm::testing::Posture off(false);
  FakeHttpServer server;
  net::testing::Reply cut = llm::testing::streamed({openai_chunk("one"), openai_chunk(" two"), openai_chunk("never")});
  // Chunks 0 and 1 are let through and the third is held back, so the stream breaks after two
  // tokens.
  cut.before_chunk = [](std::size_t i) { return i < 2; };
  server.script({cut});
  auto agent = llm_agent(llm::testing::client_for(llm::LlmProvider::OpenAI, server.url("/v1"), "sk-1"));
  auto channel = std::make_shared<ChannelStreamHandler>();
  const auto out = run(StreamingAgent(channel, agent, agent).run("hi"));
  ASSERT_FALSE(out);
  const auto events = channel->events();
  // Start, two tokens and Error make four: a broken stream gets no End, and tokens already
  // delivered are not withdrawn.
  ASSERT_EQ(events.size(), 4U);
  EXPECT_EQ(Events(events.begin(), events.begin() + 3), (Events{start(), token("one"), token(" two")}));
  // The handler sees the same text that the caller gets from the returned error.
  EXPECT_EQ(events[3], error(out.error().to_string()));

  // Known before any request (no key): Error alone, no Start.
  auto keyless = llm_agent(llm::LlmClient());
  auto early = std::make_shared<ChannelStreamHandler>();
  const auto refused = run(StreamingAgent(early, keyless, keyless).run("hi"));
  ASSERT_FALSE(refused);
  EXPECT_EQ(early->events(), (Events{error(refused.error().to_string())}));
}

TEST(StreamingAgent, ADeniedCallReachesNoHandlerAndNoLlm) {
  llm::LlmClient client = llm::LlmClient::mock({"never"});
  auto agent = llm_agent(client);
  agent->interceptor = denying("R");
  auto channel = std::make_shared<ChannelStreamHandler>();
  const auto out = run(StreamingAgent(channel, agent, agent).run("hi"));
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().to_string(), "hook blocked execution: outbound llm_call to 'gpt-4o' blocked by governance: R");
  // Not even an Error event is sent here, unlike the missing key above, which does report one.
  EXPECT_EQ(channel->event_count(), 0U);
  EXPECT_EQ(agent->llm_client->mock_provider->call_count(), 0U);
}

TEST(StreamingAgent, WithoutAConcreteAgentTheAnswerIsReplayed) {
  struct Case {
    std::shared_ptr<BaseAgent> inner;
    Events expected;
    bool ok;
  };
  // The replay sends the whole answer as one Token, or none when it is empty. A failing inner
  // agent leaves no events, so Start is not sent before the answer is known.
  const Case cases[] = {
      {replying("w", "whole"), {start(), token("whole"), end("whole")}, true},
      {replying("w", ""), {start(), end("")}, true},
      {orchestration::testing::failing("w"), {}, false},
  };
  for (const auto& c : cases) {
    auto channel = std::make_shared<ChannelStreamHandler>();
    const auto out = run(StreamingAgent(channel, c.inner).run("hi"));
    EXPECT_EQ(out.ok(), c.ok);
    EXPECT_EQ(channel->events(), c.expected);
  }
  // No handler: the wrapped run alone, concrete or not.
  auto agent = llm_agent(llm::LlmClient::mock({"plain"}));
  const auto out = run(StreamingAgent(nullptr, agent, agent).run("hi"));
  ASSERT_TRUE(out);
  EXPECT_EQ(out->response, "plain");
}

TEST(ChannelStreamHandler, PlainErrorMessagesStayUnwrapped) {
  ChannelStreamHandler h;
  // A plain message is stored as given, while an AgentError goes through its display text and
  // gains the "stream error: " prefix.
  h.on_error_message("raw text");
  h.on_error(AgentError::stream("broke"));
  EXPECT_EQ(h.events(), (Events{error("raw text"), error("stream error: broke")}));
}

}  // namespace
}  // namespace quorvel::tamrix::streaming
