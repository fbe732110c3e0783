// ManualRunContext: an ExecutionContext for calling a node's execute_now
// directly, outside a runtime: run "run", node "n", never cancelled, the run
// state Running, and a ManualClock standing at 2023-11-14T22:13:20Z so that
// time stamps and expiries are the same on every call. Header-only, so the
// benchmarks in bench/ use it without the test support library.
#pragma once

#include <chrono>
#include <optional>

#include "common/async/cancellation_token.hpp"
#include "common/async/clock.hpp"
#include "common/async/watch.hpp"
#include "core/runtime/execution_context.hpp"

namespace quorvel::testing {

struct ManualRunContext {
  common::async::ManualClock clock{std::chrono::system_clock::time_point(std::chrono::seconds(1'700'000'000))};
  common::async::CancellationToken token;
  common::async::WatchReceiver<core::RunState> rx = common::async::make_watch(core::RunState::Running).second;
  core::ExecutionContext ctx{"run", "n", token, nullptr, nullptr, std::nullopt, nullptr, rx, false, clock};
};

}  // namespace quorvel::testing
