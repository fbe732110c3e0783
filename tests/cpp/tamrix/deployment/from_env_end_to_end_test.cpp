// End to end: clients built from the environment (or a cloud preset) send
// one chat per family to local fakes that stand under the families' real
// host names (test routes, the test CA), and the fakes' records show each
// family's credential placement (Google's direct road keeps the client's
// own query form; its deployment's header is checked on the strategy). The SigV4 signature of the recorded
// request is recomputed by botocore (sigv4_peer.py).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "net/test_routes.hpp"
#include "support/temp_dir.hpp"
#include "tamrix/deployment/sigv4_peer_support.hpp"
#include "tamrix/llm/client_fixtures.hpp"
#include "tamrix/llm/deployment/presets.hpp"

namespace quorvel::tamrix::deployment {
namespace {

using llm::LlmClient;
using llm::testing::ask;
using llm::testing::reply;
using llm::testing::run;
using net::testing::FakeHttpServer;

// Every variable LlmClient::from_env may read.
constexpr const char* kVariables[] = {
    "QUORVEL_LLM_DEPLOYMENT",
    "LLM_PROVIDER",
    "QUORVEL_LLM_PROVIDER",
    "OPENAI_API_KEY",
    "ANTHROPIC_API_KEY",
    "GOOGLE_API_KEY",
    "GEMINI_API_KEY",
    "MISTRAL_API_KEY",
    "COHERE_API_KEY",
    "OLLAMA_API_KEY",
    "HUGGINGFACE_API_KEY",
    "PERPLEXITY_API_KEY",
    "DEEPSEEK_API_KEY",
    "DOCKER_MODEL_RUNNER_KEY",
    "AWS_BEARER_TOKEN_BEDROCK",
    "AWS_REGION",
    "BEDROCK_MODEL_ID",
    "AZURE_OPENAI_API_KEY",
    "AZURE_OPENAI_RESOURCE",
    "AZURE_OPENAI_DEPLOYMENT",
    "AZURE_FEDERATED_TOKEN_FILE",
    "AZURE_TENANT_ID",
    "AZURE_CLIENT_ID",
    "AZURE_USE_MANAGED_IDENTITY",
    "GOOGLE_APPLICATION_CREDENTIALS",
    "GOOGLE_CLOUD_PROJECT",
    "GCP_PROJECT",
    "VERTEX_LOCATION",
    "GCP_REGION",
    "VERTEX_ANTHROPIC_MODEL",
    "VERTEX_MODEL_ID",
};

// Clears kVariables, sets `values`, and puts the environment back after.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::initializer_list<std::pair<const char*, const char*>> values) {
    for (const char* name : kVariables) {
      if (const char* old = std::getenv(name)) saved_.emplace_back(name, old);
      ::unsetenv(name);
    }
    for (const auto& [name, value] : values) ::setenv(name, value, 1);
  }
  ~ScopedEnv() {
    for (const char* name : kVariables) ::unsetenv(name);
    for (const auto& [name, value] : saved_) ::setenv(name.c_str(), value.c_str(), 1);
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::string>> saved_;
};

constexpr const char* kHosts[] = {
    "api.openai.com",
    "api.anthropic.com",
    "generativelanguage.googleapis.com",
    "myres.openai.azure.com",
    "bedrock-runtime.us-east-1.amazonaws.com",
    "us-east5-aiplatform.googleapis.com",
};

constexpr const char* kOpenAiOk =
    R"({"choices":[{"message":{"role":"assistant","content":"fine"},"finish_reason":"stop"}],)"
    R"("usage":{"prompt_tokens":1,"completion_tokens":1,"total_tokens":2}})";
constexpr const char* kAnthropicOk = R"({"content":[{"type":"text","text":"fine"}],"stop_reason":"end_turn"})";
constexpr const char* kGoogleOk = R"({"candidates":[{"content":{"parts":[{"text":"fine"}]}}]})";

// The TLS fake for every family host and a plain one for the metadata server.
class EndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::vector<std::string> hosts(std::begin(kHosts), std::end(kHosts));
    certs_ = net::testing::make_test_certificates(dir_.path(), hosts);
    tls_ = std::make_unique<FakeHttpServer>(net::testing::TlsFiles{certs_.cert_file, certs_.key_file});
    metadata_ = std::make_unique<FakeHttpServer>();
    std::vector<net::TestRoute> routes;
    for (const char* host : kHosts) routes.push_back({host, tls_->port()});
    routes.push_back({"metadata.google.internal", metadata_->port()});
    net::set_test_routes(std::move(routes), certs_.ca_file);
  }
  void TearDown() override { net::clear_test_routes(); }

  // The client with a transport whose resolver answers a documentation
  // address for every name, so the guard passes and the route dials the fake.
  static void route(LlmClient& client) {
    llm::TransportSettings settings;
    settings.resolver =
        [](std::string) -> boost::asio::awaitable<Result<std::vector<boost::asio::ip::address>, std::string>> {
      co_return std::vector<boost::asio::ip::address>{boost::asio::ip::make_address("192.0.2.10")};
    };
    client.transport = std::make_shared<const llm::LlmTransport>(std::move(settings));
  }

  // One chat; the request the fake recorded.
  net::testing::RecordedRequest chat(LlmClient client, const std::string& model, const char* answer) {
    route(client);
    tls_->script({reply(200, answer)});
    auto r = run(client.complete(ask(model)));
    EXPECT_TRUE(r) << r.error().to_string();
    if (r) {
      EXPECT_EQ(r->content, "fine");
    }
    const auto requests = tls_->requests();
    EXPECT_EQ(requests.size(), 1U);
    return requests.empty() ? net::testing::RecordedRequest{} : requests.back();
  }

  static LlmClient from_env() {
    auto client = LlmClient::from_env();
    EXPECT_TRUE(client) << client.error().to_string();
    return client ? std::move(*client) : LlmClient();
  }

  quorvel::testing::TempDir dir_;
  net::testing::TestCertificates certs_;
  std::unique_ptr<FakeHttpServer> tls_;
  std::unique_ptr<FakeHttpServer> metadata_;
};

TEST_F(EndToEnd, OpenAiDialectFromTheLegacyKey) {
  llm::testing::Posture off(false);
  ScopedEnv env({{"OPENAI_API_KEY", "sk-e2e-openai"}});
  const auto req = chat(from_env(), "gpt-4o", kOpenAiOk);
  EXPECT_EQ(req.header("host"), "api.openai.com");
  EXPECT_EQ(req.target, "/v1/chat/completions");
  EXPECT_EQ(req.header("authorization"), "Bearer sk-e2e-openai");
}

TEST_F(EndToEnd, GroqUriSpeaksTheOpenAiDialect) {
  llm::testing::Posture off(false);
  ScopedEnv env({{"QUORVEL_LLM_DEPLOYMENT", "groq://llama-3.1-8b-instant"}, {"GROQ_API_KEY", "gsk-e2e"}});
  LlmClient client = from_env();
  ASSERT_EQ(client.deployments.size(), 1U);
  // Groq's host is not among the routes: the fixed endpoint is what a
  // request would use.
  EXPECT_EQ(client.deployments[0].endpoint.base_url.serialize(), "https://api.groq.com/openai/v1");
  EXPECT_EQ(client.deployments[0].model, "llama-3.1-8b-instant");
}

TEST_F(EndToEnd, AnthropicWithItsVersionHeader) {
  llm::testing::Posture off(false);
  ScopedEnv env({{"LLM_PROVIDER", "anthropic"}, {"ANTHROPIC_API_KEY", "sk-ant-e2e"}});
  const auto req = chat(from_env(), "claude-3-5-sonnet-latest", kAnthropicOk);
  EXPECT_EQ(req.header("host"), "api.anthropic.com");
  EXPECT_EQ(req.target, "/v1/messages");
  EXPECT_EQ(req.header("x-api-key"), "sk-ant-e2e");
  EXPECT_EQ(req.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(req.header("authorization"), std::nullopt);
}

TEST_F(EndToEnd, GoogleWithItsKeyHeader) {
  llm::testing::Posture off(false);
  ScopedEnv env({{"GOOGLE_API_KEY", "AIza-e2e"}});
  LlmClient client = from_env();
  ASSERT_EQ(client.deployments.size(), 1U);
  // The deployment's own strategy puts the key in its header...
  net::Request probe;
  probe.url = "https://generativelanguage.googleapis.com/v1beta/models/gemini-1.5-pro:generateContent";
  auto applied = run(client.deployments[0].auth->apply(std::move(probe)));
  ASSERT_TRUE(applied);
  ASSERT_EQ(applied->headers.size(), 1U);
  EXPECT_EQ(applied->headers[0].name, "x-goog-api-key");
  EXPECT_EQ(applied->headers[0].value, "AIza-e2e");
  // ...while a chat takes the client's direct Google road with the recorded key.
  const auto req = chat(std::move(client), "gemini-1.5-pro", kGoogleOk);
  EXPECT_EQ(req.header("host"), "generativelanguage.googleapis.com");
  EXPECT_TRUE(req.target.starts_with("/v1beta/models/gemini-1.5-pro:generateContent")) << req.target;
  EXPECT_NE(req.target.find("AIza-e2e"), std::string::npos);
}

TEST_F(EndToEnd, AzureWithItsApiVersionQuery) {
  llm::testing::Posture off(false);
  ScopedEnv env({{"LLM_PROVIDER", "azure_openai"},
                 {"AZURE_OPENAI_RESOURCE", "myres"},
                 {"AZURE_OPENAI_DEPLOYMENT", "gpt4o"},
                 {"AZURE_OPENAI_API_KEY", "azure-e2e-key"}});
  const auto req = chat(from_env(), "gpt-4o", kOpenAiOk);
  EXPECT_EQ(req.header("host"), "myres.openai.azure.com");
  EXPECT_EQ(req.target, "/openai/deployments/gpt4o/chat/completions?api-version=2024-10-21");
  EXPECT_EQ(req.header("api-key"), "azure-e2e-key");
}

TEST_F(EndToEnd, BedrockBearerFromTheTrio) {
  llm::testing::Posture off(false);
  ScopedEnv env({{"AWS_BEARER_TOKEN_BEDROCK", "ABSK-e2e-token"},
                 {"AWS_REGION", "us-east-1"},
                 {"BEDROCK_MODEL_ID", "claude-sonnet-4-6"}});
  const auto req = chat(from_env(), "claude-sonnet-4-6", kAnthropicOk);
  EXPECT_EQ(req.header("host"), "bedrock-runtime.us-east-1.amazonaws.com");
  EXPECT_EQ(req.target, "/model/anthropic.claude-sonnet-4-6-v1:0/invoke");
  EXPECT_EQ(req.header("authorization"), "Bearer ABSK-e2e-token");
}

using testing::json_text;

TEST_F(EndToEnd, BedrockSigV4AgreesWithBotocoreOnTheRecordedRequest) {
  llm::testing::Posture off(false);
  const char* key = "AKIAIOSFODNN7EXAMPLE";
  const char* secret = "wJalrXUtnFEMI/K7MDENG/bPxRfiCYEXAMPLEKEY";
  auto d = bedrock(kBedrockClaude, "us-east-1", AwsCredentials(key, secret, std::nullopt));
  ASSERT_TRUE(d) << d.error().to_string();
  const auto req = chat(LlmClient::from_deployment(std::move(*d)), "claude-sonnet-4-6", kAnthropicOk);
  const std::string authorization = req.header("authorization").value_or("");
  const std::string amz_date = req.header("x-amz-date").value_or("");
  ASSERT_TRUE(authorization.starts_with("AWS4-HMAC-SHA256 Credential=AKIAIOSFODNN7EXAMPLE/")) << authorization;
  ASSERT_EQ(amz_date.size(), 16U);

  // botocore signs the headers our signature names, with the recorded values.
  const std::size_t from = authorization.find("SignedHeaders=") + 14;
  const std::string names = authorization.substr(from, authorization.find(',', from) - from);
  std::string headers;
  for (std::size_t at = 0; at <= names.size();) {
    const std::size_t end = std::min(names.find(';', at), names.size());
    const std::string name = names.substr(at, end - at);
    at = end + 1;
    if (name == "host" || name == "x-amz-date") continue;
    headers += std::string(headers.empty() ? "" : ",") + "[" + json_text(name) + "," +
               json_text(req.header(name).value_or("")) + "]";
  }
  std::tm tm{};
  ASSERT_NE(::strptime(amz_date.c_str(), "%Y%m%dT%H%M%SZ", &tm), nullptr);
  const long long unix_time = static_cast<long long>(::timegm(&tm));
  const std::string input = dir_.path() + "/recorded.json";
  {
    std::ofstream out(input);
    out << "[{\"method\":" << json_text(req.method)
        << ",\"url\":" << json_text("https://bedrock-runtime.us-east-1.amazonaws.com" + req.target)
        << ",\"body\":" << json_text(req.body) << ",\"key\":" << json_text(key) << ",\"secret\":" << json_text(secret)
        << ",\"region\":\"us-east-1\",\"service\":\"bedrock\",\"time\":" << unix_time << ",\"headers\":[" << headers
        << "]}]";
  }
  const std::string theirs = testing::run_sigv4_peer(input);
  EXPECT_EQ(theirs, "authorization: " + authorization + "\nx-amz-date: " + amz_date + "\n\n");
}

TEST_F(EndToEnd, VertexWithAMetadataServerToken) {
  llm::testing::Posture off(false);
  metadata_->script({reply(200, R"({"access_token":"ya29.e2e-meta","expires_in":3599,"token_type":"Bearer"})")});
  ScopedEnv env({{"LLM_PROVIDER", "vertex_claude"},
                 {"GOOGLE_CLOUD_PROJECT", "my-proj-1"},
                 {"VERTEX_LOCATION", "us-east5"},
                 {"VERTEX_ANTHROPIC_MODEL", "claude-sonnet-4-6"}});
  const auto req = chat(from_env(), "claude-sonnet-4-6", kAnthropicOk);
  EXPECT_EQ(req.header("host"), "us-east5-aiplatform.googleapis.com");
  EXPECT_TRUE(req.target.starts_with("/v1/projects/my-proj-1/locations/us-east5/publishers/anthropic/models/"))
      << req.target;
  EXPECT_EQ(req.header("authorization"), "Bearer ya29.e2e-meta");
  const auto minted = metadata_->requests();
  ASSERT_EQ(minted.size(), 1U);
  EXPECT_EQ(minted[0].header("metadata-flavor"), "Google");
  EXPECT_EQ(minted[0].target, "/computeMetadata/v1/instance/service-accounts/default/token");
}

}  // namespace
}  // namespace quorvel::tamrix::deployment
