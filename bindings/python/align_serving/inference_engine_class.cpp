// InferenceEngine: the Python handle on the serving engine, and
// align_backend_available. The module ships no model runtime, so the
// constructor converts its arguments and refuses; the methods serve an engine
// a build with a runtime attaches (the test hooks attach one over a scripted
// runtime).
//
// Every method converts its arguments and builds its requests (copying the
// sampling values) with the interpreter lock held, then runs one operation
// on the Serving runtime with the lock released, holding a reference on the
// engine; no Python object is touched meanwhile.
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "align_serving/serving_classes.hpp"
#include "convert/sequence_args.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"

namespace quorvel::python::align_serving {
namespace {

namespace asio = boost::asio;
using Engine = serving::InferenceEngine;
using serving::ServingError;
using PyResponse = frame::Class<InferenceResponseClass>;
using PyModelInfo = frame::Class<ModelInfoClass>;

// Passed to parse_adapter_id by both methods that take an adapter ID, so a malformed ID reads the
// same from remove_adapter and hot_swap_adapter.
constexpr const char* kInvalidAdapterId = "invalid adapter ID: ";
// The message of the RuntimeError that engine_new raises once its arguments have converted.
constexpr std::string_view kNoBackend =
    "real GGUF inference is not available in this wheel. Install the native variant (bundles llama.cpp): "
    "`pip install 'quorvel[align-native]'`. For tests, build the binding with `--features align-mock` and use "
    "`InferenceEngine.mock()`.";

// The success converter shared by load_adapter and hot_swap_adapter, so an ID comes back to Python
// in the same form from both.
PyObject* id_text(const serving::AdapterId& id) { return id_to_py(id); }

// `make(engine)` run as every engine call runs (kServingCalls), the engine
// held for the operation.
template <std::size_t N, class Make>
auto run(frame::MethodCall<PyInferenceEngine, N>& call, Make make) {
  // Returns once the operation has its outcome. The methods below rely on this: their lambdas
  // capture locals by reference, and those locals live on the stack of the waiting call.
  return bridge::call_holding(kServingCalls, call.value(), std::move(make));
}

constexpr frame::Param kNewParams[] = {{"max_concurrent_requests", false, "8"},
                                       {"drain_timeout_secs", false, "30"},
                                       {"allowed_model_roots", false}};
// allowed_model_roots is optional but has no default text, unlike the two numbers before it.
constexpr frame::Signature kNewSig{"InferenceEngine.__new__()", kNewParams, 3};

// Ends in an exception on both paths. Arguments are converted first, so a wrong type is reported
// as such, and a well-formed call gets the RuntimeError about the absent back end.
PyObject* engine_new(PyTypeObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  // engine_config_from_args takes plain arrays, so the names are gathered in the same order as the
  // argument slots for its error messages.
  const char* names[] = {a.name(0), a.name(1), a.name(2)};
  serving::EngineConfig config;
  // The roots are converted but never looked at: nothing is built here.
  if (!engine_config_from_args(a.data(), names, false, config)) return nullptr;
  frame::raise(PyExc_RuntimeError, kNoBackend);
  return nullptr;
}

// ---------------------------------------------------------------------------
// Model and adapter methods

constexpr frame::Param kLoadModelParams[] = {
    {"path"}, {"context_length", false, "0"}, {"gpu_layers", false, "0"}, {"use_mmap", false, "True"}};
// The default texts describe the signature; an omitted argument really keeps the value ModelParams
// starts with, so the two must be kept in step.
constexpr frame::Signature kLoadModelSig{"InferenceEngine.load_model()", kLoadModelParams, 4};

// Converts the path and the optional settings, then loads the model with the interpreter lock
// released. Success gives None.
PyObject* load_model(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyInferenceEngine, 4> call;
  if (!call.begin(kLoadModelSig, self, args, nargs, kwnames)) return nullptr;
  std::string path;
  serving::ModelParams params;  // threads 0, batch 512, seed 0, no locking
  // The optional slots are null when omitted, and the null test in front of each conversion leaves
  // the field untouched. The path is taken as an owned string, because it is used after the lock
  // is released.
  if (!frame::arg_text(call[0], call.name(0), path) ||
      (call[1] != nullptr && !frame::arg_u32(call[1], call.name(1), params.context_length)) ||
      (call[2] != nullptr && !frame::arg_u32(call[2], call.name(2), params.gpu_layers)) ||
      (call[3] != nullptr && !frame::arg_flag(call[3], call.name(3), params.use_mmap))) {
    return nullptr;
  }
  // The path is moved into the operation, so it must not be read after this line.
  auto outcome = run(call, [&](Engine& e) { return e.load_model(std::move(path), params); });
  return outcome_to_py(std::move(outcome), [] { return frame::none(); });
}

constexpr frame::Param kLoadAdapterParams[] = {{"path"}, {"scale"}};
// The scale is required here, while hot_swap_adapter lets its new_scale default to 1.0.
constexpr frame::Signature kLoadAdapterSig{"InferenceEngine.load_adapter()", kLoadAdapterParams, 2};

// Loads an adapter from a path at a given scale and returns the ID the engine assigned, which
// remove_adapter and hot_swap_adapter take as text.
PyObject* load_adapter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyInferenceEngine, 2> call;
  if (!call.begin(kLoadAdapterSig, self, args, nargs, kwnames)) return nullptr;
  std::string path;
  float scale = 0;
  if (!frame::arg_text(call[0], call.name(0), path) || !arg_f32(call[1], call.name(1), scale)) return nullptr;
  auto outcome = run(call, [&](Engine& e) { return e.load_adapter(std::move(path), scale); });
  return outcome_to_py(std::move(outcome), id_text);
}

constexpr frame::Param kRemoveParams[] = {{"adapter_id"}};
constexpr frame::Signature kRemoveSig{"InferenceEngine.remove_adapter()", kRemoveParams, 1};

// Turns the ID text into an AdapterId before the engine is involved, so a malformed ID raises
// without starting an operation.
PyObject* remove_adapter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyInferenceEngine, 1> call;
  if (!call.begin(kRemoveSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view text;
  serving::AdapterId id;
  // The order matters: arg_str fills the view that parse_adapter_id reads. The view is not used
  // after this line, so no copy is needed for the time the lock is released.
  if (!frame::arg_str(call[0], call.name(0), text) || !parse_adapter_id(text, kInvalidAdapterId, id)) return nullptr;
  auto outcome = run(call, [&](Engine& e) { return e.remove_adapter(id); });
  return outcome_to_py(std::move(outcome), [] { return frame::none(); });
}

constexpr frame::Param kSwapParams[] = {
    {"old_adapter_id"}, {"new_adapter_path"}, {"new_scale", false, "1.0"}, {"timeout_secs", false}};
constexpr frame::Signature kSwapSig{"InferenceEngine.hot_swap_adapter()", kSwapParams, 4};

// Replaces one adapter with another and returns the new adapter's ID. The old ID is parsed last,
// after the timeout, so a call with both a bad timeout and a malformed ID reports the timeout.
PyObject* hot_swap_adapter(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyInferenceEngine, 4> call;
  if (!call.begin(kSwapSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view old_text;
  std::string new_path;
  // Holds the default that applies when new_scale is omitted; the text in kSwapParams has to name
  // the same number.
  float new_scale = 1.0F;
  // Stays empty when no timeout is given, which leaves the choice of the waiting time to the
  // engine. That is different from a timeout of zero seconds.
  std::optional<std::chrono::nanoseconds> timeout;
  if (!frame::arg_str(call[0], call.name(0), old_text) || !frame::arg_text(call[1], call.name(1), new_path) ||
      (call[2] != nullptr && !arg_f32(call[2], call.name(2), new_scale))) {
    return nullptr;
  }
  if (frame::given(call[3])) {
    std::uint64_t secs = 0;
    if (!frame::arg_u64(call[3], call.name(3), secs)) return nullptr;
    // The largest whole number of seconds that 64-bit nanoseconds can hold: 9223372036854775807
    // divided by 1000000000 gives 9223372036.
    constexpr auto kMaxSecs = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000'000);
    // Larger values are clamped rather than multiplied, as the conversion to nanoseconds would
    // overflow a signed count. 30 becomes 30000000000 ns and 9223372036 still converts, but
    // 9223372037 gives the maximum. The comparison also keeps the cast to a signed integer in
    // range.
    timeout = secs > kMaxSecs ? std::chrono::nanoseconds::max()
                              : std::chrono::nanoseconds(std::chrono::seconds(static_cast<std::int64_t>(secs)));
  }
  serving::AdapterId old_id;
  if (!parse_adapter_id(old_text, kInvalidAdapterId, old_id)) return nullptr;
  auto outcome = run(call, [&](Engine& e) { return e.hot_swap_adapter(old_id, std::move(new_path), new_scale, timeout); });
  return outcome_to_py(std::move(outcome), id_text);
}

// ---------------------------------------------------------------------------
// Generation methods

constexpr frame::Param kGenerateParams[] = {{"prompt"}, {"sampling", false}};
// generate and generate_stream share one parameter list, which is what lets request_from serve
// both. The signatures differ in the method name they carry.
constexpr frame::Signature kGenerateSig{"InferenceEngine.generate()", kGenerateParams, 2};
constexpr frame::Signature kStreamSig{"InferenceEngine.generate_stream()", kGenerateParams, 2};
// Unlike in kGenerateParams, sampling is required for a batch.
constexpr frame::Param kBatchParams[] = {{"prompts"}, {"sampling"}};
constexpr frame::Signature kBatchSig{"InferenceEngine.batch_generate()", kBatchParams, 2};

// One request from the prompt and sampling arguments of `call`.
bool request_from(const frame::MethodCall<PyInferenceEngine, 2>& call, serving::InferenceRequest& out) {
  // Works on locals and assigns `out` at the end, so a failed conversion leaves the caller's
  // request as it was.
  std::string prompt;
  serving::SamplingParams sampling;
  // The sampling slot is passed on without a null test, although the parameter is optional, so the
  // omitted case is left to arg_sampling.
  if (!frame::arg_text(call[0], call.name(0), prompt) || !arg_sampling(call[1], call.name(1), sampling)) return false;
  out = serving::InferenceRequest::make(std::move(prompt), std::move(sampling));
  return true;
}

// Runs one prompt to its end and returns one response object.
PyObject* generate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyInferenceEngine, 2> call;
  serving::InferenceRequest request;
  // begin has to come first, since it fills the slots that request_from reads; the short circuit
  // ensures that a failed begin never gets that far.
  if (!call.begin(kGenerateSig, self, args, nargs, kwnames) || !request_from(call, request)) return nullptr;
  auto outcome = run(call, [&](Engine& e) { return e.generate(std::move(request)); });
  return outcome_to_py(std::move(outcome), [](serving::InferenceResponse r) { return PyResponse::create(std::move(r)); });
}

// The first failure in request order wins; nothing else of the batch is kept.
asio::awaitable<Result<std::vector<serving::InferenceResponse>, ServingError>> batch_body(
    Engine& engine, std::vector<serving::InferenceRequest> requests) {
  // The requests are a by-value parameter, so they live in the coroutine frame across this
  // suspension. The engine is just a reference and depends on run holding the engine for the
  // operation.
  auto outcomes = co_await engine.batch_generate(std::move(requests));
  std::vector<serving::InferenceResponse> responses;
  responses.reserve(outcomes.size());
  for (auto& outcome : outcomes) {
    // Looks at the outcomes after the whole batch has come back. For success, failure, success,
    // the first response is already collected but is discarded with the vector, and the caller
    // sees the second outcome's error.
    if (!outcome) co_return Err(std::move(outcome).error());
    responses.push_back(std::move(*outcome));
  }
  co_return responses;
}

// Makes one request per prompt, all with the same sampling values, and returns the responses as a
// list. An empty list of prompts is not special here: it goes to the engine as a batch of zero
// requests.
PyObject* batch_generate(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyInferenceEngine, 2> call;
  if (!call.begin(kBatchSig, self, args, nargs, kwnames)) return nullptr;
  std::vector<std::string> prompts;
  serving::SamplingParams sampling;
  if (!arg_str_list(call[0], call.name(0), prompts) || !arg_sampling(call[1], call.name(1), sampling)) return nullptr;
  std::vector<serving::InferenceRequest> requests;
  requests.reserve(prompts.size());
  // Each prompt is moved out of its vector, but sampling is copied, because the next request needs
  // it too.
  for (auto& prompt : prompts) requests.push_back(serving::InferenceRequest::make(std::move(prompt), sampling));
  auto outcome = run(call, [&](Engine& e) { return batch_body(e, std::move(requests)); });
  // The converter builds Python objects, so it is handed to outcome_to_py and kept out of the
  // operation, which runs without the interpreter lock.
  return outcome_to_py(std::move(outcome), [](std::vector<serving::InferenceResponse> responses) {
    return frame::list_of_new<PyResponse>(std::move(responses));
  });
}

// Reads the whole stream, whatever it carries, before looking at it: the
// producer always runs to its end, and the first error in arrival order
// drops every token.
asio::awaitable<Result<std::vector<serving::StreamToken>, ServingError>> stream_body(Engine& engine,
                                                                                     serving::InferenceRequest request) {
  // An error at this point means the stream did not open, so there is nothing to drain.
  auto rx = co_await engine.generate_stream(std::move(request));
  if (!rx) co_return Err(std::move(rx).error());
  // Items are stored as they come, errors included; recv marks the end of the stream with an empty
  // result.
  std::vector<serving::StreamItem> items;
  while (auto item = co_await rx->recv()) items.push_back(std::move(*item));
  std::vector<serving::StreamToken> tokens;
  tokens.reserve(items.size());
  for (auto& item : items) {
    // For token, error, token the result is the error alone: the first token is dropped with the
    // vector and the last is not examined. Past this check the item has to be a StreamToken, which
    // std::get relies on.
    if (auto* error = std::get_if<ServingError>(&item)) co_return Err(std::move(*error));
    tokens.push_back(std::move(std::get<serving::StreamToken>(item)));
  }
  co_return tokens;
}

// Differs from generate in the operation and the result: the tokens come back together as a list,
// after the stream has ended.
PyObject* generate_stream(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyInferenceEngine, 2> call;
  serving::InferenceRequest request;
  if (!call.begin(kStreamSig, self, args, nargs, kwnames) || !request_from(call, request)) return nullptr;
  auto outcome = run(call, [&](Engine& e) { return stream_body(e, std::move(request)); });
  return outcome_to_py(std::move(outcome), [](std::vector<serving::StreamToken> tokens) {
    return frame::list_of_new<PyStreamToken>(std::move(tokens));
  });
}

// ---------------------------------------------------------------------------
// Queries

constexpr frame::Signature kModelInfoSig{"InferenceEngine.model_info()", {}, 0};
constexpr frame::Signature kIsReadySig{"InferenceEngine.is_ready()", {}, 0};
constexpr frame::Signature kInFlightSig{"InferenceEngine.in_flight_count()", {}, 0};

// Answers None when no model information is available, which is not an error.
PyObject* model_info(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyInferenceEngine> call;
  if (!call.begin(kModelInfoSig, self, args, nargs, kwnames)) return nullptr;
  // Two levels of absence come back. An empty outer value means the call itself failed and gives
  // null; an empty inner value means the engine had no information and gives None.
  auto info = run(call, [](Engine& e) { return e.model_info(); });
  if (!info) return nullptr;
  return *info ? PyModelInfo::create(std::move(**info)) : frame::none();
}

// The readiness query: under shared access to the model runtime, so it
// waits while a load holds it.
std::optional<bool> ready_of(PyObject* self) {
  // Takes the Python object rather than a MethodCall, because engine_repr has none. The empty
  // optional stands for a failed call, separate from a plain false.
  return bridge::call_on_held<PyInferenceEngine>(kServingCalls, self, [](Engine& e) { return e.is_ready(); });
}

PyObject* is_ready(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyInferenceEngine> call;
  if (!call.begin(kIsReadySig, self, args, nargs, kwnames)) return nullptr;
  // begin has checked the call's arguments; ready_of then starts from self again. The result must
  // be tested for presence before its value, or a failed call would read as not ready.
  const auto ready = ready_of(self);
  return ready ? frame::boolean(*ready) : nullptr;
}

PyObject* in_flight_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyInferenceEngine> call;
  if (!call.begin(kInFlightSig, self, args, nargs, kwnames)) return nullptr;
  // Reads the count directly with the interpreter lock held instead of going through run, so this
  // method does not queue an operation on the serving runtime.
  return PyLong_FromUnsignedLongLong(call.value()->in_flight_count());
}

// Gives text such as InferenceEngine(ready=true, in_flight=2). It uses the readiness query, so
// printing an engine can wait during a model load and can fail with an exception.
PyObject* engine_repr(PyObject* self) {
  const auto ready = ready_of(self);
  if (!ready) return nullptr;
  return frame::str(std::string("InferenceEngine(ready=") + (*ready ? "true" : "false") +
                    ", in_flight=" + std::to_string(PyInferenceEngine::of(self)->value->in_flight_count()) + ")");
}

// CPython keeps pointers into this table, so it needs static storage, and the closing entry must
// stay last.
PyMethodDef kMethods[] = {
    frame::method<&load_model>("load_model", kLoadModelSig, "Load a model from a GGUF file path."),
    frame::method<&generate>("generate", kGenerateSig, "Generate text from a prompt."),
    frame::method<&batch_generate>(
        "batch_generate", kBatchSig,
        "Generate text for multiple prompts concurrently.\n\nReturns a list of responses. If any generation fails, the "
        "corresponding\nentry is still included but the method raises the first error encountered."),
    frame::method<&generate_stream>(
        "generate_stream", kStreamSig,
        "Generate text with streaming, collecting all tokens into a list.\n\nReturns a list of StreamToken objects, "
        "each with the incremental text, the token ID\nand whether it is the final token.\n\nFor true asynchronous "
        "streaming use the Vorda HTTP endpoint (/v1/completions with\nstream=true); this method blocks until all "
        "tokens are collected."),
    frame::method<&load_adapter>("load_adapter", kLoadAdapterSig, "Load a LoRA adapter and return its ID."),
    frame::method<&remove_adapter>("remove_adapter", kRemoveSig,
                                   "Remove a loaded adapter by its ID string.\n\nRaises:\n    RuntimeError: If the "
                                   "adapter is not loaded or removal fails.\n    ValueError: If the adapter ID is not "
                                   "a valid UUID."),
    frame::method<&hot_swap_adapter>("hot_swap_adapter", kSwapSig, "Hot-swap an adapter (drain + replace)."),
    frame::method<&model_info>("model_info", kModelInfoSig, "Return model info if a model is loaded."),
    frame::method<&is_ready>("is_ready", kIsReadySig, "Check if the engine is ready (model loaded)."),
    frame::method<&in_flight_count>("in_flight_count", kInFlightSig, "Return the count of in-flight requests."),
    frame::end_of_methods(),
};

// engine_new sits in tp_new, so calling the class from Python leads to its refusal. The zero slot
// ends the list.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&engine_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&engine_repr>)},
    {0, nullptr},
};

constexpr frame::Signature kProbeSig{"align_backend_available()", {}, 0};

// Parses an empty argument list first, so a call with arguments is an error rather than an ignored
// mistake.
PyObject* backend_available(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<0> a;
  if (!a.parse(kProbeSig, args, nargs, kwnames)) return nullptr;
  // A constant, in step with engine_new, which refuses in this build. A build that wires a back
  // end has to change both, or callers who check first would be misled.
  return frame::boolean(false);
}

PyMethodDef kProbe[] = {
    frame::function<&backend_available>(
        "align_backend_available", kProbeSig,
        "Returns `True` iff this wheel was built with the real llama.cpp backend.\n\nWhen it is `False`, the "
        "`InferenceEngine()` constructor fail-closes with a typed error rather than serving fake tokens, so a "
        "consumer can check capability before serving."),
    frame::end_of_methods(),
};

}  // namespace

// Defined outside the anonymous namespace because InferenceEngineClass is declared in a header; it
// ties the signature, method table and slots above into one class description.
frame::ClassSpec InferenceEngineClass::spec() {
  return {"quorvel.align.InferenceEngine",
          frame::class_doc(
              "InferenceEngine", kNewSig,
              "Inference engine for serving models with adapter hot-swapping.\n\nBack-end selection is fail-closed: "
              "a build with the native model back end wires a real back end restricted to `allowed_model_roots` "
              "(default-deny); the default build raises RuntimeError from the constructor and never returns fake "
              "tokens; a test build reaches a mock back end only through a static `mock()` method. This build has "
              "no model back end and no `mock()`."),
          kMethods, nullptr, kSlots};
}

// Registers the first entry alone, without a loop as in add_payload_functions. A second function
// put into kProbe would not reach the module unless this line changed too.
bool add_backend_probe(PyObject* module) { return frame::add_function(module, &kProbe[0]); }

}  // namespace quorvel::python::align_serving
