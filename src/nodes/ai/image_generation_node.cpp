/*
 * Turns a prompt and a few options into one POST to OpenAI's image endpoint and returns the image
 * objects of the reply. An execution passes the governance gate, checks the prompt, resolves model
 * and key, builds the body, sends it and reads the parsed reply. Each of these steps can end it
 * with an error, except the building of the body and the final reading, which fall back to
 * defaults. The node holds nothing but its `ungoverned` setting.
 */
#include "nodes/ai/image_generation_node.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <utility>

#include "core/nodes/node_support.hpp"
#include "core/value/json.hpp"
#include "nodes/ai/ai_frame.hpp"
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

constexpr std::string_view kType = "ImageGenerationNode";
constexpr std::chrono::milliseconds kTimeout{120000};
// Handed whole to the send step; the second text also goes to reply_json, so one wording serves
// for reading and for parsing the reply.
constexpr ExchangeTexts kTexts{"Image generation API request failed: ",
                               "Failed to parse image generation response: "};

std::vector<ParamRow> input_rows() {
  return {
      {"prompt", ParamType::Kind::String, "Text prompt for image generation", true},
      {"model", ParamType::Kind::String, "Model name (env: IMAGE_GEN_MODEL)"},
      {"size", ParamType::Kind::String, "Image size (default: 1024x1024)"},
      {"n", ParamType::Kind::Integer, "Number of images to generate (default: 1)"},
      {"quality", ParamType::Kind::String, "Image quality: standard or hd"},
      ungoverned_row(),
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"images", ParamType::array(ParamType::Kind::Object), "Generated image objects"},
      {"model", ParamType::Kind::String, "Model name used"},
      {"revised_prompt", ParamType::Kind::String, "Revised prompt from the API"},
  };
}

// Only an absent value or one of another kind gives the fallback. An empty string counts as given,
// so a `size` of "" is sent as "".
Value string_or(const ValueMap& inputs, std::string_view key, std::string_view fallback) {
  const Value* v = inputs.get(key);
  return v != nullptr && v->as_string() != nullptr ? *v : Value(fallback);
}

class ImageGenerationNode final : public core::nodes::ParamListNode {
 public:
  explicit ImageGenerationNode(std::optional<bool> ungoverned)
      : core::nodes::ParamListNode(instance_params(input_rows()), instance_params(output_rows())),
        ungoverned_(ungoverned) {}

  std::string_view type_name() const override { return kType; }

  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs, const core::ExecutionContext&) const override {
    if (auto gate = governance_gate(ungoverned_, kType); !gate) co_return Err(std::move(gate).error());
    const Value* prompt = inputs.get("prompt");
    // Checks presence and kind only; an empty string passes as a prompt.
    if (prompt == nullptr || prompt->as_string() == nullptr) co_return Err(NodeError::missing_input("prompt"));
    auto model = resolve_model_lenient(inputs, "IMAGE_GEN_MODEL");
    if (!model) co_return Err(std::move(model).error());
    const Value body = image_generation_body(*model, prompt->as_string()->view(), inputs);
    // The provider is fixed here and for the URL below, so the model name has no say in which key
    // or endpoint is used.
    auto key = resolve_provider_api_key(AiProvider::OpenAI);
    if (!key) co_return Err(std::move(key).error());

    ChatHttpRequest wire;
    wire.url = provider_base_url(AiProvider::OpenAI) + "/images/generations";
    wire.headers.emplace_back("Authorization", "Bearer " + *key);
    wire.body = core::json::write(body);
    // Looks at the finished request, so it follows the adding of the header and precedes the send.
    if (auto refused = invalid_key_header(wire)) co_return Err(std::move(*refused));
    auto sent = co_await send_to_provider(provider_post(wire, kTimeout), kTexts);
    if (!sent) co_return Err(std::move(sent).error());
    // A reply that cannot be parsed ends here whatever its status. In return, the status error
    // below can quote the parsed reply as JSON.
    auto reply = reply_json(*sent, kTexts.read_failed);
    if (!reply) co_return Err(std::move(reply).error());
    if (!is_success_status(sent->status)) {
      co_return Err(NodeError::execution_failed("Image generation API returned " + status_text(sent->status) + ": " +
                                                core::json::write(*reply)));
    }
    // Cannot fail: a successful reply without a `data` array gives an empty image list and an
    // empty revised prompt.
    GeneratedImages images = read_generated_images(*reply);
    ValueMap out;
    out.insert("images", Value(std::move(images.images)));
    out.insert("model", Value(*model));
    out.insert("revised_prompt", Value(std::move(images.revised_prompt)));
    co_return out;
  }

 private:
  // Unset, true and false stay three separate states up to governance_gate.
  std::optional<bool> ungoverned_;
};

}  // namespace

// All five keys are sent each time. Without any options the body asks for n 1, size "1024x1024"
// and quality "standard".
Value image_generation_body(std::string_view model, std::string_view prompt, const ValueMap& inputs) {
  std::int64_t n = 1;
  if (const Value* v = inputs.get("n"); v != nullptr && v->as_integer() != nullptr) n = *v->as_integer();
  return Value(ValueMap{{"model", Value(model)},
                        {"prompt", Value(prompt)},
                        {"n", Value(n)},
                        {"size", string_or(inputs, "size", "1024x1024")},
                        {"quality", string_or(inputs, "quality", "standard")}});
}

GeneratedImages read_generated_images(const Value& body) {
  GeneratedImages out;
  const ValueMap* reply = body.as_object();
  const Value* data = reply != nullptr ? reply->get("data") : nullptr;
  // Covers a reply that is not an object, one without `data` and one whose `data` is no array;
  // each gives the empty result.
  if (data == nullptr || data->as_array() == nullptr) return out;
  // The parsed reply already holds each image object in value form.
  out.images = *data->as_array();
  // front() needs at least one element. With two images, only the first one's revised prompt
  // becomes the separate output; the second one's stays inside its image object.
  if (!out.images.empty()) {
    if (const ValueMap* first = out.images.front().as_object()) {
      if (const Value* revised = first->get("revised_prompt"); revised != nullptr && revised->as_string() != nullptr) {
        out.revised_prompt = revised->as_string()->str();
      }
    }
  }
  return out;
}

std::unique_ptr<core::NodeFactory> make_image_generation_node_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "Generate images from text prompts via OpenAI DALL-E API",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"ai", "image", "generation", "dalle"}),
      [](ValueMap config) -> core::NodeResult {
        // The only configuration value read, and so the only one that can make construction fail.
        auto ungoverned = read_ungoverned_flag(config);
        if (!ungoverned) return Err(std::move(ungoverned).error());
        return std::shared_ptr<const core::Node>(std::make_shared<ImageGenerationNode>(*ungoverned));
      });
}

}  // namespace quorvel::nodes::ai
