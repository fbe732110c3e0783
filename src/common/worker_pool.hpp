// The process's one data-parallel pool: a oneTBB arena of the default
// concurrency, shared by every component that splits pure work over
// threads (the ML library's fits, the trust protocol's signature checks),
// so that concurrent users never oversubscribe the machine.
//
// for_each_range is the one way to split work over it: pieces of an index
// range run as pool tasks. Under ThreadSanitizer, which cannot see oneTBB's
// own hand-offs (the stock library is not instrumented) and would report
// each as a race, hiding any real one, the pieces run on plain threads it
// can see instead: the same pieces, so the same answers.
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

// Runs range(b, e) for pieces b .. e - 1 that together cover 0 .. count - 1
// once, each a run of consecutive indices; the pool splits no piece below
// `grain` indices (0 counts as 1); a count of at most `grain` is one piece,
// run on the calling thread. Pieces run from many threads at once and
// must not throw. Called from inside an arena (a pool task, or a caller's
// own tbb::task_arena) the pieces join that arena rather than wait on the
// pool. Returns when every piece has run. Under ThreadSanitizer: at most as
// many plain threads as the arena and tbb::global_control allow, and a call
// from inside a piece runs its pieces in line, on the calling thread.
void for_each_range(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& range);

// Runs `ok(i)` for i in 0 .. count - 1 and returns the lowest i for which
// it returned false, or `count` when none did. Indices run on the pool in
// consecutive batches of `batch`; a batch starts only when every index of
// the ones before it passed, so at most one batch of work is spent past a
// failure, and every index below the answer has run. Fewer than two
// indices run on the calling thread alone. `ok` is called from many
// threads at once, each index once at most; it must not throw.
std::size_t first_failure(std::size_t count, std::size_t batch, const std::function<bool(std::size_t)>& ok);

}  // namespace quorvel::common
