// The model registry and the ONNX-style export, driven by
// bench_ml_registry.py, which checks what these leave behind against its
// Python before any time counts:
//   BM_RegistryRoundTrip  after one untimed round trip, a
//                         FilesystemModelRegistry opened on a fresh folder
//                         under QUORVEL_ML_DIR, then register_model of an
//                         artifact whose model bytes are the file
//                         QUORVEL_ML_BYTES and get of the version it was
//                         given; the bytes that came back are written to
//                         QUORVEL_ML_OUT/back.bin (not timed).
//   BM_OnnxExport         export_to_onnx of a graph of QUORVEL_ML_NODES
//                         nodes (onnx_graph below) to QUORVEL_ML_OUT/model.onnx.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "ml/engine/engine.hpp"
#include "ml_bench_inputs.hpp"

namespace {

using namespace quorvel::ml;
using namespace quorvel::ml::engine;
namespace ml_inputs = quorvel::bench::ml_inputs;
namespace fs = std::filesystem;

std::vector<std::uint8_t> read_bytes(const char* path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

void BM_RegistryRoundTrip(benchmark::State& state) {
  ModelArtifact artifact;
  artifact.algorithm_name = "RandomForestRegressor";
  artifact.version = 1;
  artifact.metadata.n_samples = 100'000;
  artifact.metadata.n_features = 20;
  artifact.model_bytes = read_bytes(ml_inputs::env("QUORVEL_ML_BYTES"));
  const fs::path root = ml_inputs::env("QUORVEL_ML_DIR");
  std::vector<std::uint8_t> back;
  // One round trip into a folder of its own, the time of each: the first
  // runs untimed, so the timed one meets the registry as the peer's
  // long-lived interpreter meets joblib, with code and allocator warm.
  const auto round_trip = [&](const std::string& folder) -> std::string {
    auto opened = FilesystemModelRegistry::open(root / folder);
    if (!opened) return opened.error().to_string();
    ModelRegistry registry(std::make_unique<FilesystemModelRegistry>(std::move(opened).value()));
    auto version = registry.register_model("price", artifact);
    if (!version) return version.error().to_string();
    auto got = registry.get("price", *version);
    if (!got) return got.error().to_string();
    back = std::move(got->artifact.model_bytes);
    return {};
  };
  if (const std::string failed = round_trip("warm-up"); !failed.empty()) return state.SkipWithError(failed.c_str());
  int round = 0;
  for (auto _ : state) {
    if (const std::string failed = round_trip("ours-" + std::to_string(round++)); !failed.empty()) {
      return state.SkipWithError(failed.c_str());
    }
  }
  std::ofstream(fs::path(ml_inputs::env("QUORVEL_ML_OUT")) / "back.bin", std::ios::binary)
      .write(reinterpret_cast<const char*>(back.data()), static_cast<std::streamsize>(back.size()));
}
BENCHMARK(BM_RegistryRoundTrip)->Unit(benchmark::kMillisecond)->Iterations(1);

// Node i: op "Mul" for even i, "Add" for odd, inputs t<i> and w<i>, output
// t<i+1>, attributes alpha = i / 4 and axes = [0, i % 4]; graph input t0
// DOUBLE [-1, 20], output t<n> DOUBLE [-1, 1], one initializer w0 of twenty
// 0.5; metadata ("bench", 1, "quorvel-ml", 13).
OnnxModel onnx_graph(long nodes) {
  OnnxModel model;
  model.graph.nodes.reserve(static_cast<std::size_t>(nodes));
  for (long i = 0; i < nodes; ++i) {
    const std::string s = std::to_string(i);
    model.graph.nodes.push_back({i % 2 == 0 ? "Mul" : "Add",
                                 {"t" + s, "w" + s},
                                 {"t" + std::to_string(i + 1)},
                                 {{"alpha", static_cast<double>(i) / 4.0},
                                  {"axes", std::vector<std::int64_t>{0, i % 4}}}});
  }
  model.graph.inputs.push_back({"t0", "DOUBLE", {-1, 20}});
  model.graph.outputs.push_back({"t" + std::to_string(nodes), "DOUBLE", {-1, 1}});
  model.graph.initializers["w0"] = {std::vector<double>(20, 0.5), {20}};
  model.metadata = {"bench", 1, "quorvel-ml", 13};
  return model;
}

void BM_OnnxExport(benchmark::State& state) {
  const OnnxModel model = onnx_graph(std::stol(ml_inputs::env("QUORVEL_ML_NODES")));
  const std::string out = ml_inputs::env("QUORVEL_ML_OUT");
  const std::string target = (fs::path(out) / "model.onnx").string();
  const std::vector<std::string> roots{out};
  for (auto _ : state) {
    auto written = export_to_onnx(model, 13, target, roots);
    if (!written) return state.SkipWithError(written.error().to_string().c_str());
  }
}
BENCHMARK(BM_OnnxExport)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
