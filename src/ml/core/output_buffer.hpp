// Room for a large result, asked of the kernel in 2 MB pages where it
// allows them (advice only: Linux's MADV_HUGEPAGE when transparent huge
// pages are set to "madvise"), so writing 1 GB of output takes about 500
// page faults rather than 250,000. Matrix(rows, cols) takes its zeros from
// here; a result built by appending reserves its room here, and one whose
// every value is written takes it uninitialised. Thread-safe.
#pragma once

#include <cstddef>
#include <memory>
#include <vector>

namespace quorvel::ml {

// n values of room (size 0, capacity n), for appending.
std::vector<double> output_room(std::size_t n);
// n zeros.
std::vector<double> zeroed_output(std::size_t n);

// n uninitialised values (one for n = 0, never null), a large room starting
// on a huge-page boundary; throws std::bad_alloc when there is no memory.
using UninitialisedOutput = std::unique_ptr<double[], void (*)(double*)>;
UninitialisedOutput uninitialised_output(std::size_t n);

}  // namespace quorvel::ml
