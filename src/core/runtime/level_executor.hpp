// The level executor: runs a workflow's levels in order, the node steps of
// one level concurrently, stopping at the first failing level.
//
// Runs on the caller's coroutine, which must be on the run's strand. The
// steps of a level run on the run's pool (RunShared::pool) and are joined
// before the next level starts: steps that run inline are shared out
// between the level's coroutine and helpers on the pool, each step that
// waits runs on a strand of its own.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>

#include "common/result.hpp"
#include "core/runtime/run_state.hpp"
#include "core/runtime/runtime_error.hpp"
#include "core/store_api/checkpoint.hpp"

namespace quorvel::core {

// Runs every level of run.workflow. Success, the first failure (in level
// order) of the failing level, Cancelled with its cause, or Internal.
boost::asio::awaitable<Result<void, RuntimeExecutionError>> execute_levels(std::shared_ptr<RuntimeServices> services,
                                                                           std::shared_ptr<RunShared> run);

}  // namespace quorvel::core
