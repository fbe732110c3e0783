// The model grammars and the identifier checks of deployments: the caller
// model pattern and its traversal form, every grammar's resolution, the
// Azure, GCP and Vertex identifiers, and the region allow-lists.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tamrix/error/value_fingerprint.hpp"
#include "tamrix/llm/deployment/identifier_grammars.hpp"
#include "tamrix/llm/deployment/model_grammar.hpp"

namespace quorvel::tamrix::deployment {
namespace {

// Pins how a caller's model id turns into a resolved id or a refusal under each named grammar, and
// which cloud identifiers and regions are accepted. The two name lists split grammars by
// behaviour: those in the first pass a ".." path segment through unchanged, those in the second
// refuse it. resolve() flattens both outcomes into one string and invalid_text() rebuilds the
// expected refusal, so the tables can compare plain text. Most expected fingerprints are computed
// with value_fingerprint itself, and a few literal ones hold that function in place.
const std::vector<std::string> kOpenGrammars = {"openai_chat",   "google_generate_content", "cohere_generate",
                                                "mistral_chat",  "ollama_native",           "huggingface_inference",
                                                "vertex_endpoint"};
// These grammars match an id against aliases and prefixes after the pattern and traversal checks.
// anthropic_messages, azure_openai and vertex_maas stand in neither list, so a test that wants
// every name appends them itself.
const std::vector<std::string> kCatalogueGrammars = {"bedrock_claude", "bedrock_llama", "bedrock_titan",
                                                     "bedrock_mistral", "bedrock_cohere", "vertex_gemini",
                                                     "vertex_claude"};

// The refusal never repeats the model; it gives the length and a fingerprint. The length counts
// bytes, not characters, so "caf\xC3\xA9" is reported as 5.
std::string invalid_text(const std::string& model) {
  return "caller_model failed validation (length " + std::to_string(model.size()) + ", fingerprint " +
         value_fingerprint(model) + ")";
}

// The resolved id, or the refusal's text behind "!".
std::string resolve(std::string_view grammar, std::string_view model) {
  const auto g = model_grammar(grammar);
  // A misspelt grammar name in a table yields this text, which no row expects, so the row fails
  // instead of dereferencing null.
  if (g == nullptr) return "no grammar";
  auto resolved = g->resolve(model);
  return resolved ? resolved->model : "!" + resolved.error().to_string();
}

TEST(ModelGrammarTable, OneSharedInstancePerNameAndItsName) {
  std::vector<std::string> all = kOpenGrammars;
  all.insert(all.end(), kCatalogueGrammars.begin(), kCatalogueGrammars.end());
  all.insert(all.end(), {"anthropic_messages", "azure_openai", "vertex_maas"});
  // 7 open, 7 catalogue and 3 further names. The count fails when a name is dropped from or added
  // to either list, so that the loop cannot quietly cover less.
  ASSERT_EQ(all.size(), 17U);
  for (const std::string& name : all) {
    const auto g = model_grammar(name);
    ASSERT_NE(g, nullptr) << name;
    EXPECT_EQ(g->name(), name);
    // Asking twice must give the same pointer, which is what lets copied deployment records be
    // compared by grammar address.
    EXPECT_EQ(g, model_grammar(name));
    // Comparing with the name test covers both directions: vertex_endpoint must be bound, and the
    // other sixteen must not.
    EXPECT_EQ(g->is_endpoint_bound(), name == "vertex_endpoint") << name;
  }
  // Lookup is exact: other case, the empty name and a bare family prefix such as "bedrock" all
  // give null.
  EXPECT_EQ(model_grammar("OPENAI_CHAT"), nullptr);
  EXPECT_EQ(model_grammar(""), nullptr);
  EXPECT_EQ(model_grammar("bedrock"), nullptr);
}

TEST(CallerModelCheck, PatternOnEveryGrammarTraversalOnTheCatalogues) {
  // 257 bytes is one over the limit, since 256 is accepted further down. The embedded NUL needs
  // the explicit length 3, because a plain literal would end after "a" and become a valid id.
  const std::string refused[] = {std::string(257, 'x'), "", "has space", "a\nb", "caf\xC3\xA9", "a#b", "a?b",
                                 "a%2f", "\xff", std::string("a\0b", 3), "tab\t"};
  std::vector<std::string> every = kOpenGrammars;
  every.insert(every.end(), kCatalogueGrammars.begin(), kCatalogueGrammars.end());
  every.insert(every.end(), {"anthropic_messages", "azure_openai", "vertex_maas"});
  for (const std::string& grammar : every) {
    // Catalogue grammars must answer with the pattern's refusal too, not with "not valid for
    // grammar", so the pattern check has to run before the alias lookup.
    for (const std::string& model : refused) EXPECT_EQ(resolve(grammar, model), "!" + invalid_text(model)) << grammar;
  }
  // A literal fingerprint. The loop above computes its expectation with the function under test,
  // so a changed fingerprint algorithm would pass there and fail here.
  EXPECT_EQ(invalid_text(std::string(257, 'x')), "caller_model failed validation (length 257, fingerprint 3054d307)");

  // The traversal form: a segment exactly "..".
  for (const std::string& grammar : kCatalogueGrammars) {
    // Covers the segment in the middle, alone, first and last. The expected text is again the
    // pattern's refusal, so a traversal is reported just like a malformed id.
    for (const std::string model : {"meta/../x", "..", "../x", "x/..", "a/../b"}) {
      EXPECT_EQ(resolve(grammar, model), "!" + invalid_text(model)) << grammar << " " << model;
    }
  }
  for (const std::string& grammar : kOpenGrammars) {
    // Open grammars hand the id back unchanged, even with a ".." segment. Together with the
    // refusal of 257 bytes, the 256-byte id fixes the upper bound as inclusive.
    EXPECT_EQ(resolve(grammar, "meta/../x"), "meta/../x") << grammar;
    EXPECT_EQ(resolve(grammar, "org/model-1.5:latest@v2_x"), "org/model-1.5:latest@v2_x") << grammar;
    EXPECT_EQ(resolve(grammar, std::string(256, 'm')), std::string(256, 'm')) << grammar;
  }
  // The two functions differ in one step: check_caller_model applies the pattern, and
  // validate_caller_model refuses a ".." segment as well.
  EXPECT_TRUE(check_caller_model("a/../b"));
  EXPECT_FALSE(validate_caller_model("a/../b"));
  // A segment must equal ".." exactly to be refused: "..b" and "..." merely begin with the dots,
  // and the empty segment in "a//b" is allowed.
  EXPECT_TRUE(validate_caller_model("a/..b"));
  EXPECT_TRUE(validate_caller_model("a/.../b"));
  EXPECT_TRUE(validate_caller_model("a//b"));
  // With no slash present the whole text counts as one segment, so a bare ".." is a traversal
  // while "a..b" is not.
  EXPECT_TRUE(has_traversal_segment(".."));
  EXPECT_FALSE(has_traversal_segment("..."));
  EXPECT_FALSE(has_traversal_segment("a..b"));
}

TEST(CatalogueGrammars, AliasesPrefixesAndRefusals) {
  // The resolved column has a third form besides an id and "!": the word "invalid" means that the
  // pattern check refuses the model before the grammar's own table is consulted.
  struct Case {
    const char* grammar;
    const char* model;
    const char* resolved;  // "!" + grammar name: NotValidForGrammar
  };
  // Aliases match whole and by case: llama-3-8b expands to meta.llama3-8b-instruct-v1:0, while
  // llama-3 and Claude-sonnet-4-6 are refused. An id that already carries a known prefix passes
  // unchanged, such as us.anthropic.claude-x. The prefixes differ by grammar: ap.mistral.x is
  // accepted but us.cohere.x is not, and amazon.titan-image passes where amazon.nova fails, so
  // "amazon." alone is not enough. The Bedrock form of a Claude id is refused by vertex_claude, so
  // ids do not carry over between clouds.
  const Case cases[] = {
      {"bedrock_claude", "claude-opus-4-5", "anthropic.claude-opus-4-5-v1:0"},
      {"bedrock_claude", "claude-sonnet-4-6", "anthropic.claude-sonnet-4-6-v1:0"},
      {"bedrock_claude", "claude-haiku-4-5", "anthropic.claude-haiku-4-5-v1:0"},
      {"bedrock_claude", "us.anthropic.claude-x", "us.anthropic.claude-x"},
      {"bedrock_claude", "global.anthropic.claude-y", "global.anthropic.claude-y"},
      {"bedrock_claude", "anthropic.claude-3", "anthropic.claude-3"},
      {"bedrock_claude", "gpt-4o", "!"},
      {"bedrock_claude", "Claude-sonnet-4-6", "!"},
      {"bedrock_claude", "claude-sonnet-4-6 ", "invalid"},
      {"bedrock_claude", "apac.anthropic.claude", "!"},
      {"bedrock_llama", "llama-3-8b", "meta.llama3-8b-instruct-v1:0"},
      {"bedrock_llama", "llama-3-70b", "meta.llama3-70b-instruct-v1:0"},
      {"bedrock_llama", "llama-3-1-8b", "meta.llama3-1-8b-instruct-v1:0"},
      {"bedrock_llama", "llama-3-1-70b", "meta.llama3-1-70b-instruct-v1:0"},
      {"bedrock_llama", "llama-3-2-11b", "meta.llama3-2-11b-instruct-v1:0"},
      {"bedrock_llama", "llama-3-2-90b", "meta.llama3-2-90b-instruct-v1:0"},
      {"bedrock_llama", "eu.meta.llama3", "eu.meta.llama3"},
      {"bedrock_llama", "llama-3", "!"},
      {"bedrock_titan", "titan-text-lite", "amazon.titan-text-lite-v1"},
      {"bedrock_titan", "titan-text-express", "amazon.titan-text-express-v1"},
      {"bedrock_titan", "titan-text-premier", "amazon.titan-text-premier-v1:0"},
      {"bedrock_titan", "titan-embed-text", "amazon.titan-embed-text-v2:0"},
      {"bedrock_titan", "amazon.titan-image", "amazon.titan-image"},
      {"bedrock_titan", "amazon.nova", "!"},
      {"bedrock_mistral", "mistral-7b", "mistral.mistral-7b-instruct-v0:2"},
      {"bedrock_mistral", "mixtral-8x7b", "mistral.mixtral-8x7b-instruct-v0:1"},
      {"bedrock_mistral", "mistral-large", "mistral.mistral-large-2402-v1:0"},
      {"bedrock_mistral", "mistral-large-2407", "mistral.mistral-large-2407-v1:0"},
      {"bedrock_mistral", "ap.mistral.x", "ap.mistral.x"},
      {"bedrock_mistral", "mistral-small", "!"},
      {"bedrock_cohere", "command-r", "cohere.command-r-v1:0"},
      {"bedrock_cohere", "command-r-plus", "cohere.command-r-plus-v1:0"},
      {"bedrock_cohere", "command-text", "cohere.command-text-v14"},
      {"bedrock_cohere", "command-light", "cohere.command-light-text-v14"},
      {"bedrock_cohere", "embed-english", "cohere.embed-english-v3"},
      {"bedrock_cohere", "embed-multilingual", "cohere.embed-multilingual-v3"},
      {"bedrock_cohere", "cohere.rerank", "cohere.rerank"},
      {"bedrock_cohere", "us.cohere.x", "!"},
      {"vertex_gemini", "gemini-1.5-pro", "gemini-1.5-pro-002"},
      {"vertex_gemini", "gemini-1.5-flash", "gemini-1.5-flash-002"},
      {"vertex_gemini", "gemini-2.0-pro", "gemini-2.0-pro-001"},
      {"vertex_gemini", "gemini-2.0-flash", "gemini-2.0-flash-001"},
      {"vertex_gemini", "gemini-exp", "gemini-exp"},
      {"vertex_gemini", "publishers/google/models/gemini-x", "publishers/google/models/gemini-x"},
      {"vertex_gemini", "palm-2", "!"},
      {"vertex_claude", "claude-sonnet-4-6", "claude-sonnet-4-6"},
      {"vertex_claude", "publishers/anthropic/models/claude-x", "publishers/anthropic/models/claude-x"},
      {"vertex_claude", "anthropic.claude-sonnet-4-6-v1:0", "!"},
  };
  for (const Case& c : cases) {
    const std::string got = resolve(c.grammar, c.model);
    // The string_view compares contents; comparing the const char* with the literal directly would
    // compare addresses.
    if (std::string_view(c.resolved) == "!") {
      // This refusal names the grammar and gives neither the id nor its fingerprint, unlike the
      // pattern's refusal.
      EXPECT_EQ(got, "!caller_model is not valid for grammar '" + std::string(c.grammar) + "'") << c.model;
    } else if (std::string_view(c.resolved) == "invalid") {
      EXPECT_EQ(got, "!" + invalid_text(c.model)) << c.model;
    } else {
      EXPECT_EQ(got, c.resolved) << c.grammar << " " << c.model;
    }
  }
}

TEST(VertexMaasGrammar, PublisherPathsAndMaasIds) {
  struct Case {
    const char* model;
    bool accepted;
  };
  // Two routes lead in: a known publisher prefix such as "meta/", or a "/" anywhere together with
  // the ending "-maas". So "a/-maas" passes, "llama3-maas" lacks the slash, and "other/model" has
  // neither a known publisher nor the ending. A path that starts with "publishers/" is refused
  // even when it ends in "-maas".
  const Case cases[] = {
      {"meta/llama-3.1-405b-instruct-maas", true},
      {"mistralai/mistral-large", true},
      {"ai21/jamba", true},
      {"qwen/qwen2", true},
      {"google/x-maas", true},
      {"a/-maas", true},
      {"publishers/meta/models/x", false},
      {"publishers/x-maas", false},
      {"llama3", false},
      {"llama3-maas", false},  // no "/"
      {"a/b", false},          // 3 bytes
      {"meta", false},
      {"meta/", true},  // 5 bytes, holds "/", starts "meta/"
      {"other/model", false},
  };
  for (const Case& c : cases) {
    const std::string got = resolve("vertex_maas", c.model);
    if (c.accepted) {
      // An accepted id comes back unchanged, because this grammar expands no aliases in these
      // cases.
      EXPECT_EQ(got, c.model);
    } else {
      EXPECT_EQ(got, "!caller_model is not valid for grammar 'vertex_maas'") << c.model;
    }
  }
}

TEST(ResolvedModelHints, OpusAndReasoningHints) {
  struct Case {
    const char* grammar;
    const char* model;
    bool opus;
  };
  // The hint needs both the right grammar and the right position in the id. Bedrock ids keep it
  // behind "anthropic." or "us.anthropic.", and a suffix after the version does no harm, but
  // "x-claude-opus-4-8" loses it. openai_chat and vertex_gemini accept ids that contain the same
  // text and still leave the hint off.
  const Case cases[] = {
      {"anthropic_messages", "claude-opus-4-8", true},
      {"anthropic_messages", "claude-opus-4-8-20260101", true},
      {"anthropic_messages", "x-claude-opus-4-8", false},
      {"anthropic_messages", "claude-opus-4-5", false},
      {"bedrock_claude", "anthropic.claude-opus-4-8-v1:0", true},
      {"bedrock_claude", "us.anthropic.claude-opus-4-8", true},
      {"bedrock_claude", "claude-opus-4-5", false},
      {"vertex_claude", "claude-opus-4-8@20260101", true},
      {"vertex_claude", "claude-sonnet-4-6", false},
      {"openai_chat", "claude-opus-4-8", false},
      {"vertex_gemini", "gemini-claude-opus-4-8", false},
  };
  for (const Case& c : cases) {
    auto resolved = model_grammar(c.grammar)->resolve(c.model);
    ASSERT_TRUE(resolved) << c.grammar << " " << c.model;
    EXPECT_EQ(resolved->opus_4_8_hint, c.opus) << c.grammar << " " << c.model;
    // None of these grammars may touch the remaining hints, so they must keep the values Auto,
    // false and empty whether or not the opus hint is set.
    EXPECT_EQ(resolved->reasoning, ReasoningMode::Auto);
    EXPECT_FALSE(resolved->use_max_completion_tokens);
    EXPECT_TRUE(resolved->extra_headers.empty());
  }
  // Only the Azure grammar sets the reasoning hints.
  auto o1 = model_grammar("azure_openai")->resolve("o1-preview");
  ASSERT_TRUE(o1);
  EXPECT_EQ(o1->model, "o1-preview");
  EXPECT_FALSE(o1->opus_4_8_hint);
  auto gpt = model_grammar("azure_openai")->resolve("gpt-4o");
  ASSERT_TRUE(gpt);
  EXPECT_EQ(gpt->model, "gpt-4o");
  // The decision follows the model name: o1-preview gives Yes and gpt-4o gives No. Neither stays
  // at Auto, and the ids themselves are not rewritten.
  EXPECT_EQ(o1->reasoning, ReasoningMode::Yes);
  EXPECT_EQ(gpt->reasoning, ReasoningMode::No);
}

TEST(IdentifierChecks, AzureGcpAndVertexIdentifiers) {
  using Check = Result<void, AuthError> (*)(std::string_view);
  // A plain function pointer lets one loop run four different checks. The value is a std::string
  // because the length limits are tested with strings built by count.
  struct Case {
    Check check;
    const char* strategy;
    std::string value;
    bool accepted;
  };
  // Rows sit on both sides of each limit. An Azure resource may have 24 characters but not 25 or
  // 2, and a deployment id 64 but not 65. "my-project-" has 11 characters, so adding 19 gives the
  // accepted 30 and adding 20 the refused 31. For a deployment id "." and "a..b" pass but ".."
  // alone does not. Endpoint ids take ASCII digits, up to 20 of them.
  const std::vector<Case> cases = {
      {check_azure_resource, "azure_openai", "0abc", true},
      {check_azure_resource, "azure_openai", "my-res", true},
      {check_azure_resource, "azure_openai", std::string(24, 'a'), true},
      {check_azure_resource, "azure_openai", "ab", false},
      {check_azure_resource, "azure_openai", "my-res-", false},
      {check_azure_resource, "azure_openai", "-abc", false},
      {check_azure_resource, "azure_openai", "MyRes", false},
      {check_azure_resource, "azure_openai", std::string(25, 'a'), false},
      {check_azure_deployment_id, "azure_openai", ".", true},
      {check_azure_deployment_id, "azure_openai", "a..b", true},
      {check_azure_deployment_id, "azure_openai", "GPT-4o_mini.v2", true},
      {check_azure_deployment_id, "azure_openai", std::string(64, 'd'), true},
      {check_azure_deployment_id, "azure_openai", "..", false},
      {check_azure_deployment_id, "azure_openai", "a/b", false},
      {check_azure_deployment_id, "azure_openai", "", false},
      {check_azure_deployment_id, "azure_openai", std::string(65, 'd'), false},
      {check_gcp_project, "gcp_oauth", "ab-123", true},
      {check_gcp_project, "gcp_oauth", "my-project-" + std::string(19, 'x'), true},  // 30
      {check_gcp_project, "gcp_oauth", "1abcdef", false},
      {check_gcp_project, "gcp_oauth", "ab-12", false},
      {check_gcp_project, "gcp_oauth", "My-project", false},
      {check_gcp_project, "gcp_oauth", "my-project-" + std::string(20, 'x'), false},  // 31
      {check_vertex_endpoint_id, "gcp_oauth", "1234567890", true},
      {check_vertex_endpoint_id, "gcp_oauth", std::string(20, '9'), true},
      {check_vertex_endpoint_id, "gcp_oauth", std::string(21, '9'), false},
      {check_vertex_endpoint_id, "gcp_oauth", "", false},
      {check_vertex_endpoint_id, "gcp_oauth", "12a", false},
      {check_vertex_endpoint_id, "gcp_oauth", "\xD9\xA1", false},  // an Arabic-Indic digit
  };
  for (const Case& c : cases) {
    auto checked = c.check(c.value);
    if (c.accepted) {
      EXPECT_TRUE(checked) << c.value;
      continue;
    }
    // Stops the test before error() is read from a result that holds none.
    ASSERT_FALSE(checked) << c.value;
    // The refused value appears only as its fingerprint. The project and the endpoint id checks
    // share the strategy name gcp_oauth, so the text does not tell which of the two refused.
    EXPECT_EQ(checked.error().to_string(), "auth strategy '" + std::string(c.strategy) +
                                               "' rejected by upstream (fingerprint: " + value_fingerprint(c.value) +
                                               ")");
  }
  // A literal fingerprint again, because the loop computes its own with value_fingerprint. The
  // Azure preset must report the same number for the same resource name.
  EXPECT_EQ(check_azure_resource("my-res-").error().to_string(),
            "auth strategy 'azure_openai' rejected by upstream (fingerprint: 3eb57383)");
}

TEST(RegionChecks, VertexAndBedrockAllowLists) {
  // Besides single regions the list holds the wider locations us, eu and global, which
  // vertex_host_for_region turns into hosts of their own.
  const char* vertex[] = {"us-central1", "us-east1", "us-east4", "us-east5", "us-west1", "us-west4",
                          "northamerica-northeast1", "southamerica-east1", "europe-west1", "europe-west2",
                          "europe-west3", "europe-west4", "europe-west6", "europe-west8", "europe-west9",
                          "europe-west12", "europe-central2", "europe-north1", "europe-southwest1", "asia-east1",
                          "asia-east2", "asia-northeast1", "asia-northeast3", "asia-south1", "asia-southeast1",
                          "asia-southeast2", "australia-southeast1", "me-central1", "me-west1", "us", "eu",
                          "global"};
  for (const char* region : vertex) EXPECT_TRUE(vertex_region_check(region)) << region;
  // Near misses: wrong case, a leading blank, a cut-off name and the hyphenated Bedrock spelling
  // us-east-1. The match is therefore exact, with no trimming or folding.
  for (const char* region : {"EU", "", "us-west2", "europe-west", "Global", " us", "us-east-1"}) {
    auto refused = vertex_region_check(region);
    ASSERT_FALSE(refused) << region;
    // Unlike the identifier checks, a region refusal repeats the caller's text as it came; for the
    // empty region the message ends right after the colon and blank.
    EXPECT_EQ(refused.error().to_string(), "region not in allowlist: " + std::string(region));
  }

  // A list of its own, not a respelling of the Vertex one: eu and us-central1 are accepted there
  // and refused here.
  const char* bedrock[] = {"us-east-1", "us-east-2", "us-west-2", "us-gov-east-1", "us-gov-west-1", "ca-central-1",
                           "sa-east-1", "eu-west-1", "eu-west-2", "eu-west-3", "eu-central-1", "eu-north-1",
                           "eu-south-1", "eu-south-2", "ap-east-1", "ap-south-1", "ap-southeast-1",
                           "ap-southeast-2", "ap-southeast-3", "ap-southeast-4", "ap-southeast-5", "ap-northeast-1",
                           "ap-northeast-2", "ap-northeast-3", "me-south-1", "me-central-1", "af-south-1"};
  for (const char* region : bedrock) EXPECT_TRUE(bedrock_region_check(region)) << region;
  for (const char* region : {"us-west-1", "US-EAST-1", "", "us-central1", "eu"}) {
    auto refused = bedrock_region_check(region);
    ASSERT_FALSE(refused) << region;
    EXPECT_EQ(refused.error().to_string(), "region not in allowlist: " + std::string(region));
  }
}

TEST(RegionChecks, VertexHostForRegion) {
  // The last two parts can differ: "eu" stays the location but gives europe-west3 as the region,
  // and the preset built for "eu" shows both. "global" drops the host prefix, and the other inputs
  // put their own name before "-aiplatform.googleapis.com".
  EXPECT_EQ(vertex_host_for_region("eu"), (VertexHost{"eu-aiplatform.googleapis.com", "eu", "europe-west3"}));
  EXPECT_EQ(vertex_host_for_region("global"), (VertexHost{"aiplatform.googleapis.com", "global", "global"}));
  EXPECT_EQ(vertex_host_for_region("us"), (VertexHost{"us-aiplatform.googleapis.com", "us", "us"}));
  EXPECT_EQ(vertex_host_for_region("europe-west4"),
            (VertexHost{"europe-west4-aiplatform.googleapis.com", "europe-west4", "europe-west4"}));
}

}  // namespace
}  // namespace quorvel::tamrix::deployment
