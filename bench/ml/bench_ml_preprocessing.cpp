// The preprocessing transformers, driven by bench_ml_preprocessing.py, which
// writes the input (float64, row-major, QUORVEL_ML_X with QUORVEL_ML_SHAPE
// "rows cols") and sets these figures beside scikit-learn:
//   BM_StandardScaler, BM_MinMaxScaler,   fit_transform
//   BM_RobustScaler, BM_MaxAbsScaler,
//   BM_OneHotEncoder, BM_QuantileUniform,
//   BM_Polynomial3 (degree 3)
//   BM_PowerFit                            PowerTransformer (Yeo-Johnson) fit
// Before timing, each writes its result once under QUORVEL_ML_OUT
// (<benchmark>.f64: the output matrix; the λ per column for BM_PowerFit)
// for the script to check against the peer's.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "ml/preprocessing/preprocessing.hpp"

namespace {

using namespace quorvel::ml;
using namespace quorvel::ml::preprocessing;

// Exits with status 2 when the variable is unset, so callers use the result without a null check.
const char* env(const char* variable) {
  const char* v = std::getenv(variable);
  if (v == nullptr) {
    std::cerr << "bench_ml_preprocessing: set " << variable << " (bench_ml_preprocessing.py does)\n";
    std::exit(2);
  }
  return v;
}

// The static local is loaded on the first call and then shared by every benchmark in the process,
// so file reading and parsing stay out of the timed loops. It lives until exit, which keeps the
// views taken from it valid.
const Matrix& input() {
  static const Matrix x = [] {
    std::size_t rows = 0, cols = 0;
    std::istringstream(env("QUORVEL_ML_SHAPE")) >> rows >> cols;
    std::ifstream in(env("QUORVEL_ML_X"), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // Integer division drops a trailing partial value: 20 bytes give 2 doubles, and the copy below
    // then takes 16 bytes.
    std::vector<double> values(bytes.size() / sizeof(double));
    std::memcpy(values.data(), bytes.data(), values.size() * sizeof(double));
    auto m = Matrix::from_values(rows, cols, std::move(values));
    if (!m.ok()) {
      std::cerr << "QUORVEL_ML_X: " << m.error().to_string() << "\n";
      std::exit(2);
    }
    return std::move(*m);
  }();
  return x;
}

// Opening with "wb" replaces the file of an earlier run. If the path cannot be opened, nothing is
// written and the benchmark still goes on to its timing.
void write_once(const std::string& name, std::span<const double> values) {
  const std::string path = std::string(env("QUORVEL_ML_OUT")) + "/" + name + ".f64";
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) return;
  std::fwrite(values.data(), sizeof(double), values.size(), f);
  std::fclose(f);
}

// Works for any transformer whose fit_transform returns a result with ok(), error() and a
// transformed matrix offering values().
template <class Transformer>
void fit_transform(benchmark::State& state, const Transformer& t, const char* name) {
  const MatrixView x = input();
  {
    // Released before the timed runs, so two outputs are never held at once.
    auto once = t.fit_transform(x);
    // Returning here skips the timed loop, so a failing transformer is reported as an error and
    // not as a time.
    if (!once.ok()) {
      state.SkipWithError(once.error().to_string().c_str());
      return;
    }
    write_once(name, once->transformed.values());
  }
  // The result is destroyed at the end of each pass, so freeing the output matrix counts towards
  // the measured time.
  for (auto _ : state) {
    auto out = t.fit_transform(x);
    benchmark::DoNotOptimize(out);
  }
}

void BM_StandardScaler(benchmark::State& s) { fit_transform(s, StandardScaler(), "BM_StandardScaler"); }
void BM_MinMaxScaler(benchmark::State& s) { fit_transform(s, MinMaxScaler(), "BM_MinMaxScaler"); }
void BM_RobustScaler(benchmark::State& s) { fit_transform(s, RobustScaler(), "BM_RobustScaler"); }
void BM_MaxAbsScaler(benchmark::State& s) { fit_transform(s, MaxAbsScaler(), "BM_MaxAbsScaler"); }
void BM_OneHotEncoder(benchmark::State& s) { fit_transform(s, OneHotEncoder(), "BM_OneHotEncoder"); }
void BM_QuantileUniform(benchmark::State& s) { fit_transform(s, QuantileTransformer(), "BM_QuantileUniform"); }
void BM_Polynomial3(benchmark::State& s) {
  fit_transform(s, PolynomialFeatures({3, false, true}), "BM_Polynomial3");
}

// Times fit alone, with no transform. Here the first result stays alive through the timed loop,
// unlike in fit_transform.
void BM_PowerFit(benchmark::State& state) {
  const MatrixView x = input();
  const PowerTransformer t;
  auto once = t.fit(x);
  if (!once.ok()) {
    state.SkipWithError(once.error().to_string().c_str());
    return;
  }
  write_once("BM_PowerFit", once->lambdas());
  for (auto _ : state) {
    auto fitted = t.fit(x);
    benchmark::DoNotOptimize(fitted);
  }
}

// Iterations(1) fixes a single timed pass, so each figure is one sample, taken after the untimed
// call has already run once. The library adds "/iterations:1" to the reported name, while the
// saved file keeps the plain name passed as a literal.
BENCHMARK(BM_StandardScaler)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MinMaxScaler)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_RobustScaler)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MaxAbsScaler)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_OneHotEncoder)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_QuantileUniform)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Polynomial3)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_PowerFit)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

// The registrations above run during static initialisation, so they are in place when this
// generated main starts.
BENCHMARK_MAIN();
