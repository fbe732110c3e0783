// Runs one library node outside a workflow, on an execution context of the
// test's own: run "run" (or the id given), node "n", a ManualClock at
// 1,700,000,000 s. A node that never waits runs at once; one that suspends
// runs to its end on a one-thread io_context of that call.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/io_context.hpp>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/async/run_blocking.hpp"
#include "common/async/watch.hpp"
#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/node/node_error.hpp"
#include "core/runtime/execution_context.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::testing {

struct NodeRunner {
  explicit NodeRunner(std::string run_id = "run")
      : ctx{std::move(run_id), "n", token, nullptr, nullptr, std::nullopt, nullptr, rx, false, clock} {}

  common::async::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))};
  common::async::CancellationToken token;
  common::async::WatchReceiver<core::RunState> rx = common::async::make_watch(core::RunState::Running).second;
  core::ExecutionContext ctx;

  Result<core::ValueMap, core::NodeError> run(const core::Node& node, core::ValueMap inputs) {
    if (!node.suspends()) return node.execute_now(std::move(inputs), ctx);
    boost::asio::io_context io;
    return common::async::run_blocking(io, node.execute(std::move(inputs), ctx));
  }
};

}  // namespace quorvel::nodes::testing
