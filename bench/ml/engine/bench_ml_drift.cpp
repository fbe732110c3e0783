// The drift monitor and the visualiser, driven by bench_ml_drift.py, which
// writes the float64 data files and sets these figures beside NumPy, SciPy
// and scikit-learn:
//   BM_DriftCheck            check of QUORVEL_ML_CUR against a monitor built
//                            on QUORVEL_ML_REF (both rows x QUORVEL_ML_COLS,
//                            row-major); the reference is built once, outside
//                            the timing. Prints "edges c: ...", "counts c: ..."
//                            and "ks c: D" per column.
//   BM_RocCurve              over QUORVEL_ML_BINARY and QUORVEL_ML_SCORES;
//                            writes fpr.f64 and tpr.f64 into QUORVEL_ML_OUT.
//   BM_ClassificationReport  over QUORVEL_ML_LABELS_TRUE / _PRED, labels 0..4;
//                            prints "class k: precision recall f1 support".
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>
#include <vector>

#include "ml/engine/drift/drift_monitor.hpp"
#include "ml/engine/visualiser/visualiser.hpp"

#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::ml;
using namespace quorvel::ml::engine;

using quorvel::bench::ml_inputs::doubles_of;

// Seventeen significant digits are enough for a double to be read back exactly, so the script
// compares the computed value and not a rounded one: 0.1 prints as 0.10000000000000001. The
// longest such text is well under 64 characters.
std::string text(double v) {
  char out[64];
  std::snprintf(out, sizeof out, "%.17g", v);
  return out;
}

// Writes the bare doubles in the machine's byte order with no header, so the reader has to know
// the type and gets the count from the file size: 800 bytes are 100 values.
void write_doubles(const std::string& path, const std::vector<double>& v) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(v.data()), static_cast<std::streamsize>(v.size() * sizeof(double)));
}

void BM_DriftCheck(benchmark::State& state) {
  // The column count falls back to 10 when the variable is unset. It has to match both files,
  // because their row counts are derived from it.
  const std::size_t cols = std::strtoul(std::getenv("QUORVEL_ML_COLS") ? std::getenv("QUORVEL_ML_COLS") : "10",
                                        nullptr, 10);
  const auto ref = doubles_of("QUORVEL_ML_REF");
  const auto cur = doubles_of("QUORVEL_ML_CUR");
  // Rows are the value count divided by the columns: 1,000,000 values over 10 columns give 100,000
  // rows. The reference and current data may differ in rows but share the column count.
  auto ref_view = MatrixView::row_major(ref, ref.size() / cols, cols);
  auto cur_view = MatrixView::row_major(cur, cur.size() / cols, cols);
  std::vector<std::string> names;
  // These names are the keys used further down to find a column's reference and its result, so
  // name c has to stay at column c.
  for (std::size_t c = 0; c < cols; ++c) names.push_back("f" + std::to_string(c));
  auto monitor = DriftMonitor::create(*ref_view, names, DriftConfig{0.2, 0.05, 10, 1});
  if (!monitor.ok()) {
    state.SkipWithError(monitor.error().to_string().c_str());
    return;
  }
  // This untimed check supplies the KS figures printed below and catches a failure early, which is
  // why the timed loop does not test its own result.
  auto once = monitor->check(*cur_view);
  if (!once.ok()) {
    state.SkipWithError(once.error().to_string().c_str());
    return;
  }
  for (std::size_t c = 0; c < cols; ++c) {
    const FeatureReference& r = *monitor->reference(names[c]);
    std::vector<double> column(cur_view->rows());
    // The rows lie one after another in the file, so a column's values are cols apart. They are
    // gathered into one contiguous vector for count_into_bins.
    for (std::size_t i = 0; i < column.size(); ++i) column[i] = (*cur_view)(i, c);
    std::string edges = "edges " + std::to_string(c) + ":", counts = "counts " + std::to_string(c) + ":";
    for (const double e : r.bin_edges) edges += " " + text(e);
    // The current data is counted into the edges taken from the reference, so the counts show how
    // the new values fall across the old bins.
    for (const auto n : count_into_bins(column, r.bin_edges)) counts += " " + std::to_string(n);
    // The figures go to stderr, which keeps them out of the benchmark report on stdout.
    std::cerr << edges << "\n" << counts << "\n";
    std::cerr << "ks " << c << ": " << text(once->features.at(names[c]).ks_statistic) << "\n";
  }
  for (auto _ : state) {
    auto r = monitor->check(*cur_view);
    benchmark::DoNotOptimize(r);
  }
  // An item is one matrix value, not one row: 100,000 rows of 10 columns count as 1,000,000 items
  // per iteration.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * cur.size()));
}

void BM_RocCurve(benchmark::State& state) {
  const auto truth = doubles_of("QUORVEL_ML_BINARY");
  const auto scores = doubles_of("QUORVEL_ML_SCORES");
  // The curve is computed once before the loop, both to stop on bad input and to have the points
  // to save without timing the file writes.
  auto once = roc_curve(truth, scores);
  if (!once.ok()) {
    state.SkipWithError(once.error().to_string().c_str());
    return;
  }
  // Without an output folder the curve is still timed and just not written. Both files come from
  // the same curve, so entry i of one pairs with entry i of the other.
  if (const char* out = std::getenv("QUORVEL_ML_OUT")) {
    write_doubles(std::string(out) + "/fpr.f64", once->fpr);
    write_doubles(std::string(out) + "/tpr.f64", once->tpr);
  }
  for (auto _ : state) {
    auto r = roc_curve(truth, scores);
    benchmark::DoNotOptimize(r);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * truth.size()));
}

void BM_ClassificationReport(benchmark::State& state) {
  const auto t = doubles_of("QUORVEL_ML_LABELS_TRUE");
  const auto p = doubles_of("QUORVEL_ML_LABELS_PRED");
  // The labels are passed explicitly and in ascending order, so the set of classes does not depend
  // on which ones occur in the data.
  const std::vector<double> labels = {0, 1, 2, 3, 4};
  auto once = classification_report(t, p, labels);
  if (!once.ok()) {
    state.SkipWithError(once.error().to_string().c_str());
    return;
  }
  // The number printed is the position in classes, not a label read from the entry, so the
  // script's match relies on the order of the labels above.
  for (std::size_t k = 0; k < once->classes.size(); ++k) {
    const ClassMetrics& m = once->classes[k];
    std::cerr << "class " << k << ": " << text(m.precision) << " " << text(m.recall) << " " << text(m.f1_score)
              << " " << m.support << "\n";
  }
  for (auto _ : state) {
    auto r = classification_report(t, p, labels);
    benchmark::DoNotOptimize(r);
  }
  // Counts samples, one per true label, whatever the number of classes.
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * t.size()));
}

BENCHMARK(BM_DriftCheck)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RocCurve)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ClassificationReport)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
