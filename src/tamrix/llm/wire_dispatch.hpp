// Wire-protocol dispatch and endpoint paths: which body builder and parser
// a deployment's wire protocol uses, how a deployment's body is assembled
// and its endpoint URL formed from the preset's path style, the guard on
// every model id spliced into a URL path (check_splice_safe,
// tamrix/error/splice_safety.hpp), and the URLs and headers of the direct
// road (no deployment), which chat and streaming share.
//
//   deployment_endpoint_url("https://h/", {BedrockInvoke}, AnthropicMessages, "m:1", true)
//     -> "https://h/model/m:1/invoke-with-response-stream"
//   direct_chat_url(Google, "https://g/v1beta", "gemini-x", "k&1", false)
//     -> "https://g/v1beta/models/gemini-x:generateContent?key=k%261"
//
// Refusals never echo the id: they carry its length and value fingerprint.
// The builders never fail. Pure functions, safe on any thread, except that
// serialize_chat_request emits a WARN for "huggingface_inference".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "net/http_client.hpp"
#include "tamrix/llm/deployment/llm_deployment.hpp"
#include "tamrix/error/splice_safety.hpp"
#include "tamrix/llm/deployment/model_grammar.hpp"
#include "tamrix/llm/chat_records.hpp"
#include "tamrix/llm/llm_provider.hpp"

namespace quorvel::tamrix::llm {

struct PathStyle;
class LlmClient;

inline constexpr std::string_view kDeploymentWireTarget = "quorvel_tamrix::llm::deployment::wire";

// The body builder of `wire` for the Anthropic API itself (no host rule):
// Anthropic, Google and Ollama bodies for their protocols, the OpenAI body
// with `mode` and `use_max_completion_tokens` for the OpenAI dialects, and
// {} with a WARN (target kDeploymentWireTarget, field wire) for
// "huggingface_inference", which serves embeddings only.
core::ValueMap serialize_chat_request(deployment::WireProtocol wire, const LlmRequest& request,
                                      deployment::ReasoningMode mode, bool use_max_completion_tokens);

// The parser of `wire`; its failure as the parser error's display text
// ("serialization error: ..."). "huggingface_inference" always fails with
// "wire_protocol.parse_chat_response: HuggingFace Inference is embedding-only".
Result<LlmResponse, std::string> parse_chat_response(deployment::WireProtocol wire, std::string_view body);

// A deployment's body: the Anthropic body for the host the style names
// (bedrock_invoke Bedrock, vertex_publisher Vertex, else Direct), any other
// protocol through serialize_chat_request with the resolution's switches;
// "stream": true when streaming on an even style (plain, vertex_openai)
// except for Google; "temperature" removed when the resolution carries the
// Opus 4.8 hint and the request's temperature is not above 0.
core::ValueMap assemble_deployment_body(deployment::WireProtocol wire, const LlmRequest& request,
                                        const PathStyle& style, const deployment::ResolvedModel& resolved,
                                        bool streaming);

// The base without trailing "/" and then: plain and vertex_openai the
// protocol's path ("/chat/completions", "/v1/messages", "/v1beta/models",
// "/v1/chat", "/v1/chat/completions", "/api/chat", "/models");
// vertex_publisher "{base}/{model}:{method}" (generateContent,
// streamGenerateContent?alt=sse, rawPredict, streamRawPredict);
// bedrock_invoke "{base}/model/{model}/invoke[-with-response-stream]". The
// two spliced forms check the model first (check_splice_safe).
Result<std::string, SpliceSafetyError> deployment_endpoint_url(std::string_view base_url, const PathStyle& style,
                                                               deployment::WireProtocol wire,
                                                               std::string_view model, bool streaming);

// "{url}?api-version={version}" for the "azure_openai" and
// "azure_ai_foundry" presets when the deployment carries a version; else
// the URL unchanged.
std::string append_api_version(std::string url, const deployment::LlmDeployment& deployment);

// The resolution of the "azure_openai" grammar: an id matching
// "^[a-zA-Z0-9._:/@-]{1,256}$" unchanged, no extra headers, no Opus hint,
// and the switches of classify_openai_model_substring (mode Yes or No);
// else "caller_model failed validation (length N, fingerprint F)". The
// "azure_openai" grammar (deployment::model_grammar) resolves by it.
Result<deployment::ResolvedModel, deployment::ModelGrammarError> azure_openai_resolve_model(std::string_view model);

// The headers of a direct Anthropic call, in order: "x-api-key": key,
// "anthropic-version": "2023-06-01", "content-type": "application/json".
net::Headers anthropic_headers(std::string_view api_key);

// The chat or streaming URL of a direct call to `provider` from `base`
// (used as given, no slash added or removed): Anthropic "{base}/messages";
// Google "{base}/models/{model}:generateContent?key={key}" or
// ":streamGenerateContent?alt=sse&key={key}", the key percent-encoded as a
// query value; every other provider "{base}/chat/completions". The Google
// model must pass check_splice_safe first (the caller's check).
std::string direct_chat_url(LlmProvider provider, std::string_view base, std::string_view model,
                            std::string_view api_key, bool streaming);

// The headers of a direct call besides the body's content type: Anthropic
// anthropic_headers; Google "content-type": "application/json"; the others
// "api-key": key with the client's api_key_header switch, else
// "Authorization": "Bearer {key}".
net::Headers direct_chat_headers(const LlmClient& client, LlmProvider provider, std::string_view api_key);

}  // namespace quorvel::tamrix::llm
