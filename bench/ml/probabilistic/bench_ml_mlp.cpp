// The multilayer perceptron, driven by bench_ml_mlp.py, which writes the
// inputs (float64, row-major) and sets these figures beside scikit-learn:
//   BM_MlpFit      MLPClassifier fit on QUORVEL_ML_X (QUORVEL_ML_SHAPE "rows
//                  cols"), QUORVEL_ML_Y; hidden, epochs, batch, rate, alpha
//                  from QUORVEL_ML_MLP ("hidden epochs batch rate alpha"),
//                  Adam, tol 0, seed 0
//   BM_MlpPredict  that model's predict of QUORVEL_ML_TX (QUORVEL_ML_TSHAPE)
// Before timing, the fit saves its held-out predictions ("pred") under
// QUORVEL_ML_OUT.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <iostream>
#include <vector>

#include "ml/probabilistic/mlp/mlp.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::bench::ml_inputs;
using namespace quorvel::ml;
using namespace quorvel::ml::probabilistic;

const Matrix& x() {
  static const Matrix m = matrix_of("QUORVEL_ML_X", "QUORVEL_ML_SHAPE");
  return m;
}
const Matrix& tx() {
  static const Matrix m = matrix_of("QUORVEL_ML_TX", "QUORVEL_ML_TSHAPE");
  return m;
}
const std::vector<double>& y() {
  static const std::vector<double> v = doubles_of("QUORVEL_ML_Y");
  return v;
}

MlpParams params() {
  std::size_t hidden = 0, epochs = 0, batch = 0;
  double rate = 0, alpha = 0;
  numbers_of("QUORVEL_ML_MLP", hidden, epochs, batch, rate, alpha);
  MlpParams p;
  p.hidden_layer_sizes = {hidden};
  p.max_iter = static_cast<std::int64_t>(epochs);
  p.batch_size = static_cast<std::int64_t>(batch);
  p.learning_rate_init = rate;
  p.alpha = alpha;
  p.tol = 0;
  p.random_state = 0;
  return p;
}

const FittedMLPClassifier& model() {
  static const FittedMLPClassifier f = [] {
    auto fitted = fit_mlp_classifier(params(), x(), y());
    if (!fitted.ok()) {
      std::cerr << fitted.error().to_string() << "\n";
      std::exit(2);
    }
    save("pred", *fitted->predict(tx()));
    return std::move(*fitted);
  }();
  return f;
}

void BM_MlpFit(benchmark::State& state) {
  model();
  const MlpParams p = params();
  for (auto _ : state) benchmark::DoNotOptimize(fit_mlp_classifier(p, x(), y()));
}
void BM_MlpPredict(benchmark::State& state) {
  const auto& f = model();
  for (auto _ : state) benchmark::DoNotOptimize(f.predict(tx()));
}

}  // namespace

BENCHMARK(BM_MlpFit)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_MlpPredict)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
