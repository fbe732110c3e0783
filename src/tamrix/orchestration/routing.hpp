// RoutingStrategy: how a supervisor picks the worker for a task. RoundRobin
// hands successive tasks to successive workers; other strategies (capability
// matching, an LLM's decision, a Python function) plug into the same
// interface.
//
//   RoundRobin rr;
//   co_await rr.select("task", {a, b, c});   // a, then b, c, a, ...
//
// Thread safety: strategies are shared by the supervisors that use them
// and must allow concurrent select calls; RoundRobin's counter is one
// atomic, so concurrent callers get successive workers.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "tamrix/error/agent_error.hpp"
#include "tamrix/orchestration/worker_agent.hpp"

namespace quorvel::tamrix::orchestration {

struct RoutingErrorKinds {
  enum class Kind : std::uint8_t { LlmRouterFailed, NoWorkers, InvalidWorkerName, EmptySelection };
  struct LlmRouterFailed {
    std::uint32_t retries = 0;
    AgentError error;
    friend bool operator==(const LlmRouterFailed&, const LlmRouterFailed&) = default;
  };
  struct NoWorkers {
    friend bool operator==(const NoWorkers&, const NoWorkers&) = default;
  };
  struct InvalidWorkerName {
    std::string name;
    friend bool operator==(const InvalidWorkerName&, const InvalidWorkerName&) = default;
  };
  struct EmptySelection {
    friend bool operator==(const EmptySelection&, const EmptySelection&) = default;
  };
  using Detail = std::variant<LlmRouterFailed, NoWorkers, InvalidWorkerName, EmptySelection>;
  static constexpr std::string_view kKindNames[] = {"LlmRouterFailed", "NoWorkers", "InvalidWorkerName",
                                                    "EmptySelection"};
};

class RoutingError : public common::ErrorBase<RoutingErrorKinds> {
 public:
  // "LLM router failed after <retries> retries: <agent error>"
  static RoutingError llm_router_failed(std::uint32_t retries, AgentError error) {
    return RoutingError(LlmRouterFailed{retries, std::move(error)});
  }
  // "no workers available"
  static RoutingError no_workers() { return RoutingError(NoWorkers{}); }
  // "router returned invalid worker name: <name>"
  static RoutingError invalid_worker_name(std::string name) { return RoutingError(InvalidWorkerName{std::move(name)}); }
  // "router returned empty selection"
  static RoutingError empty_selection() { return RoutingError(EmptySelection{}); }
  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

using WorkerHandle = std::shared_ptr<WorkerAgent>;

class RoutingStrategy {
 public:
  virtual ~RoutingStrategy() = default;
  // The worker for `input`, one of `workers`, or the strategy's error.
  // `workers` must outlive the await.
  virtual boost::asio::awaitable<Result<WorkerHandle, RoutingError>> select(
      std::string input, const std::vector<WorkerHandle>& workers) = 0;
  // The strategy as logs show it.
  virtual std::string debug_text() const = 0;
};

class RoundRobin final : public RoutingStrategy {
 public:
  // NoWorkers for an empty list; else the worker at the counter's old
  // value modulo the list's length, the counter raised by one.
  boost::asio::awaitable<Result<WorkerHandle, RoutingError>> select(std::string input,
                                                                    const std::vector<WorkerHandle>& workers) override;
  // "RoundRobin { index: <n> }"
  std::string debug_text() const override;

 private:
  std::atomic<std::uint64_t> index_{0};
};

}  // namespace quorvel::tamrix::orchestration
