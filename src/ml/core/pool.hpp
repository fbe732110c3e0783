// The data-parallel pool of the ML library: one oneTBB arena shared by every
// ML component, so nested and concurrent fits never oversubscribe the
// machine.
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

// The shared arena, made on first use with the default concurrency.
// Thread-safe.
tbb::task_arena& pool();

}  // namespace quorvel::ml
