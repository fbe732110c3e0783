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
//
// Work submitted must give the same result whatever the number of threads:
// split by fixed index ranges and combine partial results in index order.
#pragma once

#include <oneapi/tbb/task_arena.h>

namespace quorvel::ml {

// common::worker_pool(), with BLAS made single-threaded on first use.
// Thread-safe.
tbb::task_arena& pool();

}  // namespace quorvel::ml
