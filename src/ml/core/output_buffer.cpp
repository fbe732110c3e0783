#include "ml/core/output_buffer.hpp"

#include <sys/mman.h>

#include <cstdint>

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

}  // namespace quorvel::ml
