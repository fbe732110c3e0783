// Calls into the engine's inference server from a thread holding the
// interpreter lock: the lock is released around the lookup and the wait
// (bridge/interpreter_exit.hpp's WaitGilRelease), so a Python model that the
// prediction reaches, on this thread or another, can take it for its own
// call. Needs the lock; gives it back before returning.
#pragma once

#include <string_view>
#include <vector>

#include "ml/engine/inference/inference_server.hpp"

namespace quorvel::python::ml {

Result<std::vector<double>, quorvel::ml::MlError> predict_releasing_lock(quorvel::ml::engine::InferenceServer& server,
                                                                        std::string_view model,
                                                                        quorvel::ml::MatrixView features);
// The same through the server's chunked predict_batch.
Result<std::vector<double>, quorvel::ml::MlError> predict_batch_releasing_lock(
    quorvel::ml::engine::InferenceServer& server, std::string_view model, quorvel::ml::MatrixView features);

}  // namespace quorvel::python::ml
