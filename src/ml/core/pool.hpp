// The data-parallel pool of the ML library: the process's one oneTBB arena
// (common/worker_pool.hpp), shared by every ML component and the other
// users of that pool, so nested and concurrent fits never oversubscribe
// the machine.
//
// BLAS is single-threaded from the moment the pool is first taken: pool
// tasks may call it, and a BLAS that split work over threads of its own
// would make results depend on the thread count (its reductions then sum in
// another order). The setting is process-wide, so other users of the same
// OpenBLAS in the process (NumPy) run single-threaded too afterwards.
// The Python module takes that setting at import (single_threaded_blas), as
// OpenBLAS's idle threads spin in sched_yield for a while after every call
// they serve, whatever else the process runs.
//
// Work submitted must give the same result whatever the number of threads:
// split by fixed index ranges and combine partial results in index order.
// It is submitted through for_each_range or for_each_index, never through
// oneTBB directly, so that ThreadSanitizer builds see every hand-off
// (common/worker_pool.hpp).
#pragma once

#include <cstddef>
#include <functional>

#include <oneapi/tbb/task_arena.h>

namespace quorvel::ml {

// Makes the process's OpenBLAS run every later call on the calling thread
// (once; later calls do nothing). Thread-safe.
void single_threaded_blas();

// common::worker_pool(), after single_threaded_blas(). Thread-safe.
tbb::task_arena& pool();

// common::for_each_range after pool()'s BLAS setting: range(b, e) over
// pieces of 0 .. count - 1, none split below `grain` indices, in parallel;
// returns when all have run. Pieces must not throw.
void for_each_range(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& range);

// index(i) for every i in 0 .. count - 1, each its own piece.
void for_each_index(std::size_t count, const std::function<void(std::size_t)>& index);

}  // namespace quorvel::ml
