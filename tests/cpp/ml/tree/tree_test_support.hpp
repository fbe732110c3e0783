// What the tree and ensemble tests share: error texts, small data sets and
// a runner that calls a function on a thread with a small stack.
#pragma once

#include <gtest/gtest.h>
#include <pthread.h>

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"
#include "support/ml/matrices.hpp"

namespace quorvel::ml::tree::testing {

using ml::testing::matrix_of;
using ml::testing::random_matrix;

template <class T>
std::string error_text(const Result<T, MlError>& r) {
  return r.ok() ? std::string("answered") : r.error().to_string();
}

// One column 0, 1, ..., n - 1.
inline Matrix column_of_indices(std::size_t n) {
  Matrix x(n, 1);
  for (std::size_t i = 0; i < n; ++i) x(i, 0) = static_cast<double>(i);
  return x;
}

// Runs fn on a new thread whose stack is `stack_bytes`, and waits for it.
inline void run_on_small_stack(std::size_t stack_bytes, const std::function<void()>& fn) {
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  ASSERT_EQ(pthread_attr_setstacksize(&attr, stack_bytes), 0);
  pthread_t thread;
  auto* task = new std::function<void()>(fn);
  const int made = pthread_create(
      &thread, &attr,
      [](void* arg) -> void* {
        auto* f = static_cast<std::function<void()>*>(arg);
        (*f)();
        delete f;
        return nullptr;
      },
      task);
  pthread_attr_destroy(&attr);
  ASSERT_EQ(made, 0);
  ASSERT_EQ(pthread_join(thread, nullptr), 0);
}

}  // namespace quorvel::ml::tree::testing
