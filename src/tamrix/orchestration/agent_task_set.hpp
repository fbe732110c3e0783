// AgentTaskSet: agent runs started as tasks on the caller's runtime and
// collected in the order they finish, the fan-out of the parallel strategy
// and of one level of the multi-agent orchestrator.
//
//   AgentTaskSet tasks(co_await asio::this_coro::executor, agents.size());
//   for (auto& a : agents) tasks.spawn(a->name(), a->run(input));
//   while (auto done = co_await tasks.next()) { ... done->outcome ... }
//
// Each task runs on a strand of its own over the caller's executor (the
// inner executor when the caller is itself on a strand), so tasks that
// wait do not hold each other up. abort() and the destructor cancel every
// task still running (terminal cancellation through asio, delivered on the
// task's strand): a task waiting on a timer or a socket ends at once, and a
// set dropped mid-collection leaves no task running past its next wait.
// A task that ends by an exception (its code aborted, or it was cancelled)
// is reported with `failure` set to the exception's text.
//
// Thread safety: one owner spawns, collects and aborts; the tasks run
// anywhere on the executor. The set must outlive the waits of next().
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/async/channel.hpp"
#include "common/result.hpp"
#include "tamrix/agent/base_agent.hpp"

namespace quorvel::tamrix::orchestration {

class AgentTaskSet {
 public:
  using Outcome = Result<AgentResult, AgentError>;
  struct Finished {
    std::string name;
    std::optional<Outcome> outcome;      // none when the task ended abnormally
    std::string failure;                 // then the text of how it ended
  };

  // Room for `capacity` tasks (at least one is kept).
  AgentTaskSet(boost::asio::any_io_executor executor, std::size_t capacity);
  ~AgentTaskSet();
  AgentTaskSet(const AgentTaskSet&) = delete;
  AgentTaskSet& operator=(const AgentTaskSet&) = delete;

  // Starts `op` at once as a task named `name`. At most `capacity` tasks.
  void spawn(std::string name, boost::asio::awaitable<Outcome> op);
  // The next task to finish; none once every spawned task was collected,
  // or when the wait itself is cancelled.
  boost::asio::awaitable<std::optional<Finished>> next();
  // Whether next() has given every spawned task's outcome.
  bool all_collected() const noexcept { return collected_ >= tasks_.size(); }
  // Cancels every task still running; their outcomes are not collected.
  void abort();

 private:
  struct Task;
  boost::asio::any_io_executor executor_;
  std::optional<common::async::Sender<Finished>> sender_;
  std::optional<common::async::Receiver<Finished>> receiver_;
  std::vector<std::shared_ptr<Task>> tasks_;
  std::size_t collected_ = 0;
};

}  // namespace quorvel::tamrix::orchestration
