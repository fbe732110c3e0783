// The direct and cloud presets: what each builds, the caller-URL guards,
// the order of the cloud checks, their events, and the stop on a fixed
// endpoint the guard refuses.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "common/log.hpp"
#include "tamrix/llm/deployment/auth/gcp_token_sources.hpp"
#include "tamrix/llm/deployment/from_env.hpp"
#include "tamrix/llm/deployment/presets.hpp"
#include "tamrix/llm/llm_client.hpp"

namespace quorvel::tamrix::deployment {
namespace {

// Runs the preset builders and compares the records they return with literal tables of names,
// URLs, wire protocols, auth kinds and grammars. Builders are stored as std::function, so one loop
// can call functions of different shapes; in a Fixed row an empty keyed function marks a preset
// without a keyed form. Builders with a fixed URL return a record directly, while those that take
// a caller's URL or cloud identifiers return a Result whose error text is compared. The cloud
// table also watches the log: a successful build writes one construction event and a refused one
// writes none.
struct Fixed {
  std::function<LlmDeployment()> keyless;
  std::function<LlmDeployment(std::string)> keyed;  // empty when there is no keyed form
  std::string preset;
  std::string url;
  std::string wire;
  std::string keyed_kind;
  std::string grammar;
};

TEST(DirectPresets, FixedTable) {
  // The URLs are in serialized form, so a bare host ends in "/" while a URL with a path keeps its
  // end as written. An empty keyed_kind goes with an empty keyed function and is never compared.
  const std::vector<Fixed> rows = {
      {openai, openai_with_key, "openai", "https://api.openai.com/v1", "openai_chat", "api_key_bearer", "openai_chat"},
      {anthropic, anthropic_with_key, "anthropic", "https://api.anthropic.com/", "anthropic_messages",
       "anthropic_api_key", "anthropic_messages"},
      {google, google_with_key, "google", "https://generativelanguage.googleapis.com/v1beta", "google_generate_content",
       "api_key_x_goog_api_key", "google_generate_content"},
      {groq, groq_with_key, "groq", "https://api.groq.com/openai/v1", "openai_chat", "api_key_bearer", "openai_chat"},
      {together, together_with_key, "together", "https://api.together.xyz/v1", "openai_chat", "api_key_bearer",
       "openai_chat"},
      {fireworks, fireworks_with_key, "fireworks", "https://api.fireworks.ai/inference/v1", "openai_chat",
       "api_key_bearer", "openai_chat"},
      {openrouter, openrouter_with_key, "openrouter", "https://openrouter.ai/api/v1", "openai_chat", "api_key_bearer",
       "openai_chat"},
      {deepseek, deepseek_with_key, "deepseek", "https://api.deepseek.com/v1", "openai_chat", "api_key_bearer",
       "openai_chat"},
      {perplexity, {}, "perplexity", "https://api.perplexity.ai/", "openai_chat", "", "openai_chat"},
      {mistral, {}, "mistral", "https://api.mistral.ai/v1", "mistral_chat", "", "mistral_chat"},
      {cohere, {}, "cohere", "https://api.cohere.com/v2", "cohere_generate", "", "cohere_generate"},
      {huggingface,
       {},
       "huggingface",
       "https://api-inference.huggingface.co/",
       "huggingface_inference",
       "",
       "huggingface_inference"},
      {huggingface_chat, {}, "huggingface_chat", "https://router.huggingface.co/v1", "openai_chat", "", "openai_chat"},
      {ollama_default, {}, "ollama", "http://localhost:11434/v1", "ollama_native", "", "ollama_native"},
      {docker_model_runner,
       {},
       "docker_model_runner",
       "http://localhost:12434/engines/llama.cpp/v1",
       "openai_chat",
       "",
       "openai_chat"},
  };
  for (const Fixed& row : rows) {
    // Adds the preset name to any failure in this pass, since the assertions below do not print
    // which row they belong to.
    SCOPED_TRACE(row.preset);
    const LlmDeployment d = row.keyless();
    EXPECT_EQ(d.preset_name(), row.preset);
    EXPECT_EQ(d.endpoint.base_url.serialize(), row.url);
    EXPECT_EQ(d.wire_protocol_kind(), row.wire);
    EXPECT_EQ(d.auth_strategy_kind(), "static_none");
    // Fatal on purpose, because the next line reads the name through this pointer.
    ASSERT_NE(d.grammar, nullptr);
    EXPECT_EQ(d.grammar->name(), row.grammar);
    // The condition is false only when all three are absent: a direct preset leaves the model, the
    // API version and the region unset.
    EXPECT_FALSE(d.model || d.api_version || d.endpoint.region);
    // An empty std::function tests false here; calling it would throw std::bad_function_call.
    if (!row.keyed) continue;
    // Blanks at both ends and inside the key show that building neither trims nor rejects it: the
    // kind is already the keyed one, yet api_key() gives nothing for such a key.
    const LlmDeployment k = row.keyed(" key with space ");
    EXPECT_EQ(k.preset_name(), row.preset);
    EXPECT_EQ(k.auth_strategy_kind(), row.keyed_kind);
    // Stored unchanged; the strategy refuses the bytes only when it applies them.
    EXPECT_EQ(k.auth->api_key(), std::nullopt);
    // The counterpart with a well-formed key, which reads back. Without it, an api_key() that
    // always answered nullopt would pass.
    EXPECT_EQ(row.keyed("sk-1").auth->api_key(), "sk-1");
  }
}

TEST(DirectPresets, KeyedAndKeylessShareTheName) {
  llm::LlmClient client = llm::LlmClient::from_deployment(openai());
  client.register_deployment(openai_with_key("sk-1"));
  // Registering a deployment under a preset name that is already held replaces the old entry.
  // Appending would leave two entries, and keeping the first would leave the kind at static_none.
  ASSERT_EQ(client.deployments.size(), 1U);
  EXPECT_EQ(client.deployments[0].auth_strategy_kind(), "api_key_bearer");
}

TEST(DirectPresets, CallerUrlGuards) {
  struct Row {
    std::function<Result<LlmDeployment, DeploymentError>(std::string_view)> build;
    std::string url;
    std::string expect;  // "ok <preset> <url>" or the error text
  };
  // Binds the key, so that a builder with two parameters fits the one-parameter form that the
  // table stores.
  auto compat = [](std::string_view u) { return openai_compatible(u, "k"); };
  auto anth = [](std::string_view u) { return anthropic_compatible(u, "k"); };
  const std::vector<Row> rows = {
      {compat, "file:///etc/passwd", "endpoint scheme must be http or https"},
      {compat, "http://10.0.0.1/v1", "endpoint targets a private network address"},
      {compat, "http://metadata.google.internal/x", "endpoint targets a cloud metadata service"},
      {compat, "not a url", "endpoint URL is not a valid URL"},
      {compat, "https://llm.example.com/v1", "ok openai_compatible https://llm.example.com/v1 api_key_bearer"},
      {anth, "https://claude.example.com", "ok anthropic_compatible https://claude.example.com/ anthropic_api_key"},
      {ollama, "http://127.0.0.1:11434", "ok ollama http://127.0.0.1:11434/ static_none"},
      {ollama, "http://[::1]:11434/v1", "ok ollama http://[::1]:11434/v1 static_none"},
      {ollama, "http://192.168.1.2:11434", "endpoint targets a private network address"},
      {ollama, "https://api.example.com/v1", "endpoint targets a loopback address"},
      {docker_model_runner_with_url, "http://localhost:12434/x",
       "ok docker_model_runner http://localhost:12434/x static_none"},
      {docker_model_runner_with_url, "ftp://localhost/", "endpoint scheme must be http or https"},
  };
  for (const Row& row : rows) {
    auto r = row.build(row.url);
    // Success and refusal end up in one string, so a row that unexpectedly builds prints what it
    // built. The auth kind comes last on success.
    const std::string got = r ? "ok " + std::string(r->preset) + " " + r->endpoint.base_url.serialize() + " " +
                                    std::string(r->auth_strategy_kind())
                              : r.error().to_string();
    EXPECT_EQ(got, row.expect) << row.url;
  }
}

TEST(DirectPresets, AttachApiKeyFollowsTheDialect) {
  // The kind follows the provider's way of sending a key: anthropic and google have their own, and
  // the other four fall back to bearer. For anthropic the kind is api_key_anthropic, not the
  // anthropic_api_key that anthropic_with_key gives.
  const std::vector<std::pair<LlmDeployment, std::string>> rows = {
      {openai(), "api_key_bearer"}, {anthropic(), "api_key_anthropic"},   {google(), "api_key_x_goog_api_key"},
      {cohere(), "api_key_bearer"}, {ollama_default(), "api_key_bearer"}, {huggingface(), "api_key_bearer"},
  };
  // Binding by value copies the pair, which is what allows attach_api_key to change d although the
  // table is const.
  for (auto [d, kind] : rows) {
    attach_api_key(d, "k-1");
    EXPECT_EQ(d.auth_strategy_kind(), kind) << d.preset;
    EXPECT_EQ(d.auth->api_key(), "k-1");
  }
}

// GoogleTest runs suites whose name ends in DeathTest before the others, which keeps the child
// process apart from threads that other tests may start.
TEST(DirectPresetsDeathTest, RefusedFixedEndpointStopsTheProcess) {
  // EXPECT_DEATH runs the call in a child process and looks for the message in its error output.
  // The last argument selects the guard: false refuses this private address, and true, in the next
  // case, refuses a host that is not loopback.
  EXPECT_DEATH(fixed_endpoint("http://10.0.0.1/v1", "hardcoded OpenAI endpoint must pass SSRF guard", false),
               "hardcoded OpenAI endpoint must pass SSRF guard");
  EXPECT_DEATH(
      fixed_endpoint("http://api.example.com/", "hardcoded Ollama default URL must pass loopback SSRF guard", true),
      "hardcoded Ollama default URL must pass loopback SSRF guard");
  // The accepting path, run in the test process itself: under the loopback guard localhost passes
  // and the port is kept.
  EXPECT_EQ(fixed_endpoint("http://localhost:1/", "x", true).serialize(), "http://localhost:1/");
}

// Only an API key is configured here. The kind is nevertheless reported as azure_entra, as the
// Azure row expects, because it names the strategy and not the credential inside it.
std::shared_ptr<const AzureEntra> azure_key() {
  AzureEntra::Config config;
  config.api_key = "azure-secret-key";
  return std::make_shared<const AzureEntra>(std::move(config), common::async::system_clock());
}

// Flattens a result into the text of the expect column: the error on refusal, otherwise preset,
// wire, auth kind, grammar and URL in that order. The order has to match the table.
std::string outcome(const Result<LlmDeployment, DeploymentError>& r) {
  if (!r) return r.error().to_string();
  std::string out(r->preset);
  out.append(" ").append(r->wire_protocol_kind()).append(" ").append(r->auth_strategy_kind());
  out.append(" ").append(r->grammar->name()).append(" ").append(r->endpoint.base_url.serialize());
  // The region is appended only when it is set, so the Azure row, which expects no such part, also
  // proves that it is absent.
  if (r->endpoint.region) out.append(" region=").append(*r->endpoint.region);
  return out;
}

TEST(CloudPresets, BuildsAndRefusals) {
  // Declared before the table because the Vertex lambdas capture it by reference and run later, in
  // the loop.
  auto metadata = std::make_shared<const GcpMetadataSource>();
  // The event is searched as a part of the rendered line, so a row may give the full line or just
  // the piece that matters to it.
  struct Row {
    std::string name;
    std::function<Result<LlmDeployment, DeploymentError>()> build;
    std::string expect;
    std::string event;  // the one event expected, or empty for none
  };
  // Bad_Project with mars-1 breaks two rules, and the project's fingerprint is expected, so the
  // project is checked before the region. For "eu" the URL and the event keep eu while the
  // record's region becomes europe-west3; the blank after "region=eu " stops that fragment from
  // matching a longer region name. The Bedrock rows run both credential forms, bearer token and
  // key pair, against the same region check.
  const std::vector<Row> rows = {
      {"bedrock_claude", [] { return bedrock(kBedrockClaude, "us-east-1", BedrockBearerToken("ABSK-1")); },
       "bedrock_claude anthropic_messages aws_bearer_token bedrock_claude "
       "https://bedrock-runtime.us-east-1.amazonaws.com/ region=us-east-1",
       "INFO quorvel_tamrix::llm::deployment::presets: llm.deployment.bedrock.constructed "
       "deployment_preset=bedrock_claude region=us-east-1 auth_strategy_kind=aws_bearer_token"},
      {"bedrock_llama_sigv4",
       [] { return bedrock(kBedrockLlama, "eu-west-1", AwsCredentials("AKIDEXAMPLE", "secret", std::nullopt)); },
       "bedrock_llama openai_chat aws_sigv4 bedrock_llama https://bedrock-runtime.eu-west-1.amazonaws.com/ "
       "region=eu-west-1",
       "INFO quorvel_tamrix::llm::deployment::presets: llm.deployment.bedrock.constructed "
       "deployment_preset=bedrock_llama region=eu-west-1 auth_strategy_kind=aws_sigv4"},
      {"bedrock_titan", [] { return bedrock(kBedrockTitan, "us-east-1", BedrockBearerToken("t")); },
       "bedrock_titan openai_chat aws_bearer_token bedrock_titan https://bedrock-runtime.us-east-1.amazonaws.com/ "
       "region=us-east-1",
       "llm.deployment.bedrock.constructed"},
      {"bedrock_mistral", [] { return bedrock(kBedrockMistral, "us-east-1", BedrockBearerToken("t")); },
       "bedrock_mistral mistral_chat aws_bearer_token bedrock_mistral "
       "https://bedrock-runtime.us-east-1.amazonaws.com/ region=us-east-1",
       "llm.deployment.bedrock.constructed"},
      {"bedrock_cohere", [] { return bedrock(kBedrockCohere, "us-east-1", BedrockBearerToken("t")); },
       "bedrock_cohere cohere_generate aws_bearer_token bedrock_cohere "
       "https://bedrock-runtime.us-east-1.amazonaws.com/ region=us-east-1",
       "llm.deployment.bedrock.constructed"},
      {"bedrock_region_refused", [] { return bedrock(kBedrockClaude, "us-west-1", BedrockBearerToken("t")); },
       "region not in allowlist: us-west-1", ""},
      {"bedrock_sigv4_region_refused",
       [] { return bedrock(kBedrockClaude, "mars-1", AwsCredentials("AKID", "s", std::string("tok"))); },
       "region not in allowlist: mars-1", ""},
      {"vertex_llama", [&] { return vertex_llama("my-proj-1", "us-central1", metadata); },
       "vertex_llama openai_chat gcp_metadata vertex_maas "
       "https://us-central1-aiplatform.googleapis.com/v1/projects/my-proj-1/locations/us-central1/endpoints/openapi "
       "region=us-central1",
       "INFO quorvel_tamrix::llm::deployment::presets: llm.deployment.vertex_maas.constructed "
       "deployment_preset=vertex_llama project=my-proj-1 region=us-central1 auth_strategy_kind=gcp_metadata"},
      {"vertex_mistral", [&] { return vertex_mistral("my-proj-1", "eu", metadata); },
       "vertex_mistral openai_chat gcp_metadata vertex_maas "
       "https://eu-aiplatform.googleapis.com/v1/projects/my-proj-1/locations/eu/endpoints/openapi "
       "region=europe-west3",
       "deployment_preset=vertex_mistral project=my-proj-1 region=eu "},
      {"vertex_claude", [&] { return vertex_claude("my-proj-1", "us-east5", metadata); },
       "vertex_claude anthropic_messages gcp_metadata vertex_claude "
       "https://us-east5-aiplatform.googleapis.com/v1/projects/my-proj-1/locations/us-east5/publishers/anthropic/"
       "models/ region=us-east5",
       "llm.deployment.vertex_claude.constructed"},
      {"vertex_gemini", [&] { return vertex_gemini("my-proj-1", "global", metadata); },
       "vertex_gemini google_generate_content gcp_metadata vertex_gemini "
       "https://aiplatform.googleapis.com/v1/projects/my-proj-1/locations/global/publishers/google/models/ "
       "region=global",
       "llm.deployment.vertex_gemini.constructed"},
      {"vertex_endpoint", [&] { return vertex_endpoint("my-proj-1", "us-central1", "1234567890", metadata); },
       "vertex_endpoint openai_chat gcp_metadata vertex_endpoint "
       "https://us-central1-aiplatform.googleapis.com/v1/projects/my-proj-1/locations/us-central1/endpoints/"
       "1234567890 region=us-central1",
       "llm.deployment.vertex_endpoint.constructed"},
      {"vertex_endpoint_letters", [&] { return vertex_endpoint("my-proj-1", "us-central1", "12ab", metadata); },
       "auth strategy 'gcp_oauth' rejected by upstream (fingerprint: 03a4ab29)", ""},
      {"vertex_project_then_region", [&] { return vertex_maas("Bad_Project", "mars-1", metadata); },
       "auth strategy 'gcp_oauth' rejected by upstream (fingerprint: 8d04a05e)", ""},
      {"vertex_region", [&] { return vertex_maas("my-proj-1", "EU", metadata); }, "region not in allowlist: EU", ""},
      {"azure", [] { return azure_openai("myres", "gpt4o", azure_key()); },
       "azure_openai openai_chat azure_entra azure_openai https://myres.openai.azure.com/openai/deployments/gpt4o/",
       "INFO quorvel_tamrix::llm::deployment::presets: llm.deployment.azure_openai.constructed "
       "deployment_preset=azure_openai resource=myres deployment=gpt4o auth_strategy_kind=azure_entra"},
      {"azure_resource_dash", [] { return azure_openai("my-res-", "gpt4o", azure_key()); },
       "auth strategy 'azure_openai' rejected by upstream (fingerprint: 3eb57383)", ""},
      {"azure_deployment", [] { return azure_openai("myres", "a/b", azure_key()); },
       "auth strategy 'azure_openai' rejected by upstream (fingerprint: 0468cf61)", ""},
  };
  // Nothing has been built up to this point, since the table holds only functions. The sink is
  // therefore in place before the first event can be written.
  const auto capture = common::log::CaptureSink::install();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The count of one construction event below holds for a single row, so events of earlier rows
    // must go first.
    capture->clear();
    const auto r = row.build();
    EXPECT_EQ(outcome(r), row.expect);
    std::vector<std::string> constructed;
    for (const auto& e : capture->events()) {
      // Counts construction events alone, so other log lines written during a build do not disturb
      // the check.
      if (e.message.ends_with(".constructed")) constructed.push_back(e.to_string());
    }
    if (row.event.empty()) {
      // A refused build must not announce a deployment, so the event may be written only after the
      // last check has passed.
      EXPECT_TRUE(constructed.empty());
    } else {
      // Fatal because the next line indexes the first entry; it also catches a preset that logs
      // twice.
      ASSERT_EQ(constructed.size(), 1U);
      EXPECT_NE(constructed[0].find(row.event), std::string::npos) << constructed[0];
    }
    if (r) {
      EXPECT_FALSE(r->model);
      // Azure is the one preset in this table with an API version. The explicit optional type
      // gives both branches of the conditional a common type, which a bare string and nullopt
      // would not have.
      EXPECT_EQ(r->api_version, r->preset == "azure_openai" ? std::optional<std::string>("2024-10-21") : std::nullopt);
    }
  }
}

}  // namespace
}  // namespace quorvel::tamrix::deployment
