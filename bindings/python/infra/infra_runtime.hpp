// The shared asynchronous runtime of the infrastructure area, "infra": two
// workers, made on first use by whichever call needs it first and kept until
// the process ends. The saga store, the in-process task queue, the watchdog
// and auto-configuration run their work on it.
//
// Thread safety: may be called from any thread.
#pragma once

#include <string>

#include "common/result.hpp"
#include "runtime/async_runtime.hpp"

namespace quorvel::python {

// The runtime; Err: "failed to create the shared \"infra\" async runtime:
// <system error>". A failed attempt installs nothing, so the next call tries
// again. Needs no interpreter lock.
Result<AsyncRuntime*, std::string> infra_runtime();

}  // namespace quorvel::python
