/*
 * Gives ML code the shared worker pool, with OpenBLAS first set to one thread through a static
 * that initialises once even when threads race.
 */
#include "ml/core/pool.hpp"

#include "common/worker_pool.hpp"

extern "C" void openblas_set_num_threads(int num_threads);

namespace quorvel::ml {

void single_threaded_blas() {
  static const bool once = (openblas_set_num_threads(1), true);
  static_cast<void>(once);
}

tbb::task_arena& pool() {
  static tbb::task_arena* arena = [] {
    single_threaded_blas();
    return &common::worker_pool();
  }();
  return *arena;
}

void for_each_range(std::size_t count, std::size_t grain, const std::function<void(std::size_t, std::size_t)>& range) {
  // Called for its effect alone: the BLAS setting must precede the first piece.
  static_cast<void>(pool());
  common::for_each_range(count, grain, range);
}

void for_each_index(std::size_t count, const std::function<void(std::size_t)>& index) {
  for_each_range(count, 1, [&](std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) index(i);
  });
}

}  // namespace quorvel::ml
