// The Python classes RetryPolicy and AgentExecutor over the orchestration
// layer's executor (tamrix/executor/agent_executor.hpp).
//
// RetryPolicy is an immutable retry record: a retry count and a fixed or
// exponential backoff in whole milliseconds. AgentExecutor copies one, with
// optional limits per attempt and per call and the optional governance
// gate, into an immutable executor; execute_single drives one execution of
// a worker (orchestration_calls.hpp) and raises RuntimeError "execution
// failed: <agent error>". Retried failures are only logged. A Python
// worker's attempt finishes in one step, so the per-attempt limit never
// cuts it off. Millisecond values up to 2^64 - 1 saturate the deadlines
// instead of overflowing them; reprs show them as given.
//
// Thread safety: both are immutable; any number of threads may run
// execute_single on one executor at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "tamrix/area_class.hpp"
#include "tamrix/executor/agent_executor.hpp"

namespace quorvel::python::tamrix_area {

struct RetryPolicyValue {
  tamrix::executor::RetryPolicy policy;
  bool exponential = false;
};

struct AgentExecutorValue {
  std::shared_ptr<const tamrix::executor::AgentExecutor> executor;
  RetryPolicyValue retry;
  std::optional<std::uint64_t> agent_timeout_ms;
  std::optional<std::uint64_t> global_timeout_ms;
};

QV_AREA_CLASS(RetryPolicy, RetryPolicyValue);
QV_AREA_CLASS(AgentExecutor, AgentExecutorValue);

}  // namespace quorvel::python::tamrix_area
