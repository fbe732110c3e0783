// What the ML benchmark programs share: their Python driver (bench/ml/*.py)
// writes the inputs as raw float64 files and passes their paths, shapes and
// settings in environment variables, and reads back what a program saves
// under QUORVEL_ML_OUT to check it against the peer before any time counts.
//   env(var)                 the variable's text; a missing one ends the
//                            program with exit code 2 (run it through its
//                            driver script)
//   doubles_of(var)          the float64 values of the file named by var
//   numbers_of(var, a, b...) the blank-separated numbers of var's text
//   save(name, values)       values written to QUORVEL_ML_OUT/<name>.f64
//   matrix_of(var, shape)    the file named by var as a Matrix of shape's
//                            "rows cols" (exit code 2 when they disagree)
//   checked(result)          the value of a fit or predict, or exit code 2
//                            with its error
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "ml/core/matrix.hpp"
#include "ml/core/ml_error.hpp"

namespace quorvel::bench::ml_inputs {

inline const char* env(const char* variable) {
  const char* v = std::getenv(variable);
  if (v == nullptr) {
    std::cerr << "set " << variable << " (the benchmark's driver script in bench/ml/ does)\n";
    std::exit(2);
  }
  return v;
}

inline std::vector<double> doubles_of(const char* variable) {
  std::ifstream in(env(variable), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), {});
  std::vector<double> out(bytes.size() / sizeof(double));
  std::memcpy(out.data(), bytes.data(), out.size() * sizeof(double));
  return out;
}

template <class... T>
void numbers_of(const char* variable, T&... out) {
  std::istringstream in(env(variable));
  (in >> ... >> out);
}

inline void save(const std::string& name, std::span<const double> values) {
  std::ofstream out(std::string(env("QUORVEL_ML_OUT")) + "/" + name + ".f64", std::ios::binary);
  out.write(reinterpret_cast<const char*>(values.data()), static_cast<std::streamsize>(values.size_bytes()));
}

inline ml::Matrix matrix_of(const char* file, const char* shape) {
  std::size_t rows = 0, cols = 0;
  numbers_of(shape, rows, cols);
  auto m = ml::Matrix::from_values(rows, cols, doubles_of(file));
  if (!m.ok()) {
    std::cerr << file << ": " << m.error().to_string() << "\n";
    std::exit(2);
  }
  return std::move(*m);
}

template <class Fitted>
Fitted checked(Result<Fitted, ml::MlError> r) {
  if (!r.ok()) {
    std::cerr << r.error().to_string() << "\n";
    std::exit(2);
  }
  return std::move(*r);
}

// The matrix under QUORVEL_ML_<NAME>_X whose QUORVEL_ML_<NAME>_SHAPE is
// "rows cols k", with k: the count the benchmark passes to its estimator.
struct MatrixAndCount {
  ml::Matrix x;
  std::int64_t k = 0;
};

inline MatrixAndCount matrix_and_count_of(const std::string& name) {
  const std::string prefix = "QUORVEL_ML_" + name;
  std::size_t rows = 0, cols = 0, k = 0;
  numbers_of((prefix + "_SHAPE").c_str(), rows, cols, k);
  return MatrixAndCount{checked(ml::Matrix::from_values(rows, cols, doubles_of((prefix + "_X").c_str()))),
                        static_cast<std::int64_t>(k)};
}

}  // namespace quorvel::bench::ml_inputs
