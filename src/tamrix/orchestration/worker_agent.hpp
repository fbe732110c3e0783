// WorkerAgent: an agent a supervisor hands tasks to. It wraps the agent that
// does the work and keeps, while it runs, a status (0 idle, 1 working, 2
// failed), a progress percentage and the time of its last start or end.
//
//   auto worker = std::make_shared<WorkerAgent>("parser", "Parses CSV", inner);
//   co_await worker->run("a,b");   // status 1 during, 0 after (2 on failure)
//
// run passes one llm_call effect naming the worker through its interceptor
// first; a denial or gate error is the run's error and changes nothing.
// The inner agent's outcome is returned unchanged.
//
// Thread safety: shared between supervisors and callers; status, progress
// and the stamp are atomics written by exchange, so a reader may see one
// task's status beside the next one's progress. set_description is for
// construction only (with_capability_description), before the worker is
// shared.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>

#include "common/error_skeleton.hpp"
#include "tamrix/agent/base_agent.hpp"
#include "tamrix/executor/outbound_effect.hpp"
#include "tamrix/orchestration/sanitize.hpp"

namespace quorvel::tamrix::orchestration {

inline constexpr std::string_view kWorkerTarget = "tamrix_agents::orchestration::worker";

enum class WorkerStatus : std::uint32_t { Idle = 0, Working = 1, Failed = 2 };

struct WorkerErrorKinds {
  enum class Kind : std::uint8_t { InvalidName, InvalidCapability, DuplicateName };
  struct InvalidName {
    std::string name;
    std::string reason;
    friend bool operator==(const InvalidName&, const InvalidName&) = default;
  };
  struct InvalidCapability {
    CapabilityError error;
    friend bool operator==(const InvalidCapability&, const InvalidCapability&) = default;
  };
  struct DuplicateName {
    std::string name;
    friend bool operator==(const DuplicateName&, const DuplicateName&) = default;
  };
  using Detail = std::variant<InvalidName, InvalidCapability, DuplicateName>;
  static constexpr std::string_view kKindNames[] = {"InvalidName", "InvalidCapability", "DuplicateName"};
};

class WorkerError : public common::ErrorBase<WorkerErrorKinds> {
 public:
  // "invalid worker name \"<name>\": <reason>"
  static WorkerError invalid_name(WorkerNameError e) {
    return WorkerError(InvalidName{std::move(e.name), std::move(e.reason)});
  }
  // "invalid worker capability: <capability error>"
  static WorkerError invalid_capability(CapabilityError e) { return WorkerError(InvalidCapability{std::move(e)}); }
  // "duplicate worker name: a worker named \"<name>\" is already registered"
  static WorkerError duplicate_name(std::string name) { return WorkerError(DuplicateName{std::move(name)}); }
  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

class WorkerAgent final : public BaseAgent {
 public:
  WorkerAgent(std::string name, std::string description, std::shared_ptr<BaseAgent> inner,
              executor::InterceptorHandle interceptor = nullptr);

  std::string name() const override { return name_; }
  std::string description() const override { return description_; }
  void set_description(std::string description) { description_ = std::move(description); }

  // The gate, status 1 and progress 0, the inner run; then progress 100 and
  // status 0 (DEBUG "worker completed task": worker, duration_ms, tokens),
  // or status 2 with progress kept (WARN "worker failed task": worker,
  // error); the stamp at start and end.
  Task<AgentResult> run(std::string input) override;
  // As run, through the inner agent's run_with_context, without the events.
  Task<AgentResult> run_with_context(std::string input, std::shared_ptr<AgentMemory> context) override;

  WorkerStatus status() const noexcept { return static_cast<WorkerStatus>(status_.load()); }
  // 0 to 100; a shared cell, so a wrapper may report progress into it.
  const std::shared_ptr<std::atomic<std::uint32_t>>& progress() const noexcept { return progress_; }
  // Low 32 bits of the Unix time in milliseconds at the last start or end.
  std::uint32_t last_active_ms() const noexcept { return last_active_ms_.load(); }
  const executor::InterceptorHandle& interceptor() const noexcept { return interceptor_; }

 private:
  Task<AgentResult> run_inner(std::string input, std::shared_ptr<AgentMemory> context, bool with_context);

  std::string name_;
  std::string description_;
  std::shared_ptr<BaseAgent> inner_;
  std::shared_ptr<std::atomic<std::uint32_t>> progress_;
  executor::InterceptorHandle interceptor_;
  std::atomic<std::uint32_t> status_{0};
  std::atomic<std::uint32_t> last_active_ms_{0};
};

// The status as Python shows it: "idle", "working", "failed" (any other value too).
std::string_view worker_status_text(WorkerStatus status) noexcept;

}  // namespace quorvel::tamrix::orchestration
