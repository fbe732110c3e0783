/*
 * Wraps an inner agent so that its runs are gated, tracked and logged. Both public run methods
 * feed one shared coroutine, which asks the interceptor, marks the worker as working, awaits the
 * inner agent, and records the result before passing it on unchanged. The tracking fields belong
 * to the worker, not to a run, so overlapping runs overwrite each other's values.
 */
#include "tamrix/orchestration/worker_agent.hpp"

#include <chrono>

#include "common/log.hpp"
#include "common/quote.hpp"

namespace quorvel::tamrix::orchestration {

namespace {

using AgentOutcome = Result<AgentResult, AgentError>;

std::uint32_t unix_ms_low32() noexcept {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // The cast keeps the value modulo 2^32, so the stamp wraps about every 49.7 days: 4294967301 ms
  // becomes 5. A clock set before the epoch gives 0.
  return ms < 0 ? 0 : static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

}  // namespace

std::string WorkerError::to_string() const {
  if (const auto* e = get<InvalidName>()) return "invalid worker name " + common::quoted(e->name) + ": " + e->reason;
  if (const auto* e = get<InvalidCapability>()) return "invalid worker capability: " + e->error.to_string();
  // The pointer is dereferenced untested because the other two kinds have already returned. A new
  // error kind needs its own branch above this line.
  return "duplicate worker name: a worker named " + common::quoted(get<DuplicateName>()->name) +
         " is already registered";
}

std::string_view worker_status_text(WorkerStatus status) noexcept {
  switch (status) {
    case WorkerStatus::Idle: return "idle";
    case WorkerStatus::Working: return "working";
    case WorkerStatus::Failed: return "failed";
  }
  return "failed";  // a value no run writes
}

// The progress cell is its own shared allocation, so a holder can go on using it after the worker
// is gone.
WorkerAgent::WorkerAgent(std::string name, std::string description, std::shared_ptr<BaseAgent> inner,
                         executor::InterceptorHandle interceptor)
    : name_(std::move(name)),
      description_(std::move(description)),
      inner_(std::move(inner)),
      progress_(std::make_shared<std::atomic<std::uint32_t>>(0)),
      interceptor_(std::move(interceptor)) {}

// The flag, not a null context, tells the two entry points apart: run_with_context with a null
// context still reaches the inner agent's run_with_context.
BaseAgent::Task<AgentResult> WorkerAgent::run(std::string input) { return run_inner(std::move(input), nullptr, false); }

BaseAgent::Task<AgentResult> WorkerAgent::run_with_context(std::string input, std::shared_ptr<AgentMemory> context) {
  return run_inner(std::move(input), std::move(context), true);
}

BaseAgent::Task<AgentResult> WorkerAgent::run_inner(std::string input, std::shared_ptr<AgentMemory> context,
                                                    bool with_context) {
  // This comes before the state writes, so a refused run leaves status, progress and stamp as they
  // were.
  if (auto allowed = executor::adjudicate(interceptor_, {executor::OutboundEffectKind::LlmCall, name_}); !allowed) {
    co_return Err(std::move(allowed.error()));
  }
  status_.exchange(static_cast<std::uint32_t>(WorkerStatus::Working));
  progress_->exchange(0);
  last_active_ms_.exchange(unix_ms_low32());
  // The steady clock measures the duration, since wall-clock adjustments would distort it.
  const auto start = std::chrono::steady_clock::now();
  // The inner agent is held for the whole task, whoever drops the worker.
  const std::shared_ptr<BaseAgent> inner = inner_;
  // A placeholder that either branch below overwrites; it lets the outcome be declared before the
  // branch.
  AgentOutcome outcome = Err(AgentError::other(""));
  if (with_context) {
    outcome = co_await inner->run_with_context(std::move(input), std::move(context));
  } else {
    outcome = co_await inner->run(std::move(input));
  }
  if (outcome) {
    // Progress is written before the status, so with a single run a reader that sees it turn idle
    // also finds 100.
    progress_->exchange(100);
    status_.exchange(static_cast<std::uint32_t>(WorkerStatus::Idle));
    if (!with_context && common::log::enabled(common::log::Level::Debug)) {
      const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
      common::log::debug(kWorkerTarget, "worker completed task",
                         {{"worker", name_},
                          {"duration_ms", std::to_string(ms.count())},
                          {"tokens", std::to_string(outcome->total_tokens)}});
    }
  } else {
    status_.exchange(static_cast<std::uint32_t>(WorkerStatus::Failed));
    if (!with_context) {
      common::log::warn(kWorkerTarget, "worker failed task",
                        {{"worker", name_}, {"error", outcome.error().to_string()}});
    }
  }
  last_active_ms_.exchange(unix_ms_low32());
  co_return outcome;
}

}  // namespace quorvel::tamrix::orchestration
