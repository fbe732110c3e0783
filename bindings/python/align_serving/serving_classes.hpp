// The adapter-serving classes of `_quorvel`: InferenceEngine (a handle on
// the serving engine), its parameter records (EngineConfig, SamplingParams,
// ModelParams, ModelInfo), its request and response records
// (InferenceRequest, InferenceResponse, InferenceTiming,
// InferenceFinishReason, StreamToken) and the adapter classes (AdapterId,
// AdapterInfo, AdapterMetadata, TrainingMethod, DefaultAdapterManager,
// InFlightCounter).
//
// The value classes hold their record by value and never change after
// construction; their calls hold the interpreter lock. InferenceEngine and
// DefaultAdapterManager.register_from_metadata run their engine work on the
// Serving process runtime with the lock released (kServingCalls), holding a
// reference on what they work on, so any number of Python threads may share
// one object.
//
// Every function needs the interpreter lock; false / nullptr means a Python
// exception is set.
#pragma once

#include <Python.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/call.hpp"
#include "frame/frame.hpp"
#include "tools/align_serving/adapter_registry.hpp"
#include "tools/align_serving/inference_engine.hpp"
#include "tools/align_serving/path_policy.hpp"
#include "tools/align_serving/serving_records.hpp"

namespace quorvel::python::align_serving {

namespace serving = tools::align_serving;

// Every engine call and the checked registration: driven on the calling
// thread's own loop, so a short call costs no hand-over between threads;
// a thread that cannot drive its loop (a runtime's worker, a callback)
// waits on the Serving runtime instead. Ctrl-C ends the wait; the operation,
// which owns its inputs and a reference on the engine, finishes by itself.
inline constexpr bridge::Policy kServingCalls{bridge::here(ProcessRuntime::Serving), bridge::Interrupted::leave};

// A span of time as InferenceTiming keeps it: whole seconds and the
// nanoseconds below one second.
struct TimingSpan {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
};

struct TimingValue {
  TimingSpan prompt_eval;
  TimingSpan generation;
  TimingSpan total;
  double tokens_per_second = 0.0;
};

// What EngineConfig keeps: the checked policy and the two limits as given.
struct EngineConfigValue {
  serving::PathPolicy policy = serving::PathPolicy::unrestricted();
  std::uint64_t drain_timeout_secs = 30;
  std::uint64_t max_concurrent_requests = 8;
};

#define QV_SERVING_CLASS(Def, ValueType, Name) \
  struct Def {                                 \
    using Value = ValueType;                   \
    static constexpr const char* kName = Name; \
    static frame::ClassSpec spec();            \
  };

QV_SERVING_CLASS(InferenceEngineClass, std::shared_ptr<serving::InferenceEngine>, "InferenceEngine")
QV_SERVING_CLASS(EngineConfigClass, EngineConfigValue, "EngineConfig")
QV_SERVING_CLASS(SamplingParamsClass, serving::SamplingParams, "SamplingParams")
QV_SERVING_CLASS(ModelParamsClass, serving::ModelParams, "ModelParams")
QV_SERVING_CLASS(ModelInfoClass, serving::ModelInfo, "ModelInfo")
QV_SERVING_CLASS(InferenceRequestClass, serving::InferenceRequest, "InferenceRequest")
QV_SERVING_CLASS(InferenceResponseClass, serving::InferenceResponse, "InferenceResponse")
QV_SERVING_CLASS(InferenceTimingClass, TimingValue, "InferenceTiming")
QV_SERVING_CLASS(InferenceFinishReasonClass, serving::InferenceFinishReason, "InferenceFinishReason")
QV_SERVING_CLASS(StreamTokenClass, serving::StreamToken, "StreamToken")
QV_SERVING_CLASS(AdapterIdClass, serving::AdapterId, "AdapterId")
QV_SERVING_CLASS(AdapterInfoClass, serving::AdapterInfo, "AdapterInfo")
QV_SERVING_CLASS(AdapterMetadataClass, serving::AdapterMetadata, "AdapterMetadata")
QV_SERVING_CLASS(TrainingMethodClass, serving::TrainingMethod, "TrainingMethod")
QV_SERVING_CLASS(DefaultAdapterManagerClass, std::shared_ptr<serving::DefaultAdapterManager>,
                 "DefaultAdapterManager")
QV_SERVING_CLASS(InFlightCounterClass, std::shared_ptr<serving::InFlightCounter>, "InFlightCounter")

#undef QV_SERVING_CLASS

using PyInferenceEngine = frame::Class<InferenceEngineClass>;
using PySamplingParams = frame::Class<SamplingParamsClass>;
using PyStreamToken = frame::Class<StreamTokenClass>;

// ---------------------------------------------------------------------------
// Conversions the classes share

// A float argument read as a 64-bit float and narrowed to the nearest 32-bit
// float (beyond its range: infinity, as IEEE rounding gives).
bool arg_f32(PyObject* o, const char* param, float& out);
float narrow_to_f32(double value) noexcept;

// `sampling`: omitted or None gives the defaults; a SamplingParams (or a
// subclass) is copied under a shared borrow; anything else is TypeError
// naming `param` and the class.
bool arg_sampling(PyObject* o, const char* param, serving::SamplingParams& out);

// The three constructor arguments of InferenceEngine, in its order, into an
// engine configuration: `max_concurrent_requests` and `drain_timeout_secs`
// as unsigned 64-bit ints, `allowed_model_roots` None or a sequence of str.
// With `check_roots` the roots become the engine's path policy (ValueError
// "invalid allowed_model_roots: <error>"); without, they are only converted.
bool engine_config_from_args(PyObject* const* args, const char* const* names, bool check_roots,
                             serving::EngineConfig& out);

// "invalid allowed_model_roots: <error>" as ValueError, or the policy.
bool policy_from_roots(const std::vector<std::string>& roots, serving::PathPolicy& out);

// An adapter id text in any of its four forms; false with ValueError
// `prefix` + the parser's reason.
bool parse_adapter_id(std::string_view text, const char* prefix, serving::AdapterId& out);

// The id's 36-character text as a new str, written in place.
PyObject* id_to_py(const serving::AdapterId& id);

// The milliseconds of a span, (seconds + nanoseconds / 1e9) * 1000.
double span_ms(const TimingSpan& span) noexcept;
TimingSpan span_of(std::chrono::nanoseconds ns) noexcept;

// ---------------------------------------------------------------------------
// Registration, in the area's order (register.cpp)

// Adds align_backend_available.
bool add_backend_probe(PyObject* module);

}  // namespace quorvel::python::align_serving
