/*
 * Forwards predictions to the engine's server, each call under a scoped guard whose destructor
 * runs after the return value is built, so the caller holds the interpreter lock again before it
 * turns the result into Python objects.
 */
#include "ml/inference_calls.hpp"

#include "bridge/interpreter_exit.hpp"

namespace quorvel::python::ml {

Result<std::vector<double>, quorvel::ml::MlError> predict_releasing_lock(quorvel::ml::engine::InferenceServer& server,
                                                                        std::string_view model,
                                                                        quorvel::ml::MatrixView features) {
  WaitGilRelease release;
  return server.predict(model, features);
}

Result<std::vector<double>, quorvel::ml::MlError> predict_batch_releasing_lock(
    quorvel::ml::engine::InferenceServer& server, std::string_view model, quorvel::ml::MatrixView features) {
  WaitGilRelease release;
  return server.predict_batch(model, features);
}

}  // namespace quorvel::python::ml
