// Runtime, RuntimeConfig and ExecuteOpts: running workflows from Python.
// Other areas take these as arguments through frame::Class<Def>::extract.
// Every Runtime runs on one process runtime; none has threads of its own.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>

#include "bridge/async_runtime.hpp"
#include "core/runtime/execute_opts.hpp"
#include "core/runtime/run_handles.hpp"
#include "core/runtime/runtime.hpp"
#include "core/runtime/runtime_config.hpp"
#include "core/value/value.hpp"
#include "frame/frame.hpp"

namespace quorvel::python {

// A limit in seconds as given (up to 2^64 s), read back exactly.
struct Seconds {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;
  double as_double() const noexcept { return static_cast<double>(secs) + static_cast<double>(nanos) / 1e9; }
};

struct RuntimeConfigData {
  core::RuntimeConfig config;  // max_concurrent_nodes already resolved
  // The timeouts as given, read back exactly; the engine's copies in `config`
  // are absent when a limit lies beyond what its clock can reach.
  std::optional<Seconds> node_timeout, workflow_timeout;
  core::ConnectionValidation connection_validation = core::ConnectionValidation::Strict;
  // Deprecated, kept only to read back; nullopt when never supplied.
  std::optional<bool> enable_monitoring, enable_resource_limits, enable_security, enable_audit;
};

struct RuntimeConfigClass {
  using Value = RuntimeConfigData;
  static constexpr const char* kName = "RuntimeConfig";
  static frame::ClassSpec spec();
};

struct ExecuteOptsData {
  std::optional<Seconds> soft_time_limit;
  std::optional<Seconds> time_limit;
};

struct ExecuteOptsClass {
  using Value = ExecuteOptsData;
  static constexpr const char* kName = "ExecuteOpts";
  static frame::ClassSpec spec();
};

struct RuntimeData {
  // The engine runtime it was made with (ProcessRuntime::Engine): after a fork it
  // is the parent's, which the object's calls refuse.
  GuardedRuntime runtime;
  std::shared_ptr<core::Runtime> engine;
};

struct RuntimeClass {
  using Value = RuntimeData;
  static constexpr const char* kName = "Runtime";
  static frame::ClassSpec spec();
};

using PyRuntimeConfig = frame::Class<RuntimeConfigClass>;
using PyExecuteOpts = frame::Class<ExecuteOptsClass>;
using PyRuntime = frame::Class<RuntimeClass>;

// The owner named when a Runtime is used in a forked child.
inline constexpr const char* kThisRuntime = "this Runtime";

// A finished run's result as the dict execute() returns; null with the
// Python error set when building it fails. Built whole, in one pass: plain
// dicts, which callers type-check, compare and serialise. A lazy dict
// subclass would read as empty to C code that takes dicts directly (json's
// encoder gives "{}" for one, and dict equality compares the storage), and
// a caller who reads the results would pay the same conversion later, still
// under the interpreter lock. Node ids are the strings of the last result at
// the same place, each output name one string per result, and the dict of a
// map of scalars that pass-through nodes share is a copy of the one before.
PyObject* run_result_to_py(const core::ExecutionResult& r);
// Its "results" alone: node id to the dict of that node's outputs, in the
// result's order; null with the Python error set.
PyObject* node_results_to_py(const core::ExecutionResult& r);
// Sets the Python error for a failed run; `soft_limit` maps a node's soft
// time-limit failure to SoftTimeLimitExceeded.
void raise_run_error(const core::RuntimeExecutionError& e, bool soft_limit);
// A run short enough to be driven on the calling thread: a level or two of
// nodes that never wait.
bool small_run(const core::Workflow& workflow);
// One run of `engine`; the operation owns the engine, the workflow and the
// inputs for as long as it runs.
boost::asio::awaitable<core::Runtime::RunResult> run_op(std::shared_ptr<core::Runtime> engine,
                                                        std::shared_ptr<const core::Workflow> workflow,
                                                        core::ValueMap inputs, std::optional<core::ExecuteOpts> opts,
                                                        core::RunHandles handles);

}  // namespace quorvel::python
