/*
 * Calls getrandom until the span is full, since one call may deliver fewer bytes than asked; an
 * empty span returns 0 at once.
 */
#include "common/os_random.hpp"

#include <sys/random.h>

#include <cerrno>

namespace quorvel::common {

int os_random(std::span<std::uint8_t> out) noexcept {
  std::size_t done = 0;
  while (done < out.size()) {
    const ssize_t n = ::getrandom(out.data() + done, out.size() - done, 0);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR) {
      // The first `done` bytes of `out` are already overwritten here.
      return errno;
    }
  }
  return 0;
}

}  // namespace quorvel::common
