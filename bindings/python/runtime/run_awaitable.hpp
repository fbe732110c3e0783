// RunAwaitable, the awaitable Runtime.execute_async returns: awaited once on
// a running asyncio loop, it runs the workflow on the runtime's own threads
// and completes the awaiting task through the loop, which is never blocked.
#pragma once

#include <Python.h>

#include <memory>

#include "bridge/async_runtime.hpp"
#include "core/runtime/runtime.hpp"
#include "core/value/value.hpp"

namespace quorvel::python {

// A new RunAwaitable for one run of `workflow` with `inputs` on `engine`; the
// run starts when it is first stepped, and at most once. New reference.
PyObject* make_run_awaitable(std::shared_ptr<AsyncRuntime> runtime, std::shared_ptr<core::Runtime> engine,
                             std::shared_ptr<const core::Workflow> workflow, core::ValueMap inputs);

}  // namespace quorvel::python
