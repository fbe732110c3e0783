#include "ml/core/pool.hpp"

#include "common/worker_pool.hpp"

extern "C" void openblas_set_num_threads(int num_threads);

namespace quorvel::ml {

tbb::task_arena& pool() {
  static tbb::task_arena* arena = [] {
    openblas_set_num_threads(1);
    return &common::worker_pool();
  }();
  return *arena;
}

}  // namespace quorvel::ml
