// The native bandit lifecycle's training loop: NativeRlLifecycle::train of
// 10^6 pulls on CliffWalking (seed 42), the policy file included.
// bench/rl/bench_native_lifecycle.py sets it beside a pure-Python bandit.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>

#include "tools/rl/native_lifecycle.hpp"

namespace {

using namespace quorvel::rl;

void BM_Train(benchmark::State& state) {
  const auto root = std::filesystem::temp_directory_path() / ("bench-rl-" + std::to_string(::getpid()));
  std::uint64_t pulls = 0;
  for (auto _ : state) {
    NativeRlLifecycle life;
    CliffWalking env(RlRng::from_seed_u64(0, 8));
    auto ref = life.train(env, root.string(), TrainingConfig{42, 1'000'000, {}});
    if (!ref) {
      state.SkipWithError(ref.error().display().c_str());
      break;
    }
    for (auto c : life.policy()->counts()) pulls += c;
  }
  benchmark::DoNotOptimize(pulls);
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_Train)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
