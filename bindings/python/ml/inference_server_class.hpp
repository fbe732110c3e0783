// InferenceServer: the engine's inference server (ml/engine/inference/)
// from Python, serving fitted models by name with a prediction cache and
// latency metrics.
//
//   InferenceServer(config=None)   config: None or a dict overriding
//                                  batch_size 32, cache_ttl_secs 300,
//                                  max_models 10 (unsigned ints; other keys
//                                  ignored); else TypeError "config must be
//                                  a dict"
//   load_model(name, estimator, x, y, version=None)
//       estimator -> extract_estimator (extract_estimator.hpp), fitted on
//       (x, y) with the interpreter lock released (a Python estimator takes
//       it back for its own calls; it is fitted itself, a built-in one is
//       copied), then loaded under name; the engine refuses an empty name
//       or a new name beyond max_models after the fit.
//   predict(model, features) / predict_batch(model, features)
//       through inference_calls.hpp (the lock released while the server
//       works and waits); a new 1-D float64 array.
//   unload_model, get_metrics, list_models, model_count, cache_size, config
//
// Engine errors are RuntimeError with their display text (ml_frame.hpp).
// Every method takes the shared borrow: the server synchronises itself, so
// Python threads may call one server at once, and a Python model may call
// back into the server that serves it. Needs the interpreter lock.
#pragma once

#include <memory>

#include "frame/frame.hpp"
#include "ml/engine/inference/inference_server.hpp"

namespace quorvel::python::ml {

struct InferenceServerClass {
  struct Value {
    std::unique_ptr<quorvel::ml::engine::InferenceServer> server;
  };
  static constexpr const char* kName = "InferenceServer";
  static frame::ClassSpec spec();
};
using PyInferenceServer = frame::Class<InferenceServerClass>;

}  // namespace quorvel::python::ml
