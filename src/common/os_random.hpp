// Bytes from the kernel's CSPRNG (getrandom), the one source the keys,
// tokens and seeds of the system draw on, and the ids' where OpenSSL's
// generator fails.
//
// Thread-safe; blocks only until the kernel's generator is first seeded
// after boot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace quorvel::common {

// Fills `out` with random bytes, going on after interrupted calls. Returns 0,
// or the errno of a kernel without the call (before Linux 3.17) or a
// sandbox that refuses it; what each caller does then is its own choice
// (stop, fall back, report), so none is made here.
int os_random(std::span<std::uint8_t> out) noexcept;

}  // namespace quorvel::common
