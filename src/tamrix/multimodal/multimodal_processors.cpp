/*
 * Turns images, audio clips and text into LLM requests and folds the replies into a single answer.
 * The static build_content functions are pure: they encode the media as Base64 and return a JSON
 * string shaped for the provider. The processors hand that string to ask, the one function here
 * that consults the interceptor and calls the client. The orchestrator moves text items straight
 * into a result list, fills the rest from the processors, and sends the joined context through ask
 * once more. Errors travel up as Result values, and the first one stops the remaining work.
 */
#include "tamrix/multimodal/multimodal_processors.hpp"

#include <chrono>

#include "common/case_mapping.hpp"
#include "common/hash.hpp"
#include "common/log.hpp"
#include "core/value/json.hpp"

namespace quorvel::tamrix::multimodal {

namespace {

constexpr std::string_view kOrchestratorTarget = "tamrix_agents::multimodal::orchestrator";
constexpr std::string_view kVisionTarget = "tamrix_agents::multimodal::vision";
constexpr std::string_view kAudioTarget = "tamrix_agents::multimodal::audio";
constexpr std::string_view kVisionSystem =
    "You are a vision analysis assistant. Analyze the provided image and respond to the user's prompt accurately.";
constexpr std::string_view kAudioSystem =
    "You are an audio transcription assistant. Transcribe the provided audio content accurately.";
// The JSON shape is requested in words alone; nothing here checks that the model kept to it.
constexpr std::string_view kTimestampedSystem =
    "You are an audio transcription assistant. Transcribe the provided audio with timestamps. Return JSON with "
    "'text' and 'segments' fields.";
// Used when the input has no prompt at all. value_or tests presence, not content, so a prompt that
// is present but empty is sent as it is.
constexpr std::string_view kSynthesisUser = "Synthesize the above multimodal content into a coherent response.";
constexpr std::string_view kDescribeImage = "Describe this image in detail.";

std::string_view detail_text(DetailLevel d) noexcept {
  // There is no default label, so a compiler with switch warnings on can report an enumerator
  // missing here. The return after the switch covers a value outside the enumerators.
  switch (d) {
    case DetailLevel::Low: return "low";
    case DetailLevel::High: return "high";
    case DetailLevel::Auto: return "auto";
  }
  return "auto";
}

// Taking a string_view sends literals, std::string and mime names through the same Value
// constructor.
core::Value text(std::string_view s) { return core::Value(s); }

// Elements of an initializer_list are const, so push_back copies them; the finished array alone is
// moved.
core::Value array_of(std::initializer_list<core::Value> items) {
  core::Array a;
  for (const auto& v : items) a.push_back(v);
  return core::Value(std::move(a));
}

// The gate (when an interceptor is set), then one request; the reply's text.
boost::asio::awaitable<Result<std::string, AgentError>> ask(const std::shared_ptr<const llm::LlmClient>& client,
                                                            const executor::InterceptorHandle& interceptor,
                                                            std::string model, std::string system_prompt,
                                                            std::string user, std::string_view provider,
                                                            std::string_view failure) {
  // `client`, `interceptor`, `provider` and `failure` are references or views, so what they point
  // to must live until the await ends. The callers pass their own members, string literals and the
  // static names from display_name. The strings taken by value belong to this coroutine's frame.
  llm::LlmRequest request;
  request.model = std::move(model);
  llm::ConversationTurn turn;
  turn.role = llm::MessageRole::User;
  turn.content = std::move(user);
  turn.timestamp = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  request.messages.push_back(std::move(turn));
  request.system_prompt = std::move(system_prompt);
  request.seed = 42;
  request.max_tokens = 4096;
  if (interceptor) {
    // The model is read back from the request because the parameter was moved from above.
    const executor::OutboundEffect effect{executor::OutboundEffectKind::LlmCall, request.model};
    if (auto allowed = co_await executor::adjudicate_async(interceptor, effect); !allowed) {
      // The interceptor's error goes up unchanged, without the failure prefix, so it stays
      // distinct from a failed call.
      co_return Err(std::move(allowed.error()));
    }
  }
  // Held across the call, whoever drops the processor meanwhile.
  const std::shared_ptr<const llm::LlmClient> held = client;
  // The request sits in the coroutine frame, so it stays alive while the call is suspended.
  auto reply = co_await held->complete(request);
  if (!reply) {
    // A client error reading "timeout" during analyze becomes "vision analysis failed: timeout",
    // under the provider's display name.
    co_return Err(AgentError::llm_api(std::string(provider), 0, std::string(failure) + reply.error().to_string()));
  }
  // The explicit move is needed because a member of a local is not moved implicitly on return.
  co_return std::move(reply->content);
}

// Replaces every match from left to right and resumes after the inserted text, so a match inside
// `to` is not expanded again. With text "a{context}b" and `to` "x{context}", the match at 1 gives
// "ax{context}b" and the search resumes at 1 + 10 = 11, on the "b". `from` must not be empty, or
// the search would match at every position without end.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  std::size_t at = 0;
  while ((at = text.find(from, at)) != std::string::npos) {
    text.replace(at, from.size(), to);
    at += to.size();
  }
  return text;
}

}  // namespace

Result<VisionProvider, AgentError> parse_vision_provider(std::string_view name) {
  // The lowered copy is for matching; the error below quotes the name as the caller wrote it.
  const std::string lowered = common::unicode_lower(name);
  if (lowered == "openai") return VisionProvider::OpenAi;
  if (lowered == "anthropic") return VisionProvider::Anthropic;
  if (lowered == "google") return VisionProvider::Google;
  return Err(AgentError::config("unsupported vision provider: " + std::string(name)));
}

Result<AudioProvider, AgentError> parse_audio_provider(std::string_view name) {
  const std::string lowered = common::unicode_lower(name);
  // Three spellings lead to the same provider, so display_name does not give back the text that
  // was parsed.
  if (lowered == "openai_whisper" || lowered == "whisper" || lowered == "openai") return AudioProvider::OpenAiWhisper;
  if (lowered == "google") return AudioProvider::Google;
  return Err(AgentError::config("unsupported audio provider: " + std::string(name)));
}

Result<DetailLevel, AgentError> parse_detail_level(std::string_view name) {
  if (name == "low") return DetailLevel::Low;
  if (name == "high") return DetailLevel::High;
  if (name == "auto") return DetailLevel::Auto;
  return Err(AgentError::config("unsupported detail level: " + std::string(name)));
}

std::string_view display_name(VisionProvider p) noexcept {
  // Indexed by the enumerator's value, so the order must match the VisionProvider declaration:
  // OpenAi 0, Anthropic 1, Google 2. The index is not checked; a new provider needs an entry here
  // and in default_model. The views point at literals and stay valid after the return.
  constexpr std::string_view kNames[] = {"OpenAI", "Anthropic", "Google"};
  return kNames[static_cast<std::size_t>(p)];
}
std::string_view display_name(AudioProvider p) noexcept {
  // Whatever is not Google takes the second name, so a new audio provider would need its own
  // branch here and in default_model.
  return p == AudioProvider::Google ? "Google" : "OpenAI Whisper";
}
std::string_view default_model(VisionProvider p) noexcept {
  // Same order rule as display_name: Google has value 2 and gets "gemini-1.5-pro".
  constexpr std::string_view kModels[] = {"gpt-4o", "claude-3-sonnet-20240229", "gemini-1.5-pro"};
  return kModels[static_cast<std::size_t>(p)];
}
std::string_view default_model(AudioProvider p) noexcept {
  return p == AudioProvider::Google ? "gemini-1.5-pro" : "gpt-4o";
}

std::string VisionProcessor::build_content(VisionProvider provider, DetailLevel detail, const ImageInput& image,
                                           std::string_view prompt) {
  // Base64 turns every 3 bytes into 4 characters, so a 3,000,000 byte image adds 4,000,000
  // characters to the user turn.
  const std::string data = common::base64_encode(image.data);
  const std::string_view mime = mime_type(image.format);
  core::ValueMap doc{{"type", text("multimodal")}};
  switch (provider) {
    case VisionProvider::OpenAi: {
      doc.insert("provider", text("openai"));
      // This shape carries the image as a data URL: the bytes "Man" with mime "image/png" give
      // "data:image/png;base64,TWFu". It is also the one branch that uses `detail`; the other two
      // leave it out.
      core::ValueMap url{{"url", text("data:" + std::string(mime) + ";base64," + data)},
                         {"detail", text(detail_text(detail))}};
      doc.insert("content", array_of({core::Value(core::ValueMap{{"type", text("text")}, {"text", text(prompt)}}),
                                      core::Value(core::ValueMap{{"type", text("image_url")},
                                                                 {"image_url", core::Value(std::move(url))}})}));
      break;
    }
    case VisionProvider::Anthropic: {
      doc.insert("provider", text("anthropic"));
      // Here the mime type has its own member and the data is bare Base64, without the data URL
      // prefix. The image comes before the prompt, the reverse of the other two branches.
      core::ValueMap source{{"type", text("base64")}, {"media_type", text(mime)}, {"data", text(data)}};
      doc.insert(
          "content",
          array_of({core::Value(core::ValueMap{{"type", text("image")}, {"source", core::Value(std::move(source))}}),
                    core::Value(core::ValueMap{{"type", text("text")}, {"text", text(prompt)}})}));
      break;
    }
    case VisionProvider::Google: {
      doc.insert("provider", text("google"));
      // The keys are camel case in this shape, and the outer member is "contents", not "content":
      // an array with one object whose "parts" hold the prompt and then the image.
      core::ValueMap inline_data{{"mimeType", text(mime)}, {"data", text(data)}};
      core::ValueMap parts{
          {"parts", array_of({core::Value(core::ValueMap{{"text", text(prompt)}}),
                              core::Value(core::ValueMap{{"inlineData", core::Value(std::move(inline_data))}})})}};
      doc.insert("contents", array_of({core::Value(std::move(parts))}));
      break;
    }
  }
  return core::json::write(doc);
}

std::string AudioProcessor::build_content(AudioProvider provider, const AudioInput& audio, bool timestamps) {
  // The cast to string_view in the language member gives both arms of the conditional one type,
  // which spares a std::string copy. "auto" stands for a clip without a language.
  core::ValueMap clip{{"data", text(common::base64_encode(audio.data))},
                      {"format", text(format_name(audio.format))},
                      {"mime_type", text(mime_type(audio.format))},
                      {"language", text(audio.language ? std::string_view(*audio.language) : "auto")}};
  // The provider is written as its display name, such as "OpenAI Whisper", whereas the vision
  // documents use lower-case ids such as "openai".
  core::ValueMap doc{{"type", text(timestamps ? "audio_transcription_with_timestamps" : "audio_transcription")},
                     {"provider", text(display_name(provider))},
                     {"audio", core::Value(std::move(clip))}};
  // Without timestamps the "options" member is absent rather than set to false.
  if (timestamps) doc.insert("options", core::Value(core::ValueMap{{"timestamps", core::Value(true)}}));
  return core::json::write(doc);
}

boost::asio::awaitable<Result<std::string, AgentError>> VisionProcessor::analyze(const ImageInput& image,
                                                                                 std::string prompt) const {
  // The image is read here and in the log call, both before the first suspension; after that the
  // request works from the encoded copy.
  std::string content = build_content(provider_, detail_, image, prompt);
  const std::string model_name = effective_model();
  // The level is tested first so that the field strings are not built when debug logging is off.
  if (common::log::enabled(common::log::Level::Debug)) {
    // The log gets the format and the byte count, not the image data or the prompt.
    common::log::debug(kVisionTarget, "analyzing image",
                       {{"provider", std::string(display_name(provider_))},
                        {"model", model_name},
                        {"image_format", std::string(format_name(image.format))},
                        {"image_size", std::to_string(image.data.size())}});
  }
  co_return co_await ask(client_, interceptor, model_name, std::string(kVisionSystem), std::move(content),
                         display_name(provider_), "vision analysis failed: ");
}

boost::asio::awaitable<Result<std::string, AgentError>> AudioProcessor::transcribe(const AudioInput& audio) const {
  std::string content = build_content(provider_, audio);
  const std::string model_name = effective_model();
  if (common::log::enabled(common::log::Level::Debug)) {
    // The "auto" fallback repeats the one in build_content; keep the two equal so the log shows
    // the language that was sent.
    common::log::debug(kAudioTarget, "transcribing audio",
                       {{"provider", std::string(display_name(provider_))},
                        {"model", model_name},
                        {"audio_format", std::string(format_name(audio.format))},
                        {"audio_size", std::to_string(audio.data.size())},
                        {"language", audio.language.value_or("auto")}});
  }
  co_return co_await ask(client_, interceptor, model_name, std::string(kAudioSystem), std::move(content),
                         display_name(provider_), "audio transcription failed: ");
}

boost::asio::awaitable<Result<std::vector<std::string>, AgentError>> VisionProcessor::analyze_batch(
    std::vector<ImageInput> images, std::string prompt) const {
  // Without this check an empty batch would return an empty list that looks like success.
  if (images.empty()) co_return Err(AgentError::config("analyze_batch requires at least one image"));
  if (common::log::enabled(common::log::Level::Debug)) {
    common::log::debug(kVisionTarget, "analyzing batch of images",
                       {{"provider", std::string(display_name(provider_))},
                        {"image_count", std::to_string(images.size())}});
  }
  std::vector<std::string> replies;
  replies.reserve(images.size());
  // `images` was taken by value and lives in this coroutine's frame, so the reference given to
  // analyze holds across its suspension.
  for (const ImageInput& image : images) {
    // The prompt is copied for each image, and each analyze call passes the interceptor by itself:
    // three images mean up to three decisions.
    auto reply = co_await analyze(image, prompt);
    if (!reply) co_return Err(std::move(reply.error()));
    replies.push_back(std::move(*reply));
  }
  co_return replies;
}

boost::asio::awaitable<Result<std::string, AgentError>> AudioProcessor::transcribe_timestamped(
    const AudioInput& audio) const {
  if (common::log::enabled(common::log::Level::Debug)) {
    common::log::debug(kAudioTarget, "transcribing audio with timestamps",
                       {{"provider", std::string(display_name(provider_))}});
  }
  std::string content = build_content(provider_, audio, true);
  co_return co_await ask(client_, interceptor, effective_model(), std::string(kTimestampedSystem), std::move(content),
                         display_name(provider_), "audio transcription with timestamps failed: ");
}

void MultimodalOrchestrator::with_interceptor(executor::InterceptorHandle interceptor) {
  interceptor_ = std::move(interceptor);
  // A handle copied here counts as the processor's own from then on. After a call with handle A
  // and a later one with handle B, a processor filled by the first keeps A, while the synthesis
  // call uses B.
  if (vision_ && !vision_->interceptor) vision_->interceptor = interceptor_;
  if (audio_ && !audio_->interceptor) audio_->interceptor = interceptor_;
}

void MultimodalOrchestrator::set_vision_processor(VisionProcessor processor) {
  // Filled in before the move, so setting the processor before or after with_interceptor gives the
  // same result. With no interceptor on either side this copies an empty handle, and ask skips the
  // gate.
  if (!processor.interceptor) processor.interceptor = interceptor_;
  vision_ = std::move(processor);
}

void MultimodalOrchestrator::set_audio_processor(AudioProcessor processor) {
  if (!processor.interceptor) processor.interceptor = interceptor_;
  audio_ = std::move(processor);
}

boost::asio::awaitable<Result<std::string, AgentError>> MultimodalOrchestrator::process(MultimodalInput input) const {
  if (input.items.empty())
    co_return Err(AgentError::config("multimodal input is empty: at least one item is required"));
  if (common::log::enabled(common::log::Level::Debug)) {
    common::log::debug(kOrchestratorTarget, "processing multimodal input",
                       {{"item_count", std::to_string(input.items.size())}});
  }
  std::vector<ModalityResult> results;
  results.reserve(input.items.size());
  bool only_text = true;
  for (auto& item : input.items) {
    if (auto* t = std::get_if<std::string>(&item)) {
      // Moving the text out is fine because `input` is this coroutine's own copy and the walk
      // visits each item once.
      results.push_back({"text", std::move(*t), {}});
      continue;
    }
    only_text = false;
    if (const auto* image = std::get_if<ImageInput>(&item)) {
      // Checked when the walk reaches the item, not up front. For an image followed by a clip with
      // no audio processor, the image call has already been made when the error returns.
      if (!vision_) {
        co_return Err(AgentError::config(
            "image input provided but no VisionProcessor is configured; call set_vision_processor() first"));
      }
      // value_or copies the prompt, which is needed again for later images and for the synthesis
      // turn. analyze runs on the object inside `vision_`, so the orchestrator must stay alive and
      // unchanged until the reply is in.
      auto analysis = co_await vision_->analyze(*image, input.prompt.value_or(std::string(kDescribeImage)));
      if (!analysis) co_return Err(std::move(analysis.error()));
      results.push_back({"image", std::move(*analysis), {{"format", std::string(format_name(image->format))}}});
      continue;
    }
    // Text and images are handled above, so this must be audio. std::get throws on any other
    // alternative, so a new kind of item needs its own branch before this line.
    const auto& audio = std::get<AudioInput>(item);
    if (!audio_) {
      co_return Err(AgentError::config(
          "audio input provided but no AudioProcessor is configured; call set_audio_processor() first"));
    }
    auto transcript = co_await audio_->transcribe(audio);
    if (!transcript) co_return Err(std::move(transcript.error()));
    results.push_back({"audio", std::move(*transcript), {{"format", std::string(format_name(audio.format))}}});
  }
  std::string context = build_multimodal_context(results);
  // Text with a prompt still goes to the LLM. A lone image without a prompt makes two calls: one
  // with the describe prompt, then the synthesis with its stock user turn.
  if (only_text && !input.prompt) co_return context;

  const std::string model = synthesis_model.value_or("gpt-4o");
  if (common::log::enabled(common::log::Level::Debug)) {
    common::log::debug(kOrchestratorTarget, "synthesizing multimodal results", {{"model", model}});
  }
  // This call uses the orchestrator's own client and interceptor, not those of the processors. The
  // extracted content travels in the system prompt, so a template without "{context}" sends none
  // of it.
  co_return co_await ask(client_, interceptor_, model, replace_all(synthesis_template_, "{context}", context),
                         input.prompt.value_or(std::string(kSynthesisUser)), "MultimodalOrchestrator",
                         "synthesis failed: ");
}

}  // namespace quorvel::tamrix::multimodal
