#include "ml/core/pool.hpp"

extern "C" void openblas_set_num_threads(int num_threads);

namespace quorvel::ml {

tbb::task_arena& pool() {
  static tbb::task_arena* arena = [] {
    openblas_set_num_threads(1);
    auto* a = new tbb::task_arena();  // never destroyed: tasks may still run at exit
    a->initialize();
    return a;
  }();
  return *arena;
}

}  // namespace quorvel::ml
