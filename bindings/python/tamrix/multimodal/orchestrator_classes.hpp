// MultimodalInput and MultimodalOrchestrator: one mixed-media request (texts,
// images and clips in the order added, and an optional prompt) and the
// object that turns it into one synthesised answer through its processors
// and its own LlmClient (tamrix/multimodal/multimodal_processors.hpp has
// the walk, the labels and the synthesis request).
//
//   MultimodalInput()
//       add_text(text), add_image(image), add_audio(audio): a copy appended
//       (TypeError naming the argument for another kind); prompt (str or
//       None, read and set); len; repr "MultimodalInput(text=N, images=N,
//       audio=N, prompt=None)" or prompt=Some("<debug-quoted>").
//   MultimodalOrchestrator(llm_client, synthesis_model=None)
//       the client's interceptor, when governed, becomes the orchestrator's.
//   set_vision_processor(provider, llm_client, detail_level=None, model=None)
//   set_audio_processor(provider, llm_client, model=None)
//       parsed and refused as the processors' constructors do; a processor
//       without an interceptor of its own gets the orchestrator's, so a
//       governed orchestrator never runs an ungated one.
//   set_synthesis_prompt(template)  "{context}" marks the context; unchecked.
//   process(input)
//       the items strictly in order; a failure whose text holds "empty" or
//       "configured" is ValueError with that text (the configuration errors
//       "configuration error: ..."), any other RuntimeError "processing
//       failed: <AgentError>".
//   has_vision, has_audio, repr "MultimodalOrchestrator(has_vision=False,
//       has_audio=False)".
//
// Borrows: the adding methods, the prompt setter and the orchestrator's
// setters take the exclusive borrow ("Already borrowed" while a process
// holds the object or the input); everything else a shared one, so any
// number of threads may run process on one orchestrator at once. process
// copies the input before the interpreter lock is released and runs on the
// area's runtime; Ctrl-C cancels it. Needs the interpreter lock;
// nullptr/-1 means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>

#include "frame/frame.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/multimodal/multimodal_input.hpp"
#include "tamrix/multimodal/multimodal_processors.hpp"

namespace quorvel::python::tamrix_area {

struct MultimodalOrchestratorState {
  // Replaced whole by the setters, so a run the caller left behind keeps
  // the configuration it started with.
  std::shared_ptr<const tamrix::multimodal::MultimodalOrchestrator> orchestrator;
};

QV_AREA_CLASS(MultimodalInput, tamrix::multimodal::MultimodalInput);
QV_AREA_CLASS(MultimodalOrchestrator, MultimodalOrchestratorState);

}  // namespace quorvel::python::tamrix_area
