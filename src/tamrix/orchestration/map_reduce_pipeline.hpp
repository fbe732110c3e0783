// MapReducePipeline: runs a fixed list of agents, each on its own share of
// one input, and reduces their outcomes, in agent order, to one outcome. It
// is the engine under EnsembleAgent and MapReduceAgent.
//
//   MapReducePipeline p{{a, b, c}, make_reducer(concat_reducer), nullptr, true};
//   co_await p.run("x");   // a, b, c each on "x", reduced in that order
//
// Inputs: the whole input for every agent without a splitter; else the
// splitter's pieces, padded with empty texts or cut to one per agent (the
// splitter is called once, also with no agents). Parallel: every agent
// starts as its own task on the caller's executor before any is awaited;
// an agent whose run throws or whose task is destroyed gives ToolError
// "map task panicked: <what happened>". Sequential: one after another.
// Failures reach the reducer as outcomes; the run fails only through it.
// No timeout, retry or cancellation is added: tasks already started run
// on when the run is abandoned.
//
// Thread safety: the pipeline is read-only during a run; the reducer and
// splitter are called on the thread that drives the run and must be
// shareable; each task holds its own handle to its agent.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "tamrix/agent/base_agent.hpp"

namespace quorvel::tamrix::orchestration {

using AgentOutcome = Result<AgentResult, AgentError>;
using ReduceFn = std::function<AgentOutcome(std::vector<AgentOutcome>)>;
using SplitFn = std::function<std::vector<std::string>(const std::string&)>;
// Shared so that one wrapped function (a Python callable, say) is held once.
using Reducer = std::shared_ptr<const ReduceFn>;
using Splitter = std::shared_ptr<const SplitFn>;

inline Reducer make_reducer(ReduceFn fn) { return std::make_shared<const ReduceFn>(std::move(fn)); }
inline Splitter make_splitter(SplitFn fn) { return std::make_shared<const SplitFn>(std::move(fn)); }

struct MapReducePipeline {
  std::vector<std::shared_ptr<BaseAgent>> workers;
  Reducer reducer;
  Splitter splitter;  // may be null
  bool parallel = true;

  // The reducer's outcome over one outcome per worker, in worker order.
  boost::asio::awaitable<AgentOutcome> run(std::string input) const;
};

}  // namespace quorvel::tamrix::orchestration
