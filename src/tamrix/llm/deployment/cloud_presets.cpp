// The cloud presets: Azure OpenAI, Bedrock and Vertex AI.
#include <utility>

#include "tamrix/error/value_fingerprint.hpp"
#include "tamrix/llm/deployment/endpoint_guard.hpp"
#include "tamrix/llm/deployment/identifier_grammars.hpp"
#include "tamrix/llm/deployment/presets.hpp"

namespace quorvel::tamrix::deployment {

namespace {

// The leading dot closes the resource label: resource "acme" gives the host acme.openai.azure.com.
constexpr std::string_view kAzureDomain = ".openai.azure.com";
constexpr std::string_view kAwsDomain = ".amazonaws.com";

// Last step shared by the builders here. `url` must already have passed the guard, since nothing
// is checked again. A null `region` is allowed, and fields not set here keep their defaults for
// the builder to fill in.
LlmDeployment assemble(net::Url url, std::shared_ptr<const std::string> region, std::string_view preset,
                       std::shared_ptr<const AuthStrategy> auth, std::string_view grammar, WireProtocol wire) {
  LlmDeployment d;
  d.endpoint.base_url = std::move(url);
  d.endpoint.region = std::move(region);
  d.preset = preset;
  d.auth = std::move(auth);
  d.grammar = model_grammar(grammar);
  d.wire = wire;
  return d;
}

// One Vertex flavour, from which vertex() builds both the URL and the deployment. `preset` names
// the deployment, while `grammar` and `family` may be shared between rows.
struct VertexRow {
  std::string_view preset;
  std::string_view grammar;
  WireProtocol wire;
  CloudPreset family;
  // The path after "/v1/projects/<p>/locations/<l>".
  std::string_view path;
};

constexpr VertexRow kVertexClaude{"vertex_claude", "vertex_claude", WireProtocol::AnthropicMessages,
                                  CloudPreset::VertexClaude, "/publishers/anthropic/models/"};
constexpr VertexRow kVertexGemini{"vertex_gemini", "vertex_gemini", WireProtocol::GoogleGenerateContent,
                                  CloudPreset::VertexGemini, "/publishers/google/models/"};
constexpr VertexRow kVertexMaas{"vertex_maas", "vertex_maas", WireProtocol::OpenAiChat, CloudPreset::VertexMaas,
                                "/endpoints/openapi"};
// Differs from kVertexMaas in its preset name only; grammar, wire, family and path are the same,
// so a change to that path must be made in the Mistral row too.
constexpr VertexRow kVertexLlama{"vertex_llama", "vertex_maas", WireProtocol::OpenAiChat, CloudPreset::VertexMaas,
                                 "/endpoints/openapi"};
constexpr VertexRow kVertexMistral{"vertex_mistral", "vertex_maas", WireProtocol::OpenAiChat, CloudPreset::VertexMaas,
                                   "/endpoints/openapi"};
// The path ends in a slash because vertex() appends the endpoint id straight after it.
constexpr VertexRow kVertexEndpoint{"vertex_endpoint", "vertex_endpoint", WireProtocol::OpenAiChat,
                                    CloudPreset::VertexEndpoint, "/endpoints/"};

// Builds every Vertex preset from its row. `endpoint_id` is null for the rows whose URL ends with
// row.path. The checks come first because project, region and id are pasted into the URL without
// escaping. A refused argument comes back as an auth error, a refused URL as an endpoint error.
Result<LlmDeployment, DeploymentError> vertex(const VertexRow& row, std::string_view project, std::string_view region,
                                              const std::string_view* endpoint_id,
                                              std::shared_ptr<const AuthStrategy> source) {
  if (auto ok = check_gcp_project(project); !ok) return Err(DeploymentError::auth(std::move(ok.error())));
  if (auto ok = vertex_region_check(region); !ok) return Err(DeploymentError::auth(std::move(ok.error())));
  if (endpoint_id != nullptr) {
    if (auto ok = check_vertex_endpoint_id(*endpoint_id); !ok) {
      return Err(DeploymentError::auth(std::move(ok.error())));
    }
  }
  // The region is not pasted in directly: this yields the host name, the location for the path and
  // the region to store, each used in its own place.
  VertexHost host = vertex_host_for_region(region);
  std::string url;
  // The literal parts need at most 61 bytes, 32 for the fixed text and 29 for the longest path, so
  // 64 covers them. An endpoint id is not counted, and a long one merely makes the string grow.
  url.reserve(64 + host.host.size() + project.size() + host.location.size());
  url.append("https://").append(host.host).append("/v1/projects/").append(project);
  url.append("/locations/").append(host.location).append(row.path);
  if (endpoint_id != nullptr) url.append(*endpoint_id);
  auto parsed = guard_and_parse_endpoint(url);
  if (!parsed) return Err(DeploymentError::endpoint(parsed.error()));
  // The deployment keeps host.region, whereas the log call below gets the region as the caller
  // gave it.
  LlmDeployment d = assemble(std::move(*parsed), std::make_shared<const std::string>(std::move(host.region)),
                             row.preset, std::move(source), row.grammar, row.wire);
  // PresetInputs is filled by position: resource, deployment, project, region. Vertex leaves the
  // first two empty.
  log_deployment_constructed(row.family, d, PresetInputs{{}, {}, project, region});
  return d;
}

}  // namespace

Result<LlmDeployment, DeploymentError> azure_openai(std::string_view resource, std::string_view deployment,
                                                    std::shared_ptr<const AzureEntra> credential) {
  if (auto ok = check_azure_resource(resource); !ok) return Err(DeploymentError::auth(std::move(ok.error())));
  if (auto ok = check_azure_deployment_id(deployment); !ok) return Err(DeploymentError::auth(std::move(ok.error())));
  std::string url;
  url.reserve(48 + resource.size() + deployment.size());
  url.append("https://").append(resource).append(kAzureDomain);
  url.append("/openai/deployments/").append(deployment).append("/");
  auto parsed = guard_and_parse_endpoint(url);
  if (!parsed) return Err(DeploymentError::endpoint(parsed.error()));
  // The region stays null: the resource name alone selects the host.
  LlmDeployment d = assemble(std::move(*parsed), nullptr, "azure_openai", std::move(credential), "azure_openai",
                             WireProtocol::OpenAiChat);
  // Set after assemble(), which leaves this field alone; the other builders here do not set it.
  d.api_version = "2024-10-21";
  log_deployment_constructed(CloudPreset::AzureOpenAi, d, PresetInputs{resource, deployment, {}, {}});
  return d;
}

// Matches the preset name exactly, case included, and gives nullopt for an unknown one. The family
// is returned by value, so it outlives the temporary list of the loop.
std::optional<BedrockFamily> bedrock_family(std::string_view preset) noexcept {
  for (const BedrockFamily& f : {kBedrockClaude, kBedrockLlama, kBedrockTitan, kBedrockMistral, kBedrockCohere}) {
    if (f.preset == preset) return f;
  }
  return std::nullopt;
}

// Takes either a bearer token or AWS credentials. The region goes into the host name, the stored
// region, the log and, for AWS credentials, the signer, so one checked value serves them all.
Result<LlmDeployment, DeploymentError> bedrock(const BedrockFamily& family, std::string_view region,
                                               BedrockCredential credential, common::async::Clock& clock) {
  // Returning early drops `credential`, whose texts zero themselves.
  if (auto ok = bedrock_region_check(region); !ok) return Err(DeploymentError::auth(std::move(ok.error())));
  std::string url;
  url.reserve(32 + region.size());
  url.append("https://bedrock-runtime.").append(region).append(kAwsDomain);
  auto parsed = guard_and_parse_endpoint(url);
  if (!parsed) return Err(DeploymentError::endpoint(parsed.error()));
  std::shared_ptr<const AuthStrategy> auth;
  // get_if gives null when the variant holds the other kind. The else branch then expects
  // AwsCredentials, and a third alternative would make std::get throw there.
  if (auto* bearer = std::get_if<BedrockBearerToken>(&credential)) {
    // The text has to be copied out before wipe(), and the copy is then moved into the strategy.
    std::string token = bearer->token.get();
    bearer->token.wipe();
    auth = AwsBearerTokenAuth::make(std::move(token));
  } else {
    // Needs the region and the clock, and unlike the bearer branch it can fail, which is reported
    // as an auth error.
    auto sigv4 = AwsSigV4Auth::make(region, std::move(std::get<AwsCredentials>(credential)), clock);
    if (!sigv4) return Err(DeploymentError::auth(std::move(sigv4.error())));
    auth = std::move(*sigv4);
  }
  LlmDeployment d = assemble(std::move(*parsed), std::make_shared<const std::string>(region), family.preset,
                             std::move(auth), family.grammar, family.wire);
  log_deployment_constructed(CloudPreset::Bedrock, d, PresetInputs{{}, {}, {}, region});
  return d;
}

// The null endpoint id here and in the next four builders makes the URL end with the row's path.
Result<LlmDeployment, DeploymentError> vertex_claude(std::string_view project, std::string_view region,
                                                     std::shared_ptr<const AuthStrategy> source) {
  return vertex(kVertexClaude, project, region, nullptr, std::move(source));
}
Result<LlmDeployment, DeploymentError> vertex_gemini(std::string_view project, std::string_view region,
                                                     std::shared_ptr<const AuthStrategy> source) {
  return vertex(kVertexGemini, project, region, nullptr, std::move(source));
}
Result<LlmDeployment, DeploymentError> vertex_maas(std::string_view project, std::string_view region,
                                                   std::shared_ptr<const AuthStrategy> source) {
  return vertex(kVertexMaas, project, region, nullptr, std::move(source));
}
Result<LlmDeployment, DeploymentError> vertex_llama(std::string_view project, std::string_view region,
                                                    std::shared_ptr<const AuthStrategy> source) {
  return vertex(kVertexLlama, project, region, nullptr, std::move(source));
}
Result<LlmDeployment, DeploymentError> vertex_mistral(std::string_view project, std::string_view region,
                                                      std::shared_ptr<const AuthStrategy> source) {
  return vertex(kVertexMistral, project, region, nullptr, std::move(source));
}
// Passes the address of its own parameter, which stays valid because vertex() reads it before
// returning. Id "123" makes the URL end in /endpoints/123.
Result<LlmDeployment, DeploymentError> vertex_endpoint(std::string_view project, std::string_view region,
                                                       std::string_view endpoint_id,
                                                       std::shared_ptr<const AuthStrategy> source) {
  return vertex(kVertexEndpoint, project, region, &endpoint_id, std::move(source));
}

}  // namespace quorvel::tamrix::deployment
