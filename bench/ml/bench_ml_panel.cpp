// The twelve-estimator panel, driven by bench_ml_panel.py: fit on 20,000 x 20
// training rows and predict (or transform) 5,000 test rows, each estimator
// at its defaults but for a fixed seed. The script writes
//   QUORVEL_ML_PANEL_X / _Y / _T   training rows, their labels, test rows
//   QUORVEL_ML_PANEL_SHAPE         "train_rows test_rows cols"
//   QUORVEL_ML_PANEL_DOCS          training then test documents, one a line
//   QUORVEL_ML_PANEL_BLOBS / _BLOBS_T  the mixture's clustered training and
//                                  test rows, of the same shapes as X and T
// and reads back under QUORVEL_ML_OUT, per estimator, "<Name>.f64": the
// test rows' predictions (labels, or the first transformed column; for
// KMeans the inertia first).
//   BM_Fit/<i>, BM_Predict/<i>   estimator i of kPanel
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "ml/cluster/cluster.hpp"
#include "ml/core/registration.hpp"
#include "ml/decomposition/pca.hpp"
#include "ml/preprocessing/scalers.hpp"
#include "ml/probabilistic/mixture/gaussian_mixture.hpp"
#include "ml/registry/register_all.hpp"
#include "ml/svm/svc.hpp"
#include "ml/text/text.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::bench::ml_inputs;
using namespace quorvel::ml;

enum class Road { Estimator, Scaler, Pca, KMeans, Svc, Mixture, Tfidf };

struct Entry {
  std::string_view name;
  Road road;
  bool seeded;  // takes random_state
};

constexpr Entry kPanel[] = {
    {"LogisticRegression", Road::Estimator, false},
    {"Ridge", Road::Estimator, false},
    {"RandomForestClassifier", Road::Estimator, true},
    {"HistGradientBoostingClassifier", Road::Estimator, true},
    {"KMeans", Road::KMeans, true},
    {"PCA", Road::Pca, false},
    {"StandardScaler", Road::Scaler, false},
    {"KNeighborsClassifier", Road::Estimator, false},
    {"SVC", Road::Svc, false},
    {"GaussianMixture", Road::Mixture, true},
    {"TfidfVectorizer", Road::Tfidf, false},
    {"MLPClassifier", Road::Estimator, true},
};

struct Inputs {
  Matrix x;
  std::vector<double> y;
  Matrix t;
  Matrix blobs;
  Matrix blobs_t;
  std::vector<std::string> train_docs;
  std::vector<std::string> test_docs;
};

const Inputs& inputs() {
  static const Inputs in = [] {
    Inputs r;
    std::size_t train = 0;
    std::size_t test = 0;
    std::size_t cols = 0;
    numbers_of("QUORVEL_ML_PANEL_SHAPE", train, test, cols);
    const std::string shape = std::to_string(train) + " " + std::to_string(cols);
    const std::string test_shape = std::to_string(test) + " " + std::to_string(cols);
    setenv("QUORVEL_ML_PANEL_XSHAPE", shape.c_str(), 1);
    setenv("QUORVEL_ML_PANEL_TSHAPE", test_shape.c_str(), 1);
    r.x = matrix_of("QUORVEL_ML_PANEL_X", "QUORVEL_ML_PANEL_XSHAPE");
    r.t = matrix_of("QUORVEL_ML_PANEL_T", "QUORVEL_ML_PANEL_TSHAPE");
    r.y = doubles_of("QUORVEL_ML_PANEL_Y");
    r.blobs = matrix_of("QUORVEL_ML_PANEL_BLOBS", "QUORVEL_ML_PANEL_XSHAPE");
    r.blobs_t = matrix_of("QUORVEL_ML_PANEL_BLOBS_T", "QUORVEL_ML_PANEL_TSHAPE");
    std::ifstream docs(env("QUORVEL_ML_PANEL_DOCS"), std::ios::binary);
    std::string line;
    for (std::size_t i = 0; std::getline(docs, line); ++i) (i < train ? r.train_docs : r.test_docs).push_back(line);
    return r;
  }();
  return in;
}

ParamMap seeded(const Entry& e) {
  ParamMap p;
  if (e.seeded) p.emplace("random_state", ParamValue::integer(0));
  return p;
}

std::unique_ptr<DynEstimator> estimator(const Entry& e) {
  const EstimatorRegistration* r = estimator_list().find(e.name);
  if (r == nullptr) {
    std::cerr << e.name << " is not registered\n";
    std::exit(2);
  }
  return checked(r->constructor(seeded(e)));
}

// The peer's SMO has no iteration cap; ours fails past its cap.
const svm::SVCParams kSvc{.max_iter = 100'000'000};

// GaussianMixture(3, n_init=10, random_state=0) on the peer's side: with one
// start from random rows, two of them often fall in one blob.
const probabilistic::GaussianMixtureParams kMixture{.n_init = 10, .random_state = 0};

// PCA() of the peer keeps every component.
const decomposition::PCA kPca{.n_components = 20};

const cluster::KMeans kKMeans{.random_state = 0, .n_clusters = 8, .max_iter = 300, .tol = 1e-4, .n_init = 10};

// Times fit() alone, or (predict) fits untimed and times use(fitted).
template <class Fit, class Use>
std::vector<double> timed(benchmark::State& state, bool predict, const Fit& fit, const Use& use) {
  if (!predict) {
    benchmark::DoNotOptimize(fit());
    return {};
  }
  state.PauseTiming();
  const auto fitted = fit();
  state.ResumeTiming();
  return use(fitted);
}

std::vector<double> first_column(const Matrix& m) {
  std::vector<double> out(m.rows());
  for (std::size_t i = 0; i < m.rows(); ++i) out[i] = m.cols() == 0 ? 0.0 : m(i, 0);
  return out;
}

// One fit, or one untimed fit and a timed predict of the test rows.
std::vector<double> once(const Entry& e, bool predict, benchmark::State& state) {
  const Inputs& in = inputs();
  switch (e.road) {
    case Road::Estimator:
      return timed(
          state, predict, [&] { return checked(estimator(e)->fit(in.x, in.y, FitOptions{})); },
          [&](const auto& fitted) { return checked(fitted->predict(in.t)); });
    case Road::Scaler: {
      const DataSet train = checked(DataSet::dense(in.x));
      const DataSet test = checked(DataSet::dense(in.t));
      return timed(
          state, predict,
          [&] { return checked(preprocessing::StandardScaler().dyn_fit_transform(train, std::nullopt)); },
          [&](const auto& fitted) {
            return first_column(*checked(fitted.fitted->dyn_transform(test)).dense_matrix());
          });
    }
    case Road::Pca:
      return timed(
          state, predict, [&] { return checked(decomposition::PCA::fit(kPca, in.x)); },
          [&](const auto& fitted) { return first_column(checked(decomposition::PCA::transform(fitted, in.t))); });
    case Road::Svc:
      return timed(
          state, predict, [&] { return checked(svm::fit_svc(kSvc, in.x, in.y)); },
          [&](const auto& fitted) { return checked(fitted.predict(in.t)); });
    case Road::Mixture:
      return timed(
          state, predict, [&] { return checked(probabilistic::fit_gaussian_mixture(kMixture, in.blobs)); },
          [&](const auto& fitted) { return checked(fitted.predict(in.blobs_t)); });
    case Road::KMeans:
      return timed(
          state, predict, [&] { return checked(cluster::KMeans::fit(kKMeans, in.x)); },
          [&](const auto& fitted) {
            std::vector<double> out{fitted.inertia};
            for (const auto label : cluster::nearest_centre_labels(fitted.cluster_centers, in.t)) {
              out.push_back(static_cast<double>(label));
            }
            return out;
          });
    case Road::Tfidf:
      return timed(
          state, predict, [&] { return checked(text::TfidfVectorizer().fit_transform(in.train_docs)); },
          [&](const auto& fitted) {
            return std::vector<double>{
                static_cast<double>(checked(fitted.fitted.transform(in.test_docs)).values().size())};
          });
  }
  return {};
}

// The first predict saves what the script checks.
void run(const Entry& e, bool predict, benchmark::State& state) {
  bool saved = false;
  for (auto _ : state) {
    std::vector<double> out = once(e, predict, state);
    if (predict && !saved) {
      state.PauseTiming();
      save(std::string(e.name), out);
      saved = true;
      state.ResumeTiming();
    }
  }
}

void BM_Fit(benchmark::State& state) { run(kPanel[static_cast<std::size_t>(state.range(0))], false, state); }
void BM_Predict(benchmark::State& state) { run(kPanel[static_cast<std::size_t>(state.range(0))], true, state); }

}  // namespace

BENCHMARK(BM_Fit)->DenseRange(0, 11)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Predict)->DenseRange(0, 11)->Unit(benchmark::kMillisecond)->Iterations(1);

int main(int argc, char** argv) {
  register_all();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
