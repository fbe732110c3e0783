// The process's one data-parallel pool: a oneTBB arena of the default
// concurrency, shared by every component that splits pure work over
// threads (the ML library's fits, the trust protocol's signature checks),
// so that concurrent users never oversubscribe the machine.
//
// first_failure is the order-preserving check of many independent items
// (the signatures of a chain's records, the entries of a lineage): the
// answer is the lowest failing index whatever the thread count, so a
// caller that then rebuilds that item's error on its own thread reports
// exactly what a loop in index order would.
//
// Thread-safe; any thread, a pool task included (nested work joins the
// arena it already runs in instead of waiting on it).
#pragma once

#include <cstddef>
#include <functional>

#include <oneapi/tbb/task_arena.h>

namespace quorvel::common {

// The shared arena, made on first use; never destroyed, since tasks may
// still run at exit.
tbb::task_arena& worker_pool();

// Runs `ok(i)` for i in 0 .. count - 1 and returns the lowest i for which
// it returned false, or `count` when none did. Indices run on the pool in
// consecutive batches of `batch`; a batch starts only when every index of
// the ones before it passed, so at most one batch of work is spent past a
// failure, and every index below the answer has run. Fewer than two
// indices run on the calling thread alone. `ok` is called from many
// threads at once, each index once at most; it must not throw.
std::size_t first_failure(std::size_t count, std::size_t batch, const std::function<bool(std::size_t)>& ok);

}  // namespace quorvel::common
