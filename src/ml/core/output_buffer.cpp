#include "ml/core/output_buffer.hpp"

#include <sys/mman.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <new>

namespace quorvel::ml {
namespace {

constexpr std::uintptr_t kHugePage = std::uintptr_t{2} << 20;

// Only whole huge pages inside the room are advised; the advice failing (an
// older kernel, huge pages off) leaves ordinary pages, nothing else.
void advise_huge_pages(const void* p, std::size_t bytes) {
  if (p == nullptr || bytes < 2 * kHugePage) return;
  const auto start = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t begin = (start + kHugePage - 1) & ~(kHugePage - 1);
  const std::uintptr_t end = (start + bytes) & ~(kHugePage - 1);
  if (end > begin) ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

void free_output(double* p) { std::free(p); }

}  // namespace

std::vector<double> output_room(std::size_t n) {
  std::vector<double> v;
  v.reserve(n);
  advise_huge_pages(v.data(), n * sizeof(double));
  return v;
}

std::vector<double> zeroed_output(std::size_t n) {
  std::vector<double> v = output_room(n);
  v.resize(n);
  return v;
}

UninitialisedOutput uninitialised_output(std::size_t n) {
  const std::size_t bytes = std::max<std::size_t>(n, 1) * sizeof(double);
  void* p = nullptr;
  if (bytes >= kHugePage) {
    // Aligned and rounded up, so that every page of the room can be a huge
    // one; advice only, as above.
    const std::size_t rounded = (bytes + kHugePage - 1) / kHugePage * kHugePage;
    p = std::aligned_alloc(kHugePage, rounded);
    if (p != nullptr) ::madvise(p, rounded, MADV_HUGEPAGE);
  }
  if (p == nullptr) p = std::malloc(bytes);
  if (p == nullptr) throw std::bad_alloc();
  return {static_cast<double*>(p), &free_output};
}

}  // namespace quorvel::ml
