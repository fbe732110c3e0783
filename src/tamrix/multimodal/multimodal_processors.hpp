// The LLM side of mixed-media input. VisionProcessor analyses one image
// against a prompt, AudioProcessor transcribes one clip, each with one LLM
// call; MultimodalOrchestrator walks a MultimodalInput item by item
// through them, builds the labelled context and asks the LLM for one
// synthesised answer.
//
//   MultimodalOrchestrator o(client);
//   o.set_vision_processor(VisionProcessor(client, VisionProvider::OpenAi));
//   co_await o.process({{std::string("hi"), image}, "What is shown?"});
//
// Every request: the model (the override, else the provider's default;
// "gpt-4o" for synthesis), one user turn stamped now, the operation's
// system prompt, seed 42, 4096 output tokens, nothing else; the reply's
// text is the answer (tool calls dropped). With an interceptor, one
// llm_call effect naming the model passes it first; a denial or its error
// is the outcome and nothing is sent. A failed call is LlmApi from the
// provider's display name ("MultimodalOrchestrator" for synthesis), status
// 0, "vision analysis failed: " / "audio transcription failed: " /
// "synthesis failed: " and the client's error text. The image or clip
// travels as one JSON text (no white space, keys in byte order) in the user
// turn, its data in standard Base64, with no size limit.
//
// process: Config "multimodal input is empty: at least one item is
// required"; text items as they are, images through the vision processor
// (the input's prompt, else "Describe this image in detail."), audio
// through the audio processor; Config "image input provided but no
// VisionProcessor is configured; call set_vision_processor() first" (and
// the audio twin) when one is missing; the first error ends the walk. All
// text and no prompt: the context itself, no call. Else the synthesis
// call, its system prompt the template with every "{context}" replaced.
// DEBUG events under the targets of the three components.
//
// Interceptors: one given to the orchestrator is copied onto each present
// processor that has none, and onto a processor set later without one; a
// processor's own is never replaced.
//
// Thread safety: configure before sharing; a run reads the configuration
// and awaits its calls one after another. The client is shared.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "tamrix/error/agent_error.hpp"
#include "tamrix/executor/outbound_effect.hpp"
#include "tamrix/llm/llm_client.hpp"
#include "tamrix/multimodal/multimodal_input.hpp"

namespace quorvel::tamrix::multimodal {

enum class VisionProvider : std::uint8_t { OpenAi, Anthropic, Google };
enum class AudioProvider : std::uint8_t { OpenAiWhisper, Google };
enum class DetailLevel : std::uint8_t { Low, High, Auto };

// Case-insensitive: "openai", "anthropic", "google". Err: Config
// "unsupported vision provider: <name>".
Result<VisionProvider, AgentError> parse_vision_provider(std::string_view name);
// "openai_whisper", "whisper" or "openai"; "google". Err: Config
// "unsupported audio provider: <name>".
Result<AudioProvider, AgentError> parse_audio_provider(std::string_view name);
// Exactly "low", "high", "auto". Err: Config "unsupported detail level: <name>".
Result<DetailLevel, AgentError> parse_detail_level(std::string_view name);
std::string_view display_name(VisionProvider provider) noexcept;  // "OpenAI", "Anthropic", "Google"
std::string_view display_name(AudioProvider provider) noexcept;   // "OpenAI Whisper", "Google"
std::string_view default_model(VisionProvider provider) noexcept;
std::string_view default_model(AudioProvider provider) noexcept;

inline constexpr std::string_view kDefaultSynthesisTemplate =
    "You are a multimodal synthesis assistant. The following content was extracted from multiple modalities "
    "(text, images, audio). Synthesize them into a coherent response.\n\n{context}";

class VisionProcessor {
 public:
  explicit VisionProcessor(std::shared_ptr<const llm::LlmClient> client,
                           VisionProvider provider = VisionProvider::OpenAi, DetailLevel detail = DetailLevel::Auto)
      : client_(std::move(client)), provider_(provider), detail_(detail) {}

  // The user-turn text of a vision request in the provider's shape.
  static std::string build_content(VisionProvider provider, DetailLevel detail, const ImageInput& image,
                                   std::string_view prompt);
  // The analysis text or the error of the front comment. The processor
  // must outlive the await.
  boost::asio::awaitable<Result<std::string, AgentError>> analyze(const ImageInput& image, std::string prompt) const;
  // One analysis per image, in order, each starting once the previous
  // reply is in; the first failure is the outcome (the replies so far
  // dropped, the rest unsent). Config "analyze_batch requires at least one
  // image" for none.
  boost::asio::awaitable<Result<std::vector<std::string>, AgentError>> analyze_batch(std::vector<ImageInput> images,
                                                                                     std::string prompt) const;

  std::optional<std::string> model;
  executor::InterceptorHandle interceptor;
  VisionProvider provider() const noexcept { return provider_; }
  DetailLevel detail() const noexcept { return detail_; }
  std::string effective_model() const { return model ? *model : std::string(default_model(provider_)); }

 private:
  std::shared_ptr<const llm::LlmClient> client_;
  VisionProvider provider_;
  DetailLevel detail_;
};

class AudioProcessor {
 public:
  explicit AudioProcessor(std::shared_ptr<const llm::LlmClient> client,
                          AudioProvider provider = AudioProvider::OpenAiWhisper)
      : client_(std::move(client)), provider_(provider) {}

  // The user-turn text of a transcription request; language "auto" when
  // the clip has none.
  // With `timestamps`: type "audio_transcription_with_timestamps" and the
  // member "options": {"timestamps": true}.
  static std::string build_content(AudioProvider provider, const AudioInput& audio, bool timestamps = false);
  boost::asio::awaitable<Result<std::string, AgentError>> transcribe(const AudioInput& audio) const;
  // The timestamped request (its own system prompt asking for JSON with
  // "text" and "segments"); the answer's text unparsed. A failed call is
  // LlmApi "audio transcription with timestamps failed: <client error>".
  boost::asio::awaitable<Result<std::string, AgentError>> transcribe_timestamped(const AudioInput& audio) const;

  std::optional<std::string> model;
  executor::InterceptorHandle interceptor;
  AudioProvider provider() const noexcept { return provider_; }
  std::string effective_model() const { return model ? *model : std::string(default_model(provider_)); }

 private:
  std::shared_ptr<const llm::LlmClient> client_;
  AudioProvider provider_;
};

class MultimodalOrchestrator {
 public:
  explicit MultimodalOrchestrator(std::shared_ptr<const llm::LlmClient> client) : client_(std::move(client)) {}

  void with_interceptor(executor::InterceptorHandle interceptor);
  void set_vision_processor(VisionProcessor processor);
  void set_audio_processor(AudioProcessor processor);
  void set_synthesis_prompt(std::string template_text) { synthesis_template_ = std::move(template_text); }

  boost::asio::awaitable<Result<std::string, AgentError>> process(MultimodalInput input) const;

  std::optional<std::string> synthesis_model;
  const std::optional<VisionProcessor>& vision() const noexcept { return vision_; }
  const std::optional<AudioProcessor>& audio() const noexcept { return audio_; }
  const executor::InterceptorHandle& interceptor() const noexcept { return interceptor_; }

 private:
  std::string synthesis_template_{kDefaultSynthesisTemplate};
  std::optional<VisionProcessor> vision_;
  std::optional<AudioProcessor> audio_;
  std::shared_ptr<const llm::LlmClient> client_;
  executor::InterceptorHandle interceptor_;
};

}  // namespace quorvel::tamrix::multimodal
