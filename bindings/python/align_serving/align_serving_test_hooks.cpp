// The adapter-serving area's test hooks: an InferenceEngine over the scripted
// model runtime of the engine's own tests, and a handle on that runtime's
// script, so every method of the class runs from Python. Built only with
// QUORVEL_TEST_HOOKS (core/register.hpp); the module users import has
// neither.
//
//   _serving_fake_engine(max_concurrent_requests=8, drain_timeout_secs=30,
//                        allowed_model_roots=None) -> (engine, script)
//
// The script (_ServingScript): fail(operation, message=None) makes every
// later call of "load_model", "load_adapter", "unload", "generate" or
// "stream" fail with InferenceFailed <message> (None clears it);
// set_stream(items) gives every stream these items (a StreamToken, or a str
// for an error InferenceFailed <str>); hold(flag) holds generations at a
// gate; count(name) reads a counter ("load_model", "load_adapter",
// "unload", "generate", "stream", "waiting", "most_running");
// last_model_params() and last_request() give what the runtime was last
// handed (a ModelParams; a tuple of InferenceRequest, SamplingParams and the
// number of adapters named), or None.
#include <memory>
#include <string>
#include <utility>

#include "align_serving/serving_classes.hpp"
#include "core/register.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "support/fake_inference_backend.hpp"

namespace quorvel::python {
namespace {

using namespace align_serving;
using Script = std::shared_ptr<quorvel::testing::FakeScript>;

// The value is a shared_ptr, so the Python script object and the backend inside the engine work on
// one FakeScript. Changes made from Python reach an engine that already exists.
struct ServingScriptClass {
  using Value = Script;
  static constexpr const char* kName = "_ServingScript";
  static frame::ClassSpec spec();
};
using PyScript = frame::Class<ServingScriptClass>;

// allowed_model_roots has no default text; when it is left out, engine_config_from_args() gets a
// null entry for it, as for the other two.
constexpr frame::Param kFakeParams[] = {{"max_concurrent_requests", false, "8"},
                                        {"drain_timeout_secs", false, "30"},
                                        {"allowed_model_roots", false}};
constexpr frame::Signature kFakeSig{"_serving_fake_engine()", kFakeParams, 3};

// Builds from the inside out: configuration, script, engine over a backend using that script, then
// the two Python objects. A failure at any step returns nullptr and what was built so far is
// released.
PyObject* fake_engine(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<3> a;
  if (!a.parse(kFakeSig, args, nargs, kwnames)) return nullptr;
  // Runs parallel to a.data(): entry i names argument i, so the order must be that of kFakeParams.
  const char* names[] = {a.name(0), a.name(1), a.name(2)};
  serving::EngineConfig config;
  if (!engine_config_from_args(a.data(), names, true, config)) return nullptr;
  auto script = std::make_shared<quorvel::testing::FakeScript>();
  // The backend gets a copy of the shared_ptr. This has to come before the script is moved into
  // its Python object below, or the backend would receive a null pointer.
  auto engine = serving::InferenceEngine::create(std::move(config),
                                                 std::make_unique<quorvel::testing::FakeInferenceBackend>(script));
  // A configuration the engine refuses surfaces as RuntimeError with the engine's own text.
  if (!engine) {
    frame::raise(PyExc_RuntimeError, engine.error().to_string());
    return nullptr;
  }
  // The Ref takes over the new reference, so if creating the script object fails, the engine
  // object is released on return.
  frame::Ref py_engine = frame::Ref::steal(PyInferenceEngine::create(std::move(*engine)));
  if (!py_engine) return nullptr;
  frame::Ref py_script = frame::Ref::steal(PyScript::create(std::move(script)));
  if (!py_script) return nullptr;
  // PyTuple_Pack takes its own references, and the Refs drop theirs on leaving, so the tuple ends
  // as the sole owner here.
  return PyTuple_Pack(2, py_engine.get(), py_script.get());
}

constexpr frame::Param kFailParams[] = {{"operation"}, {"message", false}};
constexpr frame::Signature kFailSig{"_ServingScript.fail()", kFailParams, 2};

// Sets or clears one operation's failure. fail("generate", "boom") stores an InferenceFailed error
// with that text; fail("generate") stores an empty optional, which lets the operation succeed
// again.
PyObject* script_fail(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyScript, 2> call;
  if (!call.begin(kFailSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view operation;
  std::optional<std::string> message;
  if (!frame::arg_str(call[0], call.name(0), operation) || !frame::arg_optional_str(call[1], call.name(1), message)) {
    return nullptr;
  }
  // A reference into the shared script; call keeps it alive until the function returns.
  quorvel::testing::FakeScript& s = *call.value();
  std::optional<serving::ServingError> error;
  if (message) error = serving::ServingError::inference_failed(*message);
  // The mutex guards the error fields here, as well as the stream items and the last recorded
  // arguments below, since engine threads may use them at the same time.
  std::lock_guard lock(s.mutex);
  if (operation == "load_model") {
    s.fail_load_model = error;
  } else if (operation == "load_adapter") {
    s.fail_load_adapter = error;
  } else if (operation == "unload") {
    s.fail_unload = error;
  } else if (operation == "generate") {
    s.fail_generate = error;
  } else if (operation == "stream") {
    s.fail_stream = error;
  } else {
    // Reached before any field is written, so a misspelt operation changes nothing.
    frame::raise(PyExc_ValueError, "unknown operation: " + std::string(operation));
    return nullptr;
  }
  return frame::none();
}

constexpr frame::Param kStreamParams[] = {{"items"}};
constexpr frame::Signature kStreamSig{"_ServingScript.set_stream()", kStreamParams, 1};

// Converts the whole list first and swaps it in at the end, so a bad item raises and leaves the
// earlier stream in place.
PyObject* script_set_stream(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyScript, 1> call;
  if (!call.begin(kStreamSig, self, args, nargs, kwnames) || !frame::arg_list(call[0], call.name(0))) return nullptr;
  std::vector<serving::StreamItem> items;
  // The items are borrowed references, used within their own turn of the loop; the size is read
  // afresh each time.
  for (Py_ssize_t i = 0; i < PyList_GET_SIZE(call[0]); ++i) {
    PyObject* item = PyList_GET_ITEM(call[0], i);
    // A str is an error item and everything else must be a StreamToken. A list of one token
    // followed by "boom" gives one token, then InferenceFailed with "boom".
    if (PyUnicode_Check(item)) {
      std::string_view text;
      if (!frame::arg_str(item, call.name(0), text)) return nullptr;
      items.emplace_back(serving::ServingError::inference_failed(std::string(text)));
      continue;
    }
    serving::StreamToken token;
    if (!frame::copy_instance<PyStreamToken>(item, call.name(0), token)) return nullptr;
    items.emplace_back(std::move(token));
  }
  // The lock covers just the swap. The new items replace the old ones rather than following them,
  // and an empty list leaves a stream without items.
  std::lock_guard lock(call.value()->mutex);
  call.value()->stream_items = std::move(items);
  return frame::none();
}

constexpr frame::Param kHoldParams[] = {{"held"}};
constexpr frame::Signature kHoldSig{"_ServingScript.hold()", kHoldParams, 1};

// Opens or closes the gate through an atomic flag, without the mutex. A test can poll
// count("waiting") to learn that generations have reached the gate before it calls hold(False).
PyObject* script_hold(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyScript, 1> call;
  bool held = false;
  if (!call.begin(kHoldSig, self, args, nargs, kwnames) || !frame::arg_bool(call[0], call.name(0), held)) {
    return nullptr;
  }
  call.value()->gate_held.store(held);
  return frame::none();
}

constexpr frame::Param kCountParams[] = {{"name"}};
constexpr frame::Signature kCountSig{"_ServingScript.count()", kCountParams, 1};

// Looks the name up in a small table and reads the matching counter. The counters are atomics, so
// no lock is taken, but two calls do not form one snapshot.
PyObject* script_count(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyScript, 1> call;
  std::string_view name;
  if (!call.begin(kCountSig, self, args, nargs, kwnames) || !frame::arg_str(call[0], call.name(0), name)) {
    return nullptr;
  }
  const quorvel::testing::FakeScript& s = *call.value();
  // Holds addresses, not values, so only the counter asked for is loaded, at the moment of the
  // match.
  const std::pair<std::string_view, const std::atomic<int>*> counters[] = {
      {"load_model", &s.load_model_calls}, {"load_adapter", &s.load_adapter_calls}, {"unload", &s.unload_calls},
      {"generate", &s.generate_calls},     {"stream", &s.stream_calls},             {"waiting", &s.waiting_at_gate},
      {"most_running", &s.most_running},
  };
  for (const auto& [key, counter] : counters) {
    if (key == name) return PyLong_FromLong(counter->load());
  }
  frame::raise(PyExc_ValueError, "unknown counter: " + std::string(name));
  return nullptr;
}

constexpr frame::Signature kModelParamsSig{"_ServingScript.last_model_params()", {}, 0};

// Copies the parameters under the lock and builds the Python object after releasing it, so an
// engine thread never waits on the mutex for Python allocation.
PyObject* script_last_model_params(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyScript> call;
  if (!call.begin(kModelParamsSig, self, args, nargs, kwnames)) return nullptr;
  std::optional<serving::ModelParams> params;
  {
    std::lock_guard lock(call.value()->mutex);
    params = call.value()->last_model_params;
  }
  return params ? frame::Class<ModelParamsClass>::create(*params) : frame::none();
}

constexpr frame::Signature kRequestSig{"_ServingScript.last_request()", {}, 0};

// Follows the same copy-then-convert order as last_model_params(), and returns None while no
// request has been recorded.
PyObject* script_last_request(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyScript> call;
  if (!call.begin(kRequestSig, self, args, nargs, kwnames)) return nullptr;
  std::optional<serving::InferenceRequest> request;
  {
    std::lock_guard lock(call.value()->mutex);
    request = call.value()->last_request;
  }
  if (!request) return frame::none();
  // The adapter count and the sampling parameters must be taken before the request is moved into
  // its Python object; afterwards the fields would be in an unspecified state.
  const std::size_t adapters = request->adapters.size();
  serving::SamplingParams sampling = request->sampling;
  frame::Ref py_request = frame::Ref::steal(frame::Class<InferenceRequestClass>::create(std::move(*request)));
  frame::Ref py_sampling = frame::Ref::steal(PySamplingParams::create(std::move(sampling)));
  frame::Ref py_count = frame::Ref::steal(PyLong_FromSize_t(adapters));
  // One check covers all three objects. Those that were created are released by their Refs when
  // another failed.
  if (!py_request || !py_sampling || !py_count) return nullptr;
  return PyTuple_Pack(3, py_request.get(), py_sampling.get(), py_count.get());
}

PyMethodDef kScriptMethods[] = {
    frame::method<&script_fail>("fail", kFailSig, ""),
    frame::method<&script_set_stream>("set_stream", kStreamSig, ""),
    frame::method<&script_hold>("hold", kHoldSig, ""),
    frame::method<&script_count>("count", kCountSig, ""),
    frame::method<&script_last_model_params>("last_model_params", kModelParamsSig, ""),
    frame::method<&script_last_request>("last_request", kRequestSig, ""),
    frame::end_of_methods(),
};

// Holds just the end marker: the class defines no constructor of its own, and fake_engine()
// creates the instances.
PyType_Slot kScriptSlots[] = {{0, nullptr}};

PyMethodDef kHooks[] = {
    frame::function<&fake_engine>("_serving_fake_engine", kFakeSig, ""),
    frame::end_of_methods(),
};

}  // namespace

frame::ClassSpec ServingScriptClass::spec() {
  return {"quorvel.align._ServingScript", "The script of a scripted model runtime.", kScriptMethods, nullptr,
          kScriptSlots};
}

// Returns false with a Python exception set on failure. The function objects keep pointers into
// kHooks, so the table must have static storage. The script class is not added to the module;
// Python meets it through the returned tuple.
bool add_align_serving_test_hooks(PyObject* module) { return PyModule_AddFunctions(module, kHooks) == 0; }

}  // namespace quorvel::python
