/*
 * Turns base64 audio into text through one multipart POST to OpenAI's transcription endpoint. The
 * node's execute passes the governance gate, reads its inputs, resolves the key, decodes the
 * audio, sends the form and maps the JSON reply to text, model and duration. Each step returns its
 * error at once, so bad input or a missing key ends the execution before a request is sent. The
 * decoder and the form builder stand outside the class as plain functions. The flag fixed at
 * construction is the node's only own state, and execute does not change it.
 */
#include "nodes/ai/audio_node.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <utility>

#include "common/hash.hpp"
#include "core/nodes/node_support.hpp"
#include "core/value/json.hpp"
#include "nodes/ai/ai_frame.hpp"
#include "nodes/ai/provider_request.hpp"
#include "nodes/support/http_status.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/node_errors.hpp"
#include "nodes/support/param_rows.hpp"

namespace quorvel::nodes::ai {

namespace {

namespace asio = boost::asio;
using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "AudioNode";
constexpr std::chrono::milliseconds kTimeout{120000};
constexpr ExchangeTexts kTexts{"Whisper API request failed: ", "Failed to parse Whisper response: "};

// Both the node instance and the factory metadata are built from these rows, so a parameter
// changed here changes in both places.
std::vector<ParamRow> input_rows() {
  return {
      {"audio", ParamType::Kind::String, "Base64-encoded audio data", true},
      {"model", ParamType::Kind::String, "Model name (env: WHISPER_MODEL)"},
      {"language", ParamType::Kind::String, "Language code"},
      ungoverned_row(),
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"text", ParamType::Kind::String, "Transcribed text"},
      {"model", ParamType::Kind::String, "Model name used"},
      {"duration", ParamType::Kind::Float, "Audio duration in seconds"},
  };
}

// The alphabet without '=': the caller stops at the first padding character, so '=' never reaches
// this test there.
bool is_base64_symbol(char c) noexcept {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

class AudioNode final : public core::nodes::ParamListNode {
 public:
  explicit AudioNode(std::optional<bool> ungoverned)
      : core::nodes::ParamListNode(instance_params(input_rows()), instance_params(output_rows())),
        ungoverned_(ungoverned) {}

  std::string_view type_name() const override { return kType; }

  // The gate comes first, so a refused node reads neither inputs nor key. It is given ungoverned_
  // from construction, not the `ungoverned` entry of `inputs`, which is why a runtime value cannot
  // open it.
  asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs, const core::ExecutionContext&) const override {
    if (auto gate = governance_gate(ungoverned_, kType); !gate) co_return Err(std::move(gate).error());
    const Value* audio = inputs.get("audio");
    // Audio of another type is reported the same way as absent audio.
    if (audio == nullptr || audio->as_string() == nullptr) co_return Err(NodeError::missing_input("audio"));
    auto model = resolve_model_lenient(inputs, "WHISPER_MODEL");
    if (!model) co_return Err(std::move(model).error());
    // Stays empty when the input is absent or not a string, and the form then has no language
    // field. An empty string counts as given and is sent.
    std::optional<std::string> language;
    if (const Value* l = inputs.get("language"); l != nullptr && l->as_string() != nullptr) {
      language = l->as_string()->str();
    }
    auto key = resolve_provider_api_key(AiProvider::OpenAI);
    if (!key) co_return Err(std::move(key).error());
    auto bytes = decode_padded_base64(audio->as_string()->view());
    if (!bytes) {
      co_return Err(failed_with_source("invalid base64 audio data: " + bytes.error(), bytes.error()));
    }

    std::vector<std::pair<std::string, std::string>> headers{{"Authorization", "Bearer " + *key}};
    // Must run before the loop below, which moves the names and values out of `headers`.
    if (auto refused = invalid_key_header(headers)) co_return Err(std::move(*refused));
    net::Request request;
    request.method = "POST";
    request.url = provider_base_url(AiProvider::OpenAI) + "/audio/transcriptions";
    for (auto& [name, value] : headers) request.headers.push_back({std::move(name), std::move(value)});
    // The decoded bytes are moved because they can be large and are not needed again; the model is
    // copied because the output reports it too.
    request.body = net::MultipartBody{transcription_parts(std::move(*bytes), *model, std::move(language))};
    request.timeout = kTimeout;
    auto sent = co_await send_to_provider(std::move(request), kTexts);
    if (!sent) co_return Err(std::move(sent).error());
    auto body = reply_json(*sent, kTexts.read_failed);
    if (!body) co_return Err(std::move(body).error());
    if (!is_success_status(sent->status)) {
      // The body was parsed above, so the message carries it written back as JSON, not as the raw
      // bytes received.
      co_return Err(NodeError::execution_failed("Whisper API returned " + status_text(sent->status) + ": " +
                                                core::json::write(*body)));
    }
    const ValueMap* reply = body->as_object();
    const Value* text = reply != nullptr ? reply->get("text") : nullptr;
    const Value* duration = reply != nullptr ? reply->get("duration") : nullptr;
    // The output is declared Float, so an integer duration is widened: 12 becomes 12.0. An absent
    // duration, or one of another type, leaves 0.0.
    double seconds = 0.0;
    if (duration != nullptr) {
      if (const double* f = duration->as_float()) {
        seconds = *f;
      } else if (const std::int64_t* i = duration->as_integer()) {
        seconds = static_cast<double>(*i);
      }
    }
    ValueMap out;
    out.insert("text", Value(text != nullptr && text->as_string() != nullptr ? text->as_string()->str() : ""));
    out.insert("model", Value(*model));
    out.insert("duration", Value(seconds));
    co_return out;
  }

 private:
  std::optional<bool> ungoverned_;
};

}  // namespace

// The library decoder alone decides whether the text is accepted. The checks after it run only on
// refused text, and their order matters, because each relies on the faults ruled out before it.
Result<std::string, std::string> decode_padded_base64(std::string_view text) {
  if (auto bytes = common::base64_decode(text)) return std::move(*bytes);
  // Refused: find the first fault to name it.
  const std::size_t padding_from = text.find('=');
  // Without any '=' padding_from is npos, so the whole text is scanned. The symbol is reported as
  // its byte value, which keeps unprintable characters out of the message: a space gives "invalid
  // symbol 32".
  for (std::size_t i = 0; i < text.size() && i < padding_from; ++i) {
    if (!is_base64_symbol(text[i])) {
      return Err("invalid symbol " + std::to_string(static_cast<unsigned char>(text[i])) + " at offset " +
                 std::to_string(i));
    }
  }
  if (text.size() % 4 != 0) {
    return Err("invalid length " + std::to_string(text.size()) + ": padded base64 comes in groups of four");
  }
  // At most two '=' may end the text. In "Q===" the first is at offset 1, and 1 + 2 < 4 refuses
  // it.
  if (padding_from != std::string_view::npos && padding_from + 2 < text.size()) {
    return Err("invalid padding at offset " + std::to_string(padding_from));
  }
  // Catches data after padding, as in "QQ=Q". Without padding the loop starts at npos and does not
  // run.
  for (std::size_t i = padding_from; i < text.size(); ++i) {
    if (text[i] != '=') return Err("invalid padding at offset " + std::to_string(padding_from));
  }
  // What remains is a last symbol with leftover bits set: "QQ==" is one byte, but in "QR==" the
  // low four bits of R are 0001.
  return Err(std::string("invalid last symbol: its unused bits are not zero"));
}

std::vector<net::MultipartPart> transcription_parts(std::string audio, std::string model,
                                                    std::optional<std::string> language) {
  std::vector<net::MultipartPart> parts;
  net::MultipartPart file;
  file.name = "file";
  file.value = std::move(audio);
  file.filename = "audio.wav";
  file.content_type = "audio/wav";
  parts.push_back(std::move(file));
  const auto field = [&parts](std::string name, std::string value) {
    net::MultipartPart part;
    part.name = std::move(name);
    part.value = std::move(value);
    parts.push_back(std::move(part));
  };
  field("model", std::move(model));
  field("response_format", "verbose_json");
  if (language) field("language", std::move(*language));
  return parts;
}

std::unique_ptr<core::NodeFactory> make_audio_node_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "Audio transcription via OpenAI Whisper API", metadata_params(input_rows()),
                       metadata_params(output_rows()), {"ai", "audio", "transcription", "whisper"}),
      [](ValueMap config) -> core::NodeResult {
        // Read once here, so a flag that cannot be read fails the construction and no node is
        // made.
        auto ungoverned = read_ungoverned_flag(config);
        if (!ungoverned) return Err(std::move(ungoverned).error());
        return std::shared_ptr<const core::Node>(std::make_shared<AudioNode>(*ungoverned));
      });
}

}  // namespace quorvel::nodes::ai
