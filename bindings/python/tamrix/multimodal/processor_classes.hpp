// VisionProcessor and AudioProcessor: one chat request per image or clip
// through an LlmClient, whose handle (and interceptor, when governed) the
// processor takes at construction, so a mock's queue is shared with it.
// The media bytes travel as Base64 inside a JSON user text
// (tamrix/multimodal/multimodal_processors.hpp has the shapes); the image's
// description is never sent.
//
//   VisionProcessor(provider, llm_client, detail_level=None, model=None)
//       provider Unicode lower-cased: openai, anthropic, google, else
//       ValueError 'unknown vision provider: <lowered>; use "openai",
//       "anthropic", or "google"'; detail_level exactly low, high, auto
//       (None: auto), else ValueError 'unknown detail level: <given>; use
//       "low", "high", or "auto"'.
//   analyze(image, prompt), analyze_file(path, prompt)
//       RuntimeError "vision analysis failed: <AgentError>"; a file that
//       cannot be loaded ValueError "configuration error: ..." before any
//       request.
//   analyze_batch(images, prompt)
//       a list or tuple of ImageInput (TypeError naming `images` for a str,
//       an iterator or another element); ValueError "analyze_batch requires
//       at least one image"; sequential, RuntimeError "batch analysis
//       failed: <AgentError>" at the first failure, nothing later sent.
//   provider, detail_level, repr "VisionProcessor(provider='openai',
//       detail_level='auto')".
//
//   AudioProcessor(provider, llm_client, model=None)
//       provider lower-cased: openai, whisper, openai_whisper; google; else
//       ValueError 'unknown audio provider: "<lowered, debug-quoted>"; use
//       "openai_whisper" or "google"'. An empty model is sent as it is.
//   transcribe(audio), transcribe_file(path): RuntimeError "transcription
//       failed: <AgentError>"; a file that cannot be loaded ValueError.
//   transcribe_with_timestamps(audio): {"text": str, "segments": [{"start":
//       float, "end": float, "text": str}, ...]} read leniently from the
//       answer (the whole answer as text, no segments, unless it is one JSON
//       object with a string "text"; malformed segments skipped);
//       RuntimeError "transcription with timestamps failed: <AgentError>".
//   provider, repr "AudioProcessor(provider='openai_whisper')".
//
// Every request runs on the area's runtime with the interpreter lock
// released, on copies of the inputs taken before; Ctrl-C cancels it.
// Immutable: any number of threads may use one processor at once. Needs
// the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "frame/frame.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/llm_client/llm_client_class.hpp"
#include "tamrix/multimodal/multimodal_processors.hpp"

namespace quorvel::python::tamrix_area {

struct VisionProcessorState {
  std::shared_ptr<const tamrix::multimodal::VisionProcessor> processor;
};
struct AudioProcessorState {
  std::shared_ptr<const tamrix::multimodal::AudioProcessor> processor;
};

QV_AREA_CLASS(VisionProcessor, VisionProcessorState);
QV_AREA_CLASS(AudioProcessor, AudioProcessorState);

// The processors as the constructors and the orchestrator's setters make
// them: the settings parsed with the texts above (ValueError, nullopt), the
// client's handle and interceptor taken, `model` copied.
std::optional<tamrix::multimodal::VisionProcessor> make_vision_processor(const LlmClientState& client,
                                                                         std::string_view provider,
                                                                         std::optional<std::string_view> detail_level,
                                                                         std::optional<std::string> model);
std::optional<tamrix::multimodal::AudioProcessor> make_audio_processor(const LlmClientState& client,
                                                                       std::string_view provider,
                                                                       std::optional<std::string> model);

}  // namespace quorvel::python::tamrix_area
