// Selection from the environment, the provider selector, the
// from-environment presets and LlmClient::from_env over one table of
// environments. Each row runs in a fresh child (this binary re-executed
// with only the row's variables), so no row sees another's, and the child
// checks that no message or event holds a key or token the row set.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "tamrix/llm/deployment/from_env.hpp"
#include "tamrix/llm/deployment/presets.hpp"
#include "tamrix/llm/llm_client.hpp"

namespace quorvel::tamrix::deployment {
namespace {

using Env = std::vector<std::pair<std::string, std::string>>;

// Which entry point a row drives. Client builds a whole LlmClient, Select runs the selection step
// alone, and Uri and Selector parse the row's input. The four FromEnv values call a preset that
// returns a deployment directly, not a result, so their rows can't expect an error text.
enum class Op { Client, Select, Uri, Selector, GroqFromEnv, DeepSeekFromEnv, GoogleFromEnv, MistralFromEnv };

// One row of the table. Rows are written as positional initializers, so the order of the members
// is part of the format. The trailing members have defaults and can be left off, but a row that
// uses counted must also write events, if only as {}.
struct Case {
  // Sent to the child through an environment variable to pick its row, so it must be unique in the
  // table.
  const char* name;
  // The complete environment of the child, apart from the variable that names the row. An empty
  // value means the variable is set but empty, which is not the same case as leaving it out, and
  // several rows depend on that difference.
  Env env;
  Op op;
  // Ignored for the other operations, whose rows pass an empty string.
  std::string input;  // the URI or selector for Uri / Selector
  // "error: <text>" or the summary of what was built.
  std::string expect;
  // Event lines ("LEVEL target: message k=v") that must each appear, in order.
  std::vector<std::string> events = {};
  // How many events with this message, when `counted` is set.
  std::string counted = {};
  // Zero is a real expectation when counted is set: deepseek_key_empty names the rejected-URL
  // message with 0 to prove that an empty DEEPSEEK_BASE_URL does not raise it.
  // client_uri_plus_legacy expects its message exactly 3 times.
  int count = 0;
};

// A made-up key, distinctive enough that finding it in a message or event can only mean the value
// was copied there. Some rows append a letter to tell several keys apart, and the search for this
// prefix still finds those.
const std::string kSecret = "sk-SECRET-0123456789";
// The same for rows that set a bearer token. It shares no long run of text with kSecret, so a leak
// shows which of the two got out.
const std::string kToken = "ABSK-TOKEN-abcdef";

// Renders a deployment as the text rows compare against: preset, wire protocol, auth strategy,
// model, URL and, if present, region. A change to the format here means changing the expect text
// of nearly every row that builds something.
std::string summary(const LlmDeployment& d) {
  std::string out(d.preset);
  out.append(" ").append(d.wire_protocol_kind()).append(" ").append(d.auth_strategy_kind());
  // A deployment without a model shows as model=-, so the field is present in each summary and a
  // lost model can't pass unnoticed.
  out.append(" model=").append(d.model.value_or("-"));
  out.append(" url=").append(d.endpoint.base_url.serialize());
  // The region is printed apart from the URL because the two can differ. In sel_vertex_alias_model
  // the URL keeps eu while the region reads europe-west3.
  if (d.endpoint.region) out.append(" region=").append(*d.endpoint.region);
  return out;
}

// Renders a client as its deployments joined by semicolons, then the providers that have a key,
// then the default provider if there is one. Only provider names are printed, never the keys,
// since this text is itself searched for secrets.
std::string summary(const llm::LlmClient& c) {
  std::string out;
  // The separator is chosen while out is still as the previous round left it, so the first
  // deployment gets none. A client without deployments would begin directly with the keys part.
  for (const auto& d : c.deployments) out.append(out.empty() ? "" : "; ").append(summary(d));
  out.append(" | keys=");
  // A flag is needed here because out already holds the deployments and the keys= label, so
  // testing it for emptiness would put a comma before the first name. With no keys the list stays
  // blank, as client_trio_ignored_with_uri expects.
  bool first = true;
  // Names appear in the order api_keys yields them, not the order the row sets them.
  // client_legacy_all_order sets the Docker key first and still expects OpenAI first and Docker
  // last.
  for (const auto& [provider, key] : c.api_keys) {
    out.append(first ? "" : ",").append(llm::provider_display_name(provider));
    first = false;
  }
  // The default part appears only when a provider was chosen as override, so a row without it also
  // checks that none was set.
  if (c.provider_override) {
    out.append(" | default=").append(llm::provider_display_name(*c.provider_override));
    out.append(" base=").append(c.base_url_for(*c.provider_override));
  }
  return out;
}

// Works for any result type that tests true on success, has an error with to_string, and
// dereferences to something one of the summary overloads accepts. That covers both a deployment
// and a client.
template <class R>
std::string outcome(const R& r) {
  // The prefix keeps a refusal from ever matching the summary of a build. Rows must spell out the
  // whole message, including any fingerprint.
  if (!r) return "error: " + r.error().to_string();
  return summary(*r);
}

// Hands out one table for the life of the process, so references to rows and their name pointers
// stay valid throughout both tests.
const std::vector<Case>& cases() {
  // Built on the first call, which comes from a test body. By then kSecret and kToken are
  // initialized, so the rows can copy them. A namespace-scope table would depend on being defined
  // after them.
  static const std::vector<Case> table = {
      // Direct from-environment presets.
      {"groq_base_url_private",
       {{"GROQ_BASE_URL", "http://10.0.0.1/v1"}, {"GROQ_API_KEY", kSecret}},
       Op::GroqFromEnv,
       "",
       "groq_from_env openai_chat api_key_bearer model=- url=https://api.groq.com/openai/v1",
       {"WARN quorvel_tamrix::llm::deployment::presets: llm.deployment.from_env.base_url_override_rejected: "
        "GROQ_BASE_URL failed the SSRF guard; using the canonical endpoint env_prefix=GROQ"}},
      {"groq_base_url_override",
       {{"GROQ_BASE_URL", "https://proxy.example.com/v1"}, {"GROQ_MODEL", "llama-3"}},
       Op::GroqFromEnv,
       "",
       "groq_from_env openai_chat static_none model=llama-3 url=https://proxy.example.com/v1"},
      {"deepseek_key_empty",
       {{"DEEPSEEK_API_KEY", ""}, {"DEEPSEEK_BASE_URL", ""}},
       Op::DeepSeekFromEnv,
       "",
       "deepseek_from_env openai_chat static_none model=- url=https://api.deepseek.com/v1",
       {"WARN quorvel_tamrix::llm::deployment::presets: llm.deployment.from_env.api_key_unset: DEEPSEEK_API_KEY "
        "unset; deployment built with no credential (static_none) env_prefix=DEEPSEEK"},
       "llm.deployment.from_env.base_url_override_rejected: DEEPSEEK_BASE_URL failed the SSRF guard; using the "
       "canonical endpoint",
       0},
      {"google_gemini_fallback",
       {{"GOOGLE_API_KEY", ""}, {"GEMINI_API_KEY", kSecret}},
       Op::GoogleFromEnv,
       "",
       "google_from_env google_generate_content api_key_x_goog_api_key model=- "
       "url=https://generativelanguage.googleapis.com/v1beta",
       {},
       "llm.deployment.from_env.api_key_unset: GOOGLE_API_KEY unset; deployment built with no credential "
       "(static_none)",
       0},
      {"mistral_model_not_utf8",
       {{"MISTRAL_MODEL", "\xff"}, {"MISTRAL_API_KEY", "\xff\xfe"}},
       Op::MistralFromEnv,
       "",
       "mistral_from_env mistral_chat static_none model=- url=https://api.mistral.ai/v1"},
      // URI mode.
      {"uri_no_scheme_separator", {}, Op::Uri, "groq", "error: unsupported deployment scheme: groq"},
      {"uri_scheme_case", {}, Op::Uri, "Groq://llama", "error: unsupported deployment scheme: Groq"},
      {"uri_groq_empty",
       {},
       Op::Uri,
       "groq://",
       "error: deployment URI grammar violation for scheme 'groq': expected `{model}`"},
      {"uri_groq_no_key",
       {},
       Op::Uri,
       "groq://m",
       "error: required environment variable 'GROQ_API_KEY' is not set or empty"},
      {"uri_groq_key_not_utf8",
       {{"GROQ_API_KEY", "\xff"}},
       Op::Uri,
       "groq://m",
       "error: required environment variable 'GROQ_API_KEY' is not set or empty"},
      {"uri_groq_model_with_slash",
       {{"GROQ_API_KEY", kSecret}},
       Op::Uri,
       "groq://a/b",
       "groq openai_chat api_key_bearer model=a/b url=https://api.groq.com/openai/v1"},
      {"uri_azure_no_slash",
       {},
       Op::Uri,
       "azure_openai://myres",
       "error: deployment URI grammar violation for scheme 'azure_openai': expected `{resource}/{deployment}`"},
      {"uri_azure_empty_part",
       {},
       Op::Uri,
       "azure_openai:///dep",
       "error: deployment URI grammar violation for scheme 'azure_openai': resource or deployment fragment is empty"},
      {"uri_azure_no_credential",
       {},
       Op::Uri,
       "azure_openai://myres/dep",
       "error: auth strategy 'azure_entra' has no credential configured"},
      {"uri_azure_deployment_rejected",
       {{"AZURE_OPENAI_API_KEY", kSecret}},
       Op::Uri,
       "azure_openai://myres/a/b",
       "error: auth strategy 'azure_openai' rejected by upstream (fingerprint: 0468cf61)"},
      {"uri_azure_builds",
       {{"AZURE_OPENAI_API_KEY", kSecret}},
       Op::Uri,
       "azure_openai://myres/gpt4o",
       "azure_openai openai_chat azure_entra model=- url=https://myres.openai.azure.com/openai/deployments/gpt4o/",
       {"INFO quorvel_tamrix::llm::deployment::presets: llm.deployment.azure_openai.constructed "
        "deployment_preset=azure_openai resource=myres deployment=gpt4o auth_strategy_kind=azure_entra"}},
      {"uri_vertex_anthropic_alias",
       {{"QUORVEL_LLM_DEPLOYMENT", "vertex-anthropic://my-proj-1/us-east5/m"}},
       Op::Select,
       "",
       "vertex_claude anthropic_messages gcp_metadata model=m "
       "url=https://us-east5-aiplatform.googleapis.com/v1/projects/my-proj-1/locations/us-east5/publishers/"
       "anthropic/models/ region=us-east5",
       {"INFO quorvel_tamrix::llm::deployment::presets: llm.deployment.vertex_claude.constructed",
        "INFO quorvel_tamrix::llm::deployment::from_env: llm_client.from_env.configured "
        "deployment_preset=vertex_claude mode=uri"}},
      {"uri_vertex_underscore_alias_unsupported",
       {},
       Op::Uri,
       "vertex_anthropic://p/r/m",
       "error: unsupported deployment scheme: vertex_anthropic"},
      {"uri_vertex_too_few_parts",
       {},
       Op::Uri,
       "vertex_gemini://proj/us-central1",
       "error: deployment URI grammar violation for scheme 'vertex_gemini': expected `{project}/{region}/{model}`"},
      {"uri_vertex_model_rest",
       {},
       Op::Uri,
       "vertex_gemini://my-proj-1/us-central1/a/b",
       "vertex_gemini google_generate_content gcp_metadata model=a/b "
       "url=https://us-central1-aiplatform.googleapis.com/v1/projects/my-proj-1/locations/us-central1/publishers/"
       "google/models/ region=us-central1"},
      {"uri_vertex_endpoint_id_letters",
       {},
       Op::Uri,
       "vertex_endpoint://my-proj-1/us-central1/12ab/m",
       "error: auth strategy 'gcp_oauth' rejected by upstream (fingerprint: 03a4ab29)"},
      {"uri_vertex_endpoint_short",
       {},
       Op::Uri,
       "vertex_endpoint://p/r/1",
       "error: deployment URI grammar violation for scheme 'vertex_endpoint': expected "
       "`{project}/{region}/{endpoint_id}/{model}`"},
      {"uri_bedrock_empty_model",
       {},
       Op::Uri,
       "bedrock_claude://us-east-1/",
       "error: deployment URI grammar violation for scheme 'bedrock_claude': model fragment is empty"},
      {"uri_bedrock_empty_region",
       {},
       Op::Uri,
       "bedrock_claude:///m",
       "error: deployment URI grammar violation for scheme 'bedrock_claude': region fragment is empty"},
      {"uri_bedrock_no_slash",
       {},
       Op::Uri,
       "bedrock_titan://us-east-1",
       "error: deployment URI grammar violation for scheme 'bedrock_titan': expected `{region}/{model}`"},
      {"uri_bedrock_no_token",
       {},
       Op::Uri,
       "bedrock_claude://us-east-1/m",
       "error: required environment variable 'AWS_BEARER_TOKEN_BEDROCK' is not set or empty"},
      {"uri_bedrock_region_rejected",
       {{"AWS_BEARER_TOKEN_BEDROCK", kToken}},
       Op::Uri,
       "bedrock_claude://us-west-1/m",
       "error: region not in allowlist: us-west-1"},
      {"uri_bedrock_builds",
       {{"AWS_BEARER_TOKEN_BEDROCK", kToken}},
       Op::Uri,
       "bedrock_mistral://us-east-1/mistral.large",
       "bedrock_mistral mistral_chat aws_bearer_token model=mistral.large "
       "url=https://bedrock-runtime.us-east-1.amazonaws.com/ region=us-east-1",
       {"INFO quorvel_tamrix::llm::deployment::presets: llm.deployment.bedrock.constructed "
        "deployment_preset=bedrock_mistral region=us-east-1 auth_strategy_kind=aws_bearer_token"}},
      {"uri_compat_private",
       {{"K", kSecret}},
       Op::Uri,
       "openai_compatible://127.0.0.1/v1?api_key_env=K",
       "error: openai_compatible host rejected by url_safety: URL points to private network"},
      {"uri_compat_scheme_inside",
       {},
       Op::Uri,
       "openai_compatible://http://h/v1?api_key_env=K",
       "error: deployment URI grammar violation for scheme 'openai_compatible': host/path fragment must not contain "
       "`://`"},
      {"uri_compat_empty",
       {},
       Op::Uri,
       "openai_compatible://?api_key_env=K",
       "error: deployment URI grammar violation for scheme 'openai_compatible': expected "
       "`{host}/{path}?api_key_env={env}`"},
      {"uri_compat_no_query",
       {},
       Op::Uri,
       "openai_compatible://llm.example.com/v1",
       "error: deployment URI grammar violation for scheme 'openai_compatible': `api_key_env` query parameter is "
       "required"},
      {"uri_compat_no_key_param",
       {},
       Op::Uri,
       "openai_compatible://llm.example.com/v1?key=K&api_key_env",
       "error: deployment URI grammar violation for scheme 'openai_compatible': query must include "
       "`api_key_env=<NAME>`"},
      {"uri_compat_lower_name",
       {{"my_key", kSecret}},
       Op::Uri,
       "openai_compatible://llm.example.com/v1?api_key_env=my_key",
       "error: api_key_env value failed regex ^[A-Z][A-Z0-9_]*$ (fingerprint cad91a83)"},
      {"uri_compat_empty_name",
       {},
       Op::Uri,
       "openai_compatible://llm.example.com/v1?api_key_env=",
       "error: api_key_env value failed regex ^[A-Z][A-Z0-9_]*$ (fingerprint 84222325)"},
      {"uri_compat_target_unset",
       {{"K", ""}},
       Op::Uri,
       "openai_compatible://llm.example.com/v1?api_key_env=K",
       "error: api_key_env target env var is not set or empty (fingerprint 860233ea)"},
      {"uri_compat_first_key_wins",
       {{"K1", kSecret}, {"K2", "other"}},
       Op::Uri,
       "openai_compatible://llm.example.com/v1?x=1&api_key_env=K1&api_key_env=K2",
       "openai_compatible openai_chat api_key_bearer model=- url=https://llm.example.com/v1"},
      // Selection order.
      {"select_nothing", {{"QUORVEL_LLM_DEPLOYMENT", ""}}, Op::Select, "", "nothing"},
      {"select_uri_is_final",
       {{"QUORVEL_LLM_DEPLOYMENT", "groq"}, {"LLM_PROVIDER", "ollama"}},
       Op::Select,
       "",
       "error: unsupported deployment scheme: groq"},
      {"select_empty_uri_falls_to_selector",
       {{"QUORVEL_LLM_DEPLOYMENT", ""}, {"QUORVEL_LLM_PROVIDER", "ollama"}},
       Op::Select,
       "",
       "ollama ollama_native static_none model=- url=http://localhost:11434/v1 (selector)",
       {"INFO quorvel_tamrix::llm::deployment::from_env: llm_client.from_env.configured deployment_preset=ollama "
        "mode=selector"}},
      {"select_plain_name_wins",
       {{"LLM_PROVIDER", "Bad"}, {"QUORVEL_LLM_PROVIDER", "ollama"}},
       Op::Select,
       "",
       "error: preset name failed regex ^[a-z][a-z0-9_]{0,31}$ (fingerprint b0f07a18)"},
      // The selector.
      {"sel_upper",
       {},
       Op::Selector,
       "OpenAI",
       "error: preset name failed regex ^[a-z][a-z0-9_]{0,31}$ (fingerprint c6b456a3)"},
      {"sel_too_long",
       {},
       Op::Selector,
       std::string(33, 'a'),
       "error: preset name failed regex ^[a-z][a-z0-9_]{0,31}$ (fingerprint 4f11146c)"},
      {"sel_not_selectable",
       {},
       Op::Selector,
       "lm_studio_from_env",
       "error: provider 'lm_studio' is not selectable via QUORVEL_LLM_PROVIDER; construct it via "
       "LlmClient::from_deployment(...)"},
      {"sel_compatible_not_selectable",
       {},
       Op::Selector,
       "anthropic_compatible",
       "error: provider 'anthropic_compatible' is not selectable via QUORVEL_LLM_PROVIDER; construct it via "
       "LlmClient::from_deployment(...)"},
      {"sel_unknown_suffix", {}, Op::Selector, "foo_from_env", "error: unsupported deployment scheme: foo"},
      {"sel_openai_from_env",
       {{"OPENAI_API_KEY", kSecret}},
       Op::Selector,
       "openai_from_env",
       "openai openai_chat api_key_bearer model=- url=https://api.openai.com/v1"},
      {"sel_openai_missing",
       {},
       Op::Selector,
       "openai",
       "error: required environment variable 'OPENAI_API_KEY' is not set or empty"},
      {"sel_google_fallback",
       {{"GOOGLE_API_KEY", ""}, {"GEMINI_API_KEY", kSecret}},
       Op::Selector,
       "google",
       "google google_generate_content api_key_x_goog_api_key model=- "
       "url=https://generativelanguage.googleapis.com/v1beta"},
      {"sel_google_missing",
       {},
       Op::Selector,
       "google",
       "error: required environment variable 'GOOGLE_API_KEY' is not set or empty"},
      {"sel_mistral_attached",
       {{"MISTRAL_API_KEY", kSecret}},
       Op::Selector,
       "mistral",
       "mistral mistral_chat api_key_bearer model=- url=https://api.mistral.ai/v1"},
      {"sel_ollama_keyless",
       {},
       Op::Selector,
       "ollama",
       "ollama ollama_native static_none model=- url=http://localhost:11434/v1"},
      {"sel_docker_key",
       {{"DOCKER_MODEL_RUNNER_KEY", kSecret}},
       Op::Selector,
       "docker",
       "docker_model_runner openai_chat api_key_bearer model=- url=http://localhost:12434/engines/llama.cpp/v1"},
      {"sel_hf_chat",
       {{"HUGGINGFACE_API_KEY", kSecret}},
       Op::Selector,
       "huggingface_chat",
       "huggingface_chat openai_chat api_key_bearer model=- url=https://router.huggingface.co/v1"},
      {"sel_azure_missing_deployment",
       {{"AZURE_OPENAI_RESOURCE", "myres"}},
       Op::Selector,
       "azure_openai",
       "error: required environment variable 'AZURE_OPENAI_DEPLOYMENT' is not set or empty"},
      {"sel_bedrock_region_first",
       {},
       Op::Selector,
       "bedrock_titan",
       "error: required environment variable 'AWS_REGION' is not set or empty"},
      {"sel_bedrock_builds",
       {{"AWS_REGION", "us-east-1"}, {"AWS_BEARER_TOKEN_BEDROCK", kToken}, {"BEDROCK_MODEL_ID", "amazon.titan"}},
       Op::Selector,
       "bedrock_titan",
       "bedrock_titan openai_chat aws_bearer_token model=amazon.titan "
       "url=https://bedrock-runtime.us-east-1.amazonaws.com/ region=us-east-1"},
      {"sel_vertex_alias_model",
       {{"GCP_PROJECT", "my-proj-1"},
        {"GCP_REGION", "eu"},
        {"VERTEX_ANTHROPIC_MODEL", "claude-x"},
        {"VERTEX_MODEL_ID", "other"}},
       Op::Selector,
       "vertex-claude",
       "vertex_claude anthropic_messages gcp_metadata model=claude-x "
       "url=https://eu-aiplatform.googleapis.com/v1/projects/my-proj-1/locations/eu/publishers/anthropic/models/ "
       "region=europe-west3"},
      {"sel_vertex_gemini_model_fallback",
       {{"GOOGLE_CLOUD_PROJECT", "my-proj-1"}, {"VERTEX_LOCATION", "global"}, {"VERTEX_MODEL_ID", "gemini-2"}},
       Op::Selector,
       "vertex_gemini",
       "vertex_gemini google_generate_content gcp_metadata model=gemini-2 "
       "url=https://aiplatform.googleapis.com/v1/projects/my-proj-1/locations/global/publishers/google/models/ "
       "region=global"},
      {"sel_vertex_no_region",
       {{"GOOGLE_CLOUD_PROJECT", "my-proj-1"}},
       Op::Selector,
       "vertex_maas",
       "error: required environment variable 'VERTEX_LOCATION' is not set or empty"},
      {"sel_vertex_endpoint_id_first",
       {{"GOOGLE_CLOUD_PROJECT", "my-proj-1"},
        {"VERTEX_LOCATION", "us-central1"},
        {"GOOGLE_APPLICATION_CREDENTIALS", "/nonexistent/creds.json"}},
       Op::Selector,
       "vertex_endpoint",
       "error: required environment variable 'VERTEX_ENDPOINT_ID' is not set or empty"},
      {"sel_vertex_adc_unreadable",
       {{"GOOGLE_CLOUD_PROJECT", "my-proj-1"},
        {"VERTEX_LOCATION", "us-central1"},
        {"GOOGLE_APPLICATION_CREDENTIALS", "/nonexistent/creds.json"}},
       Op::Selector,
       "vertex_llama",
       "error: auth strategy 'gcp_adc' has no credential configured"},
      {"sel_vertex_project_and_region_bad",
       {{"GOOGLE_CLOUD_PROJECT", "Bad_Project"}, {"VERTEX_LOCATION", "mars-1"}},
       Op::Selector,
       "vertex_maas",
       "error: auth strategy 'gcp_oauth' rejected by upstream (fingerprint: 8d04a05e)"},
      // LlmClient::from_env.
      {"client_nothing",
       {},
       Op::Client,
       "",
       "error: no API keys configured; set OPENAI_API_KEY, ANTHROPIC_API_KEY, or GOOGLE_API_KEY"},
      {"client_ollama_only",
       {{"OLLAMA_API_KEY", kSecret}},
       Op::Client,
       "",
       "ollama ollama_native static_none model=- url=http://localhost:11434/v1 | keys=Ollama"},
      {"client_uri_plus_legacy",
       {{"QUORVEL_LLM_DEPLOYMENT", "groq://llama-3"},
        {"GROQ_API_KEY", kSecret},
        {"OPENAI_API_KEY", kSecret + "o"},
        {"PERPLEXITY_API_KEY", kSecret + "p"},
        {"DEEPSEEK_API_KEY", kSecret + "d"},
        {"ANTHROPIC_API_KEY", kSecret + "a"}},
       Op::Client,
       "",
       "groq openai_chat api_key_bearer model=llama-3 url=https://api.groq.com/openai/v1 | "
       "keys=OpenAI,Anthropic,Perplexity,DeepSeek",
       {"WARN quorvel_tamrix::llm::deployment::from_env: llm_client.migration.legacy_and_deployment_both_configured "
        "wire_protocol=openai_chat"},
       "llm_client.migration.legacy_and_deployment_both_configured",
       3},
      {"client_selector_openai",
       {{"LLM_PROVIDER", "openai"}, {"OPENAI_API_KEY", kSecret}},
       Op::Client,
       "",
       "openai openai_chat api_key_bearer model=- url=https://api.openai.com/v1 | keys=OpenAI | default=OpenAI "
       "base=https://api.openai.com/v1",
       {},
       "llm_client.migration.legacy_and_deployment_both_configured",
       1},
      {"client_selector_anthropic_base",
       {{"LLM_PROVIDER", "anthropic"}, {"ANTHROPIC_API_KEY", kSecret}},
       Op::Client,
       "",
       "anthropic anthropic_messages anthropic_api_key model=- url=https://api.anthropic.com/ | keys=Anthropic | "
       "default=Anthropic base=https://api.anthropic.com/v1"},
      {"client_legacy_all_order",
       {{"DOCKER_MODEL_RUNNER_KEY", kSecret},
        {"MISTRAL_API_KEY", kSecret},
        {"OPENAI_API_KEY", kSecret},
        {"HUGGINGFACE_API_KEY", kSecret}},
       Op::Client,
       "",
       "openai openai_chat api_key_bearer model=- url=https://api.openai.com/v1; mistral mistral_chat "
       "api_key_bearer model=- url=https://api.mistral.ai/v1; huggingface huggingface_inference api_key_bearer "
       "model=- url=https://api-inference.huggingface.co/; docker_model_runner openai_chat static_none model=- "
       "url=http://localhost:12434/engines/llama.cpp/v1 | keys=OpenAI,Mistral,HuggingFace,Docker"},
      {"client_google_empty_drops",
       {{"GOOGLE_API_KEY", ""}, {"GEMINI_API_KEY", kSecret}},
       Op::Client,
       "",
       "error: no API keys configured; set OPENAI_API_KEY, ANTHROPIC_API_KEY, or GOOGLE_API_KEY"},
      {"client_google_not_utf8_uses_gemini",
       {{"GOOGLE_API_KEY", "\xff"}, {"GEMINI_API_KEY", kSecret}},
       Op::Client,
       "",
       "google google_generate_content api_key_x_goog_api_key model=- "
       "url=https://generativelanguage.googleapis.com/v1beta | keys=Google"},
      {"client_bedrock_token_alone",
       {{"AWS_BEARER_TOKEN_BEDROCK", kToken}},
       Op::Client,
       "",
       "error: auth error: auth strategy 'aws_bearer_token' requires a region; set AWS_REGION"},
      {"client_bedrock_no_model",
       {{"AWS_BEARER_TOKEN_BEDROCK", kToken}, {"AWS_REGION", "us-east-1"}},
       Op::Client,
       "",
       "error: deployment preset 'bedrock_claude' requires a model id but none was set"},
      {"client_bedrock_bad_region",
       {{"AWS_BEARER_TOKEN_BEDROCK", kToken}, {"AWS_REGION", "us-west-1"}, {"BEDROCK_MODEL_ID", "m"}},
       Op::Client,
       "",
       "error: bedrock preset error: region not in allowlist: us-west-1"},
      {"client_bedrock_trio",
       {{"AWS_BEARER_TOKEN_BEDROCK", kToken},
        {"AWS_REGION", "us-east-1"},
        {"BEDROCK_MODEL_ID", "claude-x"},
        {"OPENAI_API_KEY", kSecret}},
       Op::Client,
       "",
       "openai openai_chat api_key_bearer model=- url=https://api.openai.com/v1; bedrock_claude anthropic_messages "
       "aws_bearer_token model=claude-x url=https://bedrock-runtime.us-east-1.amazonaws.com/ region=us-east-1 | "
       "keys=OpenAI"},
      {"client_trio_ignored_with_uri",
       {{"QUORVEL_LLM_DEPLOYMENT", "groq://m"},
        {"GROQ_API_KEY", kSecret},
        {"AWS_BEARER_TOKEN_BEDROCK", kToken},
        {"AWS_REGION", "us-east-1"},
        {"BEDROCK_MODEL_ID", "claude-x"}},
       Op::Client,
       "",
       "groq openai_chat api_key_bearer model=m url=https://api.groq.com/openai/v1 | keys="},
      {"client_bad_uri_is_final",
       {{"QUORVEL_LLM_DEPLOYMENT", "nope://x"}, {"OPENAI_API_KEY", kSecret}},
       Op::Client,
       "",
       "error: from_env error: unsupported deployment scheme: nope"},
  };
  return table;
}

// Runs the row's operation in the current process and returns its outcome as text. It reads the
// real environment, so its answer is meaningful only in a child that was started with the row's
// variables and nothing else.
std::string run_case(const Case& c) {
  // There is no default label, so a compiler that warns about unhandled enumerators can point out
  // an Op added without a case.
  switch (c.op) {
    case Op::Client: return outcome(llm::LlmClient::from_env());
    case Op::Select: {
      // The selection has three outcomes: an error, a success that holds no selection, and a
      // success that holds one. They must be told apart in this order, since the inner value
      // exists only after the outer result is known to be good.
      auto r = select_deployment_from_env();
      if (!r) return "error: " + r.error().to_string();
      if (!*r) return "nothing";
      // Only selector mode adds a suffix. A deployment chosen by URI prints bare, as in
      // uri_vertex_anthropic_alias, so a row also fixes which route was taken.
      return summary((*r)->deployment) + ((*r)->mode == SelectionMode::Selector ? " (selector)" : "");
    }
    case Op::Uri: return outcome(parse_deployment_uri(c.input));
    case Op::Selector: return outcome(deployment_from_selector(c.input));
    case Op::GroqFromEnv: return summary(groq_from_env());
    case Op::DeepSeekFromEnv: return summary(deepseek_from_env());
    case Op::GoogleFromEnv: return summary(google_from_env());
    case Op::MistralFromEnv: return summary(mistral_from_env());
  }
  // Reached only if op holds a value outside the enumeration. The text matches no row's expect, so
  // such a row fails.
  return "?";
}

// The row this process runs, when it was started as a child.
const char* child_case() { return std::getenv("QUORVEL_FROM_ENV_CASE"); }

// The child's entry: the parent re-executes this binary filtered to this
// test, with only the row's variables set. Run directly it has no row and
// checks that the table names are unique instead.
TEST(FromEnvTable, ChildEntry) {
  const char* name = child_case();
  if (name == nullptr) {
    std::set<std::string> names;
    // insert reports false for a name already present. Uniqueness matters because the lookup below
    // keeps the last match: of two rows with one name, the first would never be run and nothing
    // else would say so.
    for (const Case& c : cases()) EXPECT_TRUE(names.insert(c.name).second) << c.name;
    return;
  }
  const Case* row = nullptr;
  for (const Case& c : cases()) {
    // The string_view makes this a comparison of characters. Comparing the two char pointers would
    // fail, since one points into the environment and the other at a literal.
    if (c.name == std::string_view(name)) row = &c;
  }
  // ASSERT leaves the test here when the name is unknown, before row is dereferenced below.
  ASSERT_NE(row, nullptr) << name;
  // Installed before the row runs, so the events logged during construction are caught for the
  // checks that follow.
  const auto capture = common::log::CaptureSink::install();
  const std::string got = run_case(*row);
  EXPECT_EQ(got, row->expect);
  // All events are joined into one text, one per line, so that order can be checked by searching
  // forward and the whole log can be shown on a failure.
  std::string events;
  int counted = 0;
  for (const auto& e : capture->events()) {
    events.append(e.to_string()).append("\n");
    // Compares the whole message, without level, target or fields. The wanted lines in events are
    // looser: they match as substrings of the joined text.
    if (!row->counted.empty() && e.message == row->counted) ++counted;
  }
  // Each search starts where the last match ended, so the wanted lines must appear in the row's
  // order, with other events allowed between them. A line listed twice needs two separate
  // occurrences.
  std::size_t at = 0;
  for (const std::string& want : row->events) {
    // A row may give only the start of a line. The vertex_claude.constructed entry, for example,
    // leaves the fields after the message unchecked.
    const std::size_t found = events.find(want, at);
    EXPECT_NE(found, std::string::npos) << "missing event: " << want << "\nevents:\n" << events;
    // After a miss the position stays put, so the remaining lines are still looked for and one
    // missing event does not make the rest fail too.
    if (found != std::string::npos) at = found + want.size();
  }
  if (!row->counted.empty()) {
    EXPECT_EQ(counted, row->count) << events;
  }
  // No key, token or value of a named key variable in any message or event.
  for (const auto& [variable, value] : row->env) {
    // Picks the variables whose values must stay hidden: names containing KEY or TOKEN, the K, K1
    // and K2 that rows use as api_key_env targets, and the lower-case my_key. URLs, regions and
    // model names are left out, since summaries are meant to show them.
    const bool secret = variable.find("KEY") != std::string::npos || variable.find("TOKEN") != std::string::npos ||
                        variable.starts_with("K") || variable == "my_key";
    // Short values are skipped because they could turn up by chance, such as the five letters of
    // other in uri_compat_first_key_wins. Empty ones must be skipped: find on an empty string
    // succeeds at position 0 and would count as a leak.
    if (!secret || value.size() < 6) continue;
    EXPECT_EQ(got.find(value), std::string::npos) << variable;
    EXPECT_EQ(events.find(value), std::string::npos) << variable;
  }
  // Searches for both constants whatever variable carried them, so a secret placed under a name
  // the loop above does not recognise is still covered. Rows that set neither pass trivially.
  for (const std::string& secret : {kSecret, kToken}) {
    EXPECT_EQ(got.find(secret), std::string::npos);
    EXPECT_EQ(events.find(secret), std::string::npos);
  }
}

// Starts one child per row and judges it by exit status and output. Separate processes are used
// because the environment, and anything the library might keep after reading it, belongs to the
// whole process.
TEST(FromEnvTable, EveryRowInAFreshChild) {
  // With the row variable already set, this process is itself meant to be a child. Stopping here
  // keeps it from starting children of its own.
  ASSERT_EQ(child_case(), nullptr);
  for (const Case& c : cases()) {
    // Owns the NAME=value strings that envp points into, so it must stay alive and unchanged until
    // the child has called execve.
    std::vector<std::string> env_text;
    env_text.push_back(std::string("QUORVEL_FROM_ENV_CASE=") + c.name);
    for (const auto& [k, v] : c.env) env_text.push_back(k + "=" + v);
    // Filled only once env_text is complete. A later push_back could reallocate the vector and
    // move the strings, and short ones keep their characters inside the object, so pointers taken
    // earlier would dangle.
    std::vector<char*> envp;
    for (std::string& s : env_text) envp.push_back(s.data());
    // execve finds the end of the list by this null pointer.
    envp.push_back(nullptr);
    // Limits the child to ChildEntry, so it does not run this test again. The text is a named
    // string because argv needs pointers to writable characters.
    std::string filter = "--gtest_filter=FromEnvTable.ChildEntry";
    // On Linux this link names the running binary. It still does in the forked child, which has
    // the same image until execve replaces it.
    std::string self = "/proc/self/exe";
    char* argv[] = {self.data(), filter.data(), nullptr};

    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    // The argument and environment arrays are built before the fork, so the child needs no
    // allocation and makes only plain system calls before execve.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child sends stdout and stderr into the pipe, then replaces itself. If execve fails,
    // _exit gives status 127 without flushing stdio buffers copied from the parent or running its
    // exit handlers.
    if (pid == 0) {
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::close(out[0]);
      ::close(out[1]);
      ::execve("/proc/self/exe", argv, envp.data());
      ::_exit(127);
    }
    ::close(out[1]);
    // The parent has closed its own write end by now. If it still held one, the read loop would
    // never see end of file, even after the child had exited.
    std::string output;
    char buf[4096];
    // Reads until end of file before waiting for the child. In the opposite order, a child with
    // more output than the pipe can hold would block on write while the parent blocked in waitpid.
    for (ssize_t n; (n = ::read(out[0], buf, sizeof buf)) > 0;) output.append(buf, static_cast<std::size_t>(n));
    ::close(out[0]);
    int status = 0;
    // Collects the child's status and also reaps it, so finished children do not accumulate over
    // the table.
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Exit status 0 is not proof enough, because a googletest run whose filter matches nothing can
    // also end with 0. The summary line shows that exactly one test ran and passed.
    const bool ran = output.find("[  PASSED  ] 1 test") != std::string::npos;
    // WEXITSTATUS has meaning only after a normal exit, so WIFEXITED is tested first, and a child
    // killed by a signal fails. EXPECT lets the later rows run, and the child's output is printed
    // because its own failures appear nowhere else.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0 && ran) << c.name << "\n" << output;
  }
}

}  // namespace
}  // namespace quorvel::tamrix::deployment
