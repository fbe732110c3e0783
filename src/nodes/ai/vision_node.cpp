/*
 * Asks a vision model one question about one image and returns its text with the token counts. A
 * run passes the gate, settles the model, token limit, provider and key, then lets vision_request
 * build the provider's own URL, headers and body. After a single exchange, read_vision_answer maps
 * the provider's reply back to one common shape, so the outputs look the same whoever answered.
 * The request builder and the reply reader switch on the same provider, and a new one needs a case
 * in both wherever its format differs from chat completions.
 */
#include "nodes/ai/vision_node.hpp"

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
#include "nodes/support/param_rows.hpp"

namespace quorvel::nodes::ai {

namespace {

namespace asio = boost::asio;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "VisionNode";
constexpr std::chrono::milliseconds kTimeout{120000};
// Declared for base64 images without looking at their bytes. The data: URL in vision_request
// spells out the same type itself, so a change must be made in both places.
constexpr std::string_view kMediaType = "image/png";
// The second text is used twice: by the exchange and by execute when it parses the reply.
constexpr ExchangeTexts kTexts{"Vision API request failed: ", "Failed to parse vision API response: "};

// Shared by the node's parameters and the factory's metadata. The rows only describe; the defaults
// and the checks are applied in execute and vision_provider.
std::vector<ParamRow> input_rows() {
  return {
      {"image", ParamType::Kind::String, "Image as base64 string or URL", true},
      {"prompt", ParamType::Kind::String, "Text prompt for the vision model", true},
      {"model", ParamType::Kind::String, "Model name (env: VISION_MODEL)"},
      {"provider", ParamType::Kind::String, "Provider: openai, anthropic, google"},
      {"max_tokens", ParamType::Kind::Integer, "Maximum response tokens (default: 1024)"},
      ungoverned_row(),
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"response", ParamType::Kind::String, "LLM text response"},
      {"model", ParamType::Kind::String, "Model name used"},
      {"usage", ParamType::Kind::Object, "Token usage statistics"},
  };
}

// Shortens the nested bodies below: a braced list of key and value pairs becomes an object value.
Value object(std::initializer_list<std::pair<std::string_view, Value>> entries) { return Value(ValueMap(entries)); }

class VisionNode final : public core::nodes::ParamListNode {
 public:
  explicit VisionNode(std::optional<bool> ungoverned)
      : core::nodes::ParamListNode(instance_params(input_rows()), instance_params(output_rows())),
        ungoverned_(ungoverned) {}

  std::string_view type_name() const override { return kType; }

  // Inputs are checked in a fixed order, so with several of them wrong the first one tested names
  // the error: image, prompt, model, provider, then key. `inputs` stays in the coroutine frame,
  // which keeps the pointers into it usable.
  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs, const core::ExecutionContext&) const override {
    if (auto gate = governance_gate(ungoverned_, kType); !gate) co_return Err(std::move(gate).error());
    const Value* image = inputs.get("image");
    if (image == nullptr || image->as_string() == nullptr) co_return Err(NodeError::missing_input("image"));
    const Value* prompt = inputs.get("prompt");
    if (prompt == nullptr || prompt->as_string() == nullptr) co_return Err(NodeError::missing_input("prompt"));
    auto model = resolve_model(inputs, "VISION_MODEL");
    if (!model) co_return Err(std::move(model).error());
    std::int64_t max_tokens = kDefaultVisionMaxTokens;
    // A value that is not an integer, such as 512.0 or "512", is passed over and the default
    // stays.
    if (const Value* m = inputs.get("max_tokens"); m != nullptr && m->as_integer() != nullptr) {
      max_tokens = *m->as_integer();
    }
    // Comes from the `provider` input alone; the model name is not consulted, so the caller has to
    // choose a pair that belongs together.
    auto provider = vision_provider(inputs);
    if (!provider) co_return Err(std::move(provider).error());
    auto key = resolve_provider_api_key(*provider);
    if (!key) co_return Err(std::move(key).error());

    const ChatHttpRequest wire =
        vision_request(*provider, *model, image->as_string()->view(), prompt->as_string()->view(), max_tokens, *key);
    // Checked before the send, so a key that cannot be put in a header costs no request.
    if (auto refused = invalid_key_header(wire)) co_return Err(std::move(*refused));
    auto sent = co_await send_to_provider(provider_post(wire, kTimeout), kTexts);
    if (!sent) co_return Err(std::move(sent).error());
    // Parsed before the status is tested, because the status error below prints the parsed body. A
    // reply that is not JSON therefore ends here with the parse message, even when its status is
    // an error.
    auto body = reply_json(*sent, kTexts.read_failed);
    if (!body) co_return Err(std::move(body).error());
    if (!is_success_status(sent->status)) {
      co_return Err(NodeError::execution_failed("Vision API returned " + status_text(sent->status) + ": " +
                                                core::json::write(*body)));
    }
    // Cannot fail the run: a reply without a text gives an empty `response`.
    VisionAnswer answer = read_vision_answer(*provider, *body);
    ValueMap out;
    out.insert("response", Value(std::move(answer.text)));
    out.insert("model", Value(*model));
    out.insert("usage", std::move(answer.usage));
    co_return out;
  }

 private:
  std::optional<bool> ungoverned_;
};

}  // namespace

// Names are matched exactly, so "OpenAI" or an empty string is an error, while an absent or
// non-string value means OpenAI.
Result<AiProvider, NodeError> vision_provider(const ValueMap& inputs) {
  const Value* v = inputs.get("provider");
  if (v == nullptr || v->as_string() == nullptr) return AiProvider::OpenAI;
  const std::string_view name = v->as_string()->view();
  if (name == "openai") return AiProvider::OpenAI;
  if (name == "anthropic") return AiProvider::Anthropic;
  if (name == "google") return AiProvider::Google;
  return Err(NodeError::invalid_input("provider", "openai, anthropic, or google", std::string(name)));
}

// Looks only at the lower-case scheme at the start; whatever does not match counts as base64 data.
bool is_image_url(std::string_view image) noexcept {
  return image.starts_with("http://") || image.starts_with("https://");
}

// Builds the request without sending anything or checking the key. Each case fills the URL, the
// place of the key and the body; the common end writes the body as JSON.
ChatHttpRequest vision_request(AiProvider provider, std::string_view model, std::string_view image,
                               std::string_view prompt, std::int64_t max_tokens, std::string_view api_key) {
  ChatHttpRequest out;
  const std::string base = provider_base_url(provider);
  const bool link = is_image_url(image);
  // Used by the Anthropic and the chat completions bodies; Google's parts carry no "type" member,
  // so that case builds its own.
  const Value text_part = object({{"type", Value("text")}, {"text", Value(std::string(prompt))}});
  Value body;
  switch (provider) {
    case AiProvider::Anthropic: {
      out.url = base + "/messages";
      out.headers.emplace_back("x-api-key", std::string(api_key));
      // Anthropic's API requires this header on each request; it names the API version the body
      // below is written for.
      out.headers.emplace_back("anthropic-version", "2023-06-01");
      // A link is passed on for the provider to fetch, while inline data needs its media type
      // stated beside it.
      const Value source = link ? object({{"type", Value("url")}, {"url", Value(std::string(image))}})
                                : object({{"type", Value("base64")},
                                          {"media_type", Value(kMediaType)},
                                          {"data", Value(std::string(image))}});
      // The image stands before the prompt here, the reverse of the other two cases.
      const Value content(core::Array{object({{"type", Value("image")}, {"source", source}}), text_part});
      body = object({{"model", Value(std::string(model))},
                     {"max_tokens", Value(max_tokens)},
                     {"messages", Value(core::Array{object({{"role", Value("user")}, {"content", content}})})}});
      break;
    }
    case AiProvider::Google: {
      // Encoded, so a model name or key holding '/', '?', '#' or '&' cannot
      // change which resource is asked or what the query says.
      out.url = base + "/models/" + net::encode_path_segment(model) +
                ":generateContent?key=" + net::encode_query_value(api_key);
      // This case adds no header for the key, so the flag is what marks the URL itself as holding
      // it.
      out.url_has_key = true;
      const Value inline_data =
          object({{"inlineData", object({{"mimeType", Value(kMediaType)}, {"data", Value(std::string(image))}})}});
      const Value parts(core::Array{object({{"text", Value(std::string(prompt))}}), inline_data});
      // The token limit sits inside "generationConfig" here, not at the top level as in the other
      // bodies.
      body = object({{"contents", Value(core::Array{object({{"parts", parts}})})},
                     {"generationConfig", object({{"maxOutputTokens", Value(max_tokens)}})}});
      break;
    }
    // Takes OpenAI and every provider without a case of its own, in the chat completions format.
    default: {
      out.url = base + "/chat/completions";
      out.headers.emplace_back("Authorization", "Bearer " + std::string(api_key));
      // This format has a single "url" field for both kinds of image, so base64 data is wrapped in
      // a data: URL: "iVBO" becomes "data:image/png;base64,iVBO".
      std::string url = link ? std::string(image) : "data:image/png;base64," + std::string(image);
      const Value image_part =
          object({{"type", Value("image_url")}, {"image_url", object({{"url", Value(std::move(url))}})}});
      const Value content(core::Array{text_part, image_part});
      body = object({{"model", Value(std::string(model))},
                     {"max_tokens", Value(max_tokens)},
                     {"messages", Value(core::Array{object({{"role", Value("user")}, {"content", content}})})}});
      break;
    }
  }
  out.body = core::json::write(body);
  return out;
}

// Reads the reply by the provider's own member names and writes the counts under the chat
// completions names. Anthropic's {"input_tokens": 12, "output_tokens": 5} becomes
// {"prompt_tokens": 12, "completion_tokens": 5}.
VisionAnswer read_vision_answer(AiProvider provider, const Value& body) {
  VisionAnswer answer;
  answer.text = string_value_or(reply_first_text(provider, body), "");
  const Value* usage = nullptr;
  // These starting names are the chat completions ones, which is why the default case sets only
  // `usage`.
  const char* prompt_key = "prompt_tokens";
  const char* completion_key = "completion_tokens";
  switch (provider) {
    case AiProvider::Anthropic:
      usage = reply_member(&body, "usage");
      prompt_key = "input_tokens";
      completion_key = "output_tokens";
      break;
    case AiProvider::Google:
      usage = reply_member(&body, "usageMetadata");
      prompt_key = "promptTokenCount";
      completion_key = "candidatesTokenCount";
      break;
    default:
      usage = reply_member(&body, "usage");
      break;
  }
  // Both keys are written whatever the reply held, so readers of the `usage` output can rely on
  // their presence.
  answer.usage = object({{"prompt_tokens", Value(json_count(reply_member(usage, prompt_key)))},
                         {"completion_tokens", Value(json_count(reply_member(usage, completion_key)))}});
  return answer;
}

std::unique_ptr<core::NodeFactory> make_vision_node_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "Multimodal image analysis via vision-capable LLM APIs",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"ai", "vision", "multimodal", "image"}),
      [](ValueMap config) -> core::NodeResult {
        // The flag is read once per node; a bad one returns the error in place of a node.
        auto ungoverned = read_ungoverned_flag(config);
        if (!ungoverned) return Err(std::move(ungoverned).error());
        return std::shared_ptr<const core::Node>(std::make_shared<VisionNode>(*ungoverned));
      });
}

}  // namespace quorvel::nodes::ai
