// BaseAgent: the agent interface the orchestration and the bindings drive:
// a name, a description, and a run that turns one input text into an
// AgentResult. Agents are held and passed as shared handles.
//
//   std::shared_ptr<BaseAgent> agent = ...;
//   Result<AgentResult, AgentError> out = co_await agent->run("summarise this");
//
// run_with_context hands the agent a share of a context (the memory the
// orchestration keeps) for one run. The provided version runs exactly as
// run does and only keeps the share alive until the run has ended; an agent
// that uses the context replaces it.
//
// Thread-safe as the implementation is; one agent may run for several
// tasks at once.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <string>

#include "common/result.hpp"
#include "tamrix/error/agent_error.hpp"
#include "tamrix/memory/agent_memory.hpp"

namespace quorvel::tamrix {

// The outcome of one agent run.
struct AgentResult {
  std::string response;
  // A fresh version 4 UUID per run, in its 36-character text form.
  std::string session_id;
  std::uint32_t iterations = 0;
  std::uint32_t tool_calls_made = 0;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  std::uint64_t total_tokens = 0;
  std::uint64_t duration_ms = 0;
  friend bool operator==(const AgentResult&, const AgentResult&) = default;
};

class BaseAgent {
 public:
  template <class T>
  using Task = boost::asio::awaitable<Result<T, AgentError>>;

  virtual ~BaseAgent() = default;
  virtual std::string name() const = 0;
  virtual std::string description() const = 0;
  // One run on `input`; its outcome is final for the call. Nothing runs
  // until the operation is awaited.
  virtual Task<AgentResult> run(std::string input) = 0;
  // The outcome of run(input), unchanged, error included; `context` is
  // released once the run has ended and before the outcome is given.
  // Dropped before it is awaited, it never calls run and releases
  // `context`.
  virtual Task<AgentResult> run_with_context(std::string input, std::shared_ptr<AgentMemory> context);
};

}  // namespace quorvel::tamrix
