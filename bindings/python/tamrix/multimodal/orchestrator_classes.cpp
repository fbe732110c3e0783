/*
 * Gives Python two classes: a growing list of text, image and audio items with an optional prompt,
 * and an orchestrator whose process() turns such a list into one answer string. Adding an item
 * copies it in, so later use of the list does not depend on the object passed. The orchestrator's
 * state is a shared pointer to a configuration, which the setters replace instead of editing, so a
 * run keeps the one it started with. process() hands that pointer and a copy of the input to a
 * coroutine, waits for the result and turns a failure into a Python exception. The processors an
 * input needs have to be set before process() is called.
 */
#include "tamrix/multimodal/orchestrator_classes.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "bridge/call.hpp"
#include "bridge/process_runtimes.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "tamrix/llm_client/llm_client_class.hpp"
#include "tamrix/multimodal/media_input_classes.hpp"
#include "tamrix/multimodal/processor_classes.hpp"
#include "tamrix/tamrix_calls.hpp"

namespace quorvel::python::tamrix_area {

namespace mm = tamrix::multimodal;
using tamrix::AgentError;

namespace {

// As the processors: the run waits where its caller is and Ctrl-C cancels
// it; it owns its share of the configuration and its copy of the input.
constexpr bridge::Policy kRuns{bridge::here(ProcessRuntime::Tamrix), bridge::Interrupted::cancel};

// ---------------------------------------------------------------------------
// MultimodalInput

constexpr frame::Signature kInputNewSig{"MultimodalInput.__new__()", {}, 0};

// The signature has no parameters, so items and prompt cannot be passed here; they are added
// afterwards through the methods and the prompt property.
PyObject* input_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kInputNewSig, args, nargs, kwnames)) return nullptr;
  return PyMultimodalInput::create_in(type, mm::MultimodalInput{});
}

constexpr frame::Param kTextParams[] = {{"text"}};
constexpr frame::Param kImageParams[] = {{"image"}};
constexpr frame::Param kAudioParams[] = {{"audio"}};
constexpr frame::Signature kAddTextSig{"MultimodalInput.add_text()", kTextParams, 1};
constexpr frame::Signature kAddImageSig{"MultimodalInput.add_image()", kImageParams, 1};
constexpr frame::Signature kAddAudioSig{"MultimodalInput.add_audio()", kAudioParams, 1};

// The two tests stand in this order because call[0] can be read only after begin() has parsed the
// arguments. Both come before the append, so a refused argument leaves the list as it was.
PyObject* input_add_text(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyMultimodalInput, 1> call;
  std::string_view text;
  if (!call.begin(kAddTextSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), text)) {
    return nullptr;
  }
  // The view does not own its characters, so the item gets a string of its own that outlives this
  // call.
  call.value().items.emplace_back(std::string(text));
  return frame::none();
}

// Appends a copy of the image. The borrow in `held` has to stay alive until that copy is made, as
// the pointer from extract_image_arg is good only that long; afterwards the list and the Python
// object are independent.
PyObject* input_add_image(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyMultimodalInput, 1> call;
  if (!call.begin(kAddImageSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow held;
  const mm::ImageInput* image = extract_image_arg(call[0], call.name(0), held);
  if (image == nullptr) return nullptr;
  call.value().items.emplace_back(*image);
  return frame::none();
}

// Works as input_add_image does, with an audio clip: extract under a borrow, copy into the list,
// release the borrow on return.
PyObject* input_add_audio(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyMultimodalInput, 1> call;
  if (!call.begin(kAddAudioSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow held;
  const mm::AudioInput* audio = extract_audio_arg(call[0], call.name(0), held);
  if (audio == nullptr) return nullptr;
  call.value().items.emplace_back(*audio);
  return frame::none();
}

PyObject* input_prompt(PyObject* self) {
  return frame::read_shared<PyMultimodalInput>(
      self, [](const mm::MultimodalInput& in) { return in.prompt ? frame::str(*in.prompt) : frame::none(); });
}

// None clears the prompt, while a str replaces it; an empty str is still a prompt and reads back
// as "", not None. The text is converted before the exclusive borrow is taken, so a value of the
// wrong type returns -1 with the old prompt in place.
int input_set_prompt(PyObject* self, PyObject* value) {
  std::optional<std::string> prompt;
  if (value != Py_None) {
    std::string_view text;
    if (!frame::arg_str(value, "prompt", text)) return -1;
    prompt.emplace(text);
  }
  // Only the move happens under the exclusive borrow, which keeps it short and leaves nothing that
  // could fail halfway.
  return frame::write_exclusive<PyMultimodalInput>(self, [&](mm::MultimodalInput& in) {
    in.prompt = std::move(prompt);
    return true;
  });
}

// Counts items of the three kinds together, without the prompt. -1 is how a length slot reports an
// exception, here when the shared borrow is refused. The borrow lasts until the size has been
// read, since `b` is destroyed after the return value is computed.
Py_ssize_t input_len(PyObject* self) {
  frame::SharedBorrow b;
  if (!b.take(PyMultimodalInput::of(self)->borrow)) return -1;
  return static_cast<Py_ssize_t>(PyMultimodalInput::of(self)->value.items.size());
}

// Shows how many items there are of each kind, not their content. Two texts and one image without
// a prompt give "MultimodalInput(text=2, images=1, audio=0, prompt=None)"; a prompt that is set
// appears quoted inside Some(...).
PyObject* input_repr(PyObject* self) {
  return frame::read_shared<PyMultimodalInput>(self, [](const mm::MultimodalInput& in) {
    std::size_t counts[3] = {0, 0, 0};
    // The variant's index selects the counter, so the order of its alternatives must stay text,
    // image, audio. A fourth alternative would need a fourth counter, or the increment would run
    // past the array.
    for (const auto& item : in.items) ++counts[item.index()];
    return frame::str("MultimodalInput(text=" + std::to_string(counts[0]) + ", images=" + std::to_string(counts[1]) +
                      ", audio=" + std::to_string(counts[2]) + ", prompt=" +
                      (in.prompt ? "Some(" + frame::debug_quoted(*in.prompt) + ")" : std::string("None")) + ")");
  });
}

// Kept at namespace scope because Python's method objects point into this table for as long as the
// class exists. The last entry marks its end and must stay last.
PyMethodDef kInputMethods[] = {
    frame::method<&input_add_text>("add_text", kAddTextSig,
                                   "Adds a text item.\n\nArgs:\n    text: The text content to add."),
    frame::method<&input_add_image>("add_image", kAddImageSig,
                                    "Adds an image item.\n\nArgs:\n    image: An ImageInput instance."),
    frame::method<&input_add_audio>("add_audio", kAddAudioSig,
                                    "Adds an audio item.\n\nArgs:\n    audio: An AudioInput instance."),
    frame::end_of_methods(),
};

PyGetSetDef kInputGetters[] = {
    frame::property<&input_prompt, &input_set_prompt>("prompt", "The synthesis prompt."),
    frame::end_of_getsets(),
};

// The length slot serves len() and, as the table has no bool slot, truth testing too: an input
// without items is falsy even when its prompt is set.
PyType_Slot kInputSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&input_new>)},
    {Py_sq_length, reinterpret_cast<void*>(&frame::len_trampoline<&input_len>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&input_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// MultimodalOrchestrator

constexpr frame::Param kOrchestratorNewParams[] = {{"llm_client"}, {"synthesis_model", false}};
constexpr frame::Signature kOrchestratorNewSig{"MultimodalOrchestrator.__new__()", kOrchestratorNewParams, 2};

// Both arguments are checked before anything is built. `held` is declared at function level
// because `client` is still read when the orchestrator is constructed and when its interceptor is
// passed on.
PyObject* orchestrator_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<2> a;
  if (!a.parse(kOrchestratorNewSig, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow held;
  const LlmClientState* client = extract_llm_client(a[0], a.name(0), held);
  if (client == nullptr) return nullptr;
  std::optional<std::string> synthesis_model;
  if (frame::given(a[1])) {
    std::string_view model;
    if (!frame::arg_str(a[1], a.name(1), model)) return nullptr;
    synthesis_model.emplace(model);
  }
  // Done at construction so that a runtime that cannot be created fails here, with an exception
  // the caller can tie to the constructor, and no object is returned.
  if (!process_runtime_guard(ProcessRuntime::Tamrix, "failed to create the asynchronous runtime: ")) return nullptr;
  auto orchestrator = std::make_shared<mm::MultimodalOrchestrator>(client->client);
  orchestrator->synthesis_model = std::move(synthesis_model);
  // A governed client makes the orchestrator governed as well; a client without an interceptor
  // leaves this step out.
  if (client->interceptor) orchestrator->with_interceptor(client->interceptor);
  return PyMultimodalOrchestrator::create_in(type, MultimodalOrchestratorState{std::move(orchestrator)});
}

// The configuration with `change` made to a copy of it, in place of the one
// that runs already started hold.
template <class F>
void replace_configuration(MultimodalOrchestratorState& state, F change) {
  // Copying first is what protects runs in progress: they share the old object through a pointer
  // to const and must not see it change. The caller needs exclusive access to `state`, which the
  // setters get from MutatingCall.
  auto next = std::make_shared<mm::MultimodalOrchestrator>(*state.orchestrator);
  change(*next);
  // Swapped in last, so an exception from the copy or from `change` leaves the former
  // configuration in use. The old object is freed once the last run holding it ends.
  state.orchestrator = std::move(next);
}

// An empty result has two meanings, which `ok` tells apart: true when the argument was not given,
// false when it was refused and an exception is set. Callers must test `ok` before using the
// result, or a refused model would pass for the default one.
std::optional<std::string> optional_model(PyObject* o, const char* param, bool& ok) {
  ok = true;
  if (!frame::given(o)) return std::nullopt;
  std::string_view model;
  ok = frame::arg_str(o, param, model);
  return ok ? std::optional<std::string>(model) : std::nullopt;
}

// The order here fixes the indexes used in the handler: call[2] is the detail level and call[3]
// the model. Moving a parameter means changing both.
constexpr frame::Param kSetVisionParams[] = {{"provider"}, {"llm_client"}, {"detail_level", false}, {"model", false}};
constexpr frame::Signature kSetVisionSig{"MultimodalOrchestrator.set_vision_processor()", kSetVisionParams, 4};

// Reads all arguments and builds the processor before touching the configuration, so a failure at
// any of these steps leaves the previous vision processor in place. A second successful call
// replaces the first one's processor.
PyObject* orchestrator_set_vision(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyMultimodalOrchestrator, 4> call;
  std::string_view provider;
  if (!call.begin(kSetVisionSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), provider)) {
    return nullptr;
  }
  frame::SharedBorrow held;
  const LlmClientState* client = extract_llm_client(call[1], call.name(1), held);
  if (client == nullptr) return nullptr;
  std::optional<std::string_view> detail;
  if (frame::given(call[2])) {
    std::string_view text;
    if (!frame::arg_str(call[2], call.name(2), text)) return nullptr;
    // `text` ends with this block, but `detail` refers to the same characters, which belong to the
    // argument and not to `text`.
    detail = text;
  }
  bool ok = true;
  auto model = optional_model(call[3], call.name(3), ok);
  if (!ok) return nullptr;
  // Runs while `held` still covers the client it reads. An empty result means an exception is
  // already set, such as the ValueError for an unknown provider.
  auto processor = make_vision_processor(*client, provider, detail, std::move(model));
  if (!processor) return nullptr;
  replace_configuration(call.value(),
                        [&](mm::MultimodalOrchestrator& o) { o.set_vision_processor(std::move(*processor)); });
  return frame::none();
}

constexpr frame::Param kSetAudioParams[] = {{"provider"}, {"llm_client"}, {"model", false}};
constexpr frame::Signature kSetAudioSig{"MultimodalOrchestrator.set_audio_processor()", kSetAudioParams, 3};

// Follows the steps of orchestrator_set_vision, but has no detail level, so the model is call[2]
// here and not call[3].
PyObject* orchestrator_set_audio(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyMultimodalOrchestrator, 3> call;
  std::string_view provider;
  if (!call.begin(kSetAudioSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), provider)) {
    return nullptr;
  }
  frame::SharedBorrow held;
  const LlmClientState* client = extract_llm_client(call[1], call.name(1), held);
  if (client == nullptr) return nullptr;
  bool ok = true;
  auto model = optional_model(call[2], call.name(2), ok);
  if (!ok) return nullptr;
  auto processor = make_audio_processor(*client, provider, std::move(model));
  if (!processor) return nullptr;
  replace_configuration(call.value(),
                        [&](mm::MultimodalOrchestrator& o) { o.set_audio_processor(std::move(*processor)); });
  return frame::none();
}

constexpr frame::Param kTemplateParams[] = {{"template"}};
constexpr frame::Signature kSetTemplateSig{"MultimodalOrchestrator.set_synthesis_prompt()", kTemplateParams, 1};

PyObject* orchestrator_set_template(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MutatingCall<PyMultimodalOrchestrator, 1> call;
  std::string_view text;
  if (!call.begin(kSetTemplateSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), text)) {
    return nullptr;
  }
  // The lambda may capture `text` by reference because replace_configuration calls it before
  // returning; the configuration outlives this call and so receives its own string.
  replace_configuration(call.value(),
                        [&](mm::MultimodalOrchestrator& o) { o.set_synthesis_prompt(std::string(text)); });
  return frame::none();
}

// Both parameters are taken by value so that they live in the coroutine frame. The pointer keeps
// the configuration alive across suspensions even if a setter replaces it meanwhile; references
// could dangle there.
boost::asio::awaitable<Result<std::string, AgentError>> run_process(
    std::shared_ptr<const mm::MultimodalOrchestrator> orchestrator, mm::MultimodalInput input) {
  RowTask task;
  co_return co_await orchestrator->process(std::move(input));
}

constexpr frame::Param kProcessParams[] = {{"input"}};
constexpr frame::Signature kProcessSig{"MultimodalOrchestrator.process()", kProcessParams, 1};

PyObject* orchestrator_process(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyMultimodalOrchestrator, 1> call;
  if (!call.begin(kProcessSig, self, args, nargs, kwnames)) return nullptr;
  // Held until the call returns, so the input cannot change meanwhile; the
  // run itself works on the copy taken here, with the lock held.
  frame::SharedBorrow input_held;
  auto* input = PyMultimodalInput::extract(call[0], call.name(0), input_held);
  if (input == nullptr) return nullptr;
  // Copies the shared pointer, not the configuration, but the whole input, media bytes included.
  auto outcome = call_stoppable(kRuns, run_process(call.value().orchestrator, input->value));
  // The outcome has two layers. An empty outer one means the wait itself failed or was
  // interrupted, with the exception already set; the inner one holds either the answer or the
  // library's error, handled below.
  if (!outcome) return nullptr;
  if (!*outcome) {
    const std::string text = outcome->error().to_string();
    // The exception class depends on the error's wording, matched with case. A text containing
    // "not configured" becomes a ValueError unchanged, while "timeout" becomes the RuntimeError
    // "processing failed: timeout". The word "configuration" alone does not match "configured".
    // Rewording the library's errors can therefore change what Python callers catch.
    if (text.find("empty") != std::string::npos || text.find("configured") != std::string::npos) {
      frame::raise(PyExc_ValueError, text);
    } else {
      frame::raise(PyExc_RuntimeError, "processing failed: " + text);
    }
    return nullptr;
  }
  return frame::str(**outcome);
}

// Reads the configuration in place at the moment of the call, which may be newer than the one a
// running process() uses.
PyObject* orchestrator_has_vision(PyObject* self) {
  return frame::read_shared<PyMultimodalOrchestrator>(
      self, [](const MultimodalOrchestratorState& s) { return frame::boolean(s.orchestrator->vision().has_value()); });
}

PyObject* orchestrator_has_audio(PyObject* self) {
  return frame::read_shared<PyMultimodalOrchestrator>(
      self, [](const MultimodalOrchestratorState& s) { return frame::boolean(s.orchestrator->audio().has_value()); });
}

// Spells the flags as Python does: with only a vision processor set, the result is
// "MultimodalOrchestrator(has_vision=True, has_audio=False)". The synthesis model and prompt
// template are not shown.
PyObject* orchestrator_repr(PyObject* self) {
  return frame::read_shared<PyMultimodalOrchestrator>(self, [](const MultimodalOrchestratorState& s) {
    const auto word = [](bool b) { return b ? "True" : "False"; };
    return frame::str(std::string("MultimodalOrchestrator(has_vision=") + word(s.orchestrator->vision().has_value()) +
                      ", has_audio=" + word(s.orchestrator->audio().has_value()) + ")");
  });
}

// Each entry uses the same signature object as its handler's begin(), so the documented parameters
// and the parsed ones cannot drift apart.
PyMethodDef kOrchestratorMethods[] = {
    frame::method<&orchestrator_set_vision>(
        "set_vision_processor", kSetVisionSig,
        "Configures the vision processor for image analysis.\n\nArgs:\n    provider: Vision provider (\"openai\", "
        "\"anthropic\", \"google\").\n    llm_client: The LlmClient used for image analysis.\n    detail_level: Image "
        "detail level (\"low\", \"high\", \"auto\"); None means \"auto\".\n    model: Model name override; None uses "
        "the provider's default.\n\nGovernance:\n    The vision processor is threaded with the given llm_client's own "
        "interceptor\n    (when that client is governed). The orchestrator additionally propagates its\n    own "
        "interceptor onto a sub-processor that has none, so a governed\n    orchestrator never receives an un-gated "
        "sub-processor.\n\nRaises:\n    ValueError: If the provider or detail level is not recognized."),
    frame::method<&orchestrator_set_audio>(
        "set_audio_processor", kSetAudioSig,
        "Configures the audio processor for transcription.\n\nArgs:\n    provider: Audio provider (\"openai_whisper\", "
        "\"google\").\n    llm_client: The LlmClient used for transcription.\n    model: Model name override; None "
        "uses the provider's default.\n\nGovernance:\n    The audio processor is threaded with the given llm_client's "
        "own interceptor\n    (when that client is governed). The orchestrator additionally propagates its\n    own "
        "interceptor onto a sub-processor that has none, so a governed\n    orchestrator never receives an un-gated "
        "sub-processor.\n\nRaises:\n    ValueError: If the provider is not recognized."),
    frame::method<&orchestrator_set_template>(
        "set_synthesis_prompt", kSetTemplateSig,
        "Sets a custom synthesis prompt template.\n\nUse ``{context}`` as a placeholder for aggregated modality "
        "results.\n\nArgs:\n    template: The system prompt template of the synthesis request."),
    frame::method<&orchestrator_process>(
        "process", kProcessSig,
        "Processes a multimodal input.\n\nEach item is turned into text in order (texts as they are, images through "
        "the\nvision processor, audio through the audio processor); the labelled results\nare then synthesized into "
        "one answer.\n\nArgs:\n    input: A MultimodalInput instance.\n\nReturns:\n    str: The synthesized "
        "response.\n\nRaises:\n    RuntimeError: If processing or synthesis fails.\n    ValueError: If the input is "
        "empty or a required processor is missing."),
    frame::end_of_methods(),
};

PyGetSetDef kOrchestratorGetters[] = {
    frame::getter<&orchestrator_has_vision>("has_vision", "Whether a vision processor is configured."),
    frame::getter<&orchestrator_has_audio>("has_audio", "Whether an audio processor is configured."),
    frame::end_of_getsets(),
};

PyType_Slot kOrchestratorSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&orchestrator_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&orchestrator_repr>)},
    {0, nullptr},
};

}  // namespace

// Joins the tables above into the class description. The constructor's signature goes into the
// class doc, and the tables are passed by pointer, which works because they have static storage.
frame::ClassSpec MultimodalInputClass::spec() {
  return {"builtins.MultimodalInput",
          frame::class_doc("MultimodalInput", kInputNewSig,
                           "A collection of multimodal input items (text, images, audio).\n\nExample:\n    mi = "
                           "MultimodalInput()\n    mi.add_text(\"Describe this meeting\")\n    "
                           "mi.add_image(ImageInput(png_bytes, \"png\"))\n    mi.add_audio(AudioInput(mp3_bytes, "
                           "\"mp3\"))\n    mi.prompt = \"Summarize everything\""),
          kInputMethods, kInputGetters, kInputSlots};
}

frame::ClassSpec MultimodalOrchestratorClass::spec() {
  return {"builtins.MultimodalOrchestrator",
          frame::class_doc(
              "MultimodalOrchestrator", kOrchestratorNewSig,
              "Coordinates multiple modality processors to handle mixed-media inputs.\n\nRoutes text, images, and "
              "audio to appropriate processors, aggregates\nresults, and synthesizes a unified response.\n\n"
              "Example:\n    client = LlmClient.mock([\"Image: cat\", \"Summary\"])\n    orch = "
              "MultimodalOrchestrator(client)\n    orch.set_vision_processor(\"openai\", client)\n    mi = "
              "MultimodalInput()\n    mi.add_text(\"Context\")\n    mi.add_image(ImageInput(png_bytes, \"png\"))\n    "
              "mi.prompt = \"Summarize\"\n    print(orch.process(mi))\n\nRaises:\n    RuntimeError: If the "
              "asynchronous runtime cannot be created."),
          kOrchestratorMethods, kOrchestratorGetters, kOrchestratorSlots};
}

}  // namespace quorvel::python::tamrix_area
