// LlmClient::embed and the embedding bodies and readers.
#include "tamrix/llm/embeddings.hpp"

#include <algorithm>

#include "core/value/json.hpp"
#include "net/url.hpp"
#include "tamrix/llm/google_wire.hpp"
#include "tamrix/llm/llm_client.hpp"
#include "tamrix/llm/request_send.hpp"
#include "tamrix/llm/wire_dispatch.hpp"
#include "tamrix/llm/wire_support.hpp"

namespace quorvel::tamrix::llm {

namespace asio = boost::asio;

namespace {

using core::Array;
using core::Value;
using core::ValueMap;
using Vectors = std::vector<std::vector<double>>;

// Keeps the caller's order; an empty list becomes an empty array, not an error.
Value texts_array(const std::vector<std::string>& texts) {
  Array out;
  out.reserve(texts.size());
  for (const std::string& text : texts) out.push_back(Value(text));
  return Value(std::move(out));
}

// A component may be held as an integer or as a float, and both count as numbers. Anything else,
// such as a string or null, gives nothing, and the caller decides what that means.
std::optional<double> number_of(const Value& value) {
  if (const auto* i = value.as_integer()) return static_cast<double>(*i);
  if (const auto* d = value.as_float()) return *d;
  return std::nullopt;
}

// Every element of `numbers` a number, or `not_number`.
Result<std::vector<double>, AgentError> strict_vector(const Array& numbers, std::string_view not_number) {
  std::vector<double> vector;
  vector.reserve(numbers.size());
  for (const Value& n : numbers) {
    const auto d = number_of(n);
    // The first bad element ends the read, and the part already collected is dropped with it.
    if (!d) return Err(AgentError::serialization(std::string(not_number)));
    vector.push_back(*d);
  }
  return vector;
}

// The default branch also covers providers that embed_route refuses before asking, and
// HuggingFace, for which embed_route demands an explicit model, so its value is used only for the
// OpenAI-style providers.
std::string_view default_model(LlmProvider provider) {
  switch (provider) {
    case LlmProvider::Google:
      return "text-embedding-004";
    case LlmProvider::Ollama:
      return "nomic-embed-text";
    default:
      return "text-embedding-3-small";
  }
}

// The URL, headers, body and reader of one embedding call.
struct EmbedRoute {
  // Complete, query included; for Google it therefore contains the API key and must be handled
  // like one.
  std::string url;
  net::Headers headers;
  core::ValueMap body;
  // Null only until embed_route fills it: each of its successful returns sets a reader, which is
  // why embed calls it without a check.
  Result<Vectors, std::string> (*read)(std::string_view) = nullptr;
};

// Adapts a reader that fails with AgentError to the pointer type EmbedRoute holds, turning the
// error into its text. The reader is a template argument rather than a captured value, so each
// instantiation is an ordinary function whose address can be stored. parse_openai_embed_response
// already has the right type and needs no adapter.
template <Result<Vectors, AgentError> (*Read)(std::string_view)>
Result<Vectors, std::string> read_as(std::string_view body) {
  auto read = Read(body);
  if (!read) return Err(read.error().to_string());
  return std::move(read).value();
}

// Turns the options into a ready route without any I/O. Providers with their own dialect return
// from inside the switch; the OpenAI-style ones break out to the shared tail. The switch has no
// default, so a provider added to the enum but not listed here would also reach that tail and be
// sent the OpenAI body.
Result<EmbedRoute, LlmClientError> embed_route(const std::vector<std::string>& texts, const EmbedOptions& options,
                                               std::string_view key, std::string_view base) {
  const LlmProvider provider = options.provider;
  EmbedRoute route;
  const std::string bearer = "Bearer " + std::string(key);
  switch (provider) {
    case LlmProvider::Anthropic:
    case LlmProvider::Perplexity:
    case LlmProvider::Docker:
    case LlmProvider::DeepSeek:
      return Err(LlmClientError::unsupported_provider(std::string(provider_display_name(provider)) +
                                                      " does not support embeddings"));
    case LlmProvider::Google: {
      const std::string model = options.model.value_or(std::string(default_model(provider)));
      // The model becomes part of the URL path, so it must pass before the URL is built. A
      // defaulted model takes the same check.
      if (auto safe = check_splice_safe(model); !safe) {
        return Err(LlmClientError::model_id_rejected(std::move(safe).error()));
      }
      const auto [name, value] = google_api_key_param(key);
      // The key travels in the query, so its value is encoded: a raw '&' or '#' in it would end
      // the parameter early.
      route.url = std::string(base) + "/models/" + model + ":batchEmbedContents?" + name + "=" +
                  net::encode_query_value(value);
      route.headers = {{"content-type", "application/json"}};
      route.body = google_embed_request_body(model, texts, options.dimensions);
      route.read = read_as<parse_google_embed_response>;
      return route;
    }
    case LlmProvider::Ollama: {
      const std::string model = options.model.value_or(std::string(default_model(provider)));
      route.url = trim_v1_suffix(base) + "/api/embed";
      route.headers = {{"Authorization", bearer}};
      route.body = ollama_embed_body(model, texts);
      route.read = read_as<parse_ollama_embed_response>;
      return route;
    }
    case LlmProvider::HuggingFace: {
      // The URL names the model and there is no default, so this must be settled before
      // options.model is dereferenced below.
      if (!options.model) {
        return Err(LlmClientError::unsupported_provider("HuggingFace embedding requires a model name"));
      }
      if (auto safe = check_splice_safe(*options.model); !safe) {
        return Err(LlmClientError::model_id_rejected(std::move(safe).error()));
      }
      route.url = std::string(base) + "/pipeline/feature-extraction/" + *options.model;
      route.headers = {{"Authorization", bearer}};
      // The body has no model field because the path already names it; dimensions and user are not
      // forwarded in this dialect.
      route.body = huggingface_embed_body(texts);
      route.read = read_as<parse_huggingface_embed_response>;
      return route;
    }
    case LlmProvider::OpenAI:
    case LlmProvider::Mistral:
    case LlmProvider::Cohere:
      break;
  }
  const std::string model = options.model.value_or(std::string(default_model(provider)));
  route.url = std::string(base) + "/embeddings";
  route.headers = {{"Authorization", bearer}};
  route.body = openai_embed_body(model, texts, options.dimensions, options.user);
  route.read = parse_openai_embed_response;
  return route;
}

}  // namespace

// Unset options are left out of the map entirely rather than written as null.
core::ValueMap openai_embed_body(std::string_view model, const std::vector<std::string>& texts,
                                 std::optional<std::uint32_t> dimensions, const std::optional<std::string>& user) {
  ValueMap body;
  if (dimensions) body.insert("dimensions", Value(*dimensions));
  body.insert("input", texts_array(texts));
  body.insert("model", Value(model));
  if (user) body.insert("user", Value(*user));
  return body;
}

core::ValueMap ollama_embed_body(std::string_view model, const std::vector<std::string>& texts) {
  ValueMap body;
  body.insert("input", texts_array(texts));
  body.insert("model", Value(model));
  return body;
}

core::ValueMap huggingface_embed_body(const std::vector<std::string>& texts) {
  ValueMap body;
  body.insert("inputs", texts_array(texts));
  return body;
}

// Each lookup passes a null pointer on, so a root that is not an object, a missing "data" and a
// "data" of another type all end in the same error. Only text that is not valid JSON reports the
// reader's own message.
Result<Vectors, std::string> parse_openai_embed_response(std::string_view body) {
  auto document = core::json::read(body);
  if (!document) return Err(document.error().to_string());
  const ValueMap* root = document->as_object();
  const Value* data = root == nullptr ? nullptr : root->get("data");
  const Array* list = data == nullptr ? nullptr : data->as_array();
  if (list == nullptr) return Err(std::string("missing 'data' array in OpenAI embeddings response"));
  std::vector<std::pair<std::int64_t, std::vector<double>>> indexed;
  indexed.reserve(list->size());
  for (const Value& element : *list) {
    const ValueMap* e = element.as_object();
    const Value* index = e == nullptr ? nullptr : e->get("index");
    const Value* embedding = e == nullptr ? nullptr : e->get("embedding");
    const std::int64_t* i = index == nullptr ? nullptr : index->as_integer();
    const Array* numbers = embedding == nullptr ? nullptr : embedding->as_array();
    if (i == nullptr || *i < 0 || numbers == nullptr) continue;
    std::vector<double> vector;
    vector.reserve(numbers->size());
    for (const Value& n : *numbers) {
      if (const auto d = number_of(n)) vector.push_back(*d);
    }
    indexed.emplace_back(*i, std::move(vector));
  }
  // Restores input order when the answer arrives shuffled: indexes 2, 0, 1 come out as 0, 1, 2.
  // The stable sort keeps elements with equal indexes in arrival order.
  std::stable_sort(indexed.begin(), indexed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  Vectors vectors;
  vectors.reserve(indexed.size());
  for (auto& [index, vector] : indexed) vectors.push_back(std::move(vector));
  return vectors;
}

// This dialect carries no index, so the vectors keep the order of the answer. One malformed
// element fails the whole read; an empty "embeddings" array is a valid, empty result.
Result<Vectors, AgentError> parse_ollama_embed_response(std::string_view body) {
  QV_TRY_ASSIGN(Value document, wire::read_body(body));
  const ValueMap* root = document.as_object();
  const Value* embeddings = root == nullptr ? nullptr : root->get("embeddings");
  const Array* list = embeddings == nullptr ? nullptr : embeddings->as_array();
  if (list == nullptr) return Err(AgentError::serialization("missing 'embeddings' array in Ollama response"));
  Vectors vectors;
  vectors.reserve(list->size());
  for (const Value& element : *list) {
    const Array* numbers = element.as_array();
    if (numbers == nullptr) return Err(AgentError::serialization("embedding element is not an array in Ollama response"));
    QV_TRY_ASSIGN(std::vector<double> vector,
                  strict_vector(*numbers, "embedding value is not a number in Ollama response"));
    vectors.push_back(std::move(vector));
  }
  return vectors;
}

// Accepts [[0.1, 0.2]] and [{"embedding": [0.1, 0.2]}]. A flat [0.1, 0.2] is refused, because its
// first element is neither an array nor an object.
Result<Vectors, AgentError> parse_huggingface_embed_response(std::string_view body) {
  constexpr std::string_view kUnexpected = "unexpected embedding response format from HuggingFace";
  QV_TRY_ASSIGN(Value document, wire::read_body(body));
  const Array* list = document.as_array();
  if (list == nullptr) return Err(AgentError::serialization(std::string(kUnexpected)));
  Vectors vectors;
  // Must come before the first element is inspected, which an empty array does not have.
  if (list->empty()) return vectors;
  // The first element fixes the shape for the whole list, so an answer mixing arrays and objects
  // fails at the first element that differs.
  const bool tei = (*list)[0].as_object() != nullptr;
  if (!tei && (*list)[0].as_array() == nullptr) return Err(AgentError::serialization(std::string(kUnexpected)));
  vectors.reserve(list->size());
  for (const Value& element : *list) {
    const Array* numbers = nullptr;
    if (tei) {
      const ValueMap* object = element.as_object();
      const Value* embedding = object == nullptr ? nullptr : object->get("embedding");
      numbers = embedding == nullptr ? nullptr : embedding->as_array();
      if (numbers == nullptr) return Err(AgentError::serialization("missing 'embedding' field in TEI response object"));
    } else {
      numbers = element.as_array();
      if (numbers == nullptr) return Err(AgentError::serialization("embedding element is not an array"));
    }
    QV_TRY_ASSIGN(std::vector<double> vector, strict_vector(*numbers, "embedding value is not a number"));
    vectors.push_back(std::move(vector));
  }
  return vectors;
}

// The value is returned raw; embed_route encodes it when it builds the URL.
std::pair<std::string, std::string> google_api_key_param(std::string_view key) { return {"key", std::string(key)}; }

std::string trim_v1_suffix(std::string_view base_url) {
  while (base_url.ends_with("/v1")) base_url.remove_suffix(3);
  return std::string(base_url);
}

asio::awaitable<Result<Vectors, LlmClientError>> LlmClient::embed(const std::vector<std::string>& texts,
                                                                  const EmbedOptions& options) const {
  // The gate runs first, so a refused call neither resolves a key nor builds a request.
  if (auto gate = check_ungoverned_egress(); !gate) co_return Err(std::move(gate).error());
  auto target = direct_target(*this, options.provider, options.api_key, options.base_url,
                              "embed api_key is empty or whitespace-only");
  if (!target) co_return Err(std::move(target).error());
  std::string key = std::move(target->key);
  const std::string base = std::move(target->base_url);
  // The route copies what it needs from key, which is only moved into the plan further down;
  // moving it earlier would leave the headers or query built from a moved-from string.
  auto route = embed_route(texts, options, key, base);
  if (!route) co_return Err(std::move(route).error());
  SendPlan plan;
  plan.url = std::move(route->url);
  // The body is serialized once, before sending, so the retries work from the same finished plan.
  plan.body = core::json::write(route->body);
  plan.headers = std::move(route->headers);
  plan.source = std::string(provider_display_name(options.provider));
  plan.key = std::move(key);
  auto body = co_await send_with_retries(*this, plan);
  if (!body) co_return Err(std::move(body).error());
  // Reading happens after the retry loop has ended, so an answer that arrives but cannot be parsed
  // is reported as a deserialization error and not requested again.
  auto vectors = route->read(*body);
  if (!vectors) co_return Err(LlmClientError::deserialization(std::move(vectors).error()));
  co_return std::move(vectors).value();
}

}  // namespace quorvel::tamrix::llm
