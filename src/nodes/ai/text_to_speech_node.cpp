/*
 * Sends a text to the speech endpoint and returns the audio as a base64 string. The factory reads
 * the one setting and builds the node; each run then passes the gate, resolves its inputs and key,
 * builds the request, sends it once and encodes the reply. speech_speed and speech_body are pure
 * helpers outside the class that settle the speed and lay out the request body. A run changes
 * nothing in the node.
 */
#include "nodes/ai/text_to_speech_node.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "common/hash.hpp"
#include "core/nodes/node_support.hpp"
#include "core/value/json.hpp"
#include "nodes/ai/ai_frame.hpp"
#include "nodes/ai/provider_request.hpp"
#include "nodes/support/http_status.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"
#include "nodes/support/text_support.hpp"

namespace quorvel::nodes::ai {

namespace {

namespace asio = boost::asio;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

// Serves the gate, type_name and the factory's metadata alike, so the three cannot disagree.
constexpr std::string_view kType = "TextToSpeechNode";
constexpr std::chrono::milliseconds kTimeout{120000};
constexpr ExchangeTexts kTexts{"TTS API request failed: ", "Failed to read TTS response body: "};

// Feeds both the node's own parameters and the factory's metadata, so a row changed here changes
// in both places.
std::vector<ParamRow> input_rows() {
  return {
      {"text", ParamType::Kind::String, "Text to convert to speech", true},
      {"model", ParamType::Kind::String, "Model name (env: TTS_MODEL)"},
      {"voice", ParamType::Kind::String, "Voice: alloy, echo, fable, onyx, nova, shimmer"},
      {"speed", ParamType::Kind::Float, "Speed multiplier (0.25-4.0, default: 1.0)"},
      ungoverned_row(),
  };
}

// These names must match the keys that execute inserts at its end.
std::vector<ParamRow> output_rows() {
  return {
      {"audio", ParamType::Kind::String, "Base64-encoded audio data"},
      {"model", ParamType::Kind::String, "Model name used"},
      {"voice", ParamType::Kind::String, "Voice used"},
  };
}

class TextToSpeechNode final : public core::nodes::ParamListNode {
 public:
  explicit TextToSpeechNode(std::optional<bool> ungoverned)
      : core::nodes::ParamListNode(instance_params(input_rows()), instance_params(output_rows())),
        ungoverned_(ungoverned) {}

  std::string_view type_name() const override { return kType; }

  // `inputs` is taken by value and lives in the coroutine frame, which keeps the `text` pointer
  // usable for the whole run. The gate comes first, so a refused run reads no input and looks up
  // no key.
  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs, const core::ExecutionContext&) const override {
    if (auto gate = governance_gate(ungoverned_, kType); !gate) co_return Err(std::move(gate).error());
    const Value* text = inputs.get("text");
    // Only a missing or non-string text is refused; an empty string goes on to the endpoint.
    if (text == nullptr || text->as_string() == nullptr) co_return Err(NodeError::missing_input("text"));
    auto model = resolve_model_lenient(inputs, "TTS_MODEL");
    if (!model) co_return Err(std::move(model).error());
    std::string voice = "alloy";
    // A voice that is not a string leaves "alloy" in place, while a string is sent as given
    // without being compared to the names in the input row.
    if (const Value* v = inputs.get("voice"); v != nullptr && v->as_string() != nullptr) voice = v->as_string()->str();
    const double speed = speech_speed(inputs);
    // The key is OpenAI's whatever the model is called, since the endpoint below is fixed.
    auto key = resolve_provider_api_key(AiProvider::OpenAI);
    if (!key) co_return Err(std::move(key).error());

    ChatHttpRequest wire;
    wire.url = provider_base_url(AiProvider::OpenAI) + "/audio/speech";
    wire.headers.emplace_back("Authorization", "Bearer " + *key);
    wire.body = core::json::write(speech_body(*model, text->as_string()->view(), voice, speed));
    // Must stay ahead of the send, so that a key which cannot stand in a header ends the run
    // without a request.
    if (auto refused = invalid_key_header(wire)) co_return Err(std::move(*refused));
    auto sent = co_await send_to_provider(provider_post(wire, kTimeout), kTexts);
    if (!sent) co_return Err(std::move(sent).error());
    const net::Response& response = *sent;
    // The UTF-8 test belongs to the failure path only: on success the body is audio bytes, which
    // are rarely valid text.
    if (!is_success_status(response.status)) {
      // A body that is not text counts as empty.
      const std::string_view body = is_valid_utf8(response.body) ? std::string_view(response.body) : std::string_view();
      co_return Err(
          NodeError::execution_failed("TTS API returned " + status_text(response.status) + ": " + quoted_body(body)));
    }
    ValueMap out;
    // Base64 makes the binary audio fit a string output, at four characters for each three bytes
    // begun: 4 bytes become 8 characters.
    out.insert("audio", Value(common::base64_encode(response.body)));
    out.insert("model", Value(*model));
    out.insert("voice", Value(std::move(voice)));
    co_return out;
  }

 private:
  std::optional<bool> ungoverned_;
};

}  // namespace

// An input of 0.1 gives 0.25 and 9.0 gives 4.0. An integer 2 is not a float, so it gives 1.0 and
// not 2.0.
double speech_speed(const ValueMap& inputs) noexcept {
  const Value* v = inputs.get("speed");
  if (v == nullptr || v->as_float() == nullptr) return 1.0;
  const double speed = *v->as_float();
  // NaN compares false with both bounds, so no clamp could catch it; this line makes that outcome
  // explicit.
  if (std::isnan(speed)) return speed;
  if (speed < kMinSpeechSpeed) return kMinSpeechSpeed;
  if (speed > kMaxSpeechSpeed) return kMaxSpeechSpeed;
  return speed;
}

// The text travels under the key "input", not "text" as the node's own input is called.
Value speech_body(std::string_view model, std::string_view text, std::string_view voice, double speed) {
  return Value(ValueMap{{"model", Value(model)}, {"input", Value(text)}, {"voice", Value(voice)}, {"speed", Value(speed)}});
}

std::unique_ptr<core::NodeFactory> make_text_to_speech_node_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "Convert text to speech audio via OpenAI TTS API",
                       metadata_params(input_rows()), metadata_params(output_rows()), {"ai", "tts", "speech", "audio"}),
      [](ValueMap config) -> core::NodeResult {
        // A flag that cannot be read fails the construction, so no node exists with a half-read
        // configuration.
        auto ungoverned = read_ungoverned_flag(config);
        if (!ungoverned) return Err(std::move(ungoverned).error());
        return std::shared_ptr<const core::Node>(std::make_shared<TextToSpeechNode>(*ungoverned));
      });
}

}  // namespace quorvel::nodes::ai
