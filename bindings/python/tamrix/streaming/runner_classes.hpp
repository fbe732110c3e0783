// TaodRunner: one agent's TAOD loop on the process-wide TAOD runtime
// (ProcessRuntime::Taod, threads "quorvel-taod"), run to completion or
// streamed; CallerEventStream: the blocking iterator of a streamed run.
//
//   TaodRunner(agent, config, governance=None, role_address=None, ungoverned=None)
//       TypeError naming a wrong-typed argument; the agent's TypeErrors
//       (resolve_agent_arg); ValueError for a bad governance pair or the
//       governance-required gate; RuntimeError "failed to create the shared
//       TAOD async runtime: ..." when the runtime cannot be made.
//   run(goal)         {"response", "iterations", "tool_calls_made",
//                     "duration_ms"}; RuntimeError "TAOD run failed: <error>".
//                     The interpreter lock is released for the whole run.
//   run_stream(goal)  a CallerEventStream at once; the run's failures come
//                     as its error event.
//   CallerEventStream: __next__ waits in 100 ms slices, lock released,
//       running signal handlers between them (their exception propagates,
//       the stream stays open); close/__exit__/drop end the stream: the
//       forwarder fails its next send, the loop stops at its next event.
//
// A runner is read-only: any number of threads may run one at once. One
// stream is read by one __next__ at a time; another thread's __next__
// waits for it with the lock released, and its close never waits.
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstddef>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include <boost/asio/awaitable.hpp>

#include "bridge/async_runtime.hpp"
#include "common/result.hpp"
#include "frame/frame.hpp"
#include "tamrix/area_class.hpp"
#include "tamrix/executor/outbound_effect.hpp"
#include "tamrix/executor/taod_runner.hpp"
#include "tamrix/memory/agent_memory.hpp"
#include "tamrix/streaming/hand_over.hpp"

namespace quorvel::python::tamrix_area {

struct TaodRunnerState {
  tamrix::executor::TaodConfig config;
  frame::SharedRef agent;  // the Python Agent driven
  AsyncRuntime* runtime = nullptr;
  tamrix::executor::InterceptorHandle interceptor;
};

// What a stream's object owns; dropping it drops the receiving end.
struct StreamCore {
  explicit StreamCore(std::shared_ptr<HandOver> h) : hand(std::move(h)) {}
  ~StreamCore() { hand->drop_receiver(); }
  std::shared_ptr<HandOver> hand;
  std::atomic<bool> finished{false};
  std::mutex reading;  // one __next__ at a time
};

struct CallerEventStreamState {
  std::unique_ptr<StreamCore> core;
};

QV_AREA_CLASS(TaodRunner, TaodRunnerState);
QV_AREA_CLASS(CallerEventStream, CallerEventStreamState);

// The agent argument of the TAOD classes, as a new reference to an Agent:
// the object itself, or its `core_agent` attribute when that is one.
// TypeError "<caller> requires an Agent instance as the first argument;
// the object passed exposes `core_agent` but it is a <type>, not an Agent",
// or, without the attribute, "... or an object exposing a `core_agent`
// attribute that is one (quorvel.tamrix.BaseAgent does); got <type>";
// other errors of the attribute read propagate.
PyObject* resolve_agent_arg(PyObject* o, std::string_view caller);
// The process-wide TAOD runtime, made on first use; nullptr with
// RuntimeError "failed to create the shared TAOD async runtime: ..." set.
AsyncRuntime* try_shared_taod_runtime();
// One loop run to its end, counted on the area's row while it runs (the
// runner must stay alive for it: the coroutine holds it).
boost::asio::awaitable<Result<tamrix::executor::TaodResult, tamrix::AgentError>> taod_loop_on_row(
    std::shared_ptr<const tamrix::executor::TaodRunner> runner, std::string goal);
// `runner`'s loop run to its end with the lock released (a Ctrl-C cancels
// it): the dict of taod_run_dict, or RuntimeError `failure_prefix` + the
// loop's error.
PyObject* run_taod_to_dict(tamrix::executor::TaodRunner runner, std::string goal, std::string_view failure_prefix);
// A finished run as Python sees it: "response", "iterations",
// "tool_calls_made", "duration_ms" (whole milliseconds), in that order.
PyObject* taod_run_dict(const tamrix::executor::TaodResult& result);
// A fresh memory for one streamed loop, counted among the stream tasks for
// as long as the loop holds it.
std::shared_ptr<tamrix::AgentMemory> stream_loop_memory();
// Starts `runner`'s streaming loop on `runtime` (a loop event channel and a
// hand-over of kStreamCapacity events each, joined by a forwarding task)
// and gives the CallerEventStream reading it. Never waits.
PyObject* start_caller_stream(tamrix::executor::TaodRunner runner, std::string goal, AsyncRuntime& runtime);
// The tasks of streams alive on the TAOD runtime (loops and forwarders).
std::size_t taod_stream_tasks() noexcept;

}  // namespace quorvel::python::tamrix_area
