/*
 * Gives Python two classes that send images or audio clips to a language model and return its
 * replies as Python values. A method reads and copies its arguments first, then calls one of three
 * coroutines (analysis, batch_analysis, transcription), which call_stoppable runs under kRequests.
 * The outcome comes back in two layers, so an interrupted wait and a failed request are told apart
 * before anything is converted. Both constructors build through make_vision_processor and
 * make_audio_processor, and the result is kept behind a shared pointer to const, which each
 * running request shares. Files are loaded before a request starts, so a load failure is a
 * ValueError and a request failure a RuntimeError.
 */
#include "tamrix/multimodal/processor_classes.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/call.hpp"
#include "bridge/process_runtimes.hpp"
#include "common/case_mapping.hpp"
#include "convert/sequence_args.hpp"
#include "core/value/json_parser.hpp"
#include "frame/class_helpers.hpp"
#include "frame/debug_render.hpp"
#include "frame/method_call.hpp"
#include "tamrix/multimodal/media_input_classes.hpp"
#include "tamrix/tamrix_calls.hpp"

namespace quorvel::python::tamrix_area {

namespace mm = tamrix::multimodal;
using tamrix::AgentError;

namespace {

// A request waits where its caller is, as every agent call does; Ctrl-C
// cancels it. Each operation holds its own share of the processor and its
// own copy of the media, so one the caller left behind touches nothing of
// the caller's.
constexpr bridge::Policy kRequests{bridge::here(ProcessRuntime::Tamrix), bridge::Interrupted::cancel};

// Handed to process_runtime_guard by both constructors, so a runtime that cannot start is reported
// when the processor is made and not at its first request.
constexpr std::string_view kRuntimeFailure = "failed to create the asynchronous runtime: ";

// The enumerator's number is the index, so the names must stand in the order of VisionProvider:
// value 1 gives "anthropic". A provider added to the enum without a name here would read past the
// array.
std::string_view vision_name(mm::VisionProvider p) noexcept {
  constexpr std::string_view kNames[] = {"openai", "anthropic", "google"};
  return kNames[static_cast<std::size_t>(p)];
}
// Every provider but Google reads as "openai_whisper", so a processor made with the short spelling
// "whisper" reports the long one.
std::string_view audio_name(mm::AudioProvider p) noexcept {
  return p == mm::AudioProvider::Google ? "google" : "openai_whisper";
}
// Indexed like vision_name: the order low, high, auto has to follow DetailLevel, or the
// detail_level getter and the repr would show the wrong setting.
std::string_view detail_name(mm::DetailLevel d) noexcept {
  constexpr std::string_view kNames[] = {"low", "high", "auto"};
  return kNames[static_cast<std::size_t>(d)];
}

// The optional str arguments (None or left out: absent).
bool optional_text(PyObject* o, const char* param, std::optional<std::string_view>& out) {
  // An absent argument is a success that leaves `out` empty; only a value of the wrong kind
  // returns false, with the exception set.
  if (!frame::given(o)) return true;
  std::string_view text;
  if (!frame::arg_str(o, param, text)) return false;
  // The view points into the caller's str, so it is good only while that argument lives; the
  // constructors copy `model` into a string before a processor keeps it.
  out = text;
  return true;
}

// ---------------------------------------------------------------------------
// The operations, each owning what it reads

template <class T>
using Outcome = boost::asio::awaitable<Result<T, AgentError>>;

// The parameters are taken by value so that they live in the coroutine's frame. The frame lasts
// until the co_await has finished, which keeps `image` valid for the whole of analyze.
Outcome<std::string> analysis(std::shared_ptr<const mm::VisionProcessor> p, mm::ImageInput image,
                              std::string prompt) {
  RowTask task;
  co_return co_await p->analyze(image, std::move(prompt));
}

// The result is one value for the whole batch: either the list of replies or a single error.
// Replies received before a failure are therefore not returned.
Outcome<std::vector<std::string>> batch_analysis(std::shared_ptr<const mm::VisionProcessor> p,
                                                 std::vector<mm::ImageInput> images, std::string prompt) {
  RowTask task;
  co_return co_await p->analyze_batch(std::move(images), std::move(prompt));
}

// Both branches yield plain text. With `timestamps` it is the model's raw answer, which
// audio_transcribe_with_timestamps parses only after the request has ended.
Outcome<std::string> transcription(std::shared_ptr<const mm::AudioProcessor> p, mm::AudioInput audio,
                                   bool timestamps) {
  RowTask task;
  if (timestamps) co_return co_await p->transcribe_timestamped(audio);
  co_return co_await p->transcribe(audio);
}

// The operation's text as a str, or RuntimeError `prefix` + the error.
PyObject* text_or_raise(std::optional<Result<std::string, AgentError>> outcome, std::string_view prefix) {
  // An empty outer optional means the wait itself did not complete and a Python exception is
  // already set, for instance after Ctrl-C. Raising here would replace it.
  if (!outcome) return nullptr;
  if (!*outcome) {
    frame::raise(PyExc_RuntimeError, std::string(prefix) + outcome->error().to_string());
    return nullptr;
  }
  // The first star opens the optional, the second the Result; both were checked above.
  return frame::str(**outcome);
}

// ---------------------------------------------------------------------------
// VisionProcessor

constexpr frame::Param kVisionNewParams[] = {{"provider"}, {"llm_client"}, {"detail_level", false}, {"model", false}};
// The position in the parameter table is the index vision_new reads, so a[2] is detail_level and
// a[3] is model. The count 4 must agree with the table and with Args<4>.
constexpr frame::Signature kVisionNewSig{"VisionProcessor.__new__()", kVisionNewParams, 4};

// Checks run from cheap to costly: argument kinds, then the provider and detail values, then the
// runtime. A wrong provider name is thus a ValueError even where the runtime could not start.
PyObject* vision_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<4> a;
  if (!a.parse(kVisionNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view provider;
  std::optional<std::string_view> detail, model;
  if (!frame::arg_str(a[0], a.name(0), provider)) return nullptr;
  // `client` points into the Python object, and this borrow keeps that state readable. It has to
  // outlive make_vision_processor, which copies the handle and the interceptor out.
  frame::SharedBorrow held;
  const LlmClientState* client = extract_llm_client(a[1], a.name(1), held);
  if (client == nullptr || !optional_text(a[2], a.name(2), detail) || !optional_text(a[3], a.name(3), model)) {
    return nullptr;
  }
  auto processor = make_vision_processor(*client, provider, detail,
                                         model ? std::optional<std::string>(*model) : std::nullopt);
  if (!processor) return nullptr;
  if (!process_runtime_guard(ProcessRuntime::Tamrix, kRuntimeFailure)) return nullptr;
  // The processor is moved into shared, const storage. Requests copy the pointer, so a running one
  // keeps its processor alive even if the Python object is dropped.
  return PyVisionProcessor::create_in(
      type, VisionProcessorState{std::make_shared<const mm::VisionProcessor>(std::move(*processor))});
}

constexpr frame::Param kAnalyzeParams[] = {{"image"}, {"prompt"}};
constexpr frame::Signature kAnalyzeSig{"VisionProcessor.analyze()", kAnalyzeParams, 2};

// The image is copied when analysis() is called, which happens before call_stoppable starts to
// wait. `image_held` must therefore last at least until that call is made.
PyObject* vision_analyze(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVisionProcessor, 2> call;
  if (!call.begin(kAnalyzeSig, self, args, nargs, kwnames)) return nullptr;
  frame::SharedBorrow image_held;
  const mm::ImageInput* image = extract_image_arg(call[0], call.name(0), image_held);
  std::string_view prompt;
  if (image == nullptr || !frame::arg_str(call[1], call.name(1), prompt)) return nullptr;
  return text_or_raise(
      call_stoppable(kRequests, analysis(call.value().processor, *image, std::string(prompt))),
      "vision analysis failed: ");
}

constexpr frame::Param kBatchParams[] = {{"images"}, {"prompt"}};
constexpr frame::Signature kBatchSig{"VisionProcessor.analyze_batch()", kBatchParams, 2};

PyObject* vision_analyze_batch(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVisionProcessor, 2> call;
  if (!call.begin(kBatchSig, self, args, nargs, kwnames)) return nullptr;
  // The copies are taken here, with the lock held: the Python objects are
  // never read while a request is in flight.
  std::vector<mm::ImageInput> images;
  std::string_view prompt;
  if (!arg_record_list<PyImageInput>(call[0], call.name(0), images) || !frame::arg_str(call[1], call.name(1), prompt)) {
    return nullptr;
  }
  // Both arguments are converted before this test, so analyze_batch([], 5) complains about
  // `prompt` and not about the empty list.
  if (images.empty()) {
    frame::raise(PyExc_ValueError, "analyze_batch requires at least one image");
    return nullptr;
  }
  auto outcome =
      call_stoppable(kRequests, batch_analysis(call.value().processor, std::move(images), std::string(prompt)));
  // The same two layers as in text_or_raise, unpacked here because a batch yields a list and not a
  // single text.
  if (!outcome) return nullptr;
  if (!*outcome) {
    frame::raise(PyExc_RuntimeError, "batch analysis failed: " + outcome->error().to_string());
    return nullptr;
  }
  const std::vector<std::string>& replies = **outcome;
  // The list starts with null slots. If a later string cannot be made, the Ref frees the partly
  // filled list, which CPython allows.
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(replies.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < replies.size(); ++i) {
    PyObject* s = frame::str(replies[i]);
    if (s == nullptr) return nullptr;
    // PyList_SET_ITEM takes over the reference to `s`, so it must not be released here as well.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), s);
  }
  return list.release();
}

constexpr frame::Param kAnalyzeFileParams[] = {{"path"}, {"prompt"}};
constexpr frame::Signature kAnalyzeFileSig{"VisionProcessor.analyze_file()", kAnalyzeFileParams, 2};

// Does what vision_analyze does, but with an image it loads itself. No Python object owns that
// image, so it is moved into the request and needs no borrow.
PyObject* vision_analyze_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyVisionProcessor, 2> call;
  std::string_view path, prompt;
  if (!call.begin(kAnalyzeFileSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), path) ||
      !frame::arg_str(call[1], call.name(1), prompt)) {
    return nullptr;
  }
  auto image = mm::ImageInput::from_file(std::string(path));
  if (!image) {
    // The loader's own text is raised without the "vision analysis failed" prefix, which is kept
    // for errors of the request.
    frame::raise(PyExc_ValueError, image.error().to_string());
    return nullptr;
  }
  return text_or_raise(
      call_stoppable(kRequests, analysis(call.value().processor, std::move(*image), std::string(prompt))),
      "vision analysis failed: ");
}

// The name is rebuilt from the parsed enum, so a processor made with "OpenAI" reads back "openai".
PyObject* vision_provider(PyObject* self) {
  return frame::read_shared<PyVisionProcessor>(
      self, [](const VisionProcessorState& s) { return frame::str(vision_name(s.processor->provider())); });
}

// Reads "auto" when the constructor was given no detail level, since make_vision_processor starts
// from that value.
PyObject* vision_detail_level(PyObject* self) {
  return frame::read_shared<PyVisionProcessor>(
      self, [](const VisionProcessorState& s) { return frame::str(detail_name(s.processor->detail())); });
}

// The two values go between the quotes unescaped, which holds because both come from the fixed
// name tables above.
PyObject* vision_repr(PyObject* self) {
  return frame::read_shared<PyVisionProcessor>(self, [](const VisionProcessorState& s) {
    return frame::str("VisionProcessor(provider='" + std::string(vision_name(s.processor->provider())) +
                      "', detail_level='" + std::string(detail_name(s.processor->detail())) + "')");
  });
}

// The type object points into this table for as long as it exists, hence the static storage. The
// table carries no length, so the end marker must stay last.
PyMethodDef kVisionMethods[] = {
    frame::method<&vision_analyze>(
        "analyze", kAnalyzeSig,
        "Analyzes a single image with the given prompt.\n\nArgs:\n    image: An ImageInput instance.\n    prompt: The "
        "analysis prompt.\n\nReturns:\n    str: The analysis result text.\n\nRaises:\n    RuntimeError: If the LLM "
        "API call fails."),
    frame::method<&vision_analyze_batch>(
        "analyze_batch", kBatchSig,
        "Analyzes a batch of images with the given prompt.\n\nArgs:\n    images: A list of ImageInput instances.\n    "
        "prompt: The analysis prompt applied to each image.\n\nReturns:\n    list[str]: Analysis results, one per "
        "image.\n\nRaises:\n    RuntimeError: If any LLM API call fails.\n    ValueError: If the images list is "
        "empty."),
    frame::method<&vision_analyze_file>(
        "analyze_file", kAnalyzeFileSig,
        "Convenience method: analyze an image file.\n\nLoads the image from the file path and analyzes it.\n\nArgs:\n"
        "    path: Path to the image file.\n    prompt: The analysis prompt.\n\nReturns:\n    str: The analysis "
        "result text.\n\nRaises:\n    ValueError: If the file cannot be loaded.\n    RuntimeError: If the LLM API "
        "call fails."),
    frame::end_of_methods(),
};

// There are getters only: the settings are fixed at construction, which fits the const processor
// that running requests share.
PyGetSetDef kVisionGetters[] = {
    frame::getter<&vision_provider>("provider", "The configured provider name."),
    frame::getter<&vision_detail_level>("detail_level", "The configured detail level."),
    frame::end_of_getsets(),
};

// CPython calls tp_new with a tuple and a dict, while vision_new takes an argument array, a count
// and keyword names; the trampoline stands between the two forms. The zero entry ends the table.
PyType_Slot kVisionSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&vision_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&vision_repr>)},
    {0, nullptr},
};

// ---------------------------------------------------------------------------
// AudioProcessor

constexpr frame::Param kAudioNewParams[] = {{"provider"}, {"llm_client"}, {"model", false}};
constexpr frame::Signature kAudioNewSig{"AudioProcessor.__new__()", kAudioNewParams, 3};

// Follows the order of vision_new. There is no detail level, so `model` is the third positional
// argument here and the fourth there.
PyObject* audio_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kAudioNewSig, args, nargs, kwnames)) return nullptr;
  std::string_view provider;
  std::optional<std::string_view> model;
  if (!frame::arg_str(a[0], a.name(0), provider)) return nullptr;
  frame::SharedBorrow held;
  const LlmClientState* client = extract_llm_client(a[1], a.name(1), held);
  if (client == nullptr || !optional_text(a[2], a.name(2), model)) return nullptr;
  auto processor =
      make_audio_processor(*client, provider, model ? std::optional<std::string>(*model) : std::nullopt);
  if (!processor) return nullptr;
  if (!process_runtime_guard(ProcessRuntime::Tamrix, kRuntimeFailure)) return nullptr;
  return PyAudioProcessor::create_in(
      type, AudioProcessorState{std::make_shared<const mm::AudioProcessor>(std::move(*processor))});
}

constexpr frame::Param kAudioParams[] = {{"audio"}};
// The two transcription methods share one parameter table; the signatures differ in the method
// name they carry.
constexpr frame::Signature kTranscribeSig{"AudioProcessor.transcribe()", kAudioParams, 1};
constexpr frame::Signature kTimestampsSig{"AudioProcessor.transcribe_with_timestamps()", kAudioParams, 1};

// The clip argument, copied while the lock is held.
std::optional<mm::AudioInput> audio_arg(PyObject* o, const char* param) {
  // The borrow ends when this returns, after the copy is made, so the clip is not borrowed during
  // the request. An empty result means that the exception is already set.
  frame::SharedBorrow held;
  const mm::AudioInput* audio = extract_audio_arg(o, param, held);
  if (audio == nullptr) return std::nullopt;
  return *audio;
}

PyObject* audio_transcribe(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAudioProcessor, 1> call;
  if (!call.begin(kTranscribeSig, self, args, nargs, kwnames)) return nullptr;
  auto audio = audio_arg(call[0], call.name(0));
  if (!audio) return nullptr;
  return text_or_raise(call_stoppable(kRequests, transcription(call.value().processor, std::move(*audio), false)),
                       "transcription failed: ");
}

constexpr frame::Param kPathParams[] = {{"path"}};
constexpr frame::Signature kTranscribeFileSig{"AudioProcessor.transcribe_file()", kPathParams, 1};

// Loading happens before the request is created, so a path that cannot be loaded sends nothing to
// the model.
PyObject* audio_transcribe_file(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyAudioProcessor, 1> call;
  std::string_view path;
  if (!call.begin(kTranscribeFileSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), path)) {
    return nullptr;
  }
  auto audio = mm::AudioInput::from_file(std::string(path));
  if (!audio) {
    frame::raise(PyExc_ValueError, audio.error().to_string());
    return nullptr;
  }
  return text_or_raise(call_stoppable(kRequests, transcription(call.value().processor, std::move(*audio), false)),
                       "transcription failed: ");
}

// Takes over `value` in every case, also on failure, and accepts null. Callers can thus pass a
// freshly made object straight in and check just the result. PyDict_SetItemString adds a reference
// of its own, so `owned` drops the original.
bool set_item(PyObject* dict, const char* key, PyObject* value) {
  frame::Ref owned = frame::Ref::steal(value);
  return owned && PyDict_SetItemString(dict, key, owned.get()) == 0;
}

// Builds {"text": ..., "segments": [...]}. A segment from 0 to 1.5 saying "hi" becomes {"start":
// 0.0, "end": 1.5, "text": "hi"}, and a transcript without segments still has the key, with an
// empty list.
PyObject* transcript_to_py(const mm::TimestampedTranscription& t) {
  frame::Ref segments = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(t.segments.size())));
  if (!segments) return nullptr;
  for (std::size_t i = 0; i < t.segments.size(); ++i) {
    frame::Ref seg = frame::Ref::steal(PyDict_New());
    // The chain stops at the first failure, and the Refs then free the unfinished segment and the
    // list.
    if (!seg || !set_item(seg.get(), "start", PyFloat_FromDouble(t.segments[i].start)) ||
        !set_item(seg.get(), "end", PyFloat_FromDouble(t.segments[i].end)) ||
        !set_item(seg.get(), "text", frame::str(t.segments[i].text))) {
      return nullptr;
    }
    PyList_SET_ITEM(segments.get(), static_cast<Py_ssize_t>(i), seg.release());
  }
  frame::Ref out = frame::Ref::steal(PyDict_New());
  // segments.release() is evaluated only once "text" is stored. If that step fails, `segments`
  // still owns the list and frees it.
  if (!out || !set_item(out.get(), "text", frame::str(t.text)) || !set_item(out.get(), "segments", segments.release())) {
    return nullptr;
  }
  return out.release();
}

// Cannot end in text_or_raise, because the reply has to be parsed first. A plain reply such as
// "Hello world" is no JSON object, so it comes back as the text with no segments.
PyObject* audio_transcribe_with_timestamps(PyObject* self, PyObject* const* args, Py_ssize_t nargs,
                                           PyObject* kwnames) {
  frame::MethodCall<PyAudioProcessor, 1> call;
  if (!call.begin(kTimestampsSig, self, args, nargs, kwnames)) return nullptr;
  auto audio = audio_arg(call[0], call.name(0));
  if (!audio) return nullptr;
  auto outcome = call_stoppable(kRequests, transcription(call.value().processor, std::move(*audio), true));
  if (!outcome) return nullptr;
  if (!*outcome) {
    frame::raise(PyExc_RuntimeError, "transcription with timestamps failed: " + outcome->error().to_string());
    return nullptr;
  }
  // Malformed segments are passed over: one bad entry does not hide the rest.
  return transcript_to_py(mm::parse_timestamped_transcription(**outcome, mm::BadSegment::Skip));
}

PyObject* audio_provider(PyObject* self) {
  return frame::read_shared<PyAudioProcessor>(
      self, [](const AudioProcessorState& s) { return frame::str(audio_name(s.processor->provider())); });
}

PyObject* audio_repr(PyObject* self) {
  return frame::read_shared<PyAudioProcessor>(self, [](const AudioProcessorState& s) {
    return frame::str("AudioProcessor(provider='" + std::string(audio_name(s.processor->provider())) + "')");
  });
}

// Each entry ties a method to its signature, the one the method also hands to call.begin; the two
// must name the same constant, or help() and the argument errors would disagree.
PyMethodDef kAudioMethods[] = {
    frame::method<&audio_transcribe>(
        "transcribe", kTranscribeSig,
        "Transcribes audio content to text.\n\nArgs:\n    audio: An AudioInput instance.\n\nReturns:\n    str: The "
        "transcribed text.\n\nRaises:\n    RuntimeError: If the transcription API call fails."),
    frame::method<&audio_transcribe_with_timestamps>(
        "transcribe_with_timestamps", kTimestampsSig,
        "Transcribes audio with timestamps.\n\nReturns a dict with the keys \"text\" and \"segments\"; each segment "
        "has the\nfields \"start\", \"end\" and \"text\".\n\nArgs:\n    audio: An AudioInput instance.\n\nReturns:\n"
        "    dict: The transcript text and its timed segments.\n\nRaises:\n    RuntimeError: If the transcription API "
        "call fails."),
    frame::method<&audio_transcribe_file>(
        "transcribe_file", kTranscribeFileSig,
        "Convenience method: transcribe an audio file.\n\nLoads the audio from the file path and transcribes it.\n\n"
        "Args:\n    path: Path to the audio file.\n\nReturns:\n    str: The transcribed text.\n\nRaises:\n    "
        "ValueError: If the file cannot be loaded.\n    RuntimeError: If the transcription API call fails."),
    frame::end_of_methods(),
};

PyGetSetDef kAudioGetters[] = {
    frame::getter<&audio_provider>("provider", "The configured provider name."),
    frame::end_of_getsets(),
};

PyType_Slot kAudioSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&audio_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&audio_repr>)},
    {0, nullptr},
};

}  // namespace

// An empty result means that a ValueError is set; the provider is judged before the detail level,
// so with both wrong only the provider is named.
std::optional<mm::VisionProcessor> make_vision_processor(const LlmClientState& client, std::string_view provider,
                                                         std::optional<std::string_view> detail_level,
                                                         std::optional<std::string> model) {
  auto parsed = mm::parse_vision_provider(provider);
  if (!parsed) {
    // The message shows the lower-cased name without quotes: "Foo" gives "unknown vision provider:
    // foo". The audio version quotes it, so the two texts are not interchangeable.
    frame::raise(PyExc_ValueError, "unknown vision provider: " + common::unicode_lower(provider) +
                                       R"(; use "openai", "anthropic", or "google")");
    return std::nullopt;
  }
  mm::DetailLevel detail = mm::DetailLevel::Auto;
  if (detail_level) {
    // The level is matched exactly, unlike the provider: "High" is refused, and the message
    // repeats it as given.
    auto level = mm::parse_detail_level(*detail_level);
    if (!level) {
      frame::raise(PyExc_ValueError,
                   "unknown detail level: " + std::string(*detail_level) + R"(; use "low", "high", or "auto")");
      return std::nullopt;
    }
    detail = *level;
  }
  mm::VisionProcessor processor(client.client, *parsed, detail);
  processor.model = std::move(model);
  // Carries the client's gate over to the processor. Without this line a processor made from a
  // governed client would send its requests ungated.
  processor.interceptor = client.interceptor;
  return processor;
}

// The counterpart of make_vision_processor: an unset `model` stays unset, while an empty string
// counts as a model and is kept.
std::optional<mm::AudioProcessor> make_audio_processor(const LlmClientState& client, std::string_view provider,
                                                       std::optional<std::string> model) {
  auto parsed = mm::parse_audio_provider(provider);
  if (!parsed) {
    frame::raise(PyExc_ValueError, "unknown audio provider: " + frame::debug_quoted(common::unicode_lower(provider)) +
                                       R"(; use "openai_whisper" or "google")");
    return std::nullopt;
  }
  mm::AudioProcessor processor(client.client, *parsed);
  processor.model = std::move(model);
  // Must be set here for the same reason as on the vision side: the processor gets the bare client
  // handle, which is passed apart from the interceptor.
  processor.interceptor = client.interceptor;
  return processor;
}

// class_doc receives the constructor's signature, so the documented parameters come from the table
// that vision_new parses with.
frame::ClassSpec VisionProcessorClass::spec() {
  return {"builtins.VisionProcessor",
          frame::class_doc(
              "VisionProcessor", kVisionNewSig,
              "Processes images via vision-capable LLM APIs.\n\nSupports OpenAI (GPT-4o), Anthropic (Claude 3), and "
              "Google (Gemini)\nvision models. Images are base64-encoded for API transmission.\n\nExample:\n    "
              "client = LlmClient.mock([\"A photo of a cat\"])\n    vision = VisionProcessor(\"openai\", client)\n    "
              "img = ImageInput(png_bytes, \"png\")\n    print(vision.analyze(img, \"What is this?\"))\n\nRaises:\n    "
              "ValueError: If the provider name is not recognized.\n    RuntimeError: If the asynchronous runtime "
              "cannot be created.\n\nThis Raises section restates the constructor's: only the class documentation\n"
              "reaches help()."),
          kVisionMethods, kVisionGetters, kVisionSlots};
}

frame::ClassSpec AudioProcessorClass::spec() {
  return {"builtins.AudioProcessor",
          frame::class_doc(
              "AudioProcessor", kAudioNewSig,
              "Processes audio via speech-to-text APIs.\n\nSupports OpenAI Whisper and Google Cloud "
              "Speech-to-Text.\n\nExample:\n    client = LlmClient.mock([\"Hello world\"])\n    audio = "
              "AudioProcessor(\"openai_whisper\", client)\n    clip = AudioInput(b\"\\x00\\x01\\x02\\x03\", \"mp3\")\n"
              "    text = audio.transcribe(clip)  # \"Hello world\"\n\nRaises:\n    ValueError: If the provider name is "
              "not recognized.\n    RuntimeError: If the asynchronous runtime cannot be created."),
          kAudioMethods, kAudioGetters, kAudioSlots};
}

}  // namespace quorvel::python::tamrix_area
