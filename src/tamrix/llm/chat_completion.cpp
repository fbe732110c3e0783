// LlmClient::complete and dispatch_chat: routing, the body and URL of the
// route, the send loop (request_send.hpp), events and metrics.
#include <functional>

#include "common/log.hpp"
#include "core/value/json.hpp"
#include "tamrix/llm/anthropic_wire.hpp"
#include "tamrix/llm/google_wire.hpp"
#include "tamrix/llm/llm_client.hpp"
#include "tamrix/llm/openai_wire.hpp"
#include "tamrix/observability/llm_metrics.hpp"
#include "tamrix/llm/request_send.hpp"
#include "tamrix/llm/wire_dispatch.hpp"

namespace quorvel::tamrix::llm {

namespace asio = boost::asio;

namespace {

// Indexed by the numeric value of LlmProvider, so the labels must stay in the order of the
// enumerators; a provider added without its label here shifts or blanks the metrics label.
constexpr std::string_view kProviderLabels[kLlmProviderCount] = {
    "openai", "anthropic", "google", "mistral", "cohere", "ollama", "huggingface", "perplexity", "docker", "deepseek"};

// The label for metrics: the client's override wins without a look at the model, otherwise the
// provider is detected from the model name, and a name that matches none gives "unknown". The
// route taken plays no part, so a call that went through a deployment is labelled the same way.
std::string_view provider_label(const LlmClient& client, std::string_view model) {
  if (client.provider_override) return kProviderLabels[static_cast<std::size_t>(*client.provider_override)];
  auto detected = provider_from_model(model);
  return detected ? kProviderLabels[static_cast<std::size_t>(*detected)] : "unknown";
}

// A clock reading at or before `start` gives zero, so no negative duration reaches the unsigned
// casts in record().
std::chrono::nanoseconds elapsed_since(const LlmClient& client, common::async::SteadyTime start) {
  const common::async::SteadyTime now = client.clock->steady_now();
  return now > start ? std::chrono::duration_cast<std::chrono::nanoseconds>(now - start) : std::chrono::nanoseconds(0);
}

// Splits the latency into whole seconds and the remaining nanoseconds: 2,500,000,000 ns is passed
// on as 2 and 500,000,000. The remainder stays below one billion and so fits the 32-bit argument.
void record(std::string_view provider, std::string_view model, std::string_view finish, std::chrono::nanoseconds latency,
            bool error) {
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(latency);
  record_llm_request(provider, model, finish, static_cast<std::uint64_t>(seconds.count()),
                     static_cast<std::uint32_t>((latency - seconds).count()), error);
}

// Whole milliseconds, cut off rather than rounded: 1,999,999 ns gives "1".
std::string latency_ms(std::chrono::nanoseconds latency) {
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(latency).count());
}

using Parser = std::function<Result<LlmResponse, std::string>(std::string_view)>;

// The common tail of both roads. A send error passes through unchanged, while a body that arrived
// but could not be parsed becomes a deserialization error. `client` and `plan` are references, so
// the caller must keep them alive until the await ends; `parse` is taken by value and lives in the
// coroutine frame.
asio::awaitable<Result<LlmResponse, LlmClientError>> send_and_parse(const LlmClient& client, const SendPlan& plan,
                                                                   Parser parse) {
  auto body = co_await send_with_retries(client, plan);
  if (!body) co_return Err(std::move(body).error());
  auto parsed = parse(*body);
  if (!parsed) co_return Err(LlmClientError::deserialization(std::move(parsed).error()));
  co_return std::move(parsed).value();
}

// Adapts a wire parser to the Parser type by turning its AgentError into text. The parser is a
// template argument, so each use is a plain function that needs no captured state.
template <Result<LlmResponse, AgentError> (*Parse)(std::string_view)>
Result<LlmResponse, std::string> parse_as(std::string_view body) {
  auto parsed = Parse(body);
  if (!parsed) return Err(parsed.error().to_string());
  return std::move(parsed).value();
}

// One call over a configured deployment: its grammar resolves the model, the resolved id goes into
// the URL and the body, and the answer is read by the deployment's wire protocol. A model that
// cannot be resolved or placed in the URL ends the call before anything is sent.
asio::awaitable<Result<LlmResponse, LlmClientError>> deployment_call(const LlmClient& client,
                                                                    const deployment::LlmDeployment& deployment,
                                                                    const LlmRequest& request) {
  auto resolved = deployment.grammar->resolve(request.model);
  if (!resolved) {
    co_return Err(LlmClientError::unsupported_provider(request.model + ": " + resolved.error().to_string()));
  }
  const PathStyle style = path_style_for_preset(deployment.preset);
  // The last argument, here and in assemble_deployment_body, is the streaming switch;
  // LlmClient::stream passes true to the same two functions.
  auto url = deployment_endpoint_url(deployment.endpoint.base_url.serialize(), style, deployment.wire, resolved->model, false);
  if (!url) co_return Err(LlmClientError::model_id_rejected(std::move(url).error()));
  SendPlan plan;
  plan.url = append_api_version(std::move(url).value(), deployment);
  plan.body = core::json::write(assemble_deployment_body(deployment.wire, request, style, *resolved, false));
  for (auto& [name, value] : resolved->extra_headers) plan.headers.push_back({name, value});
  // Only a pointer is stored, so the deployment must outlive the send; it belongs to the client's
  // own list, which the awaiting caller keeps.
  plan.deployment = &deployment;
  plan.source = std::string(deployment.preset);
  if (deployment.auth != nullptr) plan.key = deployment.auth->api_key().value_or("");
  co_return co_await send_and_parse(client, plan, [wire = deployment.wire](std::string_view body) {
    return parse_chat_response(wire, body);
  });
}

}  // namespace

// Wraps dispatch_chat with timing, events and one metrics record per finished call. A request with
// non-finite sampling values is refused first, even with a mock provider set, and that refusal
// leaves neither an event nor a metric.
asio::awaitable<Result<LlmResponse, LlmClientError>> LlmClient::complete(const LlmRequest& request) const {
  const common::async::SteadyTime start = clock->steady_now();
  if (auto refused = non_finite_sampling(request)) co_return Err(std::move(*refused));
  const std::string message_count = std::to_string(request.messages.size());
  // A mock provider answers at once: no egress gate, no routing and no "tamrix.chat.start" event,
  // but the call is still timed and recorded under the provider "mock".
  if (mock_provider != nullptr) {
    common::log::debug(kLlmClientTarget, "mock LLM provider: returning mock response", {{"model", request.model}});
    LlmResponse response = mock_provider->complete(request);
    const std::chrono::nanoseconds latency = elapsed_since(*this, start);
    common::log::info(kLlmClientTarget, "tamrix.chat.ok",
                      {{"provider", "mock"},
                       {"model", request.model},
                       {"message_count", message_count},
                       {"completion_tokens", std::to_string(response.usage.completion_tokens)},
                       {"latency_ms", latency_ms(latency)}});
    record("mock", request.model, finish_reason_text(response.finish_reason), latency, false);
    co_return response;
  }
  common::log::info(kLlmClientTarget, "tamrix.chat.start", {{"model", request.model}, {"message_count", message_count}});
  auto result = co_await dispatch_chat(request);
  const std::chrono::nanoseconds latency = elapsed_since(*this, start);
  const std::string_view provider = provider_label(*this, request.model);
  if (result) {
    common::log::info(kLlmClientTarget, "tamrix.chat.ok",
                      {{"model", request.model},
                       {"prompt_tokens", std::to_string(result->usage.prompt_tokens)},
                       {"completion_tokens", std::to_string(result->usage.completion_tokens)},
                       {"latency_ms", latency_ms(latency)}});
    record(provider, request.model, finish_reason_text(result->finish_reason), latency, false);
  } else {
    common::log::warn(kLlmClientTarget, "tamrix.chat.error",
                      {{"model", request.model}, {"error", result.error().to_string()}, {"latency_ms", latency_ms(latency)}});
    // Failed calls carry "error" in the place of the finish reason, next to the error flag.
    record(provider, request.model, "error", latency, true);
  }
  co_return result;
}

// Picks the road in a fixed order: the egress gate, then a matching deployment, then the direct
// provider. The first refusal ends the call with its error.
asio::awaitable<Result<LlmResponse, LlmClientError>> LlmClient::dispatch_chat(const LlmRequest& request) const {
  if (auto gate = check_ungoverned_egress(); !gate) co_return Err(std::move(gate).error());
  // A chosen deployment ends the search, so the request's own `api_key` and `base_url` are not
  // read on this road.
  if (const deployment::LlmDeployment* chosen = select_deployment(deployments, request)) {
    common::log::debug(kLlmClientTarget, "tamrix.chat.routing",
                       {{"model", request.model}, {"preset", std::string(chosen->preset)}, {"route", "client_deployment"}});
    co_return co_await deployment_call(*this, *chosen, request);
  }
  auto route = direct_route(*this, request);
  if (!route) co_return Err(std::move(route).error());
  const LlmProvider provider = route->provider;
  common::log::debug(kLlmClientTarget, "tamrix.chat.routing",
                     {{"model", request.model},
                      {"provider", std::string(provider_display_name(provider))},
                      {"route", std::string(route->route)}});
  auto target = direct_target(*this, provider, request.api_key, request.base_url, kEmptyRequestKey);
  if (!target) co_return Err(std::move(target).error());
  // Checked after the target, so a target that cannot be built is reported before this refusal.
  if (provider == LlmProvider::HuggingFace) {
    co_return Err(LlmClientError::unsupported_provider("HuggingFace is embedding-only; use embed() instead of complete()"));
  }
  // Google's API takes the model id in the URL path rather than in the body, so the id is checked
  // before direct_chat_url puts the URL together.
  if (provider == LlmProvider::Google) {
    if (auto safe = check_splice_safe(request.model); !safe) {
      co_return Err(LlmClientError::model_id_rejected(std::move(safe).error()));
    }
  }
  SendPlan plan;
  plan.url = direct_chat_url(provider, target->base_url, request.model, target->key, false);
  plan.headers = direct_chat_headers(*this, provider, target->key);
  plan.source = std::string(provider_display_name(provider));
  plan.key = target->key;
  // Anthropic and Google send and return inside the switch with their own parsers. The other cases
  // only fill the body and break to the shared send below.
  switch (provider) {
    case LlmProvider::Anthropic:
      plan.body = core::json::write(serialize_anthropic_request(request));
      co_return co_await send_and_parse(*this, plan, parse_as<parse_anthropic_response>);
    case LlmProvider::Google:
      plan.body = core::json::write(serialize_google_request(request));
      co_return co_await send_and_parse(*this, plan, parse_as<parse_google_response>);
    // Ollama has a body builder of its own, but its answer is read by the OpenAI parser after the
    // switch.
    case LlmProvider::Ollama:
      plan.body = core::json::write(serialize_ollama_request(request));
      break;
    default:
      plan.body = core::json::write(serialize_openai_for_client(*this, request));
      break;
  }
  co_return co_await send_and_parse(*this, plan, parse_as<parse_openai_response>);
}

}  // namespace quorvel::tamrix::llm
