// The level executor: runs a workflow's levels in order, the node steps of
// one level concurrently, stopping at the first failing level.
//
// Runs on the caller's coroutine, which must be on the run's strand. The
// steps of a level are joined before the next level starts. A level of one
// step that never waits is a plain call under a node permit kept from the
// level before (a chain takes the runtime's semaphore once). In a wider
// level the level's coroutine runs the inline steps itself, and helpers on
// the run's level workers (RunShared::level_workers) join in only for steps
// worth a thread: a large input to a node kind that declares itself
// CPU-heavy (heavy_step), a step slower than the grain (20 us), or one still
// running when a helper arrives; a level of quick steps stays on one
// thread. Each step that waits runs on a strand of its own of the run's
// executor (RunShared::pool), so on a calling thread's loop its waits
// complete on that thread.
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
