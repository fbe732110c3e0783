/*
 * Sends one text or a batch to an embeddings endpoint and turns the JSON reply into vectors, a
 * dimension count and usage figures. An execution settles model, provider, key and batch, builds
 * the request, sends it, and then checks the reply in a fixed order: UTF-8, status, JSON, shape.
 * The functions below the node class do the building and reading; they keep nothing between calls
 * and pass their results on as values. embedding_outputs relies on the shape that
 * read_embedding_reply has established.
 */
#include "nodes/ai/embedding_node.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <utility>

#include "core/nodes/node_support.hpp"
#include "core/value/json.hpp"
#include "net/url.hpp"
#include "nodes/ai/provider_request.hpp"
#include "nodes/support/http_status.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/node_errors.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::ai {

namespace {

namespace asio = boost::asio;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "EmbeddingNode";

// Neither `text` nor `texts` is demanded on its own, since either will do; embedding_batch reports
// the case where both are unusable.
std::vector<ParamRow> input_rows() {
  return {
      {"text", ParamType::Kind::String, "Single text to embed"},
      {"texts", ParamType::array(ParamType::Kind::String), "Multiple texts to embed"},
      {"model", ParamType::Kind::String, "Embedding model name (falls back to EMBEDDING_MODEL env var)"},
      ungoverned_row(),
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"embedding", ParamType::array(ParamType::Kind::Float), "Embedding vector for single text input"},
      {"embeddings", ParamType::array(ParamType::Kind::Any), "Array of embedding vectors for batch input"},
      {"dimensions", ParamType::Kind::Integer, "Dimensionality of the embeddings"},
      {"model", ParamType::Kind::String, "Model name used"},
      {"usage", ParamType::Kind::Object, "Token usage statistics"},
  };
}

struct Settings {
  std::optional<bool> ungoverned;
  std::chrono::milliseconds timeout{kDefaultEmbeddingTimeoutMs};
};

Result<Settings, NodeError> read_settings(const ValueMap& config) {
  Settings s;
  QV_TRY_ASSIGN(s.ungoverned, read_ungoverned_flag(config));
  if (const Value* v = config.get("timeout_ms"); v != nullptr && v->as_integer() != nullptr) {
    const std::int64_t n = *v->as_integer();
    // Zero is accepted. With 5000 the timeout is five seconds, and with -1 the error quotes the
    // rejected number.
    if (n < 0) return Err(NodeError::invalid_input("timeout_ms", "non-negative integer", std::to_string(n)));
    s.timeout = std::chrono::milliseconds(n);
  }
  return s;
}

// One text for a failed request, one for a failed read. execute() uses the second again for a body
// that is not UTF-8, so read failures are worded alike.
constexpr ExchangeTexts kTexts{"embedding API request failed: ", "failed to read embedding API response: "};

class EmbeddingNode final : public core::nodes::ParamListNode {
 public:
  explicit EmbeddingNode(Settings settings)
      : core::nodes::ParamListNode(instance_params(input_rows()), instance_params(output_rows())), settings_(settings) {}

  std::string_view type_name() const override { return kType; }

  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs, const core::ExecutionContext&) const override {
    // The order of these steps decides which error is reported when several apply: a model that
    // cannot be resolved comes before missing texts. All of them run before anything is sent.
    if (auto gate = governance_gate(settings_.ungoverned, kType); !gate) co_return Err(std::move(gate).error());
    auto model = resolve_model(inputs, "EMBEDDING_MODEL");
    if (!model) co_return Err(std::move(model).error());
    auto provider = detect_provider(*model);
    if (!provider) co_return Err(std::move(provider).error());
    auto key = resolve_provider_api_key(*provider);
    if (!key) co_return Err(std::move(key).error());
    auto batch = embedding_batch(inputs);
    if (!batch) co_return Err(std::move(batch).error());

    const ChatHttpRequest wire = embedding_request(*provider, *model, *batch, *key);
    // Has to stay ahead of the send, so that a request it refuses never goes out.
    if (auto refused = invalid_key_header(wire)) co_return Err(std::move(*refused));
    auto sent = co_await send_to_provider(provider_post(wire, settings_.timeout), kTexts);
    if (!sent) co_return Err(std::move(sent).error());
    const net::Response& response = *sent;
    // Comes before the body is quoted in an error or parsed, so both of those work on valid text.
    if (!is_valid_utf8(response.body)) {
      const std::string why = "response body is not valid UTF-8";
      co_return Err(failed_with_source(std::string(kTexts.read_failed) + why, why));
    }
    // Tested before parsing, so an error reply that is not JSON, such as an HTML page, is still
    // reported with its status and its body.
    if (!is_success_status(response.status)) {
      co_return Err(NodeError::execution_failed("embedding API returned error status " +
                                                status_text(response.status) + ": " + quoted_body(response.body)));
    }
    auto parsed = core::json::read(response.body);
    if (!parsed) {
      const std::string why = parsed.error().to_string();
      co_return Err(failed_with_source("embedding API returned invalid JSON: " + why, why));
    }
    auto reply = read_embedding_reply(*parsed);
    if (!reply) co_return Err(std::move(reply).error());
    co_return embedding_outputs(std::move(*reply), *model);
  }

 private:
  Settings settings_;
};

// Gives null both for a value that is not an object and for an absent key, so callers need a
// single check.
const Value* member(const Value& v, std::string_view key) {
  const ValueMap* m = v.as_object();
  return m != nullptr ? m->get(key) : nullptr;
}

}  // namespace

Value value_from_str(std::string_view text) { return Value(std::string(text)); }

Value strings_to_json_array(const std::vector<std::string>& texts) {
  core::Array out;
  out.reserve(texts.size());
  for (const std::string& t : texts) out.push_back(value_from_str(t));
  return Value(std::move(out));
}

// `texts` wins when both inputs are usable. An array without strings, such as [1, 2], falls
// through to `text`, while [""] counts as a batch of one.
Result<std::vector<std::string>, NodeError> embedding_batch(const ValueMap& inputs) {
  if (const Value* texts = inputs.get("texts"); texts != nullptr && texts->as_array() != nullptr) {
    std::vector<std::string> batch;
    for (const Value& e : *texts->as_array()) {
      // Other elements are dropped, so the vectors line up with the kept strings and not with the
      // input positions: for ["a", 5, "b"] the second text sent is "b".
      if (const auto* s = e.as_string()) batch.push_back(s->str());
    }
    if (!batch.empty()) return batch;
  }
  if (const Value* text = inputs.get("text"); text != nullptr && text->as_string() != nullptr) {
    if (!text->as_string()->empty()) return std::vector<std::string>{text->as_string()->str()};
  }
  return Err(NodeError::missing_input("text or texts"));
}

ChatHttpRequest embedding_request(AiProvider provider, std::string_view model, const std::vector<std::string>& batch,
                                  std::string_view api_key) {
  ChatHttpRequest out;
  const std::string base = provider_base_url(provider);
  if (provider == AiProvider::Google) {
    // Encoded, so a model name or key holding '/', '?', '#' or '&' cannot
    // change which resource is asked or what the query says.
    out.url = base + "/models/" + net::encode_path_segment(model) +
              ":embedContent?key=" + net::encode_query_value(api_key);
    // Set only in this branch, the one that writes the key into the URL; the other branch carries
    // it in a header.
    out.url_has_key = true;
  } else {
    out.url = base + "/embeddings";
    out.headers.emplace_back("authorization", "Bearer " + std::string(api_key));
  }
  ValueMap body;
  body.insert("model", value_from_str(model));
  // The form follows the number of texts, not the input they came from: a `texts` of ["a"] is sent
  // as "a", and ["a", "b"] as an array.
  body.insert("input", batch.size() == 1 ? value_from_str(batch.front()) : strings_to_json_array(batch));
  out.body = core::json::write(body);
  return out;
}

// One item without an `embedding` array fails the whole reply, so on success vector i belongs to
// element i of `data`. An empty `data` succeeds with no vectors.
Result<EmbeddingReply, NodeError> read_embedding_reply(const Value& body) {
  const Value* data = member(body, "data");
  if (data == nullptr || data->as_array() == nullptr) {
    return Err(NodeError::execution_failed("embedding response missing 'data' array: " + core::json::write(body)));
  }
  EmbeddingReply reply;
  reply.vectors.reserve(data->as_array()->size());
  for (const Value& item : *data->as_array()) {
    const Value* embedding = member(item, "embedding");
    if (embedding == nullptr || embedding->as_array() == nullptr) {
      return Err(NodeError::execution_failed("embedding response item missing 'embedding' array"));
    }
    const core::Array& numbers = *embedding->as_array();
    core::Array vector;
    vector.reserve(numbers.size());
    // Whole numbers may arrive as integers. They are widened, because skipping them would shorten
    // the vector: [1, 0.5] becomes 1.0 and 0.5.
    for (const Value& n : numbers) {
      if (const double* f = n.as_float()) {
        vector.emplace_back(*f);
      } else if (const std::int64_t* i = n.as_integer()) {
        vector.emplace_back(static_cast<double>(*i));
      }
    }
    reply.vectors.push_back(Value(std::move(vector)));
  }
  // Without a `usage` member the reply keeps its default Usage, and that is not an error.
  if (const Value* usage = member(body, "usage")) reply.usage = parse_usage(*usage);
  return reply;
}

// Each element of `vectors` must be an array, since as_array() is dereferenced here without a
// check; read_embedding_reply puts nothing else in.
ValueMap embedding_outputs(EmbeddingReply reply, const std::string& model) {
  ValueMap out;
  std::int64_t dimensions = 0;
  if (!reply.vectors.empty()) {
    // Refers into reply.vectors, so it has to be used before the vectors are moved out below. Only
    // this first vector is measured: two vectors of three numbers give dimensions 3, and no
    // vectors give 0.
    const Value& first = reply.vectors.front();
    dimensions = static_cast<std::int64_t>(first.as_array()->size());
    out.insert("embedding", first);
  }
  out.insert("dimensions", Value(dimensions));
  out.insert("embeddings", Value(std::move(reply.vectors)));
  out.insert("model", Value(model));
  out.insert("usage", token_usage_value(reply.usage));
  return out;
}

std::unique_ptr<core::NodeFactory> make_embedding_node_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "Text-to-vector embedding generation via LLM APIs",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"ai", "embedding", "vector", "nlp"}),
      [](ValueMap config) -> core::NodeResult {
        // A negative `timeout_ms` or an error from the `ungoverned` reader surfaces here, before a
        // node exists.
        auto settings = read_settings(config);
        if (!settings) return Err(std::move(settings).error());
        return std::shared_ptr<const core::Node>(std::make_shared<EmbeddingNode>(*settings));
      });
}

}  // namespace quorvel::nodes::ai
