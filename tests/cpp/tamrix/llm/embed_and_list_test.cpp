// LlmClient::embed and list_models against fake providers, and their
// readers.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/log.hpp"
#include "core/value/json.hpp"
#include "net/support/fake_http_server.hpp"
#include "tamrix/llm/deployment/model_grammar.hpp"
#include "tamrix/llm/client_fixtures.hpp"

namespace quorvel::tamrix::llm {
namespace {

using net::testing::FakeHttpServer;
using testing::client_for;
using testing::events_named;
using testing::reply;
using testing::run;
using Vectors = std::vector<std::vector<double>>;

// Flattens a result into one string, so that a single EXPECT_EQ covers both outcomes: the error's
// text on failure, otherwise each vector in brackets with a comma after every number. {{1,2},{3}}
// becomes "[1.0,2.0,][3.0,]".
std::string shown(const Result<Vectors, LlmClientError>& result) {
  if (!result) return result.error().to_string();
  std::string out;
  for (const auto& v : *result) {
    out += "[";
    for (double d : v) out += core::json::write(core::Value(d)) + ",";
    out += "]";
  }
  return out;
}

// Options for `provider` with the given fields set.
EmbedOptions options(LlmProvider provider, std::optional<std::string> model = std::nullopt,
                     std::optional<std::string> api_key = std::nullopt, std::optional<std::string> base_url = std::nullopt) {
  EmbedOptions o;
  o.provider = provider;
  o.model = std::move(model);
  o.api_key = std::move(api_key);
  o.base_url = std::move(base_url);
  return o;
}

// Blocks until the coroutine is done on an io_context of its own. `texts` and `options` are held
// by value here, so they outlive the call into the client whichever way it takes them.
Result<Vectors, LlmClientError> embed(const LlmClient& client, std::vector<std::string> texts, EmbedOptions options) {
  return run(client.embed(texts, options));
}

// One client embeds through four providers in turn, and each route answers in that provider's own
// shape. The vectors are checked first, then the recorded requests, whose indexes 0 to 3 follow
// the order of the calls; moving a call means renumbering the checks.
TEST(Embeddings, FourDialects) {
  testing::Posture off(false);
  FakeHttpServer server;
  // The entries arrive with index 1 before index 0, a string sits among the numbers, and two more
  // entries have no index or a negative one. The expected "[1.0,2.0,][3.0,4.5,]" shows them sorted
  // by index, "x" dropped from its vector and both entries without a usable index left out.
  server.route("/oa/embeddings", reply(200, R"({"data":[{"index":1,"embedding":[3,4.5]},{"index":0,"embedding":[1,"x",2]},)"
                                            R"({"embedding":[9]},{"index":-1,"embedding":[9]}]})"));
  server.route("/g/models/text-embedding-004:batchEmbedContents", reply(200, R"({"embeddings":[{"values":[0.5]}]})"));
  server.route("/api/embed", reply(200, R"({"embeddings":[[1,2],[3]]})"));
  server.route("/hf/pipeline/feature-extraction/org/m", reply(200, R"([[0.1,2]])"));
  LlmClient client;
  // The Ollama base ends in "/v1/v1" while its route above is plain "/api/embed": the request only
  // arrives if every trailing "/v1" is cut before the path is added.
  client.base_urls = {{LlmProvider::OpenAI, server.url("/oa")},
                      {LlmProvider::Google, server.url("/g")},
                      {LlmProvider::Ollama, server.url("/v1/v1")},
                      {LlmProvider::HuggingFace, server.url("/hf")}};
  // The ampersand in the Google key would split the query string if it were pasted in raw, so the
  // request must show it as "g%26k".
  client.api_keys = {{LlmProvider::OpenAI, "sk-o"},
                     {LlmProvider::Google, "g&k"},
                     {LlmProvider::Ollama, "ol"},
                     {LlmProvider::HuggingFace, "hf"}};
  EmbedOptions openai = options(LlmProvider::OpenAI);
  openai.dimensions = 2;
  openai.user = "u1";
  EXPECT_EQ(shown(embed(client, {"a", "b"}, openai)), "[1.0,2.0,][3.0,4.5,]");
  EmbedOptions google = options(LlmProvider::Google);
  google.dimensions = 256;
  // Two texts go in and the reply holds one vector; the call still succeeds with that one, so a
  // caller cannot take the number of vectors for the number of texts.
  EXPECT_EQ(shown(embed(client, {"a", "b"}, google)), "[0.5,]");
  EXPECT_EQ(shown(embed(client, {"a"}, options(LlmProvider::Ollama))), "[1.0,2.0,][3.0,]");
  EXPECT_EQ(shown(embed(client, {"a"}, options(LlmProvider::HuggingFace, "org/m"))),
            "[0.1,2.0,]");
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4U);
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-o");
  // No model was given, so this body also pins the default one; `dimensions` and `user` appear
  // because the options set them.
  EXPECT_EQ(requests[0].body, R"({"dimensions":2,"input":["a","b"],"model":"text-embedding-3-small","user":"u1"})");
  EXPECT_EQ(requests[1].target, "/g/models/text-embedding-004:batchEmbedContents?key=g%26k");
  // Google takes the key as a query parameter, so no Authorization header may go along with it.
  EXPECT_EQ(requests[1].header("authorization"), std::nullopt);
  EXPECT_EQ(requests[1].body,
            R"({"requests":[{"content":{"parts":[{"text":"a"}]},"model":"models/text-embedding-004",)"
            R"("outputDimensionality":256},{"content":{"parts":[{"text":"b"}]},"model":"models/text-embedding-004",)"
            R"("outputDimensionality":256}]})");
  EXPECT_EQ(requests[2].target, "/api/embed");
  EXPECT_EQ(requests[2].header("authorization"), "Bearer ol");
  EXPECT_EQ(requests[2].body, R"({"input":["a"],"model":"nomic-embed-text"})");
  // The HuggingFace body names no model: "org/m" is already part of the request path, which is
  // also why a model name is required there.
  EXPECT_EQ(requests[3].body, R"({"inputs":["a"]})");
}

// Every case must end in an error of the client's own making. The expected texts also pin the
// order of the checks: Anthropic with the key "k\n" fails on the key, not on the missing
// embeddings support, so the per-request key is looked at before the provider.
TEST(Embeddings, RefusalsBeforeAnyRequest) {
  testing::Posture off(false);
  FakeHttpServer server;
  LlmClient client;
  client.api_keys = {{LlmProvider::Anthropic, "a"}, {LlmProvider::HuggingFace, "h"}, {LlmProvider::Google, "g"}};
  // Google's base points at the fake server, so a bad model id that slipped through would show up
  // in the request count at the end.
  client.base_urls[LlmProvider::Google] = server.url("/g");
  struct Case {
    EmbedOptions opts;
    std::string error;
  };
  // DeepSeek has no stored key and brings its own to get as far as the support check, while
  // Perplexity stops at the missing key. The model id and control character errors give only a
  // length, and for ids a fingerprint, never the value itself: "a/../b" is len=6. In the last row
  // the metadata host stands in the query, not in the host part, and is refused all the same.
  const Case cases[] = {
      {options(LlmProvider::Anthropic), "unsupported provider for model: Anthropic does not support embeddings"},
      {options(LlmProvider::DeepSeek, std::nullopt, "k"),
       "unsupported provider for model: DeepSeek does not support embeddings"},
      {options(LlmProvider::Perplexity), "missing API key for provider: Perplexity"},
      {options(LlmProvider::HuggingFace), "unsupported provider for model: HuggingFace embedding requires a model name"},
      {options(LlmProvider::HuggingFace, "a/../b"),
       "model id rejected before URL path splice: value contains a '..' path-traversal segment (len=6, fp=83d5e458)"},
      {options(LlmProvider::Google, "x y"),
       "model id rejected before URL path splice: value failed splice-safety charset check (len=3, fp=7f2b3af4)"},
      {options(LlmProvider::OpenAI, std::nullopt, " \t"),
       "missing API key for provider: embed api_key is empty or whitespace-only"},
      {options(LlmProvider::Anthropic, std::nullopt, "k\n"),
       "per-request api_key contains a control character or non-ASCII byte (len=2)"},
      {options(LlmProvider::OpenAI, std::nullopt, "k", "http://169.254.169.254/v1"),
       "SSRF blocked: URL points to private network"},
      {options(LlmProvider::OpenAI, std::nullopt, "k", "https://api.example/v1?u=metadata.google.internal"),
       "SSRF blocked: URL points to cloud metadata endpoint"},
  };
  for (const Case& c : cases) EXPECT_EQ(shown(embed(client, {"t"}, c.opts)), c.error);
  {
    // The same Anthropic call was refused as unsupported in the table; with the posture on, the
    // governance refusal replaces that error, so the gate comes before the provider checks.
    testing::Posture on(true);
    EXPECT_EQ(shown(embed(client, {"t"}, options(LlmProvider::Anthropic))),
              governance_refusal_message());
  }
  // A mock client is not short-circuited: it needs a key like any other.
  EXPECT_EQ(shown(embed(LlmClient::mock({}), {"t"}, options(LlmProvider::OpenAI))), "missing API key for provider: OpenAI");
  EXPECT_EQ(server.request_count(), 0U);
}

// Embedding goes through the client's retry loop: a 503 is tried once and then retried three
// times, which makes 4 requests with 3 sleeps between them. The skipping clock lets those sleeps
// pass without real waiting.
TEST(Embeddings, SharedRetryLoopAndErrorBodies) {
  testing::Posture off(false);
  auto capture = common::log::CaptureSink::install();
  FakeHttpServer server;
  // A single scripted reply is enough for the whole loop, as all four attempts are expected to
  // meet the 503.
  server.script({reply(503, "busy")});
  testing::SkippingClock clock;
  const LlmClient client = client_for(LlmProvider::Google, server.url("/g"), "gk", &clock);
  EXPECT_EQ(shown(embed(client, {"t"}, options(LlmProvider::Google))),
            "retries exhausted after 4 attempts: HTTP 503: busy");
  EXPECT_EQ(server.request_count(), 4U);
  EXPECT_EQ(clock.sleeps().size(), 3U);
  // One event is logged per attempt, counted from 0, and its URL carries "key=***" where the
  // request itself carries the key.
  const auto sent = events_named(*capture, "sending LLM request");
  ASSERT_EQ(sent.size(), 4U);
  EXPECT_EQ(sent[0], "DEBUG quorvel_tamrix::llm::client: sending LLM request provider=Google url=" +
                         server.url("/g/models/text-embedding-004:batchEmbedContents?key=***") + " attempt=0");
  EXPECT_EQ(events_named(*capture, "retrying after server error").size(), 3U);

  // A 401 is final: the count only moves from 4 to 5. The provider's error body is quoted to the
  // caller, but with the client's own key "gk" and the bearer token masked.
  server.script({reply(401, R"({"error":"key gk refused","token":"Bearer abc"})")});
  EXPECT_EQ(shown(embed(client, {"t"}, options(LlmProvider::Google))),
            R"(API error from Google: 401 - {"error":"key *** refused","token":"Bearer ***"})");
  EXPECT_EQ(server.request_count(), 5U);
}

TEST(Embeddings, Readers) {
  // One body and what each of the three readers makes of it. Most bodies suit a single provider,
  // so a row usually checks one success and the errors of the other readers.
  struct Case {
    std::string body;
    std::string openai;
    std::string ollama;
    std::string huggingface;
  };
  // Takes any reader's result. `if constexpr` is needed because an error may be a plain string,
  // which has no to_string(), or an error type that does; an ordinary `if` would have to compile
  // both branches.
  auto show = [](const auto& r) {
    if (!r) {
      if constexpr (std::is_same_v<std::decay_t<decltype(r.error())>, std::string>) return r.error();
      else return r.error().to_string();
    }
    std::string out;
    for (const auto& v : *r) {
      out += "[";
      for (double d : v) out += core::json::write(core::Value(d)) + ",";
      out += "]";
    }
    return out;
  };
  // Taken from the JSON reader itself, so the rows pin only the prefix that a reader adds and not
  // the wording of the syntax error.
  const std::string syntax = core::json::read("{").error().to_string();
  // The Ollama and HuggingFace readers fail on a value that is not a number, where the OpenAI
  // reader drops it. HuggingFace replies may be arrays or objects with "embedding", but a list
  // that mixes them fails with the error of its first element's shape. In the last row the indexes
  // 2, 0, 2 give [0], [2], [3]: the gap at 1 is not filled, and equal indexes are both kept in
  // arrival order.
  const Case cases[] = {
      {"{", syntax, "serialization error: " + syntax, "serialization error: " + syntax},
      {"[]", "missing 'data' array in OpenAI embeddings response",
       "serialization error: missing 'embeddings' array in Ollama response", ""},
      {R"({"data":[],"embeddings":[]})", "", "", "serialization error: unexpected embedding response format from HuggingFace"},
      {R"({"embeddings":[1]})", "missing 'data' array in OpenAI embeddings response",
       "serialization error: embedding element is not an array in Ollama response",
       "serialization error: unexpected embedding response format from HuggingFace"},
      {R"({"embeddings":[["a"]]})", "missing 'data' array in OpenAI embeddings response",
       "serialization error: embedding value is not a number in Ollama response",
       "serialization error: unexpected embedding response format from HuggingFace"},
      {R"([[0.1,2],[3]])", "missing 'data' array in OpenAI embeddings response",
       "serialization error: missing 'embeddings' array in Ollama response", "[0.1,2.0,][3.0,]"},
      {R"([{"embedding":[1]},{"embedding":[2,3]}])", "missing 'data' array in OpenAI embeddings response",
       "serialization error: missing 'embeddings' array in Ollama response", "[1.0,][2.0,3.0,]"},
      {R"([[1],{"embedding":[1]}])", "missing 'data' array in OpenAI embeddings response",
       "serialization error: missing 'embeddings' array in Ollama response",
       "serialization error: embedding element is not an array"},
      {R"([{"embedding":[1]},{"vector":[1]}])", "missing 'data' array in OpenAI embeddings response",
       "serialization error: missing 'embeddings' array in Ollama response",
       "serialization error: missing 'embedding' field in TEI response object"},
      {R"([[1,"x"]])", "missing 'data' array in OpenAI embeddings response",
       "serialization error: missing 'embeddings' array in Ollama response",
       "serialization error: embedding value is not a number"},
      {R"([1])", "missing 'data' array in OpenAI embeddings response",
       "serialization error: missing 'embeddings' array in Ollama response",
       "serialization error: unexpected embedding response format from HuggingFace"},
      {R"({"data":[{"index":2,"embedding":[2]},{"index":0,"embedding":[0]},{"index":2,"embedding":[3]}]})",
       "[0.0,][2.0,][3.0,]", "serialization error: missing 'embeddings' array in Ollama response",
       "serialization error: unexpected embedding response format from HuggingFace"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(show(parse_openai_embed_response(c.body)), c.openai) << c.body;
    EXPECT_EQ(show(parse_ollama_embed_response(c.body)), c.ollama) << c.body;
    EXPECT_EQ(show(parse_huggingface_embed_response(c.body)), c.huggingface) << c.body;
  }
  // Cuts "/v1" as often as it ends the text, and only there: a trailing slash or "/v10" leaves the
  // URL as it was.
  EXPECT_EQ(trim_v1_suffix("http://h:1/v1/v1"), "http://h:1");
  EXPECT_EQ(trim_v1_suffix("http://h:1/v1/"), "http://h:1/v1/");
  EXPECT_EQ(trim_v1_suffix("http://h:1/v10"), "http://h:1/v10");
  // The key is returned raw here; percent-encoding has to happen once, later, when the URL is
  // built, as the "g%26k" in FourDialects shows.
  EXPECT_EQ(google_api_key_param("k&1"), (std::pair<std::string, std::string>{"key", "k&1"}));
}

// Eight providers have keys, yet four requests are expected: Anthropic, Google, Cohere and
// HuggingFace are not asked. Of the four that are, two contribute models, one fails and one
// answers in the wrong shape, and the listing as a whole still succeeds.
TEST(ModelListing, RoutesReadersAndSkippedProviders) {
  testing::Posture off(false);
  auto capture = common::log::CaptureSink::install();
  FakeHttpServer server;
  // Entries without an "id" and entries that are no object are dropped. A "created" that is not an
  // integer costs only the time, so "o3" stays without one, while -3 is kept as it is.
  server.route("/oa/models", reply(200, R"({"data":[{"id":"gpt-4o","created":1700000000},{"object":"model"},)"
                                       R"({"id":"o3","created":1.5},{"id":"neg","created":-3},7]})"));
  server.route("/ol/v1/api/tags", reply(200, R"({"models":[{"name":"llama3.1:8b"},{"model":"x"}]})"));
  server.route("/ds/models", reply(401, R"({"error":"Bearer sk-ds rejected"})"));
  // "data" is an object and not a list. Mistral then adds no models, and it raises no warning
  // either: the skip event expected below is DeepSeek's alone.
  server.route("/mi/models", reply(200, R"({"data":{"id":"not a list"}})"));
  LlmClient client;
  // A trailing slash on a base must not double up in the path: "/oa/" leads to "/oa/models". For
  // Ollama the slash also shields the "/v1" from being cut, hence "/ol/v1/api/tags".
  client.base_urls = {{LlmProvider::OpenAI, server.url("/oa/")},
                      {LlmProvider::Ollama, server.url("/ol/v1/")},
                      {LlmProvider::DeepSeek, server.url("/ds")},
                      {LlmProvider::Mistral, server.url("/mi")}};
  client.api_keys = {{LlmProvider::OpenAI, "sk-o"},     {LlmProvider::Anthropic, "a"}, {LlmProvider::Google, "g"},
                     {LlmProvider::Mistral, "m"},       {LlmProvider::Ollama, "ol"},   {LlmProvider::DeepSeek, "sk-ds"},
                     {LlmProvider::Cohere, "c"},        {LlmProvider::HuggingFace, "h"}};
  auto models = run(client.list_models());
  ASSERT_TRUE(models) << models.error().to_string();
  EXPECT_EQ(*models, (std::vector<ModelInfo>{{"gpt-4o", "OpenAI", 1700000000},
                                             {"o3", "OpenAI", std::nullopt},
                                             {"neg", "OpenAI", -3},
                                             {"llama3.1:8b", "Ollama", std::nullopt}}));
  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 4U);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].header("authorization"), "Bearer sk-o");
  EXPECT_EQ(requests[2].target, "/ol/v1/api/tags");
  // Listing sends Ollama no Authorization header although a key is stored, unlike embedding, which
  // sends "Bearer ol".
  EXPECT_EQ(requests[2].header("authorization"), std::nullopt);
  // Comparing the whole list proves that there was exactly one skip, and that the token in
  // DeepSeek's error body is masked before it is logged.
  EXPECT_EQ(events_named(*capture, "failed to list models from provider, skipping"),
            (std::vector<std::string>{"WARN quorvel_tamrix::llm::client: failed to list models from provider, "
                                      "skipping provider=DeepSeek error=API error from DeepSeek: 401 - "
                                      R"({"error":"Bearer *** rejected"})"}));
  EXPECT_EQ(events_named(*capture, "listing Ollama models"),
            (std::vector<std::string>{"DEBUG quorvel_tamrix::llm::client: listing Ollama models provider=Ollama url=" +
                                      server.url("/ol/v1/api/tags")}));
}

// `keyless` does hold keys, but only for providers that are not asked for models, so with the
// posture off its list is empty and not an error.
TEST(ModelListing, NothingToAskAndTheGate) {
  LlmClient keyless;
  keyless.api_keys = {{LlmProvider::Anthropic, "a"}, {LlmProvider::Google, "g"}};
  {
    testing::Posture off(false);
    EXPECT_TRUE(run(keyless.list_models())->empty());
  }
  // With the posture on, a mock client still answers with an empty list, so it returns before the
  // gate. `keyless` is refused although it would have sent nothing, so the gate comes before the
  // choice of providers.
  testing::Posture on(true);
  EXPECT_TRUE(run(LlmClient::mock({}).list_models())->empty());
  EXPECT_EQ(run(keyless.list_models()).error().to_string(), governance_refusal_message());
  EXPECT_EQ(read_openai_model_entry(core::Value("x"), "OpenAI"), std::nullopt);
  EXPECT_EQ(read_ollama_model_entry(*core::json::read(R"({"name":5})")), std::nullopt);
}

// Here the base ends in "/v1" without a slash, so the suffix is cut and the list is read from
// "/api/tags" at the root of the host, not from "/v1/api/tags".
TEST(ModelListing, DefaultOllamaBaseListsFromItsHostAndPort) {
  testing::Posture off(false);
  FakeHttpServer server;
  server.route("/api/tags", reply(200, R"({"models":[{"name":"qwen"}]})"));
  LlmClient client;
  client.base_urls[LlmProvider::Ollama] = server.url("/v1");
  client.api_keys[LlmProvider::Ollama] = "";
  auto models = run(client.list_models());
  ASSERT_TRUE(models);
  EXPECT_EQ(*models, (std::vector<ModelInfo>{{"qwen", "Ollama", std::nullopt}}));
}

}  // namespace
}  // namespace quorvel::tamrix::llm
