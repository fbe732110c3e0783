/*
 * Checks, largely by exact text, what is sent to and read from each LLM protocol: model ids, URLs,
 * request bodies, headers, replies, stream lines and binary event-stream frames. Several tests run
 * a table of inputs through one function, and since whole strings are compared, error wording, key
 * order and header order all count as behaviour. Requests take one of two roads: a deployment,
 * where a preset picks the path style and a grammar resolves the model, or the direct road, where
 * the provider and a base URL decide. Each test builds its own inputs.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.hpp"
#include "tamrix/llm/deployment/bedrock_event_stream.hpp"
#include "tamrix/llm/chat_stream.hpp"
#include "tamrix/llm/llm_client.hpp"
#include "tamrix/llm/wire_dispatch.hpp"
#include "tamrix/llm/event_stream_frames.hpp"
#include "tamrix/llm/wire_fixtures.hpp"

namespace quorvel::tamrix::llm {
namespace {

using deployment::ReasoningMode;
using deployment::ResolvedModel;
using deployment::WireProtocol;
using testing::text;

// A ".." is refused only as a whole segment, so "..b" and "a/.../b" pass while "a/.." does not.
// Length is counted in bytes and 256 is the last one accepted; the accented letter in the last row
// takes two bytes, so four letters report len=5. The error gives a length and a fingerprint in
// place of the id, and the same id has the same fingerprint elsewhere: "a/../b" shows fp=83d5e458
// in the URL test too.
TEST(ModelIdSpliceCheck, LengthFingerprintAndSegments) {
  struct Case {
    std::string model;
    const char* expected;  // "" for accepted
  };
  const Case cases[] = {
      {"a/../b", "value contains a '..' path-traversal segment (len=6, fp=83d5e458)"},
      {"", "value failed splice-safety charset check (len=0, fp=84222325)"},
      {"..", "value contains a '..' path-traversal segment (len=2, fp=b4a03f2d)"},
      {"a/..", "value contains a '..' path-traversal segment (len=4, fp=7ec5e001)"},
      {"..b", ""},
      {"a/.../b", ""},
      {"anthropic.claude-3-5-sonnet-20240620-v1:0", ""},
      {"org/model@v2_x", ""},
      {std::string(256, 'm'), ""},
      {std::string(257, 'm'), "value failed splice-safety charset check (len=257, fp=8e2af258)"},
      {"a b", "value failed splice-safety charset check (len=3, fp=04833892)"},
      {"a?b", "value failed splice-safety charset check (len=3, fp=0497db71)"},
      {"caf\xC3\xA9", "value failed splice-safety charset check (len=5, fp=cfa40d89)"},
  };
  for (const Case& c : cases) {
    auto checked = check_splice_safe(c.model);
    // An accepted id is turned into the empty string, which lets one comparison cover both
    // outcomes.
    EXPECT_EQ(checked ? std::string() : checked.error().to_string(), c.expected) << c.model;
  }
}

TEST(DeploymentEndpoint, UrlByStyle) {
  const PathStyle plain = path_style_for_preset("openai");
  struct Case {
    std::string preset;
    std::string base;
    WireProtocol wire;
    std::string model;
    bool streaming;
    const char* expected;
  };
  const Case cases[] = {
      {"azure_openai", "https://r.example/openai/deployments/d1/", WireProtocol::OpenAiChat, "gpt-4o", false,
       "https://r.example/openai/deployments/d1/chat/completions"},
      {"openai", "https://h.example///", WireProtocol::AnthropicMessages, "m", true, "https://h.example/v1/messages"},
      {"openai", "https://h.example", WireProtocol::GoogleGenerateContent, "m", false, "https://h.example/v1beta/models"},
      {"cohere", "https://h.example", WireProtocol::CohereGenerate, "m", false, "https://h.example/v1/chat"},
      {"mistral", "https://h.example", WireProtocol::MistralChat, "m", false, "https://h.example/v1/chat/completions"},
      {"ollama", "http://127.0.0.1:11434", WireProtocol::OllamaNative, "m", false, "http://127.0.0.1:11434/api/chat"},
      {"huggingface", "https://h.example", WireProtocol::HuggingFaceInference, "m", false, "https://h.example/models"},
      {"vertex_maas", "https://v.example/p/", WireProtocol::OpenAiChat, "meta/llama", true,
       "https://v.example/p/chat/completions"},
      {"vertex_gemini", "https://v.example/models", WireProtocol::GoogleGenerateContent, "gemini-2.0", false,
       "https://v.example/models/gemini-2.0:generateContent"},
      {"vertex_gemini", "https://v.example/models", WireProtocol::GoogleGenerateContent, "gemini-2.0", true,
       "https://v.example/models/gemini-2.0:streamGenerateContent?alt=sse"},
      {"vertex_claude", "https://v.example/models/", WireProtocol::AnthropicMessages, "claude-3@1", false,
       "https://v.example/models/claude-3@1:rawPredict"},
      {"vertex_claude", "https://v.example/models", WireProtocol::AnthropicMessages, "claude-3@1", true,
       "https://v.example/models/claude-3@1:streamRawPredict"},
      {"bedrock_claude", "https://b.example/", WireProtocol::AnthropicMessages, "anthropic.claude-v2:1", true,
       "https://b.example/model/anthropic.claude-v2:1/invoke-with-response-stream"},
      {"bedrock_titan", "https://b.example", WireProtocol::OpenAiChat, "amazon.titan", false,
       "https://b.example/model/amazon.titan/invoke"},
      {"bedrock_llama", "https://b.example", WireProtocol::OpenAiChat, "a/../b", false,
       "value contains a '..' path-traversal segment (len=6, fp=83d5e458)"},
      {"vertex_gemini", "https://v.example", WireProtocol::GoogleGenerateContent, "x y", false,
       "value failed splice-safety charset check (len=3, fp=7f2b3af4)"},
  };
  EXPECT_EQ(plain.kind, PathStyleKind::Plain);
  for (const Case& c : cases) {
    auto url = deployment_endpoint_url(c.base, path_style_for_preset(c.preset), c.wire, c.model, c.streaming);
    EXPECT_EQ(url ? *url : url.error().to_string(), c.expected) << c.preset << " " << c.model;
  }

  // One deployment is changed step by step, so the order of these checks counts. The version is
  // added only when the preset is one of the two Azure ones and a version is set.
  deployment::LlmDeployment azure;
  azure.preset = "azure_openai";
  azure.api_version = "2024-06-01";
  EXPECT_EQ(append_api_version("https://r/openai/deployments/d1/chat/completions", azure),
            "https://r/openai/deployments/d1/chat/completions?api-version=2024-06-01");
  azure.preset = "azure_ai_foundry";
  EXPECT_EQ(append_api_version("u", azure), "u?api-version=2024-06-01");
  azure.preset = "openai";
  EXPECT_EQ(append_api_version("u", azure), "u");
  // The preset goes back to an Azure one first, so that the last check turns on the missing
  // version alone.
  azure.preset = "azure_openai";
  azure.api_version.reset();
  EXPECT_EQ(append_api_version("u", azure), "u");
}

TEST(DeploymentBody, StreamKeyHostAndTemperatureThreshold) {
  LlmRequest request = testing::request("claude-opus-4-8-x", {testing::user("hi")});
  // A temperature has to be above zero to be sent here: 0.0 and -0.5 leave the key out, while 0.3
  // goes through.
  request.temperature = 0.0;
  const ResolvedModel opus = *deployment::model_grammar("anthropic_messages")->resolve("claude-opus-4-8-x");
  // Keys come out in alphabetical order, so the expected texts must be written that way. With
  // streaming off there is no stream key at all, not one set to false.
  EXPECT_EQ(text(assemble_deployment_body(WireProtocol::AnthropicMessages, request, path_style_for_preset("anthropic"),
                                          opus, false)),
            R"({"max_tokens":1024,"messages":[{"content":"hi","role":"user"}],"model":"claude-opus-4-8-x"})");
  request.temperature = -0.5;
  EXPECT_FALSE(assemble_deployment_body(WireProtocol::AnthropicMessages, request, path_style_for_preset("anthropic"),
                                        opus, false)
                   .contains("temperature"));
  request.temperature = 0.3;
  EXPECT_EQ(text(assemble_deployment_body(WireProtocol::AnthropicMessages, request, path_style_for_preset("anthropic"),
                                          opus, true)),
            R"({"max_tokens":1024,"messages":[{"content":"hi","role":"user"}],"model":"claude-opus-4-8-x",)"
            R"("stream":true,"temperature":0.3})");

  // Bedrock: the host rule, and the URL (not the body) chooses streaming.
  EXPECT_EQ(text(assemble_deployment_body(WireProtocol::AnthropicMessages, request,
                                          path_style_for_preset("bedrock_claude"), opus, true)),
            R"({"anthropic_version":"bedrock-2023-05-31","max_tokens":1024,)"
            R"("messages":[{"content":"hi","role":"user"}],"temperature":0.3})");
  // Vertex differs from Bedrock only in the anthropic_version value. Both leave out the model,
  // which their URLs already name, and both stay without a stream key though the flag is true.
  EXPECT_EQ(text(assemble_deployment_body(WireProtocol::AnthropicMessages, request,
                                          path_style_for_preset("vertex_claude"), opus, true)),
            R"({"anthropic_version":"vertex-2023-10-16","max_tokens":1024,)"
            R"("messages":[{"content":"hi","role":"user"}],"temperature":0.3})");

  const LlmRequest gemini = testing::request("gemini-2.0", {testing::user("hi")});
  const ResolvedModel open = *deployment::model_grammar("google_generate_content")->resolve("gemini-2.0");
  // Gemini bodies have no stream key under either style, even with the flag on; on Vertex the verb
  // in the URL makes the choice.
  EXPECT_FALSE(assemble_deployment_body(WireProtocol::GoogleGenerateContent, gemini,
                                        path_style_for_preset("vertex_gemini"), open, true)
                   .contains("stream"));
  EXPECT_FALSE(assemble_deployment_body(WireProtocol::GoogleGenerateContent, gemini, path_style_for_preset("google"),
                                        open, true)
                   .contains("stream"));
  const LlmRequest llama = testing::request("meta/llama", {testing::user("hi")});
  // The model in the body comes from the request: it reads meta/llama even though the resolution
  // passed in was made for gemini-2.0. The vertex_maas path has no streaming verb, so the body
  // must ask for the stream.
  EXPECT_EQ(text(assemble_deployment_body(WireProtocol::OpenAiChat, llama, path_style_for_preset("vertex_maas"), open,
                                          true)),
            R"({"messages":[{"content":"hi","role":"user"}],"model":"meta/llama","stream":true})");

  // The resolution's switches reach the OpenAI body.
  LlmRequest o3 = testing::request("my-o3-deployment", {testing::user("hi")});
  o3.max_tokens = 50;
  o3.temperature = 0.5;
  // The o3 inside the deployment name sets the switches. The limit of 50 then goes out as
  // max_completion_tokens instead of max_tokens, and the temperature of 0.5 is dropped although it
  // is above zero.
  const ResolvedModel azure = *azure_openai_resolve_model("my-o3-deployment");
  EXPECT_EQ(text(assemble_deployment_body(WireProtocol::OpenAiChat, o3, path_style_for_preset("azure_openai"), azure,
                                          false)),
            R"({"max_completion_tokens":50,"messages":[{"content":"hi","role":"user"}],"model":"my-o3-deployment"})");
}

TEST(WireDispatch, SerializerAndParserByProtocol) {
  // The sink must be in place before the first serialize call, or its warning would not be
  // captured.
  auto capture = common::log::CaptureSink::install();
  const LlmRequest request = testing::request("m", {testing::user("hi")});
  // A protocol without chat gives an empty object and one warning here, not an error; parsing a
  // reply for it, at the end of this test, does return an error.
  EXPECT_EQ(text(serialize_chat_request(WireProtocol::HuggingFaceInference, request, ReasoningMode::Auto, false)), "{}");
  const auto events = capture->events();
  // The first event is read next, so a wrong count has to end the test instead of only marking it
  // failed.
  ASSERT_EQ(events.size(), 1U);
  EXPECT_EQ(events[0].to_string(),
            "WARN quorvel_tamrix::llm::deployment::wire: wire_protocol.serialize_chat_request: HuggingFace Inference "
            "is embedding-only; use LlmClient::embed() wire=huggingface_inference");
  // Ollama takes the OpenAI body shape. The request adds no token limit here, yet the Anthropic
  // body made from the same request carries max_tokens 1024, so that value comes from the
  // Anthropic serializer.
  EXPECT_EQ(text(serialize_chat_request(WireProtocol::OllamaNative, request, ReasoningMode::Yes, true)),
            R"({"messages":[{"content":"hi","role":"user"}],"model":"m"})");
  EXPECT_EQ(text(serialize_chat_request(WireProtocol::AnthropicMessages, request, ReasoningMode::Auto, false)),
            R"({"max_tokens":1024,"messages":[{"content":"hi","role":"user"}],"model":"m"})");
  // This body names no model; in the Vertex and direct URLs for Gemini the model is part of the
  // path.
  EXPECT_EQ(text(serialize_chat_request(WireProtocol::GoogleGenerateContent, request, ReasoningMode::Auto, false)),
            R"({"contents":[{"parts":[{"text":"hi"}],"role":"user"}]})");

  const std::string openai = R"({"choices":[{"message":{"content":"ok"}}]})";
  for (WireProtocol wire : {WireProtocol::OpenAiChat, WireProtocol::CohereGenerate, WireProtocol::MistralChat,
                            WireProtocol::OllamaNative}) {
    // These four protocols share the OpenAI reply format, just as they share its stream lines in
    // StreamLines below.
    EXPECT_EQ(parse_chat_response(wire, openai)->content, "ok");
  }
  // An empty choices array is an error, not an empty answer.
  EXPECT_EQ(parse_chat_response(WireProtocol::OpenAiChat, R"({"choices":[]})").error(),
            "serialization error: missing choices[0] in OpenAI response");
  EXPECT_EQ(parse_chat_response(WireProtocol::AnthropicMessages, R"({"content":[{"type":"text","text":"a"}]})")->content,
            "a");
  EXPECT_EQ(parse_chat_response(WireProtocol::GoogleGenerateContent,
                                R"({"candidates":[{"content":{"parts":[{"text":"g"}]}}]})")
                ->content,
            "g");
  EXPECT_EQ(parse_chat_response(WireProtocol::HuggingFaceInference, openai).error(),
            "wire_protocol.parse_chat_response: HuggingFace Inference is embedding-only");
}

TEST(AzureGrammar, SubstringSwitchesAndRefusal) {
  const auto grammar = deployment::model_grammar("azure_openai");
  EXPECT_EQ(grammar->name(), "azure_openai");
  EXPECT_FALSE(grammar->is_endpoint_bound());
  // The model family is looked for anywhere in the deployment name: the o1 inside prod_o1.eu is
  // enough to turn on both reasoning and max_completion_tokens. The name itself is kept unchanged
  // as the model.
  auto o3 = grammar->resolve("prod_o1.eu");
  ASSERT_TRUE(o3);
  EXPECT_EQ(o3->model, "prod_o1.eu");
  EXPECT_EQ(o3->reasoning, ReasoningMode::Yes);
  EXPECT_TRUE(o3->use_max_completion_tokens);
  EXPECT_TRUE(o3->extra_headers.empty());
  EXPECT_FALSE(o3->opus_4_8_hint);
  // The two switches are separate: gpt-5 turns on max_completion_tokens while reasoning stays No.
  auto gpt5 = azure_openai_resolve_model("team-gpt-5-mini");
  EXPECT_EQ(gpt5->reasoning, ReasoningMode::No);
  EXPECT_TRUE(gpt5->use_max_completion_tokens);
  auto plain = azure_openai_resolve_model("gpt-4o");
  EXPECT_EQ(plain->reasoning, ReasoningMode::No);
  EXPECT_FALSE(plain->use_max_completion_tokens);
  // The wording differs from that of check_splice_safe, but "a b" has the same length and
  // fingerprint in both, so the two messages can be matched.
  EXPECT_EQ(azure_openai_resolve_model("a b").error().to_string(),
            "caller_model failed validation (length 3, fingerprint 04833892)");
}

TEST(DirectRoad, UrlsAndHeaders) {
  // The base already holds the version segment here, while the deployment road adds /v1 itself.
  // The URL is the same with and without streaming, so it cannot tell the server which one is
  // wanted.
  EXPECT_EQ(direct_chat_url(LlmProvider::Anthropic, "https://a.example/v1", "claude-3", "k", false),
            "https://a.example/v1/messages");
  EXPECT_EQ(direct_chat_url(LlmProvider::Anthropic, "https://a.example/v1", "claude-3", "k", true),
            "https://a.example/v1/messages");
  // Google takes the key in the query, so it must be escaped: a bare & would end the parameter and
  // a bare # would start the fragment. Thus k&1#= becomes k%261%23%3D.
  EXPECT_EQ(direct_chat_url(LlmProvider::Google, "https://g.example/v1beta", "gemini-x", "k&1#=", false),
            "https://g.example/v1beta/models/gemini-x:generateContent?key=k%261%23%3D");
  EXPECT_EQ(direct_chat_url(LlmProvider::Google, "https://g.example/v1beta", "gemini-x", "k", true),
            "https://g.example/v1beta/models/gemini-x:streamGenerateContent?alt=sse&key=k");
  // The base is joined as it stands, so one that ends in a slash gives two in a row; the
  // deployment road trims them.
  EXPECT_EQ(direct_chat_url(LlmProvider::Ollama, "http://127.0.0.1:11434/v1/", "llama3", "k", false),
            "http://127.0.0.1:11434/v1//chat/completions");
  EXPECT_EQ(direct_chat_url(LlmProvider::DeepSeek, "https://d.example", "deepseek-chat", "k", true),
            "https://d.example/chat/completions");

  // Headers are joined in the order they are held, so a change of order fails the comparison.
  const auto shown = [](const net::Headers& headers) {
    std::string out;
    for (const auto& h : headers) out += h.name + ": " + h.value + "\n";
    return out;
  };
  EXPECT_EQ(shown(anthropic_headers("sk-a")),
            "x-api-key: sk-a\nanthropic-version: 2023-06-01\ncontent-type: application/json\n");
  LlmClient client;
  EXPECT_EQ(shown(direct_chat_headers(client, LlmProvider::OpenAI, "sk-o")), "Authorization: Bearer sk-o\n");
  // No key appears among these headers because for Google it travels in the URL.
  EXPECT_EQ(shown(direct_chat_headers(client, LlmProvider::Google, "g")), "content-type: application/json\n");
  EXPECT_EQ(shown(direct_chat_headers(client, LlmProvider::Anthropic, "sk-a")), shown(anthropic_headers("sk-a")));
  // The flag changes both the header name and the value: api-key with the bare key and no Bearer
  // in front. It is set last because the OpenAI check above relies on its default.
  client.api_key_header = true;
  EXPECT_EQ(shown(direct_chat_headers(client, LlmProvider::Mistral, "sk-m")), "api-key: sk-m\n");
}

TEST(StreamLines, OpenAiAnthropicAndByProtocol) {
  struct Case {
    const char* line;
    // No value means the line carries no text; an empty string means it carries a text that is
    // empty. The readers keep the two apart.
    std::optional<std::string> expected;
  };
  // The prefix must be "data: " with its space, so the row with "data:{" is passed over although
  // its JSON is good. Blanks at the end are ignored. Broken JSON, a top-level array and chunks
  // with only a role or usage all give no value instead of an error, so a caller cannot tell a
  // damaged line from one without text.
  const Case openai[] = {
      {R"(data: {"choices":[{"delta":{"role":"assistant","content":""}}]})", ""},
      {R"(data: {"choices":[{"delta":{"content":"Hel"}}]})", "Hel"},
      {R"(data: {"choices":[{"delta":{"content":"lo"}}]}   )", "lo"},
      {R"(data: {"choices":[{"delta":{"role":"assistant"}}]})", std::nullopt},
      {R"(data: {"choices":[{"delta":{},"finish_reason":"stop"}]})", std::nullopt},
      {R"(data: {"choices":[{"delta":{"tool_calls":[{"index":0}]}}]})", std::nullopt},
      {R"(data: {"choices":[],"usage":{"total_tokens":3}})", std::nullopt},
      {"data: [DONE]", std::nullopt},
      {"data:  [DONE] ", std::nullopt},
      {R"(data:{"choices":[{"delta":{"content":"x"}}]})", std::nullopt},
      {"data: ", std::nullopt},
      {"data: {oops", std::nullopt},
      {R"({"choices":[{"delta":{"content":"x"}}]})", std::nullopt},
      {R"(data: [{"choices":1}])", std::nullopt},
  };
  for (const Case& c : openai) EXPECT_EQ(parse_openai_stream_line(c.line), c.expected) << c.line;

  // This reader takes the JSON of the event without a "data: " prefix and allows blanks around it.
  // It gives text only for a content_block_delta with a text_delta whose text is a string, so tool
  // input in partial_json and the number 7 yield nothing.
  const Case anthropic[] = {
      {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"Hi"}})", "Hi"},
      {R"(  {"type":"content_block_delta","delta":{"type":"text_delta","text":""}} )", ""},
      {R"({"type":"content_block_delta","delta":{"type":"input_json_delta","partial_json":"{"}})", std::nullopt},
      {R"({"type":"message_stop"})", std::nullopt},
      {R"({"type":"message_delta","usage":{"output_tokens":5}})", std::nullopt},
      {R"({"type":"content_block_delta","delta":{"type":"text_delta","text":7}})", std::nullopt},
      {"   ", std::nullopt},
      {"not json", std::nullopt},
  };
  for (const Case& c : anthropic) EXPECT_EQ(parse_anthropic_stream_event(c.line), c.expected) << c.line;

  const std::string delta = R"({"type":"content_block_delta","delta":{"type":"text_delta","text":"A"}})";
  // Here whole stream lines are read: the prefix is required, and the bare event, which
  // parse_anthropic_stream_event would accept, is refused in the next check.
  EXPECT_EQ(parse_stream_line(WireProtocol::AnthropicMessages, "data: " + delta), "A");
  EXPECT_EQ(parse_stream_line(WireProtocol::AnthropicMessages, delta), std::nullopt);
  EXPECT_EQ(parse_stream_line(WireProtocol::AnthropicMessages, "event: content_block_delta"), std::nullopt);
  EXPECT_EQ(parse_stream_line(WireProtocol::GoogleGenerateContent,
                              R"(data: {"candidates":[{"content":{"parts":[{"text":"G"}]}}]})"),
            "G");
  const std::string openai_line = R"(data: {"choices":[{"delta":{"content":"O"}}]})";
  for (WireProtocol wire : {WireProtocol::OpenAiChat, WireProtocol::CohereGenerate, WireProtocol::MistralChat,
                            WireProtocol::OllamaNative}) {
    EXPECT_EQ(parse_stream_line(wire, openai_line), "O");
  }
  // Even a line that is valid for OpenAI gives nothing here, in keeping with the embedding-only
  // rule for this protocol.
  EXPECT_EQ(parse_stream_line(WireProtocol::HuggingFaceInference, openai_line), std::nullopt);
}

TEST(BedrockEventStream, FramesAndTheirFaults) {
  using testing::chunk_frame;
  using testing::event_frame;
  // The empty chunk must still count as a text, and the multi-byte character must come through
  // with its bytes unchanged.
  const std::string good = chunk_frame("first") + chunk_frame("") + chunk_frame("\xE2\x82\xAC third");
  auto texts = deployment::parse_bedrock_event_stream(good);
  ASSERT_TRUE(texts) << texts.error();
  EXPECT_EQ(*texts, (std::vector<std::string>{"first", "", "\xE2\x82\xAC third"}));
  EXPECT_EQ(deployment::parse_bedrock_event_stream("")->size(), 0U);

  const std::string one = chunk_frame("a");
  std::string underlength = one;
  // Lengths are big-endian 32-bit numbers, total_len in bytes 0 to 3 and headers_len in bytes 4 to
  // 7. Setting byte 3 alone gives 20 because the frame is shorter than 256 bytes, which leaves the
  // higher bytes zero. More than 20 bytes remain, so this is not an overrun and the underlength
  // error is the one reported.
  underlength[3] = 20;  // total_len 20 with headers far longer
  struct Case {
    std::string body;
    std::string expected;
  };
  // The offset of a second frame equals the length of the first, so the expected texts are built
  // from the real size.
  const std::string frame_len = std::to_string(one.size());
  // A fault fails the whole body, even after a good frame. The last three rows each break a
  // different base64 rule: YQ= has three characters where groups of four are needed, ! is outside
  // the alphabet, and R stands for 17, binary 010001, whose last four bits belong to no byte and
  // must be zero.
  const Case faults[] = {
      {std::string(15, 'x'),
       "bedrock event-stream: truncated frame at offset 0: 15 bytes remain, need at least 16 for prelude + message-crc"},
      {one + one.substr(0, 7),
       "bedrock event-stream: truncated frame at offset " + frame_len +
           ": 7 bytes remain, need at least 16 for prelude + message-crc"},
      {one.substr(0, one.size() - 1),
       "bedrock event-stream: frame at offset 0 declares total_len=" + frame_len + " but only " +
           std::to_string(one.size() - 1) + " bytes remain (overrun)"},
      {one + underlength,
       "bedrock event-stream: frame at offset " + frame_len + " declares total_len=20 < 16 + headers_len=" +
           std::to_string(static_cast<unsigned char>(one[7])) + " (underlength)"},
      {event_frame("not json"),
       "bedrock event-stream: frame at offset 0 payload is not valid JSON: expected ident at line 1 column 2"},
      {event_frame(R"({"byte":"YQ=="})"),
       R"(bedrock event-stream: frame at offset 0 payload JSON lacks a string `bytes` field (got {"byte":"YQ=="}))"},
      {event_frame(R"({"bytes":5})"),
       R"(bedrock event-stream: frame at offset 0 payload JSON lacks a string `bytes` field (got {"bytes":5}))"},
      {event_frame(R"({"bytes":"YQ="})"),
       "bedrock event-stream: frame at offset 0 `bytes` base64-decode failed: invalid length 3"},
      {event_frame(R"({"bytes":"Y!=="})"),
       "bedrock event-stream: frame at offset 0 `bytes` base64-decode failed: invalid symbol at offset 1"},
      {event_frame(R"({"bytes":"YR=="})"),
       "bedrock event-stream: frame at offset 0 `bytes` base64-decode failed: invalid trailing bits"},
  };
  for (const Case& c : faults) {
    auto decoded = deployment::parse_bedrock_event_stream(c.body);
    ASSERT_FALSE(decoded) << c.expected;
    EXPECT_EQ(decoded.error(), c.expected);
  }

  // Fed a byte at a time, frames come out as each one completes.
  deployment::BedrockEventStreamDecoder decoder;
  std::vector<std::string> out;
  // Entry i is the number of texts that are out once byte i has been fed.
  std::vector<std::size_t> after;
  // The loop variable is a copy that ends with each turn, so the decoder has to keep the bytes of
  // an unfinished frame itself. Such a frame is no error to feed; finish is what confirms that
  // nothing was left over.
  for (char c : good) {
    ASSERT_TRUE(decoder.feed(std::string_view(&c, 1), out));
    after.push_back(out.size());
  }
  EXPECT_TRUE(decoder.finish());
  EXPECT_EQ(out, *texts);
  // The frame for "a" is shorter than the one for "first", so no frame is complete at this point.
  EXPECT_EQ(after[one.size() - 2], 0U);
  // The first text comes out with the last byte of its frame, without waiting for the next frame
  // to begin.
  EXPECT_EQ(after[chunk_frame("first").size() - 1], 1U);
}

}  // namespace
}  // namespace quorvel::tamrix::llm
