// How many fork() calls this process came through, counted in each child by
// an atfork handler: state made under one generation and read under another
// was copied from the parent (a loop's descriptors, a pool's connections, a
// random generator's seed). Reading it is one relaxed load, where asking for
// the process id is a system call.
//
// Thread-safe.
#pragma once

#include <cstdint>

namespace quorvel::common {

std::uint64_t fork_generation() noexcept;

}  // namespace quorvel::common
