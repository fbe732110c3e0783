// What every orchestration class (workers, supervisors, executors,
// ensembles) shares: the agent made from a Python callable, the input rule
// of their run-like methods, the dict form of an agent result and the one
// way a run is driven.
//
// Runs are driven by the calling thread with the interpreter lock released
// (kOrchestrationRuns: bridge::here on the area's relay runtime), so a
// callable inside the run takes the lock on that same thread in one step
// and no runtime worker ever waits for the lock; a thread that cannot drive
// its own loop (a run started from inside a running callable) waits on the
// area's runtime instead. No object owns threads.
//
// Thread safety: everything here needs the interpreter lock except the
// agent's run, which takes it for the call alone.
#pragma once

#include <Python.h>

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "bridge/call.hpp"
#include "common/result.hpp"
#include "tamrix/agent/base_agent.hpp"
#include "tamrix/error/agent_error.hpp"
#include "tamrix/orchestration/python_call.hpp"

namespace quorvel::python::tamrix_area {

// Ctrl-C calls the cancel function a run gives (the executor's waits);
// a run without one never waits, and ends by itself.
inline constexpr bridge::Policy kOrchestrationRuns{bridge::here(ProcessRuntime::Tamrix), bridge::Interrupted::cancel};

using AgentOutcome = Result<tamrix::AgentResult, tamrix::AgentError>;
using AgentRun = boost::asio::awaitable<AgentOutcome>;

// The agent a Python callable (input: str) -> str makes. Its run completes
// when first resumed: it takes the lock, calls the callable with the input
// and answers with the returned text, a fresh session id, one iteration
// and zero counters. A raising callable gives ToolError "Python callback
// failed: <qualname>: <str()>", a non-str return ToolError "callback must
// return str: TypeError: ...". The reference is released with the lock
// held, or deferred to the next holder of the lock. Needs the lock.
std::shared_ptr<tamrix::BaseAgent> callable_agent(std::string name, std::string description, PyObject* callback);

// The `input` / `input_text` pair of a run-like method named `method`
// ("WorkerAgent.run"): each None or a str (TypeError naming it); both
// given: TypeError "<method>() got both 'input' and the deprecated alias
// 'input_text'; pass 'input' only"; only input_text: a DeprecationWarning
// through warnings.warn (whose exception, when filters make it one,
// propagates); neither: TypeError "<method>() missing required argument
// 'input'". False means a Python exception is set.
bool resolve_input(std::string_view method, PyObject* input, PyObject* input_text, std::string& out);

// A new dict with exactly the keys response, iterations, tool_calls_made,
// total_tokens, prompt_tokens, completion_tokens, duration_ms, session_id,
// in that order; nullptr with the error set when Python fails.
PyObject* agent_result_to_dict(const tamrix::AgentResult& result);

// `run` driven as kOrchestrationRuns says, then its dict, or RuntimeError
// `prefix` + the agent error's text. `cancel` is what Ctrl-C calls. A run
// holds a RowTask (tamrix_calls.hpp) for as long as it lasts.
PyObject* run_to_dict(AgentRun run, std::string_view prefix, std::function<void()> cancel = {});

}  // namespace quorvel::python::tamrix_area
