// The shared asynchronous runtime of the infrastructure area, "infra": two
// workers, made on first use by whichever call needs it first and kept until
// the process ends. The saga store, the in-process task queue, the watchdog
// and auto-configuration run their work on it.
//
// Thread safety: may be called from any thread; raising needs the
// interpreter lock.
#pragma once

#include <Python.h>

#include <string>

#include "common/result.hpp"
#include "runtime/async_runtime.hpp"

namespace quorvel::python {

// The runtime; Err: "failed to create the shared \"infra\" async runtime:
// <system error>". A failed attempt installs nothing, so the next call tries
// again.
Result<AsyncRuntime*, std::string> infra_runtime();

// The same, raising RuntimeError with that text (returns nullptr) when the
// runtime cannot be made. Needs the interpreter lock.
AsyncRuntime* infra_runtime_or_raise();

}  // namespace quorvel::python
