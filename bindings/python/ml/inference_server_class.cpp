/*
 * Exposes the engine's inference server as a Python class. A method parses its arguments against a
 * compile-time signature, converts them to views and numbers, calls the server held in the object,
 * and turns the result or the engine's error into a Python object. Fitting and predicting give up
 * the interpreter lock, so Python input is converted before that point and Python output is built
 * after it. The predict methods share one template and the methods without arguments another;
 * kMethods and kSlots collect the functions, and spec() hands both to the class frame.
 */
#include "ml/inference_server_class.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "frame/binding_helpers.hpp"
#include "frame/class_helpers.hpp"
#include "frame/method_call.hpp"
#include "ml/extract_estimator.hpp"
#include "ml/float64_arrays.hpp"
#include "ml/inference_calls.hpp"
#include "ml/ml_frame.hpp"

namespace quorvel::python::ml {

namespace {

namespace engine = quorvel::ml::engine;
using quorvel::ml::MlError;

// A duration as its seconds plus nanoseconds / 1e9.
double seconds_of(std::chrono::nanoseconds d) {
  // The cast drops the fraction of a second and the remainder d - s is added back: 1,500,000,000
  // ns gives s = 1 and a remainder of 500,000,000, so 1 + 0.5 = 1.5.
  const auto s = std::chrono::duration_cast<std::chrono::seconds>(d);
  return static_cast<double>(s.count()) + static_cast<double>((d - s).count()) / 1e9;
}
double milliseconds_of(std::chrono::nanoseconds d) { return seconds_of(d) * 1000.0; }

PyObject* config_to_py(const engine::InferenceConfig& c) {
  return DictWriter()
      .set("batch_size", PyLong_FromSize_t(c.batch_size))
      .set("cache_ttl_secs", PyLong_FromUnsignedLongLong(c.cache_ttl_secs))
      .set("max_models", PyLong_FromSize_t(c.max_models))
      .done();
}

// The vector is moved all the way into owned_array, so the conversion itself asks for no copy of
// the predictions; an error takes the ml_error_to_py path in result_to_py instead.
PyObject* predictions_to_py(Result<std::vector<double>, MlError>&& y) {
  return result_to_py(std::move(y), [](std::vector<double> v) { return owned_array(std::move(v)); });
}

constexpr frame::Param kNewParams[] = {{"config", false}};
constexpr frame::Signature kNewSig{"InferenceServer.__new__()", kNewParams, 1};

PyObject* server_new(PyTypeObject* type, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::Args<1> a;
  if (!a.parse(kNewSig, args, nargs, kwnames)) return nullptr;
  PyObject* dict = nullptr;
  engine::InferenceConfig config;
  // The locals start from the engine's defaults because config_u64 leaves its output alone when a
  // key is absent. With 32, 300 and 10 as defaults, {"batch_size": 64} yields 64, 300 and 10.
  std::uint64_t batch = config.batch_size, ttl = config.cache_ttl_secs, max_models = config.max_models;
  // An omitted or None config leaves dict null, and each config_u64 then succeeds without changing
  // anything. The chain stops at the first failure, with its Python error set and no server built
  // yet.
  if (!config_dict(a[0], dict) || !config_u64(dict, "batch_size", batch) ||
      !config_u64(dict, "cache_ttl_secs", ttl) || !config_u64(dict, "max_models", max_models)) {
    return nullptr;
  }
  config.batch_size = batch;
  config.cache_ttl_secs = ttl;
  config.max_models = max_models;
  return PyInferenceServer::create_in(type, {std::make_unique<engine::InferenceServer>(config)});
}

// The order here fixes the indices used on call[] in load_model, and the count 5 has to agree with
// MethodCall<PyInferenceServer, 5>. A new parameter therefore means changing the table, both
// counts and the indices together.
constexpr frame::Param kLoadParams[] = {{"name"}, {"estimator"}, {"x"}, {"y"}, {"version", false}};
constexpr frame::Signature kLoadSig{"InferenceServer.load_model()", kLoadParams, 5};

// Works in three stages: convert the arguments, fit the estimator without the interpreter lock,
// then hand the fitted model to the server. The server is reached only after a successful fit, so
// a failed conversion or fit leaves its loaded models as they were.
PyObject* load_model(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyInferenceServer, 5> call;
  if (!call.begin(kLoadSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  Array2 x;
  Array1 y;
  std::optional<std::uint64_t> version;
  if (!frame::arg_str(call[0], call.name(0), name) || !extract_array2_f64(call[2], call.name(2), x) ||
      !extract_array1_f64(call[3], call.name(3), y)) {
    return nullptr;
  }
  // The optional keeps an explicit version of 0 apart from no version at all; models_of later
  // reports the first as 0 and the second as None.
  if (frame::given(call[4])) {
    std::uint64_t v = 0;
    if (!frame::arg_u64(call[4], call.name(4), v)) return nullptr;
    version = v;
  }
  // A null estimator means that the extraction has already set the Python error, so there is
  // nothing to add before returning.
  std::unique_ptr<quorvel::ml::DynEstimator> estimator = extract_estimator(call[1]);
  if (!estimator) return nullptr;
  // The lambda captures by reference and call_released returns only with the result, so x, y and
  // the estimator outlive the fit. Nothing in the lambda may touch a Python object directly, as
  // this thread doesn't hold the interpreter lock there.
  auto fitted = bridge::call_released([&] { return estimator->fit(x.view(), y.view(), quorvel::ml::FitOptions{}); });
  if (!fitted) return ml_error_to_py(fitted.error());
  auto loaded = call.value().server->load_model(name, std::move(*fitted), version);
  if (!loaded) return ml_error_to_py(loaded.error());
  return frame::none();
}

constexpr frame::Param kPredictParams[] = {{"model"}, {"features"}};
constexpr frame::Signature kPredictSig{"InferenceServer.predict()", kPredictParams, 2};
constexpr frame::Signature kBatchSig{"InferenceServer.predict_batch()", kPredictParams, 2};

// Sig and Predict are template arguments so that predict and predict_batch become two separate C
// functions, each with its own name in argument errors, while sharing this body. Predict is one of
// the two functions of inference_calls.hpp.
template <const frame::Signature& Sig, auto Predict>
PyObject* predict_rows(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyInferenceServer, 2> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  std::string_view model;
  Array2 features;
  if (!frame::arg_str(call[0], call.name(0), model) || !extract_array2_f64(call[1], call.name(1), features)) {
    return nullptr;
  }
  // Predict releases the interpreter lock while it reads model and features. Both are views, so
  // call and features must stay alive until it returns; predictions_to_py then runs with the lock
  // held again.
  return predictions_to_py(Predict(*call.value().server, model, features.view()));
}

constexpr frame::Param kNameParams[] = {{"name"}};
constexpr frame::Signature kUnloadSig{"InferenceServer.unload_model()", kNameParams, 1};

PyObject* unload_model(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyInferenceServer, 1> call;
  if (!call.begin(kUnloadSig, self, args, nargs, kwnames)) return nullptr;
  std::string_view name;
  if (!frame::arg_str(call[0], call.name(0), name)) return nullptr;
  auto unloaded = call.value().server->unload_model(name);
  if (!unloaded) return ml_error_to_py(unloaded.error());
  return frame::none();
}

constexpr frame::Signature kMetricsSig{"InferenceServer.get_metrics()", {}, 0};
constexpr frame::Signature kListSig{"InferenceServer.list_models()", {}, 0};
constexpr frame::Signature kCountSig{"InferenceServer.model_count()", {}, 0};
constexpr frame::Signature kCacheSig{"InferenceServer.cache_size()", {}, 0};
constexpr frame::Signature kConfigSig{"InferenceServer.config()", {}, 0};

// A method without arguments: f(server) under the shared borrow.
template <const frame::Signature& Sig, PyObject* (*F)(const engine::InferenceServer&)>
PyObject* reader(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  frame::MethodCall<PyInferenceServer> call;
  if (!call.begin(Sig, self, args, nargs, kwnames)) return nullptr;
  // F gets a const server and returns a new reference, or nullptr with a Python error set, which
  // is passed on as it is.
  return F(*call.value().server);
}

PyObject* metrics_of(const engine::InferenceServer& server) {
  // One snapshot feeds the whole dict, so the counts, the rate and the latencies come from a
  // single call to the server. A p50 of 2,500,000 ns becomes 0.0025 s and is written as 2.5.
  const engine::InferenceMetricsSnapshot m = server.get_metrics();
  return DictWriter()
      .set("request_count", PyLong_FromUnsignedLongLong(m.total_requests))
      .set("cache_hits", PyLong_FromUnsignedLongLong(m.cache_hits))
      .set("cache_misses", PyLong_FromUnsignedLongLong(m.cache_misses))
      .set("cache_hit_rate", PyFloat_FromDouble(m.cache_hit_rate))
      .set("p50_latency_ms", PyFloat_FromDouble(milliseconds_of(m.p50)))
      .set("p95_latency_ms", PyFloat_FromDouble(milliseconds_of(m.p95)))
      .set("p99_latency_ms", PyFloat_FromDouble(milliseconds_of(m.p99)))
      .done();
}

PyObject* models_of(const engine::InferenceServer& server) {
  const std::vector<engine::ModelSummary> models = server.list_models();
  // PyList_New makes a list of the full length with empty slots, which the loop must fill before
  // Python code sees the list. If an entry fails, the Ref drops the list, and Python's list
  // destructor accepts slots still empty.
  frame::Ref list = frame::Ref::steal(PyList_New(static_cast<Py_ssize_t>(models.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < models.size(); ++i) {
    const engine::ModelSummary& m = models[i];
    // A model without a version reports None. A negative uptime is clamped: -0.5 s gives 0.0,
    // while 90.25 s gives 90.25.
    PyObject* entry =
        DictWriter()
            .set("name", frame::str(m.name))
            .set("version", m.version ? PyLong_FromUnsignedLongLong(*m.version) : frame::none())
            .set("uptime_secs", PyFloat_FromDouble(m.uptime.count() < 0 ? 0.0 : seconds_of(m.uptime)))
            .done();
    if (entry == nullptr) return nullptr;
    // PyList_SET_ITEM steals the reference to entry, so entry must not be released here. It does
    // no bounds check; i stays below the size the list was created with.
    PyList_SET_ITEM(list.get(), static_cast<Py_ssize_t>(i), entry);
  }
  return list.release();
}

PyObject* count_of(const engine::InferenceServer& server) { return PyLong_FromSize_t(server.model_count()); }
PyObject* cache_of(const engine::InferenceServer& server) {
  return PyLong_FromSize_t(server.cached_prediction_count());
}
PyObject* config_of(const engine::InferenceServer& server) { return config_to_py(server.config()); }

// The two figures come from separate server calls, so while other threads are loading or
// predicting they need not describe the same moment.
PyObject* server_repr(PyObject* self) {
  return frame::read_shared<PyInferenceServer>(self, [](const InferenceServerClass::Value& v) {
    return frame::str("InferenceServer(models=" + std::to_string(v.server->model_count()) +
                      ", cache_size=" + std::to_string(v.server->cached_prediction_count()) + ")");
  });
}

// Python's method descriptors keep pointers into this table, which is why it has static storage;
// the last entry marks its end. Each row names its signature twice where a template is used, once
// for parsing and once for the method's own entry, and the two must match.
PyMethodDef kMethods[] = {
    frame::method<&load_model>("load_model", kLoadSig,
                               "Fits an unfitted estimator on (x, y) and serves it under `name`, replacing a model "
                               "of that name. A built-in estimator is copied and left unfitted; an instance of a "
                               "registered class is fitted itself."),
    frame::method<&predict_rows<kPredictSig, &predict_releasing_lock>>(
        "predict", kPredictSig, "Predictions of the model loaded under `model`, answered from the cache when "
                                "the same features were predicted within the cache lifetime."),
    frame::method<&predict_rows<kBatchSig, &predict_batch_releasing_lock>>(
        "predict_batch", kBatchSig,
        "Predictions in chunks of `batch_size` rows, each chunk a request of its own for the cache and "
        "the metrics."),
    frame::method<&reader<kMetricsSig, &metrics_of>>(
        "get_metrics", kMetricsSig, "Request, cache and latency figures since construction, as a dict."),
    frame::method<&unload_model>("unload_model", kUnloadSig,
                                 "Removes the model loaded under `name` and its cached predictions."),
    frame::method<&reader<kListSig, &models_of>>("list_models", kListSig,
                                                 "One dict per loaded model: name, version, uptime_secs."),
    frame::method<&reader<kCountSig, &count_of>>("model_count", kCountSig, "The number of loaded models."),
    frame::method<&reader<kCacheSig, &cache_of>>("cache_size", kCacheSig,
                                                 "Cached predictions held, expired ones not yet looked up "
                                                 "included."),
    frame::method<&reader<kConfigSig, &config_of>>("config", kConfigSig,
                                                   "The configuration fixed at construction, as a dict."),
    frame::end_of_methods(),
};

// The zero slot ends the list; Python reads slots until it meets it.
PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(&frame::new_trampoline<&server_new>)},
    {Py_tp_repr, reinterpret_cast<void*>(&frame::unary_trampoline<&server_repr>)},
    {0, nullptr},
};

}  // namespace

// kNewSig serves both the class documentation and the parsing in server_new, so the documented
// parameters follow the accepted ones. The defaults in the text are typed by hand and have to be
// kept in step with the engine's InferenceConfig.
frame::ClassSpec InferenceServerClass::spec() {
  return {"quorvel.ml.InferenceServer",
          frame::class_doc("InferenceServer", kNewSig,
                           "Classical-ML serving with input-hash caching and latency metrics.\n\nThe config dict "
                           "overrides `batch_size` (32), `cache_ttl_secs` (300) and `max_models` (10); "
                           "`cache_ttl_secs=0` disables caching. A model is loaded by fitting an unfitted "
                           "estimator."),
          kMethods, nullptr, kSlots};
}

}  // namespace quorvel::python::ml
