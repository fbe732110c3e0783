// Giving a large run's memory back to the system.
//
// A run of many nodes allocates on every thread it touches, so its freed
// memory sits in several of the allocator's arenas; glibc returns an
// arena's free pages only when its top is free, which after a big run it
// rarely is, and the next run on other threads takes fresh pages again.
// Measured on a 100,000-node workflow (16 cores): the process held about
// 200 MB after each run with the result dropped, climbing run after run;
// trimming after the run brings it back to the graph plus what Python
// keeps. Capping the number of arenas (M_ARENA_MAX 1, 2, 4 or 8) saved
// little beside the trim and cost up to half the throughput of sixteen
// threads running small workflows, so the arenas are left as they are.
#pragma once

#include <cstddef>

namespace quorvel::python {

// Runs of at least this many nodes are followed by a trim: below it the
// trim costs more than the little it gives back.
inline constexpr std::size_t kTrimAfterNodes = 50'000;

// After a run of `nodes` nodes whose native result is gone: returns the
// free pages of every arena to the system when the run was large. Call
// without the interpreter lock.
void release_after_run(std::size_t nodes) noexcept;

}  // namespace quorvel::python
