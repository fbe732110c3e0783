/*
 * Trims the heap after large runs, on glibc only.
 */
#include "bridge/memory_release.hpp"

#include <malloc.h>

namespace quorvel::python {

void release_after_run(std::size_t nodes) noexcept {
  // Exactly 50,000 nodes still trims.
  if (nodes < kTrimAfterNodes) return;
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

}  // namespace quorvel::python
