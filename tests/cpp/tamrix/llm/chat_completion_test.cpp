// LlmClient::complete against fake providers on loopback.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <unistd.h>

#include <cmath>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "common/log.hpp"
#include "net/support/fake_http_server.hpp"
#include "net/test_routes.hpp"
#include "tamrix/llm/deployment/auth_strategy.hpp"
#include "tamrix/llm/deployment/model_grammar.hpp"
#include "tamrix/error/value_fingerprint.hpp"
#include "tamrix/llm/client_fixtures.hpp"
#include "tamrix/llm/recording_recorder.hpp"
#include "tamrix/llm/request_send.hpp"
#include "tamrix/llm/wire_dispatch.hpp"

namespace quorvel::tamrix::llm {
namespace {

using deployment::LlmDeployment;
using deployment::WireProtocol;
using net::testing::FakeHttpServer;
using testing::ask;
using testing::client_for;
using testing::events_named;
using testing::reply;
using testing::run;

// The token counts 3 and 2 come back in the tamrix.chat.ok event that the first test compares.
constexpr const char* kOpenAiOk =
    R"({"choices":[{"message":{"content":"fine"},"finish_reason":"stop"}],)"
    R"("usage":{"prompt_tokens":3,"completion_tokens":2,"total_tokens":5}})";

// Drives the coroutine to its end on the calling thread's behalf, so the tests read as
// straight-line code. The concurrency test awaits client.complete itself instead.
Result<LlmResponse, LlmClientError> complete(const LlmClient& client, const LlmRequest& request) {
  return run(client.complete(request));
}

TEST(ChatCompletion, RetriesServerErrorsWithDoublingBackoff) {
  // Turns the governance gate off for this scope. Under Posture(true) a call through a real
  // provider is refused before anything is sent, as GateRefusesBeforeRoutingAndBeforeEachAttempt
  // shows.
  testing::Posture off(false);
  auto capture = common::log::CaptureSink::install();
  FakeHttpServer server;
  // Three failures and one success use up the client's default of three retries exactly, so one
  // more 429 would have ended in an error.
  server.script({reply(429, "slow"), reply(429, "slow"), reply(429, "slow"), reply(200, kOpenAiOk)});
  // The client keeps a pointer to this clock, so the clock is declared first and destroyed last.
  // It records the requested sleeps and moves its own time on, so the backoff costs no real
  // waiting.
  testing::SkippingClock clock;
  const LlmClient client = client_for(LlmProvider::OpenAI, server.url("/v1"), "sk-1", &clock);
  auto answer = complete(client, ask("gpt-4o"));
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(answer->content, "fine");
  EXPECT_EQ(server.request_count(), 4U);
  // The delay before the next attempt is 1000 ms times 2 to the power of the attempt number: 1000,
  // 2000, 4000.
  EXPECT_EQ(clock.sleeps(), (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000),
                                                                    std::chrono::milliseconds(2000),
                                                                    std::chrono::milliseconds(4000)}));
  EXPECT_EQ(events_named(*capture, "retrying after server error"),
            (std::vector<std::string>{
                "WARN quorvel_tamrix::llm::client: retrying after server error provider=OpenAI status=429 attempt=0 "
                "delay_ms=1000",
                "WARN quorvel_tamrix::llm::client: retrying after server error provider=OpenAI status=429 attempt=1 "
                "delay_ms=2000",
                "WARN quorvel_tamrix::llm::client: retrying after server error provider=OpenAI status=429 attempt=2 "
                "delay_ms=4000"}));
  // Attempts are numbered from 0, so the fourth request is logged as attempt=3.
  const auto sent = events_named(*capture, "sending LLM request");
  ASSERT_EQ(sent.size(), 4U);
  EXPECT_EQ(sent[3], "DEBUG quorvel_tamrix::llm::client: sending LLM request provider=OpenAI url=" +
                         server.url("/v1/chat/completions") + " attempt=3");
  // The start and ok events belong to the call as a whole: one each, although four requests went
  // out.
  EXPECT_EQ(events_named(*capture, "tamrix.chat.start"),
            (std::vector<std::string>{"INFO quorvel_tamrix::llm::client: tamrix.chat.start model=gpt-4o message_count=1"}));
  // The latency is the sum of the skipped sleeps, 1000 + 2000 + 4000 = 7000 ms.
  EXPECT_EQ(events_named(*capture, "tamrix.chat.ok"),
            (std::vector<std::string>{"INFO quorvel_tamrix::llm::client: tamrix.chat.ok model=gpt-4o prompt_tokens=3 "
                                      "completion_tokens=2 latency_ms=7000"}));
  const auto requests = server.requests();
  EXPECT_EQ(requests[0].target, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-1");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  EXPECT_EQ(requests[0].body, R"({"messages":[{"content":"hi","role":"user"}],"model":"gpt-4o"})");
  // A retry must repeat the same body, not one altered by the earlier attempt.
  EXPECT_EQ(requests[3].body, requests[0].body);
}

TEST(ChatCompletion, OutcomeByStatus) {
  testing::Posture off(false);
  // For a retried status, requests is max_retries + 1. For the others it stays 1 even though three
  // retries would be allowed.
  struct Case {
    int status;
    std::string body;
    std::uint32_t max_retries;
    std::size_t requests;
    std::string error;
  };
  // The 5xx rows are retried until the budget is spent. The 4xx rows here are final, and so is a
  // 200 whose body does not parse: asking again is not tried. Error bodies are quoted back to the
  // caller, so bearer tokens, api_key fields and the key of the attempt itself must be masked, on
  // the retried road as well as on the final one.
  const Case cases[] = {
      {503, "down", 0, 1, "retries exhausted after 1 attempts: HTTP 503: down"},
      {500, "e", 1, 2, "retries exhausted after 2 attempts: HTTP 500: e"},
      {502, "e", 1, 2, "retries exhausted after 2 attempts: HTTP 502: e"},
      {400, R"({"error":"bad header Authorization: Bearer t, sent"})", 3, 1,
       R"(API error from OpenAI: 400 - {"error":"bad header Authorization: Bearer ***, sent"})"},
      {401, R"({"api_key":"sk-leak","x":1})", 3, 1, R"(API error from OpenAI: 401 - {"api_key":"***","x":1})"},
      {404, "no model", 3, 1, "API error from OpenAI: 404 - no model"},
      // The key the attempt carried, echoed bare, never comes back.
      {403, "key sk-1 is not allowed; sk-1!", 3, 1, "API error from OpenAI: 403 - key *** is not allowed; ***!"},
      {503, "echo sk-1", 0, 1, "retries exhausted after 1 attempts: HTTP 503: echo ***"},
      {200, "not json", 3, 1, "deserialization error: serialization error: expected ident at line 1 column 2"},
  };
  for (const Case& c : cases) {
    auto capture = common::log::CaptureSink::install();
    FakeHttpServer server;
    // One scripted reply is enough for the rows with two requests, as the fake server goes on
    // giving its last reply.
    server.script({reply(c.status, c.body)});
    testing::SkippingClock clock;
    LlmClient client = client_for(LlmProvider::OpenAI, server.url("/v1"), "sk-1", &clock);
    client.max_retries = c.max_retries;
    auto answer = complete(client, ask("gpt-4o"));
    ASSERT_FALSE(answer) << c.status;
    EXPECT_EQ(answer.error().to_string(), c.error);
    EXPECT_EQ(server.request_count(), c.requests) << c.status;
    EXPECT_EQ(events_named(*capture, "retrying after server error").size(), c.requests - 1) << c.status;
    // The logged error is the same masked text that the caller gets. The latency is the sum of the
    // doubling delays, 1000 * (2^(requests - 1) - 1): 0 ms for one request, 1000 ms for two.
    EXPECT_EQ(events_named(*capture, "tamrix.chat.error"),
              (std::vector<std::string>{"WARN quorvel_tamrix::llm::client: tamrix.chat.error model=gpt-4o error=" +
                                        c.error + " latency_ms=" + std::to_string(1000 * ((1 << (c.requests - 1)) - 1))}));
  }
}

TEST(ChatCompletion, TransportFailuresAreRetriedAndMasked) {
  testing::Posture off(false);
  auto capture = common::log::CaptureSink::install();
  // Nothing listens on this port, so each attempt fails without an HTTP status and takes the
  // transport branch of the retry loop.
  net::testing::ClosedPort closed;
  testing::SkippingClock clock;
  // The user and password in the URL are there to be masked: connection errors and "sending"
  // events tend to quote the URL.
  LlmClient client = client_for(LlmProvider::OpenAI, "http://u:pw@127.0.0.1:" + std::to_string(closed.port()) + "/v1",
                                "sk-1", &clock);
  auto answer = complete(client, ask("gpt-4o"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind(), LlmClientError::Kind::RetriesExhausted);
  // attempts counts the first try too: 4 attempts with 3 sleeps between them.
  EXPECT_EQ(answer.error().get<LlmClientError::RetriesExhausted>()->attempts, 4U);
  EXPECT_EQ(clock.sleeps().size(), 3U);
  const auto retries = events_named(*capture, "retrying after transport error");
  ASSERT_EQ(retries.size(), 3U);
  EXPECT_NE(retries[2].find("provider=OpenAI attempt=2 delay_ms=4000 error="), std::string::npos) << retries[2];
  // Events and the returned error are searched as one text, so a leak in either place is found.
  // The second search makes sure the URL was really quoted, with *** in place of the credentials;
  // otherwise the first would pass on empty text.
  const std::string everything = testing::all_events(*capture) + answer.error().to_string();
  EXPECT_EQ(everything.find("pw@"), std::string::npos) << everything;
  EXPECT_NE(everything.find("http://***@127.0.0.1:"), std::string::npos) << everything;

  // A base URL from base_urls that is no URL at all is a transport failure too.
  client.base_urls[LlmProvider::OpenAI] = "::not a url";
  // One retry gives two attempts, which shows that an unparsable URL runs through the same loop
  // instead of failing at once.
  client.max_retries = 1;
  auto bad = complete(client, ask("gpt-4o"));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().get<LlmClientError::RetriesExhausted>()->attempts, 2U);
}

TEST(ChatCompletion, SamplingCheckComesFirst) {
  auto capture = common::log::CaptureSink::install();
  // A mock client needs no key and no server, so the finite check is the one thing that can refuse
  // these requests.
  const LlmClient mock = LlmClient::mock({"a"});
  LlmRequest request = ask("gpt-4o");
  request.temperature = std::nan("");
  EXPECT_EQ(complete(mock, request).error().to_string(), "sampling field 'temperature' must be finite, got NaN");
  request.temperature = 0.5;
  // Temperature is finite again, but both penalties are bad. The first one in checking order is
  // reported, and presence_penalty shows up once frequency_penalty is cleared.
  request.frequency_penalty = std::numeric_limits<double>::infinity();
  request.presence_penalty = std::nan("");
  EXPECT_EQ(complete(mock, request).error().to_string(),
            "sampling field 'frequency_penalty' must be finite, got inf");
  request.frequency_penalty.reset();
  EXPECT_EQ(complete(mock, request).error().to_string(), "sampling field 'presence_penalty' must be finite, got NaN");
  // The check runs ahead of all logging, so not even a start or error event appears, and the
  // mock's single reply is not used up.
  EXPECT_TRUE(capture->events().empty());
  EXPECT_EQ(mock.mock_provider->call_count(), 0U);
}

TEST(ChatCompletion, MockAnswersWithItsEventsAndMetrics) {
  testing::Posture on(true);  // the mock never reaches the gate
  testing::RecordingRecorder& recorder = testing::installed_recorder();
  // The recorder is shared between tests. Emptying it first leaves just this call's metrics for
  // the comparison below.
  recorder.take();
  auto capture = common::log::CaptureSink::install();
  testing::SkippingClock clock;
  LlmClient mock = LlmClient::mock({"a"});
  mock.clock = &clock;
  auto answer = complete(mock, ask("gpt-4o"));
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->content, "a");
  // The mock road logs no start event. It has a debug line of its own, and its ok event names
  // provider=mock and carries the message count.
  EXPECT_TRUE(events_named(*capture, "tamrix.chat.start").empty());
  EXPECT_EQ(events_named(*capture, "mock LLM provider: returning mock response"),
            (std::vector<std::string>{
                "DEBUG quorvel_tamrix::llm::client: mock LLM provider: returning mock response model=gpt-4o"}));
  EXPECT_EQ(events_named(*capture, "tamrix.chat.ok"),
            (std::vector<std::string>{"INFO quorvel_tamrix::llm::client: tamrix.chat.ok provider=mock model=gpt-4o "
                                      "message_count=1 completion_tokens=0 latency_ms=0"}));
  // The helper supplies the label, so the test does not fix how a model name is turned into one.
  const std::string gpt = testing::expected_model_label("gpt-4o");
  // A success adds a request count and a duration but no error count. The duration is exactly zero
  // because nothing moved the test clock.
  EXPECT_EQ(recorder.take(),
            (std::vector<std::string>{
                "counter quorvel_llm_requests_total{provider=mock;model=" + gpt + ";} +1",
                "histogram quorvel_llm_request_duration_seconds{provider=mock;model=" + gpt +
                    ";finish_reason=stop;} 0.000000"}));
}

TEST(ChatCompletion, MetricsLabelFailuresByOverrideModelOrUnknown) {
  testing::Posture off(false);
  testing::RecordingRecorder& recorder = testing::installed_recorder();
  recorder.take();
  testing::SkippingClock clock;
  LlmClient client;
  // Durations are measured with this clock. None of the three calls sleeps, so each histogram
  // value is 0.000000.
  client.clock = &clock;
  // No override, no deployment and no known prefix: routing fails before a provider is known, so
  // the metrics label it "unknown".
  auto unknown = complete(client, ask("mystery-model"));
  EXPECT_EQ(unknown.error().to_string(),
            "unsupported provider for model: mystery-model (the passed LlmClient set no explicit provider: no "
            "provider_override, no deployment claims this model, and the model name matches no known provider "
            "prefix)");
  // The name alone picks Anthropic here, and the call then fails for lack of a key.
  auto missing = complete(client, ask("claude-3"));
  EXPECT_EQ(missing.error().to_string(), "missing API key for provider: Anthropic");
  // The override beats the name prefix: the same claude-3 request is now counted and refused under
  // Mistral.
  client.provider_override = LlmProvider::Mistral;
  auto overridden = complete(client, ask("claude-3"));
  EXPECT_EQ(overridden.error().to_string(), "missing API key for provider: Mistral");
  const std::string mystery = testing::expected_model_label("mystery-model");
  const std::string claude = testing::expected_model_label("claude-3");
  // Each failed call records three metrics in a fixed order: request, error, duration. A failure
  // thus counts as a request too, with finish_reason=error on the histogram.
  EXPECT_EQ(recorder.take(),
            (std::vector<std::string>{
                "counter quorvel_llm_requests_total{provider=unknown;model=" + mystery + ";} +1",
                "counter quorvel_llm_errors_total{provider=unknown;model=" + mystery + ";} +1",
                "histogram quorvel_llm_request_duration_seconds{provider=unknown;model=" + mystery + ";"
                "finish_reason=error;} 0.000000",
                "counter quorvel_llm_requests_total{provider=anthropic;model=" + claude + ";} +1",
                "counter quorvel_llm_errors_total{provider=anthropic;model=" + claude + ";} +1",
                "histogram quorvel_llm_request_duration_seconds{provider=anthropic;model=" + claude + ";"
                "finish_reason=error;} 0.000000",
                "counter quorvel_llm_requests_total{provider=mistral;model=" + claude + ";} +1",
                "counter quorvel_llm_errors_total{provider=mistral;model=" + claude + ";} +1",
                "histogram quorvel_llm_request_duration_seconds{provider=mistral;model=" + claude + ";"
                "finish_reason=error;} 0.000000"}));
}

TEST(ChatCompletion, PerRequestKeyAndBaseUrl) {
  testing::Posture off(false);
  FakeHttpServer server;
  // This success is for the accepted request at the end; the refused ones must leave it unused.
  server.script({reply(200, kOpenAiOk)});
  const LlmClient client = client_for(LlmProvider::OpenAI, server.url("/v1"), "sk-client");
  struct Case {
    std::optional<std::string> key;
    std::optional<std::string> base;
    const char* error;
  };
  // Blank is meant in the Unicode sense: the bytes E3 80 80 are an ideographic space and count as
  // whitespace. A space at either end or in the middle is refused with the same text as DEL or a
  // non-ASCII byte. The message gives the length in bytes and not the key, so "k" followed by a
  // two-byte é is len=3. The base URL rows use a good key, so the URL is what gets refused: once
  // for a private address, once for its scheme.
  const Case refused[] = {
      {"   ", std::nullopt, "missing API key for provider: per-request api_key is empty or whitespace-only"},
      {"\xE3\x80\x80", std::nullopt, "missing API key for provider: per-request api_key is empty or whitespace-only"},
      {" k", std::nullopt, "per-request api_key contains a control character or non-ASCII byte (len=2)"},
      {"k ", std::nullopt, "per-request api_key contains a control character or non-ASCII byte (len=2)"},
      {"a b", std::nullopt, "per-request api_key contains a control character or non-ASCII byte (len=3)"},
      {"k\x7F", std::nullopt, "per-request api_key contains a control character or non-ASCII byte (len=2)"},
      {"k\xC3\xA9", std::nullopt, "per-request api_key contains a control character or non-ASCII byte (len=3)"},
      {"sk-ok", "http://10.0.0.1/v1", "SSRF blocked: URL points to private network"},
      {"sk-ok", "ftp://h.example/v1", "SSRF blocked: unsupported URL scheme 'ftp': only http and https are allowed"},
  };
  for (const Case& c : refused) {
    LlmRequest request = ask("gpt-4o");
    request.api_key = c.key;
    request.base_url = c.base;
    EXPECT_EQ(complete(client, request).error().to_string(), c.error);
  }
  // The client's own key and URL would have worked, so a zero count proves that a bad per-request
  // value is an error and not a reason to fall back.
  EXPECT_EQ(server.request_count(), 0U);

  // An accepted per-request key replaces the client's; a per-request base
  // URL is used unchanged, a trailing slash included.
  LlmRequest request = ask("gpt-4o");
  request.api_key = "sk-request";
  ASSERT_TRUE(complete(client, request));
  // back() is the accepted request, as the refused ones sent nothing.
  EXPECT_EQ(server.requests().back().header("authorization"), "Bearer sk-request");
}

TEST(ChatCompletion, HuggingFaceNeedsAKeyThenRefuses) {
  testing::Posture off(false);
  LlmClient client;
  // The key is checked first, so a caller without one learns about the key before being told that
  // this provider does no chat.
  EXPECT_EQ(complete(client, ask("hf/org/model")).error().to_string(), "missing API key for provider: HuggingFace");
  client.api_keys[LlmProvider::HuggingFace] = "hf_k";
  EXPECT_EQ(complete(client, ask("hf/org/model")).error().to_string(),
            "unsupported provider for model: HuggingFace is embedding-only; use embed() instead of complete()");
}

TEST(ChatCompletion, GoogleKeyTravelsEncodedAndIsMaskedInEvents) {
  testing::Posture off(false);
  auto capture = common::log::CaptureSink::install();
  FakeHttpServer server;
  server.script({reply(200, R"({"candidates":[{"content":{"parts":[{"text":"g"}]}}]})")});
  // The key holds &, = and #, which have a meaning in a URL. Left as they are, they would split
  // the query or cut it off; the target below shows them as %26, %3D and %23.
  const LlmClient client = client_for(LlmProvider::Google, server.url("/v1beta"), "gk&x=1#y");
  auto answer = complete(client, ask("gemini-1.5-pro"));
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(answer->content, "g");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1U);
  EXPECT_EQ(requests[0].target, "/v1beta/models/gemini-1.5-pro:generateContent?key=gk%26x%3D1%23y");
  EXPECT_EQ(requests[0].header("content-type"), "application/json");
  // On this road the key travels in the query string and in no authorization header, so the logged
  // URL has to be masked instead.
  EXPECT_EQ(requests[0].header("authorization"), std::nullopt);
  EXPECT_EQ(events_named(*capture, "sending LLM request"),
            (std::vector<std::string>{"DEBUG quorvel_tamrix::llm::client: sending LLM request provider=Google url=" +
                                      server.url("/v1beta/models/gemini-1.5-pro:generateContent?key=***") +
                                      " attempt=0"}));
  // Both the raw and the percent-encoded key begin with "gk", so this one search covers both
  // forms.
  EXPECT_EQ(testing::all_events(*capture).find("gk"), std::string::npos);

  // The model becomes part of the URL path, so a space or a ".." segment is refused before a URL
  // is built. The error shows the length and a fingerprint rather than the id: "gemini-a b" is 10
  // bytes, "gemini-x/../y" is 13.
  EXPECT_EQ(complete(client, ask("gemini-a b")).error().to_string(),
            "model id rejected before URL path splice: value failed splice-safety charset check (len=10, fp=" +
                value_fingerprint("gemini-a b") + ")");
  EXPECT_EQ(complete(client, ask("gemini-x/../y")).error().to_string(),
            "model id rejected before URL path splice: value contains a '..' path-traversal segment (len=13, fp=" +
                value_fingerprint("gemini-x/../y") + ")");
  // Still the one successful request, so the two rejected ids reached no server.
  EXPECT_EQ(server.request_count(), 1U);
}

TEST(ChatCompletion, AnthropicFamily) {
  testing::Posture off(false);
  FakeHttpServer server;
  server.script({reply(200, R"({"content":[{"type":"text","text":"hey"}],"stop_reason":"end_turn",)"
                            R"("usage":{"input_tokens":4,"output_tokens":1}})")});
  const LlmClient client = client_for(LlmProvider::Anthropic, server.url("/v1"), "sk-ant");
  auto answer = complete(client, ask("claude-3-haiku"));
  ASSERT_TRUE(answer) << answer.error().to_string();
  // The reply has no total; 5 is the sum of 4 input and 1 output tokens.
  EXPECT_EQ(answer->usage, (TokenUsage{4, 1, 5}));
  const auto request = server.requests().at(0);
  EXPECT_EQ(request.target, "/v1/messages");
  // This family sends the key bare in x-api-key, without the Bearer prefix used for OpenAI.
  EXPECT_EQ(request.header("x-api-key"), "sk-ant");
  EXPECT_EQ(request.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(request.body, R"({"max_tokens":1024,"messages":[{"content":"hi","role":"user"}],"model":"claude-3-haiku"})");
}

// A strategy that adds one header, or refuses.
class HeaderAuth final : public deployment::AuthStrategy {
 public:
  explicit HeaderAuth(bool refuse) : refuse_(refuse) {}
  // The call is counted before the refusal is decided, so refused calls count as well. The header
  // value carries the count, which lets a test tell which attempt a request was signed for.
  boost::asio::awaitable<Result<net::Request, AuthError>> apply(net::Request request) const override {
    ++applied;
    if (refuse_) co_return Err(AuthError::rejected_by_upstream("test_header", "0badc0de"));
    request.headers.push_back({"x-signed", "attempt-" + std::to_string(applied.load())});
    co_return request;
  }
  std::string_view kind() const noexcept override { return "test_header"; }
  boost::asio::awaitable<Result<void, AuthError>> invalidate() const override { co_return Result<void, AuthError>{}; }
  std::optional<std::string> api_key() const override { return std::nullopt; }
  // Mutable because apply is const. The test keeps its own pointer to the strategy and reads the
  // count through it.
  mutable std::atomic<int> applied{0};

 private:
  bool refuse_;
};

// A grammar that resolves with one extra header.
class HeaderGrammar final : public deployment::ModelGrammar {
 public:
  // The "resolved-" prefix makes it visible in the URL whether the grammar's name or the caller's
  // was used. The x-signed header clashes on purpose with the one HeaderAuth adds.
  Result<deployment::ResolvedModel, deployment::ModelGrammarError> resolve(std::string_view model) const override {
    deployment::ResolvedModel r;
    r.model = "resolved-" + std::string(model);
    r.extra_headers = {{"x-extra", "1"}, {"x-signed", "from-grammar"}};
    return r;
  }
  std::string_view name() const noexcept override { return "test_grammar"; }
  bool is_endpoint_bound() const noexcept override { return false; }
};

TEST(ChatCompletion, DeploymentRoadResolvesAddressesAndAuthenticatesEachAttempt) {
  testing::Posture off(false);
  auto capture = common::log::CaptureSink::install();
  FakeHttpServer server;
  // The 500 forces a second attempt, so the strategy has to be applied twice within one call.
  server.script({reply(500, "busy"),
                 reply(200, R"({"content":[{"type":"text","text":"bedrock says hi"}],"stop_reason":"end_turn"})")});
  auto auth = std::make_shared<HeaderAuth>(false);
  LlmDeployment bedrock;
  bedrock.preset = "bedrock_claude";
  // The base ends in a slash, and the target checked below must not contain a double one.
  bedrock.endpoint.base_url = testing::url_of(server.url("/bedrock/"));
  bedrock.wire = WireProtocol::AnthropicMessages;
  bedrock.auth = auth;
  bedrock.grammar = std::make_shared<HeaderGrammar>();
  testing::SkippingClock clock;
  LlmClient client = LlmClient::from_deployment(bedrock);
  client.clock = &clock;
  LlmRequest request = ask("anthropic.claude-v2:1");
  // A deployment brings its own key and address, so both per-request values must be ignored. Were
  // the private address looked at, the call would fail with the SSRF error of
  // PerRequestKeyAndBaseUrl.
  request.api_key = "ignored";
  request.base_url = "http://10.0.0.1/ignored";
  auto answer = complete(client, request);
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(answer->content, "bedrock says hi");
  // Authentication happens per attempt, not per call, so a signature is never carried over to a
  // retry.
  EXPECT_EQ(auth->applied.load(), 2);
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[1].target, "/bedrock/model/resolved-anthropic.claude-v2:1/invoke");
  // Bedrock takes the model from the path, which is why the body holds no "model".
  EXPECT_EQ(requests[1].body, R"({"anthropic_version":"bedrock-2023-05-31","max_tokens":1024,)"
                              R"("messages":[{"content":"hi","role":"user"}]})");
  EXPECT_EQ(requests[1].header("x-extra"), "1");
  // Collects all values of the repeated header in the order received. The grammar's header comes
  // first and the strategy's is appended without replacing it. "attempt-1" is missing, so each
  // attempt starts from the request as it was before signing.
  std::vector<std::string> signed_values;
  for (const auto& [name, value] : requests[1].headers) {
    if (name == "x-signed" || name == "X-Signed") signed_values.push_back(value);
  }
  EXPECT_EQ(signed_values, (std::vector<std::string>{"from-grammar", "attempt-2"}));
  // The route is chosen once per call; the retry does not choose again.
  EXPECT_EQ(events_named(*capture, "tamrix.chat.routing"),
            (std::vector<std::string>{"DEBUG quorvel_tamrix::llm::client: tamrix.chat.routing "
                                      "model=anthropic.claude-v2:1 preset=bedrock_claude route=client_deployment"}));
  EXPECT_EQ(events_named(*capture, "retrying deployment request after server error"),
            (std::vector<std::string>{"WARN quorvel_tamrix::llm::client: retrying deployment request after server "
                                      "error preset=bedrock_claude status=500 attempt=0 delay_ms=1000"}));
  EXPECT_EQ(events_named(*capture, "sending deployment LLM request").size(), 2U);

  // Refusals of the road: the grammar, the endpoint and the strategy.
  EXPECT_EQ(complete(client, ask("x/../y")).error().to_string(),
            "model id rejected before URL path splice: value contains a '..' path-traversal segment (len=15, fp=" +
                value_fingerprint("resolved-x/../y") + ")");
  // Affects just the client built on the next line. The earlier client keeps the accepting
  // strategy, as its 418 further down shows.
  bedrock.auth = std::make_shared<HeaderAuth>(true);
  LlmClient refusing = LlmClient::from_deployment(bedrock);
  EXPECT_EQ(complete(refusing, ask("m")).error().to_string(), "auth error: auth strategy 'test_header' rejected by upstream (fingerprint: 0badc0de)");
  // Neither the refused model id nor the refusing strategy led to a request.
  EXPECT_EQ(server.request_count(), 2U);
  // A deployment's error names its preset.
  server.script({reply(418, "teapot")});
  EXPECT_EQ(complete(client, ask("m")).error().to_string(), "API error from bedrock_claude: 418 - teapot");
}

TEST(ChatCompletion, AzureAndHuggingFaceDeployments) {
  testing::Posture off(false);
  FakeHttpServer server;
  server.script({reply(200, kOpenAiOk)});
  LlmDeployment azure;
  azure.preset = "azure_openai";
  azure.endpoint.base_url = testing::url_of(server.url("/openai/deployments/d1/"));
  // The version ends up in the query string of the target, not in a header or the body.
  azure.api_version = "2024-06-01";
  azure.auth = deployment::ApiKeyAuth::make("az-key", deployment::ApiKeyPlacement::XApiKey);
  azure.grammar = deployment::model_grammar("azure_openai");
  const LlmClient client = LlmClient::from_deployment(azure);
  LlmRequest request = ask("my-o3-deployment");
  // For this model name the body must leave the temperature out and send the limit of 9 as
  // max_completion_tokens.
  request.temperature = 0.2;
  request.max_tokens = 9;
  ASSERT_TRUE(complete(client, request));
  const auto sent = server.requests().at(0);
  EXPECT_EQ(sent.target, "/openai/deployments/d1/chat/completions?api-version=2024-06-01");
  EXPECT_EQ(sent.header("x-api-key"), "az-key");
  EXPECT_EQ(sent.body,
            R"({"max_completion_tokens":9,"messages":[{"content":"hi","role":"user"}],"model":"my-o3-deployment"})");

  LlmDeployment hf;
  hf.preset = "hf_inference_endpoint";
  hf.endpoint.base_url = testing::url_of(server.url("/hf"));
  hf.wire = WireProtocol::HuggingFaceInference;
  hf.grammar = deployment::model_grammar("huggingface_inference");
  // No new reply is scripted, so the server answers 200 again. Unlike the plain HuggingFace
  // provider, which refuses up front, this road sends an empty JSON body to /hf/models and fails
  // when the answer is to be parsed as chat.
  auto refused = complete(LlmClient::from_deployment(hf), ask("org/model"));
  EXPECT_EQ(refused.error().to_string(),
            "deserialization error: wire_protocol.parse_chat_response: HuggingFace Inference is embedding-only");
  EXPECT_EQ(server.requests().back().target, "/hf/models");
  EXPECT_EQ(server.requests().back().body, "{}");
}

TEST(ChatCompletion, GateRefusesBeforeRoutingAndBeforeEachAttempt) {
  testing::Posture on(true);
  auto capture = common::log::CaptureSink::install();
  FakeHttpServer server;
  // Key, address and model are all valid, so the gate is the one reason left to refuse.
  const LlmClient client = client_for(LlmProvider::OpenAI, server.url("/v1"), "sk-1");
  auto refused = complete(client, ask("gpt-4o"));
  EXPECT_EQ(refused.error().to_string(), governance_refusal_message());
  // A refusal by the gate is still logged as one failed chat call, although no request was sent.
  EXPECT_EQ(events_named(*capture, "tamrix.chat.error").size(), 1U);
  EXPECT_EQ(server.request_count(), 0U);
}

TEST(ChatCompletion, DefaultHostsOverTlsThroughTestRoutes) {
  testing::Posture off(false);
  // The process id keeps test processes that run side by side out of each other's directory.
  const std::string dir = ::testing::TempDir() + "llm-tls-" + std::to_string(::getpid());
  std::filesystem::create_directories(dir);
  // The certificates go with the test, also when an assertion ends it early.
  struct RemoveDir {
    std::string path;
    ~RemoveDir() {
      // The error_code overload reports a failed removal instead of throwing, which matters in a
      // destructor that may run while the test is being left.
      std::error_code ec;
      std::filesystem::remove_all(path, ec);
    }
  } remove_dir{dir};
  const auto certs = net::testing::make_test_certificates(dir, {"api.openai.com", "api.anthropic.com"});
  FakeHttpServer server(net::testing::TlsFiles{certs.cert_file, certs.key_file});
  server.script({reply(200, kOpenAiOk)});
  // Maps the public host name to the fake's port and names the CA file for its certificate. The
  // client itself has no base URL set, so the default host is what gets tested.
  net::set_test_routes({{"api.openai.com", server.port()}}, certs.ca_file);
  LlmClient client;
  TransportSettings settings;
  // The guard judges public documentation addresses, the route then dials the fake.
  settings.resolver = [](std::string) -> boost::asio::awaitable<Result<std::vector<boost::asio::ip::address>, std::string>> {
    co_return std::vector<boost::asio::ip::address>{boost::asio::ip::make_address("192.0.2.10")};
  };
  client.transport = std::make_shared<const LlmTransport>(std::move(settings));
  client.api_keys[LlmProvider::OpenAI] = "sk-tls";
  auto answer = complete(client, ask("gpt-4o-mini"));
  // The routes are global to the process. They are cleared before the first assertion, because a
  // failed ASSERT returns at once and would leave them to later tests.
  net::clear_test_routes();
  ASSERT_TRUE(answer) << answer.error().to_string();
  EXPECT_EQ(answer->content, "fine");
  EXPECT_EQ(server.requests().at(0).target, "/v1/chat/completions");
  // The host header must carry the public name without the fake's port, since the route changes
  // where the connection goes and not the URL.
  EXPECT_EQ(server.requests().at(0).header("host"), "api.openai.com");
}

TEST(ChatCompletion, ConcurrentCallsShareThePoolAndKeepTheirAnswers) {
  testing::Posture off(false);
  FakeHttpServer server;
  // Google puts the model in the path, so each caller's answer has a route
  // of its own and a mixed-up answer would show.
  for (int i = 0; i < 64; ++i) {
    net::testing::Reply answer = reply(
        200, R"({"candidates":[{"content":{"parts":[{"text":"answer )" + std::to_string(i) + R"("}]}}]})");
    // The delay keeps requests open long enough to overlap; without it they might finish one after
    // another and the max_in_flight check would prove nothing.
    answer.delay = std::chrono::milliseconds(20);
    server.route("/v1beta/models/gemini-" + std::to_string(i) + ":generateContent", answer);
  }
  const LlmClient client = client_for(LlmProvider::Google, server.url("/v1beta"), "gk");
  boost::asio::io_context io;
  // Sized up front so that each coroutine writes its own element. No element is written by two
  // threads and the vector never grows, so no lock is needed.
  std::vector<std::string> answers(64);
  for (int i = 0; i < 64; ++i) {
    // i is captured by value because the body runs after the loop has moved on. The rest is
    // captured by reference and stays alive until the threads are joined. The request is a local
    // of the coroutine, so it lasts across the await.
    boost::asio::co_spawn(
        io,
        [&, i]() -> boost::asio::awaitable<void> {
          const LlmRequest request = ask("gemini-" + std::to_string(i));
          auto answer = co_await client.complete(request);
          // An error is stored as text, so a failed call shows its reason in the comparison below.
          answers[static_cast<std::size_t>(i)] = answer ? answer->content : answer.error().to_string();
        },
        boost::asio::detached);
  }
  std::vector<std::thread> threads;
  // The work is queued before the threads start, since run() returns at once on a context with
  // nothing to do. Each thread leaves run() when all 64 calls are done.
  for (int t = 0; t < 4; ++t) threads.emplace_back([&] { io.run(); });
  // The joins also make the coroutines' writes visible to this thread before the answers are read.
  for (auto& t : threads) t.join();
  for (int i = 0; i < 64; ++i) EXPECT_EQ(answers[static_cast<std::size_t>(i)], "answer " + std::to_string(i));
  // 64 requests for 64 calls means that none was retried, lost or sent twice.
  EXPECT_EQ(server.request_count(), 64U);
  EXPECT_GT(server.max_in_flight(), 1);
}

TEST(RequestSend, BackoffSaturates) {
  using std::chrono::milliseconds;
  // The delay is the base times 2 to the power of the attempt: attempt 0 gives the base itself,
  // attempt 2 gives 1000 * 4.
  EXPECT_EQ(backoff_delay(milliseconds(1000), 0), milliseconds(1000));
  EXPECT_EQ(backoff_delay(milliseconds(1000), 2), milliseconds(4000));
  // Zero stays zero however often it is doubled, so a client without a base delay does not run
  // into the cap.
  EXPECT_EQ(backoff_delay(milliseconds(0), 5), milliseconds(0));
  EXPECT_EQ(backoff_delay(milliseconds(1000), 63), milliseconds::max());
  // A count this large exceeds the width of the type, where a plain shift would be undefined
  // behaviour, so it has to be caught before shifting.
  EXPECT_EQ(backoff_delay(milliseconds(1000), 4000000000U), milliseconds::max());
  // The smallest base that overflows on one doubling: half the maximum plus 1 is 2^62, and twice
  // that is 2^63, one more than fits.
  EXPECT_EQ(backoff_delay(milliseconds(milliseconds::max().count() / 2 + 1), 1), milliseconds::max());
  // The counterpart: 3 * 2^60 still fits in 63 bits, so a large shift alone must not trigger the
  // cap.
  EXPECT_EQ(backoff_delay(milliseconds(3), 60), milliseconds(std::int64_t{3} << 60));
}

}  // namespace
}  // namespace quorvel::tamrix::llm
