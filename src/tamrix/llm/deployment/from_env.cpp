/*
 * Turns environment text into one LlmDeployment by matching a scheme or name against small tables
 * and branches, then calling the preset builder found there. The URI path takes the model or other
 * parts from the text after "://", while the selector path reads them from variables; both end in
 * the same builders and helpers. Each step returns a Result, and failures of credentials and
 * presets are wrapped into FromEnvError on the way up. The tables are constant and no state is
 * kept between calls. select_deployment_from_env picks the path and logs the outcome once a
 * deployment exists.
 */
#include "tamrix/llm/deployment/from_env.hpp"

#include <array>
#include <utility>

#include "common/log.hpp"
#include "tamrix/llm/deployment/auth/azure_entra.hpp"
#include "tamrix/llm/deployment/auth/gcp_credentials.hpp"
#include "tamrix/llm/deployment/cloud_region.hpp"
#include "tamrix/llm/deployment/endpoint_guard.hpp"
#include "tamrix/llm/deployment/env_text.hpp"
#include "tamrix/llm/deployment/presets.hpp"

namespace quorvel::tamrix::deployment {

namespace {

using Vertex = Result<LlmDeployment, DeploymentError> (*)(std::string_view, std::string_view,
                                                          std::shared_ptr<const AuthStrategy>);

// One row serves both paths: vertex_uri calls build with the project and region from the URI, and
// deployment_from_selector calls it with those from variables. The shared signature is what lets
// the presets sit in one table.
struct VertexScheme {
  std::string_view name;
  Vertex build;
  // The selector's model variable.
  const char* model_variable;
};

constexpr std::array<VertexScheme, 5> kVertexSchemes = {{
    {"vertex_maas", &vertex_maas, "VERTEX_MAAS_MODEL"},
    {"vertex_llama", &vertex_llama, "VERTEX_MAAS_MODEL"},
    {"vertex_mistral", &vertex_mistral, "VERTEX_MAAS_MODEL"},
    {"vertex_claude", &vertex_claude, "VERTEX_ANTHROPIC_MODEL"},
    {"vertex_gemini", &vertex_gemini, "VERTEX_ANTHROPIC_MODEL"},
}};

// The pointer returned aims into the constant table, so it stays valid for the whole run; null
// means the name is no Vertex preset and the caller goes on to its next branch.
const VertexScheme* vertex_scheme(std::string_view name) noexcept {
  for (const VertexScheme& s : kVertexSchemes) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// The variable's value, or MissingEnvVar naming it.
Result<std::string, FromEnvError> required(const char* name) {
  if (auto value = env_text(name)) return std::move(*value);
  return Err(FromEnvError::missing_env_var(name));
}

// `first`, else `second`; MissingEnvVar names `first`.
Result<std::string, FromEnvError> required_pair(const char* first, const char* second) {
  if (auto value = env_text(first)) return std::move(*value);
  if (auto value = env_text(second)) return std::move(*value);
  return Err(FromEnvError::missing_env_var(first));
}

// Gives both paths one conversion from a failed credential lookup to the Auth kind, so callers
// only pass the error on.
Result<std::shared_ptr<const AuthStrategy>, FromEnvError> google_adc() {
  auto source = gcp_adc_token_source();
  if (!source) return Err(FromEnvError::auth(std::move(source.error())));
  return std::move(*source);
}

// `text` split at its first `count` "/" into count + 1 parts, the last
// holding the rest; nothing when there are fewer "/" or a part is empty.
template <std::size_t N>
std::optional<std::array<std::string_view, N>> split_parts(std::string_view text) {
  // With N = 3, "p/us-east5/a/b" gives "p", "us-east5" and "a/b": the loop cuts N - 1 times, so a
  // model name may itself contain "/". The parts are views into the caller's text and must not
  // outlive it.
  std::array<std::string_view, N> parts;
  for (std::size_t i = 0; i + 1 < N; ++i) {
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    parts[i] = text.substr(0, slash);
    text.remove_prefix(slash + 1);
  }
  parts[N - 1] = text;
  // Checked after the cutting, so "p//m" and "p/us-east5/" are refused just like text with too few
  // separators.
  for (std::string_view part : parts) {
    if (part.empty()) return std::nullopt;
  }
  return parts;
}

// "MY_KEY2" passes, while "_KEY", "2KEY" and "my_key" fail. The empty test must stay first, since
// name[0] is read right after it. Plain character ranges keep the result independent of the
// locale.
bool upper_env_name(std::string_view name) noexcept {
  if (name.empty() || name[0] < 'A' || name[0] > 'Z') return false;
  for (const char c : name) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

// Accepts 1 to 32 characters, the first a lower-case letter: "vertex_claude" passes, "OpenAI"
// fails on its first character and "vertex-claude" on the hyphen.
bool preset_name_ok(std::string_view name) noexcept {
  if (name.empty() || name.size() > 32 || name[0] < 'a' || name[0] > 'z') return false;
  for (const char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

Result<LlmDeployment, FromEnvError> groq_uri(std::string_view fragment) {
  // The grammar is judged before the key is read, so a URI without a model is reported as such
  // even when GROQ_API_KEY is unset too.
  if (fragment.empty()) return Err(FromEnvError::grammar_violation("groq", "expected `{model}`"));
  QV_TRY_ASSIGN(auto key, required("GROQ_API_KEY"));
  LlmDeployment d = groq_with_key(std::move(key));
  d.model = std::string(fragment);
  return d;
}

// Shared by the URI and the selector path. The credential is resolved first, so when both it and
// the resource or deployment name are bad, the caller sees Auth and not AzurePreset.
Result<LlmDeployment, FromEnvError> azure_build(std::string_view resource, std::string_view deployment) {
  auto credential = AzureEntra::from_env();
  if (!credential) return Err(FromEnvError::auth(std::move(credential.error())));
  auto d = azure_openai(resource, deployment, std::move(*credential));
  if (!d) return Err(FromEnvError::azure_preset(std::move(d.error())));
  return std::move(*d);
}

Result<LlmDeployment, FromEnvError> azure_uri(std::string_view fragment) {
  const std::size_t slash = fragment.find('/');
  if (slash == std::string_view::npos) {
    return Err(FromEnvError::grammar_violation("azure_openai", "expected `{resource}/{deployment}`"));
  }
  const std::string_view resource = fragment.substr(0, slash);
  // Only the first "/" separates, so "res/a/b" gives resource "res" and deployment "a/b", which
  // goes on to the preset unchanged.
  const std::string_view deployment = fragment.substr(slash + 1);
  if (resource.empty() || deployment.empty()) {
    return Err(FromEnvError::grammar_violation("azure_openai", "resource or deployment fragment is empty"));
  }
  return azure_build(resource, deployment);
}

// The three parts are project, region and model. The builder takes only the first two, so the
// model is written into the finished deployment, replacing whatever the preset put there.
Result<LlmDeployment, FromEnvError> vertex_uri(const VertexScheme& scheme, std::string_view fragment) {
  const auto parts = split_parts<3>(fragment);
  if (!parts) {
    return Err(FromEnvError::grammar_violation(std::string(scheme.name), "expected `{project}/{region}/{model}`"));
  }
  QV_TRY_ASSIGN(auto source, google_adc());
  auto d = scheme.build((*parts)[0], (*parts)[1], std::move(source));
  if (!d) return Err(FromEnvError::vertex_preset(std::move(d.error())));
  d->model = std::string((*parts)[2]);
  return std::move(*d);
}

// Needs one part more than vertex_uri: "p/us-east5/123/m" gives endpoint id "123" and model "m".
// The endpoint id is an extra builder argument, which is why this preset is not a row of
// kVertexSchemes.
Result<LlmDeployment, FromEnvError> vertex_endpoint_uri(std::string_view fragment) {
  const auto parts = split_parts<4>(fragment);
  if (!parts) {
    return Err(
        FromEnvError::grammar_violation("vertex_endpoint", "expected `{project}/{region}/{endpoint_id}/{model}`"));
  }
  QV_TRY_ASSIGN(auto source, google_adc());
  auto d = vertex_endpoint((*parts)[0], (*parts)[1], (*parts)[2], std::move(source));
  if (!d) return Err(FromEnvError::vertex_preset(std::move(d.error())));
  d->model = std::string((*parts)[3]);
  return std::move(*d);
}

// The common end of both Bedrock paths; callers have already made sure that token and model are
// not empty. The token is taken by value and moved on, so no further copy of it is made here.
Result<LlmDeployment, FromEnvError> bedrock_build(const BedrockFamily& family, std::string_view region,
                                                  std::string token, std::string model) {
  auto d = bedrock(family, region, BedrockBearerToken(std::move(token)));
  if (!d) return Err(FromEnvError::bedrock_preset(std::move(d.error())));
  d->model = std::move(model);
  return std::move(*d);
}

// "us-east-1" fails for want of a separator, "/m" for an empty region and "us-east-1/" for an
// empty model, each with its own text. In "us-east-1/a/b" the model is "a/b". The token is read
// only once the grammar holds.
Result<LlmDeployment, FromEnvError> bedrock_uri(const BedrockFamily& family, std::string_view fragment) {
  const std::string scheme(family.preset);
  const std::size_t slash = fragment.find('/');
  if (slash == std::string_view::npos)
    return Err(FromEnvError::grammar_violation(scheme, "expected `{region}/{model}`"));
  const std::string_view region = fragment.substr(0, slash);
  const std::string_view model = fragment.substr(slash + 1);
  if (region.empty()) return Err(FromEnvError::grammar_violation(scheme, "region fragment is empty"));
  if (model.empty()) return Err(FromEnvError::grammar_violation(scheme, "model fragment is empty"));
  QV_TRY_ASSIGN(auto token, required("AWS_BEARER_TOKEN_BEDROCK"));
  return bedrock_build(family, region, std::move(token), std::string(model));
}

Result<LlmDeployment, FromEnvError> openai_compatible_uri(std::string_view fragment) {
  constexpr std::string_view kScheme = "openai_compatible";
  const std::size_t question = fragment.find('?');
  // Without a "?" the position is npos and substr yields the whole fragment, so the host and path
  // can still be checked before the absent query is reported.
  const std::string_view host_path = fragment.substr(0, question);
  if (host_path.empty()) {
    return Err(FromEnvError::grammar_violation(std::string(kScheme), "expected `{host}/{path}?api_key_env={env}`"));
  }
  if (host_path.find("://") != std::string_view::npos) {
    return Err(FromEnvError::grammar_violation(std::string(kScheme), "host/path fragment must not contain `://`"));
  }
  std::string url;
  url.reserve(8 + host_path.size());
  url.append("https://").append(host_path);
  // Runs before the query is looked at, so a refused host is reported as UrlSafety even when
  // `api_key_env` is absent as well.
  if (auto ok = ssrf_check_url(url); !ok) return Err(FromEnvError::url_safety(std::move(ok.error())));
  if (question == std::string_view::npos) {
    return Err(FromEnvError::grammar_violation(std::string(kScheme), "`api_key_env` query parameter is required"));
  }
  std::string_view query = fragment.substr(question + 1);
  std::optional<std::string_view> name;
  // Walks the "&"-separated pieces until the first `api_key_env`; later duplicates are ignored.
  // For "a=1&api_key_env=MY_KEY" the first piece has another name and is dropped with its "&", and
  // the second sets name to "MY_KEY". Pieces without "=" are skipped, and nothing is
  // percent-decoded.
  while (!name) {
    const std::size_t amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    const std::size_t eq = piece.find('=');
    if (eq != std::string_view::npos && piece.substr(0, eq) == "api_key_env") name = piece.substr(eq + 1);
    if (amp == std::string_view::npos) break;
    query.remove_prefix(amp + 1);
  }
  if (!name) {
    return Err(FromEnvError::grammar_violation(std::string(kScheme), "query must include `api_key_env=<NAME>`"));
  }
  // "api_key_env=" leaves name set but empty, so it gets past the test above and is refused here
  // as an invalid name.
  if (!upper_env_name(*name)) return Err(FromEnvError::invalid_api_key_env_name(*name));
  // The view points into the middle of the URI and has no terminating zero of its own, so it is
  // copied into a string before getenv sees it.
  auto key = env_text(std::string(*name));
  if (!key) return Err(FromEnvError::api_key_env_target_unset(*name));
  // The guard accepted the text above, so the compatible preset's own
  // guard can only fail to parse it.
  auto d = openai_compatible(url, std::move(*key));
  if (!d) {
    // An error of another kind than Endpoint makes get return null; it is then reported as
    // InvalidUrl.
    const auto* endpoint = d.error().get<DeploymentErrorKinds::Endpoint>();
    return Err(FromEnvError::endpoint(endpoint != nullptr ? endpoint->kind : EndpointErrorKind::InvalidUrl));
  }
  return std::move(*d);
}

void log_configured(const LlmDeployment& d, SelectionMode mode) {
  // Leaves early so that the field strings are not built when INFO is off.
  if (!common::log::enabled(common::log::Level::Info)) return;
  common::log::info(kFromEnvTarget, "llm_client.from_env.configured",
                    {{"deployment_preset", std::string(d.preset)}, {"mode", std::string(selection_mode_text(mode))}});
}

// The selector's keyed direct providers: the variable and the builder.
struct KeyedEntry {
  std::string_view name;
  const char* variable;
  LlmDeployment (*build)(std::string);
};
constexpr std::array<KeyedEntry, 6> kKeyed = {{
    {"groq", "GROQ_API_KEY", &groq_with_key},
    {"openai", "OPENAI_API_KEY", &openai_with_key},
    {"anthropic", "ANTHROPIC_API_KEY", &anthropic_with_key},
    {"together", "TOGETHER_API_KEY", &together_with_key},
    {"fireworks", "FIREWORKS_API_KEY", &fireworks_with_key},
    {"openrouter", "OPENROUTER_API_KEY", &openrouter_with_key},
}};

// The keyless presets that get their key attached afterwards.
struct AttachedEntry {
  std::string_view name;
  const char* variable;
  LlmDeployment (*build)();
  bool optional;
};
// The last column marks the presets that also work without a key. The key goes in through
// attach_api_key after building, so the deployment's wire protocol decides how it is sent.
constexpr std::array<AttachedEntry, 9> kAttached = {{
    {"mistral", "MISTRAL_API_KEY", &mistral, false},
    {"cohere", "COHERE_API_KEY", &cohere, false},
    {"deepseek", "DEEPSEEK_API_KEY", &deepseek, false},
    {"perplexity", "PERPLEXITY_API_KEY", &perplexity, false},
    {"huggingface", "HUGGINGFACE_API_KEY", &huggingface, false},
    {"huggingface_chat", "HUGGINGFACE_API_KEY", &huggingface_chat, false},
    {"ollama", "OLLAMA_API_KEY", &ollama_default, true},
    {"docker", "DOCKER_MODEL_RUNNER_KEY", &docker_model_runner, true},
    {"docker_model_runner", "DOCKER_MODEL_RUNNER_KEY", &docker_model_runner, true},
}};

// These are known names that get their own error, NotSelectable, instead of being reported as
// unknown.
constexpr std::array<std::string_view, 4> kNotSelectable = {"lm_studio", "llama_cpp", "openai_compatible",
                                                            "anthropic_compatible"};

// The Vertex model override: the entry's variable, else VERTEX_MODEL_ID.
void vertex_model_override(LlmDeployment& d, const char* variable) {
  // When neither variable is usable the model stays as the builder left it; a missing model is no
  // error here.
  if (auto model = env_text(variable)) {
    d.model = std::move(*model);
  } else if (auto fallback = env_text("VERTEX_MODEL_ID")) {
    d.model = std::move(*fallback);
  }
}

// Owns both strings, so the views passed to the Vertex builders stay valid throughout the call.
struct ProjectRegion {
  std::string project;
  std::string region;
};

Result<ProjectRegion, FromEnvError> vertex_project_region() {
  QV_TRY_ASSIGN(auto project, required_pair("GOOGLE_CLOUD_PROJECT", "GCP_PROJECT"));
  // The optional is handed over even when it is empty, leaving that case to resolve_cloud_region;
  // if no region comes back, the error names VERTEX_LOCATION.
  auto region = resolve_cloud_region(env_text("VERTEX_LOCATION"));
  if (!region) return Err(FromEnvError::missing_env_var("VERTEX_LOCATION"));
  return ProjectRegion{std::move(project), std::move(*region)};
}

}  // namespace

std::string_view selection_mode_text(SelectionMode mode) noexcept {
  return mode == SelectionMode::Uri ? "uri" : "selector";
}

void attach_api_key(LlmDeployment& deployment, std::string key) {
  // Bearer is the default, so a wire protocol with no line below gets it. The assignment at the
  // end drops the strategy the deployment held before.
  ApiKeyPlacement placement = ApiKeyPlacement::Bearer;
  if (deployment.wire == WireProtocol::AnthropicMessages) placement = ApiKeyPlacement::AnthropicHeader;
  if (deployment.wire == WireProtocol::GoogleGenerateContent) placement = ApiKeyPlacement::XGoogApiKey;
  deployment.auth = ApiKeyAuth::make(std::move(key), placement);
}

Result<LlmDeployment, FromEnvError> parse_deployment_uri(std::string_view uri) {
  const std::size_t sep = uri.find("://");
  if (sep == std::string_view::npos) return Err(FromEnvError::unsupported_scheme(std::string(uri)));
  std::string_view scheme = uri.substr(0, sep);
  const std::string_view fragment = uri.substr(sep + 3);
  // Must come before the lookups: the table knows only "vertex_claude", and the errors of
  // vertex_uri then carry that name too.
  if (scheme == "vertex-anthropic") scheme = "vertex_claude";
  if (scheme == "groq") return groq_uri(fragment);
  if (scheme == "azure_openai") return azure_uri(fragment);
  if (const VertexScheme* vertex = vertex_scheme(scheme)) return vertex_uri(*vertex, fragment);
  if (scheme == "vertex_endpoint") return vertex_endpoint_uri(fragment);
  if (auto family = bedrock_family(scheme)) return bedrock_uri(*family, fragment);
  if (scheme == "openai_compatible") return openai_compatible_uri(fragment);
  return Err(FromEnvError::unsupported_scheme(std::string(scheme)));
}

Result<LlmDeployment, FromEnvError> deployment_from_selector(std::string_view selector) {
  std::string_view name = selector;
  // Has to precede the pattern check, which would refuse the two hyphenated spellings.
  if (name == "vertex-claude" || name == "vertex-anthropic" || name == "vertex_anthropic") name = "vertex_claude";
  if (!preset_name_ok(name)) return Err(FromEnvError::invalid_preset_name(name));
  constexpr std::string_view kSuffix = "_from_env";
  // "groq_from_env" becomes "groq". The name cannot end up empty, because the pattern check has
  // already required a letter in front and the suffix starts with "_".
  if (name.size() >= kSuffix.size() && name.ends_with(kSuffix)) name.remove_suffix(kSuffix.size());

  for (const KeyedEntry& e : kKeyed) {
    if (e.name != name) continue;
    QV_TRY_ASSIGN(auto key, required(e.variable));
    return e.build(std::move(key));
  }
  if (name == "google") {
    QV_TRY_ASSIGN(auto key, required_pair("GOOGLE_API_KEY", "GEMINI_API_KEY"));
    return google_with_key(std::move(key));
  }
  for (const AttachedEntry& e : kAttached) {
    if (e.name != name) continue;
    std::optional<std::string> key = env_text(e.variable);
    // "mistral" without its key stops here, before anything is built; "ollama" without one goes on
    // and keeps the authentication its preset set.
    if (!key && !e.optional) return Err(FromEnvError::missing_env_var(e.variable));
    LlmDeployment d = e.build();
    if (key) attach_api_key(d, std::move(*key));
    return d;
  }
  if (name == "azure_openai") {
    QV_TRY_ASSIGN(auto resource, required("AZURE_OPENAI_RESOURCE"));
    QV_TRY_ASSIGN(auto deployment, required("AZURE_OPENAI_DEPLOYMENT"));
    return azure_build(resource, deployment);
  }
  if (auto family = bedrock_family(name)) {
    // The order of these reads decides which variable is named when several are unset: region,
    // then token, then model.
    QV_TRY_ASSIGN(auto region, required("AWS_REGION"));
    QV_TRY_ASSIGN(auto token, required("AWS_BEARER_TOKEN_BEDROCK"));
    QV_TRY_ASSIGN(auto model, required("BEDROCK_MODEL_ID"));
    return bedrock_build(*family, region, std::move(token), std::move(model));
  }
  if (const VertexScheme* vertex = vertex_scheme(name)) {
    // Project and region are read before the Google credential is looked up, so a missing variable
    // is reported ahead of an Auth error.
    QV_TRY_ASSIGN(auto where, vertex_project_region());
    QV_TRY_ASSIGN(auto source, google_adc());
    auto d = vertex->build(where.project, where.region, std::move(source));
    if (!d) return Err(FromEnvError::vertex_preset(std::move(d.error())));
    vertex_model_override(*d, vertex->model_variable);
    return std::move(*d);
  }
  if (name == "vertex_endpoint") {
    QV_TRY_ASSIGN(auto where, vertex_project_region());
    QV_TRY_ASSIGN(auto endpoint_id, required("VERTEX_ENDPOINT_ID"));
    QV_TRY_ASSIGN(auto source, google_adc());
    auto d = vertex_endpoint(where.project, where.region, endpoint_id, std::move(source));
    if (!d) return Err(FromEnvError::vertex_preset(std::move(d.error())));
    vertex_model_override(*d, "VERTEX_ENDPOINT_MODEL");
    return std::move(*d);
  }
  // Reached only when no builder matched, so this list decides just which of the two errors is
  // returned.
  for (std::string_view blocked : kNotSelectable) {
    if (blocked == name) return Err(FromEnvError::not_selectable(std::string(name)));
  }
  return Err(FromEnvError::unsupported_scheme(std::string(name)));
}

Result<std::optional<SelectedDeployment>, FromEnvError> select_deployment_from_env() {
  std::optional<SelectedDeployment> out;
  if (auto uri = env_text("QUORVEL_LLM_DEPLOYMENT")) {
    // A failure returns from here, so a malformed URI never falls back to the selector variables.
    QV_TRY_ASSIGN(auto d, parse_deployment_uri(*uri));
    out.emplace(SelectedDeployment{std::move(d), SelectionMode::Uri});
  } else {
    auto selector = env_text("LLM_PROVIDER");
    if (!selector) selector = env_text("QUORVEL_LLM_PROVIDER");
    // Nothing configured is a success holding an empty optional, which callers must tell apart
    // from an error; nothing is logged for it.
    if (!selector) return out;
    QV_TRY_ASSIGN(auto d, deployment_from_selector(*selector));
    out.emplace(SelectedDeployment{std::move(d), SelectionMode::Selector});
  }
  log_configured(out->deployment, out->mode);
  return out;
}

}  // namespace quorvel::tamrix::deployment
