// The Azure OpenAI configuration: the order of its checks, their texts,
// and the chat URL.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "tamrix/llm/deployment/azure_openai_config.hpp"

namespace quorvel::tamrix::deployment {
namespace {

using Opt = std::optional<std::string>;

// One row gives build its four arguments in field order. An absent value and an empty one are
// different inputs: a nullopt endpoint is refused as required, while "" gets as far as the scheme
// check and fails there.
struct Case {
  Opt endpoint;
  Opt deployment;
  Opt api_version;
  Opt api_key;
  std::string refusal;  // empty: built
};

TEST(AzureOpenAiConfigBuild, ChecksInOrder) {
  // These four values pass their checks, so a row that replaces one of them is refused because of
  // that one.
  const Opt ok_endpoint = "https://r.openai.azure.com/";
  const Opt ok_deployment = "gpt4o";
  const Opt ok_version = "2024-10-21";
  const Opt ok_key = "azure-key";
  // The accepted rows mark how far the checks go. "9999-99-99" passes because the version is
  // judged by its shape, not as a calendar date. "a..b" passes while "a/../b" is refused, since
  // the dots count when they form a whole path segment. Refused deployment names are reported by
  // length and fp, not quoted: "a b" gives len=3 and "a/../b" gives len=6.
  const std::vector<Case> cases = {
      {ok_endpoint, ok_deployment, ok_version, ok_key, ""},
      {ok_endpoint, ok_deployment, "9999-99-99", ok_key, ""},
      {ok_endpoint, "a..b", ok_version, ok_key, ""},
      {ok_endpoint, "org/model", ok_version, ok_key, ""},
      // Missing inputs, each checked before any value.
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "Azure endpoint is required"},
      {"ftp://x", std::nullopt, std::nullopt, std::nullopt, "Azure deployment name is required"},
      {"ftp://x", "a b", std::nullopt, std::nullopt, "Azure API version is required"},
      {"ftp://x", "a b", "bad", std::nullopt, "Azure API key is required"},
      // The endpoint's scheme, then the version, then the deployment, then the key.
      {"http://r.example", ok_deployment, ok_version, ok_key, "invalid Azure endpoint: endpoint must use HTTPS"},
      {"HTTPS://r.example", ok_deployment, ok_version, ok_key, "invalid Azure endpoint: endpoint must use HTTPS"},
      {"", ok_deployment, ok_version, ok_key, "invalid Azure endpoint: endpoint must use HTTPS"},
      {"http://r.example", "a b", "bad", "", "invalid Azure endpoint: endpoint must use HTTPS"},
      {ok_endpoint, ok_deployment, "2024-1-21", ok_key,
       "invalid Azure API version: api_version must be YYYY-MM-DD format"},
      {ok_endpoint, ok_deployment, "2024/10/21", ok_key,
       "invalid Azure API version: api_version must be YYYY-MM-DD format"},
      {ok_endpoint, ok_deployment, "2024-10-21-preview", ok_key,
       "invalid Azure API version: api_version must be YYYY-MM-DD format"},
      {ok_endpoint, ok_deployment, "2024-1a-21", ok_key,
       "invalid Azure API version: api_version must be YYYY-MM-DD format"},
      {ok_endpoint, "a b", "bad", ok_key, "invalid Azure API version: api_version must be YYYY-MM-DD format"},
      {ok_endpoint, "", ok_version, ok_key, "Azure deployment name is required"},
      {ok_endpoint, "a b", ok_version, ok_key,
       "invalid Azure deployment id: value failed splice-safety charset check (len=3, fp=04833892)"},
      {ok_endpoint, "a/../b", ok_version, ok_key,
       "invalid Azure deployment id: value contains a '..' path-traversal segment (len=6, fp=83d5e458)"},
      {ok_endpoint, "a b", ok_version, "", "invalid Azure deployment id: value failed splice-safety charset check "
                                           "(len=3, fp=04833892)"},
      {ok_endpoint, ok_deployment, ok_version, "", "Azure API key is required"},
      // Metadata markers anywhere in the endpoint, in any case.
      {"https://169.254.169.254/", ok_deployment, ok_version, ok_key,
       "invalid Azure endpoint: endpoint blocked by SSRF policy"},
      {"https://r.example/?u=METADATA.google.internal", ok_deployment, ok_version, ok_key,
       "invalid Azure endpoint: endpoint blocked by SSRF policy"},
      {"https://[::ffff:169.254.1.1]/", ok_deployment, ok_version, ok_key,
       "invalid Azure endpoint: endpoint blocked by SSRF policy"},
      {"https://[::FFFF:A9FE:A9FE]/", ok_deployment, ok_version, ok_key,
       "invalid Azure endpoint: endpoint blocked by SSRF policy"},
      {"https://r.example/100.100.100.200", ok_deployment, ok_version, ok_key,
       "invalid Azure endpoint: endpoint blocked by SSRF policy"},
      {"https://metadata.internal/", ok_deployment, ok_version, ok_key,
       "invalid Azure endpoint: endpoint blocked by SSRF policy"},
      {ok_endpoint, ok_deployment, ok_version, "", "Azure API key is required"},
  };
  for (const Case& c : cases) {
    auto built = AzureOpenAiConfig::build(c.endpoint, c.deployment, c.api_version, c.api_key);
    if (c.refusal.empty()) {
      // ASSERT leaves the test on a refused row, because the getters below need a built value. The
      // streamed error() is evaluated only on failure, when there is an error to read.
      ASSERT_TRUE(built) << built.error().to_string();
      // The getters must return the input unchanged. The endpoint here keeps its trailing slash,
      // so trimming belongs to chat_url() and not to build.
      EXPECT_EQ(built->endpoint(), *c.endpoint);
      EXPECT_EQ(built->deployment(), *c.deployment);
      EXPECT_EQ(built->api_version(), *c.api_version);
      EXPECT_EQ(built->api_key(), *c.api_key);
      continue;
    }
    ASSERT_FALSE(built) << c.refusal;
    EXPECT_EQ(built.error().to_string(), c.refusal);
    // An empty key has to be skipped: find("") returns 0, not npos, so the check below would fail
    // on those rows. For a real key it proves that the refusal does not repeat it.
    if (c.api_key && !c.api_key->empty()) {
      EXPECT_EQ(built.error().to_string().find(*c.api_key), std::string::npos);
    }
  }
}

// Callers can branch on the kind without reading the text, so the two are pinned separately.
TEST(AzureOpenAiConfigBuild, KindsOfTheRefusals) {
  using Kind = AzureConfigError::Kind;
  EXPECT_EQ(AzureOpenAiConfig::build(std::nullopt, "d", "2024-10-21", "k").error().kind(), Kind::EndpointRequired);
  auto version = AzureOpenAiConfig::build("https://r", "d", "x", "k");
  EXPECT_EQ(version.error().kind(), Kind::InvalidApiVersion);
  // reason() is the part after the "invalid Azure API version: " head that to_string() puts in
  // front.
  EXPECT_EQ(version.error().reason(), "api_version must be YYYY-MM-DD format");
  EXPECT_EQ(AzureOpenAiConfig::build("https://r", "a b", "2024-10-21", "k").error().kind(),
            Kind::InvalidDeploymentId);
  // An empty key has the same kind as a missing input, not an "invalid" kind of its own.
  EXPECT_EQ(AzureOpenAiConfig::build("https://r", "d", "2024-10-21", "").error().kind(), Kind::ApiKeyRequired);
}

// The endpoints end in zero, one, two and three slashes, and the four must give the same URL.
// Trimming just one slash would leave "com//openai" for the third, and adding a slash without
// trimming would double it for the second.
TEST(AzureOpenAiConfigChatUrl, OneSlashBeforeOpenai) {
  for (const char* endpoint : {"https://r.openai.azure.com", "https://r.openai.azure.com/",
                               "https://r.openai.azure.com//", "https://r.openai.azure.com///"}) {
    auto built = AzureOpenAiConfig::build(endpoint, "gpt4o", "2024-10-21", "k");
    ASSERT_TRUE(built) << endpoint;
    EXPECT_EQ(built->chat_url(),
              "https://r.openai.azure.com/openai/deployments/gpt4o/chat/completions?api-version=2024-10-21");
  }
}

}  // namespace
}  // namespace quorvel::tamrix::deployment
