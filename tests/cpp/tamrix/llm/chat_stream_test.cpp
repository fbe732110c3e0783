// LlmClient::stream against fake providers replaying each streaming format.
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cmath>
#include <future>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "core/value/json.hpp"
#include "net/support/fake_http_server.hpp"
#include "tamrix/llm/deployment/model_grammar.hpp"
#include "tamrix/error/value_fingerprint.hpp"
#include "tamrix/llm/client_fixtures.hpp"
#include "tamrix/llm/event_stream_frames.hpp"

namespace quorvel::tamrix::llm {
namespace {

namespace asio = boost::asio;
using deployment::LlmDeployment;
using deployment::WireProtocol;
using net::testing::FakeHttpServer;
using testing::ask;
using testing::chunk_frame;
using testing::client_for;
using testing::drain;
using testing::Drained;
using testing::events_named;
using testing::reply;
using testing::run;
using testing::streamed;

// Pastes the delta in as raw JSON text, so callers pass a complete object: {"content":"Hel"}
// becomes data: {"choices":[{"index":0,"delta":{"content":"Hel"}}]} followed by the blank line
// that ends an event.
std::string openai_chunk(std::string_view delta) {
  return R"(data: {"choices":[{"index":0,"delta":)" + std::string(delta) + "}]}\n\n";
}

// Runs the stream to its end. Pieces received before a failure stay in the result beside the
// error, which is how the tests check both.
Drained stream_all(const LlmClient& client, const LlmRequest& request) { return run(drain(client.stream(request))); }

TEST(ChatStream, OpenAiChunksUpToDone) {
  testing::Posture off(false);
  auto capture = common::log::CaptureSink::install();
  FakeHttpServer server;
  // The third network chunk holds two events, the second ended by CRLF, and the closing [DONE] has
  // no newline at all. Event boundaries must therefore come from the bytes, not from how they were
  // split in transit.
  server.script({streamed({openai_chunk(R"({"role":"assistant","content":""})"), openai_chunk(R"({"content":"Hel"})"),
                           openai_chunk(R"({"content":"lo"})") + R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})" "\r\n\r\n",
                           R"(data: {"choices":[],"usage":{"total_tokens":9}})" "\n\n", "data: [DONE]"})});
  const LlmClient client = client_for(LlmProvider::OpenAI, server.url("/v1"), "sk-1");
  const Drained out = stream_all(client, ask("gpt-4o"));
  // An empty content string still comes out as a piece, hence the leading "". The empty delta with
  // a finish_reason and the usage event with no choices give none.
  EXPECT_EQ(out.pieces, (std::vector<std::string>{"", "Hel", "lo"}));
  EXPECT_EQ(out.error, std::nullopt);
  const auto sent = server.requests().at(0);
  EXPECT_EQ(sent.target, "/v1/chat/completions");
  EXPECT_EQ(sent.header("authorization"), "Bearer sk-1");
  // The comparison is on the exact text, so key order counts: the keys appear in alphabetical
  // order.
  EXPECT_EQ(sent.body, R"({"messages":[{"content":"hi","role":"user"}],"model":"gpt-4o","stream":true,)"
                       R"("stream_options":{"include_usage":true}})");
  // Expecting a one-element list also checks that the event is logged once, with a URL that holds
  // no key.
  EXPECT_EQ(events_named(*capture, "sending streaming LLM request"),
            (std::vector<std::string>{"DEBUG quorvel_tamrix::llm::client: sending streaming LLM request "
                                      "provider=OpenAI url=" + server.url("/v1/chat/completions")}));

  // Changes a copy because the first client is const. What this second stream returns is ignored;
  // the check is on the request body the server recorded.
  LlmClient no_usage = client;
  no_usage.stream_include_usage = false;
  stream_all(no_usage, ask("gpt-4o-mini"));
  EXPECT_EQ(server.requests().at(1).body, R"({"messages":[{"content":"hi","role":"user"}],"model":"gpt-4o-mini","stream":true})");
}

TEST(ChatStream, AnthropicEventLinesAndGoogleSse) {
  testing::Posture off(false);
  FakeHttpServer server;
  // The percent sign marks where the lambda below inserts the text. It goes in unescaped, so the
  // text must be valid inside a JSON string.
  const std::string delta = R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"%"}})";
  auto with = [&](std::string text) {
    std::string d = delta;
    return d.replace(d.find('%'), 1, text);
  };
  // Two text deltas, one with CRLF line ends, sit among events that must give no piece:
  // message_start, a partial_json delta and message_stop. The last event lacks its closing blank
  // line.
  server.route("/v1/messages",
               streamed({"event: message_start\ndata: {\"type\":\"message_start\"}\n\n",
                         "event: content_block_delta\ndata: " + with("Bon") + "\n\n",
                         "event: content_block_delta\r\ndata: " + with("jour") + "\r\n\r\n",
                         "event: content_block_delta\ndata: {\"type\":\"content_block_delta\",\"delta\":"
                         "{\"type\":\"input_json_delta\",\"partial_json\":\"{\"}}\n\n",
                         "event: message_stop\ndata: {\"type\":\"message_stop\"}"}));
  // The middle event has no space after "data:" and is expected to be passed over, so the prefix
  // includes that space. The last event ends with the body, without a newline, and must still give
  // G2.
  server.route("/v1beta/models/gemini-x:streamGenerateContent",
               streamed({"data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"G1\"}]}}]}\n\n",
                         "data:{\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"skipped\"}]}}]}\n\n",
                         "data: {\"candidates\":[{\"content\":{\"parts\":[{\"text\":\"G2\"}]}}]}"}));
  LlmClient client = client_for(LlmProvider::Anthropic, server.url("/v1"), "sk-ant");
  // One client serves both providers here: the model name, claude-3 or gemini-x, decides which
  // base URL and key a request uses.
  client.base_urls[LlmProvider::Google] = server.url("/v1beta");
  // The ampersand would split the query string if sent raw, so the target checked below must carry
  // the key as g%26k.
  client.api_keys[LlmProvider::Google] = "g&k";
  EXPECT_EQ(stream_all(client, ask("claude-3")).pieces, (std::vector<std::string>{"Bon", "jour"}));
  EXPECT_EQ(stream_all(client, ask("gemini-x")).pieces, (std::vector<std::string>{"G1", "G2"}));
  const auto requests = server.requests();
  // Stops the test here on a mismatch, since the lines below index both entries.
  ASSERT_EQ(requests.size(), 2U);
  EXPECT_EQ(requests[0].header("x-api-key"), "sk-ant");
  // The same kind of request to OpenAI carries no max_tokens, so the 1024 is added by the client
  // for this protocol.
  EXPECT_EQ(requests[0].body,
            R"({"max_tokens":1024,"messages":[{"content":"hi","role":"user"}],"model":"claude-3","stream":true})");
  EXPECT_EQ(requests[1].target, "/v1beta/models/gemini-x:streamGenerateContent?alt=sse&key=g%26k");
  // Neither the model nor a stream flag is in this body; the URL path carries both.
  EXPECT_EQ(requests[1].body, R"({"contents":[{"parts":[{"text":"hi"}],"role":"user"}]})");
}

TEST(ChatStream, ErrorStatusIsOneItemWithoutRetry) {
  testing::Posture off(false);
  FakeHttpServer server;
  // The error body repeats the client's own bearer token, so that masking in the reported error
  // can be checked.
  server.script({reply(429, R"({"error":"slow down, Bearer sk-1"})")});
  const LlmClient client = client_for(LlmProvider::OpenAI, server.url("/v1"), "sk-1");
  const Drained out = stream_all(client, ask("gpt-4o"));
  EXPECT_TRUE(out.pieces.empty());
  // The server's text is kept word for word apart from the token, which turns from "Bearer sk-1"
  // into "Bearer ***".
  EXPECT_EQ(out.error, R"(API error from OpenAI: 429 - {"error":"slow down, Bearer ***"})");
  EXPECT_EQ(server.request_count(), 1U);
}

// There is no fake server here: each error has to come from checks made before a connection is
// needed. The default client has no keys, so cases meant to reach a later check set their own.
TEST(ChatStream, FailuresKnownBeforeSendingAreSingleItems) {
  LlmClient client;
  struct Case {
    LlmRequest request;
    // Value for the posture guard set up in the loop. When true, this client, which has no mock
    // provider, must refuse with the governance message.
    bool posture;
    std::string error;
  };
  LlmRequest nan = ask("gpt-4o");
  // This request has no key either, so expecting the temperature error also fixes the order:
  // sampling values are checked before the key.
  nan.temperature = std::nan("");
  LlmRequest blank_key = ask("gpt-4o");
  // A lone space counts as a missing key, while the tab in the next key is reported as a control
  // character, with a length of 2 for "k" plus the tab.
  blank_key.api_key = " ";
  LlmRequest bad_key = ask("gpt-4o");
  bad_key.api_key = "k\t";
  LlmRequest private_base = ask("gpt-4o");
  private_base.api_key = "k";
  private_base.base_url = "http://127.0.0.1:1/v1";
  // Starts with gemini so that it resolves to Google and reaches the path check. The expected
  // error gives the length, 13, and a fingerprint in place of the id itself.
  LlmRequest bad_google = ask("gemini-a/../b");
  bad_google.api_key = "k";
  const Case cases[] = {
      {nan, false, "sampling field 'temperature' must be finite, got NaN"},
      {ask("gpt-4o"), true, governance_refusal_message()},
      {ask("nobody"), false,
       "unsupported provider for model: nobody (the passed LlmClient set no explicit provider: no "
       "provider_override, no deployment claims this model, and the model name matches no known provider prefix)"},
      {blank_key, false, "missing API key for provider: per-request api_key is empty or whitespace-only"},
      {bad_key, false, "per-request api_key contains a control character or non-ASCII byte (len=2)"},
      {ask("claude-3"), false, "missing API key for provider: Anthropic"},
      {private_base, false, "SSRF blocked: URL points to private network"},
      {bad_google, false,
       "model id rejected before URL path splice: value contains a '..' path-traversal segment (len=13, fp=" +
           value_fingerprint("gemini-a/../b") + ")"},
  };
  for (const Case& c : cases) {
    // Built inside the loop so that each case runs under its own posture.
    testing::Posture posture(c.posture);
    const Drained out = stream_all(client, c.request);
    EXPECT_TRUE(out.pieces.empty());
    EXPECT_EQ(out.error, c.error);
  }
}

TEST(ChatStream, MockStreamsRunsOfItsReply) {
  // With this posture the ordinary client in the test above refuses to stream; the mock is
  // expected to answer all the same.
  testing::Posture on(true);
  auto capture = common::log::CaptureSink::install();
  // Replies are handed out in order, one per call. Each is cut where whitespace meets other
  // characters, so the double space stays one piece and joining the pieces gives the reply back.
  const LlmClient mock = LlmClient::mock({"a b", "Hello  big world"});
  EXPECT_EQ(stream_all(mock, ask("gpt-4o")).pieces, (std::vector<std::string>{"a", " ", "b"}));
  EXPECT_EQ(stream_all(mock, ask("gpt-4o")).pieces, (std::vector<std::string>{"Hello", "  ", "big", " ", "world"}));
  EXPECT_EQ(mock.mock_provider->call_count(), 2U);
  EXPECT_EQ(events_named(*capture, "mock LLM provider: returning streaming mock tokens").size(), 2U);
  LlmRequest nan = ask("gpt-4o");
  // Despite the variable's name the value is negative infinity, which the finite check must also
  // reject.
  nan.presence_penalty = -std::numeric_limits<double>::infinity();
  EXPECT_EQ(stream_all(mock, nan).error, "sampling field 'presence_penalty' must be finite, got -inf");
  // Still 2: the bad request was turned away before the mock counted a call.
  EXPECT_EQ(mock.mock_provider->call_count(), 2U);
}

// Builds a deployment under the server's /br path. The wire protocol decides how decoded payloads
// are read, while the grammar stays anthropic_messages whichever wire is passed.
LlmDeployment bedrock_at(const FakeHttpServer& server, WireProtocol wire) {
  LlmDeployment d;
  d.preset = "bedrock_claude";
  d.endpoint.base_url = testing::url_of(server.url("/br"));
  d.wire = wire;
  d.grammar = deployment::model_grammar("anthropic_messages");
  return d;
}

TEST(ChatStream, BedrockFramesAsTheyArrive) {
  testing::Posture off(false);
  auto capture = common::log::CaptureSink::install();
  FakeHttpServer server;
  const std::string delta = R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"%"}})";
  auto with = [&](std::string text) {
    std::string d = delta;
    return d.replace(d.find('%'), 1, text);
  };
  // Four frames joined into one byte string, of which the two text deltas should give pieces. The
  // cuts below, at bytes 50 and 140, ignore the frame boundaries.
  const std::string frames = chunk_frame(R"({"type":"message_start"})") + chunk_frame(with("Hi ")) +
                             chunk_frame(with("there")) + chunk_frame(R"({"type":"message_stop"})");
  // Cut mid-frame, so frames span chunks.
  server.script({streamed({frames.substr(0, 50), frames.substr(50, 90), frames.substr(140)}, std::chrono::milliseconds(0),
                          "application/vnd.amazon.eventstream")});
  const LlmClient client = LlmClient::from_deployment(bedrock_at(server, WireProtocol::AnthropicMessages));
  const Drained out = stream_all(client, ask("anthropic.claude-3:0"));
  EXPECT_EQ(out.pieces, (std::vector<std::string>{"Hi ", "there"}));
  EXPECT_EQ(out.error, std::nullopt);
  const auto sent = server.requests().at(0);
  EXPECT_EQ(sent.target, "/br/model/anthropic.claude-3:0/invoke-with-response-stream");
  // The model id is in the URL path and the streaming choice in the action name, so the body has
  // neither; it carries anthropic_version instead.
  EXPECT_EQ(sent.body, R"({"anthropic_version":"bedrock-2023-05-31","max_tokens":1024,)"
                       R"("messages":[{"content":"hi","role":"user"}]})");
  EXPECT_EQ(events_named(*capture, "sending deployment streaming LLM request"),
            (std::vector<std::string>{"DEBUG quorvel_tamrix::llm::client: sending deployment streaming LLM request "
                                      "preset=bedrock_claude url=" +
                                      server.url("/br/model/anthropic.claude-3:0/invoke-with-response-stream")}));

  // Another protocol's payloads are read as "data: " lines.
  server.script({streamed({chunk_frame(R"({"choices":[{"delta":{"content":"llama"}}]})")})});
  const LlmClient llama = LlmClient::from_deployment(bedrock_at(server, WireProtocol::OpenAiChat));
  EXPECT_EQ(stream_all(llama, ask("meta.llama3")).pieces, (std::vector<std::string>{"llama"}));
}

TEST(ChatStream, MalformedBedrockBodiesEndWithTheDecoderError) {
  testing::Posture off(false);
  using testing::event_frame;
  // A well-formed frame put in front of several broken ones, to show that text decoded before the
  // fault is still delivered.
  const std::string good = chunk_frame(R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"ok"}})");
  std::string underlength = good;
  // A frame opens with its total length as a big-endian 32-bit number, so byte 3 is the lowest
  // byte. Setting it to 20 claims less than the 16 fixed bytes plus the headers need.
  underlength[3] = 20;
  struct Case {
    std::string body;
    std::vector<std::string> pieces;
    std::string error;
  };
  // 15 bytes is one short of the smallest frame: a 12-byte prelude and a 4-byte checksum. With 30
  // bytes the prelude is readable, so the error can quote the declared length. Faults after the
  // good frame are reported at offset good.size(), counted from the start of the body. event_frame
  // takes the payload as it is, which allows broken JSON, a missing bytes field or bad base64.
  const Case cases[] = {
      {std::string(15, 'x'), {},
       "deserialization error: bedrock event-stream: truncated frame at offset 0: 15 bytes remain, need at least 16 "
       "for prelude + message-crc"},
      {good + good.substr(0, 30), {"ok"},
       "deserialization error: bedrock event-stream: frame at offset " + std::to_string(good.size()) +
           " declares total_len=" + std::to_string(good.size()) + " but only 30 bytes remain (overrun)"},
      {good + underlength, {"ok"},
       "deserialization error: bedrock event-stream: frame at offset " + std::to_string(good.size()) +
           " declares total_len=20 < 16 + headers_len=" + std::to_string(static_cast<unsigned char>(good[7])) +
           " (underlength)"},
      {good + event_frame("{"), {"ok"},
       "deserialization error: bedrock event-stream: frame at offset " + std::to_string(good.size()) +
           " payload is not valid JSON: " + core::json::read("{").error().to_string()},
      {event_frame(R"({"other":1})"), {},
       R"(deserialization error: bedrock event-stream: frame at offset 0 payload JSON lacks a string `bytes` field (got {"other":1}))"},
      {event_frame(R"({"bytes":"@@@@"})"), {},
       "deserialization error: bedrock event-stream: frame at offset 0 `bytes` base64-decode failed: invalid symbol "
       "at offset 0"},
  };
  for (const Case& c : cases) {
    FakeHttpServer server;
    server.script({streamed({c.body})});
    const LlmClient client = LlmClient::from_deployment(bedrock_at(server, WireProtocol::AnthropicMessages));
    const Drained out = stream_all(client, ask("anthropic.claude-3"));
    // Prints the expected error on failure, which tells which case went wrong.
    EXPECT_EQ(out.pieces, c.pieces) << c.error;
    EXPECT_EQ(out.error, c.error);
  }
}

TEST(ChatStream, DeploymentStreamsOverSseAndHuggingFaceGivesNothing) {
  testing::Posture off(false);
  FakeHttpServer server;
  server.script({streamed({openai_chunk(R"({"content":"v"})"), "data: [DONE]\n"})});
  LlmDeployment maas;
  maas.preset = "vertex_maas";
  // The trailing slash must not double up: the request is expected at /vx/chat/completions.
  maas.endpoint.base_url = testing::url_of(server.url("/vx/"));
  maas.grammar = deployment::model_grammar("openai_chat");
  EXPECT_EQ(stream_all(LlmClient::from_deployment(maas), ask("meta/llama-3")).pieces, (std::vector<std::string>{"v"}));
  EXPECT_EQ(server.requests().at(0).target, "/vx/chat/completions");
  // Unlike the plain OpenAI client with its default setting, this deployment request has no
  // stream_options.
  EXPECT_EQ(server.requests().at(0).body,
            R"({"messages":[{"content":"hi","role":"user"}],"model":"meta/llama-3","stream":true})");

  LlmDeployment hf;
  hf.preset = "hf_endpoint";
  hf.endpoint.base_url = testing::url_of(server.url("/hf"));
  hf.wire = WireProtocol::HuggingFaceInference;
  hf.grammar = deployment::model_grammar("huggingface_inference");
  // The stream ends with no piece and no error, yet a request does go out, as the recorded body
  // below shows.
  const Drained out = stream_all(LlmClient::from_deployment(hf), ask("org/m"));
  EXPECT_TRUE(out.pieces.empty());
  EXPECT_EQ(out.error, std::nullopt);
  EXPECT_EQ(server.requests().at(1).body, R"({"stream":true})");

  server.script({reply(503, "later")});
  // For a deployment the error names the preset where a plain client names the provider.
  EXPECT_EQ(stream_all(LlmClient::from_deployment(maas), ask("meta/llama-3")).error,
            "API error from vertex_maas: 503 - later");
  // One request per stream call, three in all, so the 503 was not retried.
  EXPECT_EQ(server.request_count(), 3U);
}

TEST(ChatStream, PiecesArriveBeforeTheBodyEnds) {
  testing::Posture off(false);
  FakeHttpServer server;
  std::promise<void> first_seen;
  // Shared because the callback keeps its own copy and is copied along with the reply; a plain
  // future can only be moved.
  auto seen = first_seen.get_future().share();
  bool held_until_seen = false;
  net::testing::Reply r = streamed({openai_chunk(R"({"content":"one"})"), openai_chunk(R"({"content":"two"})")});
  r.before_chunk = [&, seen](std::size_t i) {
    // The second chunk waits until the client has handed out the first
    // piece; a stream that waited for the whole body would never see it.
    if (i == 1) held_until_seen = seen.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    // Carries on even after a timeout, so a client that buffers the body fails on held_until_seen
    // instead of hanging.
    return true;
  };
  server.script({r});
  const LlmClient client = client_for(LlmProvider::OpenAI, server.url("/v1"), "sk-1");
  // The coroutine uses its captures through the lambda object. That temporary lives until the end
  // of this full expression, and run returns only when the coroutine is done, so the captures stay
  // valid.
  const auto pieces = run([&]() -> asio::awaitable<std::vector<std::string>> {
    ChatStream stream = client.stream(ask("gpt-4o"));
    std::vector<std::string> got;
    while (auto item = co_await stream.next()) {
      // An error is stored as text, so it would show up as a mismatch in the comparison below.
      got.push_back(item->ok() ? **item : item->error().to_string());
      // A promise can be set once; a second set_value would throw, hence the test for exactly one
      // piece.
      if (got.size() == 1) first_seen.set_value();
    }
    co_return got;
  }());
  EXPECT_EQ(pieces, (std::vector<std::string>{"one", "two"}));
  EXPECT_TRUE(held_until_seen);
}

TEST(ChatStream, ACutBodyYieldsItsPiecesThenOneError) {
  testing::Posture off(false);
  // The server drops the connection after the first chunk.
  FakeHttpServer server;
  net::testing::Reply r = streamed({openai_chunk(R"({"content":"partial"})"), openai_chunk(R"({"content":"never"})")});
  // Returning false for chunk 1 is what cuts the connection, so "never" is not sent.
  r.before_chunk = [](std::size_t i) { return i == 0; };
  server.script({r});
  const LlmClient client = client_for(LlmProvider::OpenAI, server.url("/v1"), "sk-1");
  const Drained out = stream_all(client, ask("gpt-4o"));
  EXPECT_EQ(out.pieces, (std::vector<std::string>{"partial"}));
  // Must hold before the next line dereferences the error.
  ASSERT_TRUE(out.error);
  // Compares the prefix alone, as the rest of the message is the detail of the read failure.
  EXPECT_TRUE(out.error->starts_with("deserialization error: failed to read SSE body: ")) << *out.error;
}

TEST(ChatStream, DroppingTheStreamAbandonsTheRequest) {
  testing::Posture off(false);
  FakeHttpServer server;
  std::vector<std::string> chunks(2000, openai_chunk(R"({"content":"x"})"));
  server.script({streamed(std::move(chunks), std::chrono::milliseconds(20))});
  const LlmClient client = client_for(LlmProvider::OpenAI, server.url("/v1"), "sk-1");
  const bool cut = run([&]() -> asio::awaitable<bool> {
    {
      // The enclosing block exists to destroy the stream after one piece. Its destruction is what
      // has to make the client drop the connection.
      ChatStream stream = client.stream(ask("gpt-4o"));
      auto first = co_await stream.next();
      // Covers both a stream that ended at once and a first item that is an error.
      if (!first || !*first) co_return false;
    }
    // The whole body would take 40 s; the server sees the client go long before.
    asio::steady_timer timer(co_await asio::this_coro::executor);
    // Polls for up to 1500 waits of 10 ms, about 15 s, well under the time the full body needs, so
    // a cut seen here cannot be the body simply finishing.
    for (int i = 0; i < 1500 && server.streams_cut() == 0; ++i) {
      timer.expires_after(std::chrono::milliseconds(10));
      // Awaiting the timer, instead of sleeping, leaves the executor free to run other pending
      // work meanwhile.
      co_await timer.async_wait(asio::use_awaitable);
    }
    // If the loop ran out, the count is still 0 and the test fails.
    co_return server.streams_cut() == 1;
  }());
  EXPECT_TRUE(cut);
}

}  // namespace
}  // namespace quorvel::tamrix::llm
