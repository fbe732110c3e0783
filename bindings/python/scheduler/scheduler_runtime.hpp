// The shared runtime of the scheduler area: one per process, one worker per
// available CPU, made by the first administration call and kept until the
// process ends. Every WorkflowScheduler runs its administration operations
// on it.
//
// Thread safety: may be called from any thread.
#pragma once

#include <string>

#include "common/result.hpp"
#include "runtime/async_runtime.hpp"

namespace quorvel::python {

// The runtime; Err: "failed to create the shared scheduler async runtime:
// <system error>". A failed attempt installs nothing, so the next call tries
// again. Needs no interpreter lock.
Result<AsyncRuntime*, std::string> scheduler_runtime();

}  // namespace quorvel::python
