/*
 * Maps a wire protocol, path style or provider to the body, URL, headers and parser a call needs.
 * On the deployment road, assemble_deployment_body goes through serialize_chat_request except for
 * Anthropic, whose body depends on the host, and append_api_version may extend a finished endpoint
 * URL. The direct road pairs direct_chat_url with direct_chat_headers: both must be given the same
 * provider and key, because Google's key travels in the URL and the others' in a header. The
 * functions share no mutable state.
 */
#include "tamrix/llm/wire_dispatch.hpp"

#include "common/log.hpp"
#include "net/url.hpp"
#include "tamrix/llm/deployment/identifier_grammars.hpp"
#include "tamrix/llm/anthropic_wire.hpp"
#include "tamrix/llm/google_wire.hpp"
#include "tamrix/llm/llm_client.hpp"
#include "tamrix/llm/openai_wire.hpp"

namespace quorvel::tamrix::llm {

namespace {

using deployment::ReasoningMode;
using deployment::WireProtocol;

constexpr std::string_view kHuggingFaceChatRefusal =
    "wire_protocol.parse_chat_response: HuggingFace Inference is embedding-only";

std::string_view plain_path(WireProtocol wire) {
  switch (wire) {
    case WireProtocol::OpenAiChat:
      return "/chat/completions";
    case WireProtocol::AnthropicMessages:
      return "/v1/messages";
    case WireProtocol::GoogleGenerateContent:
      return "/v1beta/models";
    case WireProtocol::CohereGenerate:
      return "/v1/chat";
    case WireProtocol::MistralChat:
      return "/v1/chat/completions";
    case WireProtocol::OllamaNative:
      return "/api/chat";
    case WireProtocol::HuggingFaceInference:
      return "/models";
  }
  // Reached just for a value outside the enumerators; the switch has no default.
  return "";
}

}  // namespace

core::ValueMap serialize_chat_request(WireProtocol wire, const LlmRequest& request, ReasoningMode mode,
                                      bool use_max_completion_tokens) {
  switch (wire) {
    case WireProtocol::AnthropicMessages:
      return serialize_anthropic_request(request);
    case WireProtocol::GoogleGenerateContent:
      return serialize_google_request(request);
    case WireProtocol::OllamaNative:
      return serialize_ollama_request(request);
    case WireProtocol::HuggingFaceInference:
      common::log::warn(kDeploymentWireTarget,
                        "wire_protocol.serialize_chat_request: HuggingFace Inference is embedding-only; use "
                        "LlmClient::embed()",
                        {{"wire", "huggingface_inference"}});
      // The builder has no error channel, so the refusal is an empty body plus the warning;
      // parse_chat_response refuses the same protocol with an error.
      return core::ValueMap();
    case WireProtocol::OpenAiChat:
    case WireProtocol::CohereGenerate:
    case WireProtocol::MistralChat:
      // These three share the OpenAI body built after the switch, the one place where `mode` and
      // the token switch matter.
      break;
  }
  return serialize_openai_request(request, mode, use_max_completion_tokens);
}

Result<LlmResponse, std::string> parse_chat_response(WireProtocol wire, std::string_view body) {
  // A placeholder that the cases below overwrite, or bypass by returning.
  Result<LlmResponse, AgentError> parsed = Err(AgentError::serialization(""));
  switch (wire) {
    case WireProtocol::AnthropicMessages:
      parsed = parse_anthropic_response(body);
      break;
    case WireProtocol::GoogleGenerateContent:
      parsed = parse_google_response(body);
      break;
    case WireProtocol::HuggingFaceInference:
      return Err(std::string(kHuggingFaceChatRefusal));
    case WireProtocol::OpenAiChat:
    case WireProtocol::CohereGenerate:
    case WireProtocol::MistralChat:
    // Ollama has its own request builder, but its answers are read by the OpenAI parser.
    case WireProtocol::OllamaNative:
      parsed = parse_openai_response(body);
      break;
  }
  if (!parsed) return Err(parsed.error().to_string());
  return std::move(parsed).value();
}

core::ValueMap assemble_deployment_body(WireProtocol wire, const LlmRequest& request, const PathStyle& style,
                                        const deployment::ResolvedModel& resolved, bool streaming) {
  core::ValueMap body;
  if (wire == WireProtocol::AnthropicMessages) {
    // The path style stands in for the host, since the wire protocol is the same for all three.
    const AnthropicHost host = style.kind == PathStyleKind::BedrockInvoke     ? AnthropicHost::Bedrock
                               : style.kind == PathStyleKind::VertexPublisher ? AnthropicHost::Vertex
                                                                              : AnthropicHost::Direct;
    body = serialize_anthropic_request_for_host(request, host);
  } else {
    body = serialize_chat_request(wire, request, resolved.reasoning, resolved.use_max_completion_tokens);
  }
  const bool even_style = style.kind == PathStyleKind::Plain || style.kind == PathStyleKind::VertexOpenAi;
  // For the other styles, and for Google, the body gets no "stream" field here; in the spliced
  // forms deployment_endpoint_url selects streaming through the method or path suffix.
  if (streaming && even_style && wire != WireProtocol::GoogleGenerateContent) body.insert("stream", core::Value(true));
  // Opus 4.8 refuses a temperature of 0 or below, so the body leaves it out.
  if (resolved.opus_4_8_hint && request.temperature && !(*request.temperature > 0.0)) {
    // The negated comparison also catches NaN, which a `<= 0.0` test would let through: 0, -1 and
    // NaN are removed, 0.2 stays.
    body.erase("temperature");
  }
  return body;
}

Result<std::string, SpliceSafetyError> deployment_endpoint_url(std::string_view base_url, const PathStyle& style,
                                                               WireProtocol wire, std::string_view model,
                                                               bool streaming) {
  while (base_url.ends_with('/')) base_url.remove_suffix(1);
  std::string url(base_url);
  switch (style.kind) {
    case PathStyleKind::Plain:
    case PathStyleKind::VertexOpenAi:
      // These styles ignore `model` and `streaming`, so the id is not checked here.
      url.append(plain_path(wire));
      return url;
    case PathStyleKind::VertexPublisher: {
      // The check precedes the splice, so a refused id never becomes part of a URL.
      QV_TRY(check_splice_safe(model));
      const bool google = style.publisher == "google";
      const std::string_view method = google ? (streaming ? "streamGenerateContent?alt=sse" : "generateContent")
                                             : (streaming ? "streamRawPredict" : "rawPredict");
      url.append("/").append(model).append(":").append(method);
      return url;
    }
    case PathStyleKind::BedrockInvoke:
      QV_TRY(check_splice_safe(model));
      url.append("/model/").append(model).append(streaming ? "/invoke-with-response-stream" : "/invoke");
      return url;
  }
  return url;
}

std::string append_api_version(std::string url, const deployment::LlmDeployment& deployment) {
  if ((deployment.preset == "azure_openai" || deployment.preset == "azure_ai_foundry") && deployment.api_version) {
    // Starts a query with "?", so the URL passed in must not have one yet.
    url.append("?api-version=").append(*deployment.api_version);
  }
  return url;
}

Result<deployment::ResolvedModel, deployment::ModelGrammarError> azure_openai_resolve_model(std::string_view model) {
  if (!deployment::matches_caller_model_pattern(model)) {
    return Err(deployment::ModelGrammarError::invalid_caller_model(model));
  }
  const OpenAiModelClass cls = classify_openai_model_substring(model);
  deployment::ResolvedModel resolved;
  resolved.model = std::string(model);
  // The mode is set to Yes or No and never Auto, because Auto would ignore the token switch.
  // "my-o3-deployment" gives Yes and true, "team-gpt-5-mini" No and true.
  resolved.reasoning = cls.reasoning ? ReasoningMode::Yes : ReasoningMode::No;
  resolved.use_max_completion_tokens = cls.use_max_completion_tokens;
  return resolved;
}

net::Headers anthropic_headers(std::string_view api_key) {
  return {{"x-api-key", std::string(api_key)},
          {"anthropic-version", "2023-06-01"},
          {"content-type", "application/json"}};
}

std::string direct_chat_url(LlmProvider provider, std::string_view base, std::string_view model,
                            std::string_view api_key, bool streaming) {
  std::string url(base);
  switch (provider) {
    case LlmProvider::Anthropic:
      url.append("/messages");
      break;
    case LlmProvider::Google:
      url.append("/models/").append(model);
      // The streaming form already opens the query with alt=sse, so the key joins it with "&"
      // instead of "?".
      url.append(streaming ? ":streamGenerateContent?alt=sse&key=" : ":generateContent?key=");
      // Without encoding, a "&" in the key would end the parameter early; "k&1" becomes "k%261".
      url.append(net::encode_query_value(api_key));
      break;
    default:
      url.append("/chat/completions");
      break;
  }
  return url;
}

net::Headers direct_chat_headers(const LlmClient& client, LlmProvider provider, std::string_view api_key) {
  switch (provider) {
    case LlmProvider::Anthropic:
      return anthropic_headers(api_key);
    case LlmProvider::Google:
      // No credential here: direct_chat_url has already put the key in the query.
      return {{"content-type", "application/json"}};
    default:
      if (client.api_key_header) return {{"api-key", std::string(api_key)}};
      return {{"Authorization", "Bearer " + std::string(api_key)}};
  }
}

}  // namespace quorvel::tamrix::llm
