/*
 * Gives each worker one input, gathers one outcome per worker in worker order, and passes the list
 * to the reducer. In parallel mode each worker runs in a detached map_task() that reports through
 * its own one-shot channel; otherwise run() awaits the workers directly, one by one.
 */
#include "tamrix/orchestration/map_reduce_pipeline.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>

#include <exception>

#include "common/async/oneshot.hpp"

namespace quorvel::tamrix::orchestration {

namespace {

using common::async::OneShotSender;

AgentError panicked(std::string_view what) { return AgentError::tool_error("map task panicked: " + std::string(what)); }

// One map task: the agent's outcome, or the panic text when its run threw.
boost::asio::awaitable<void> map_task(std::shared_ptr<BaseAgent> agent, std::string input,
                                      OneShotSender<AgentOutcome> done) {
  std::optional<AgentOutcome> outcome;
  try {
    outcome.emplace(co_await agent->run(std::move(input)));
  } catch (const std::exception& e) {
    outcome.emplace(Err(panicked(e.what())));
  } catch (...) {
    outcome.emplace(Err(panicked("task failed with an unknown exception")));
  }
  done.send(std::move(*outcome));
}

}  // namespace

boost::asio::awaitable<AgentOutcome> MapReducePipeline::run(std::string input) const {
  const std::size_t n = workers.size();
  std::vector<std::string> inputs;
  if (splitter) {
    inputs = (*splitter)(input);
    // With three workers, the pieces "a", "b" become "a", "b", "", and a fourth piece would be
    // dropped. The loops below index inputs by worker, so the sizes must match.
    inputs.resize(n);
  } else {
    inputs.assign(n, input);
  }

  std::vector<AgentOutcome> outcomes;
  outcomes.reserve(n);
  if (parallel) {
    const auto executor = co_await boost::asio::this_coro::executor;
    // Receivers are kept and awaited in worker order, so outcome i belongs to worker i whichever
    // task finishes first.
    std::vector<common::async::OneShotReceiver<AgentOutcome>> pending;
    pending.reserve(n);
    for (std::size_t i = 0; i < n; ++i) {
      auto [tx, rx] = common::async::make_oneshot<AgentOutcome>();
      pending.push_back(std::move(rx));
      boost::asio::co_spawn(executor, map_task(workers[i], std::move(inputs[i]), std::move(tx)), boost::asio::detached);
    }
    for (auto& rx : pending) {
      auto got = co_await rx.recv();
      // Closed: the task's frame went without sending (its executor shut
      // down, say), which is a cancellation to the reader.
      outcomes.push_back(got ? std::move(*got) : AgentOutcome(Err(panicked("task was cancelled"))));
    }
  } else {
    // A failed outcome is stored like a success and does not stop the workers after it.
    for (std::size_t i = 0; i < n; ++i) outcomes.push_back(co_await workers[i]->run(std::move(inputs[i])));
  }
  // Needs a reducer that is set and that accepts an empty list, since n may be 0.
  co_return (*reducer)(std::move(outcomes));
}

}  // namespace quorvel::tamrix::orchestration
