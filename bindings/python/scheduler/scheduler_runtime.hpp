// The shared runtime of the scheduler area: one per process, one worker per
// available CPU, made by the first administration call and kept until the
// process ends. Every WorkflowScheduler runs its administration operations
// on it.
//
// Thread safety: may be called from any thread; raising needs the
// interpreter lock.
#pragma once

#include "runtime/async_runtime.hpp"

namespace quorvel::python {

// The runtime, or nullptr with RuntimeError "failed to create the shared
// scheduler async runtime: <system error>" raised. A failed attempt installs
// nothing, so the next call tries again. Needs the interpreter lock.
AsyncRuntime* scheduler_runtime_or_raise();

}  // namespace quorvel::python
