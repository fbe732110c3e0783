// The planning layer's answer reader and node classifier.
//
// BM_ParseDecomposition: one reply text of a 200-subtask decomposition
// (written by bench_planning.py, named by QUORVEL_PLANNING_ANSWER) read as
// JSON and then by parse_decomposition with all its checks.
// BM_ClassifyNodeEvent: classify_node_event over a fixed mix of eight
// events (budget hold and flag, retry, exhausted retries, optional skip,
// envelope violation, non-finite usage, non-retryable failure), one event
// per iteration.
//
// bench_planning.py sets each beside its Python peer.
#include <benchmark/benchmark.h>

#include <array>
#include <limits>
#include <string>

#include "bench_support.hpp"
#include "core/value/json.hpp"
#include "tamrix/planning/node_gradient.hpp"
#include "tamrix/planning/planning_answers.hpp"

namespace {

namespace planning = quorvel::tamrix::planning;

void BM_ParseDecomposition(benchmark::State& state) {
  const auto lines = quorvel::bench::nonempty_lines_of(state, "QUORVEL_PLANNING_ANSWER", "bench_planning.py");
  if (lines.empty()) return;
  const std::string& text = lines.front();
  for (auto _ : state) {
    auto read = planning::read_decomposition_answer(text);
    if (!read) {
      state.SkipWithError("the answer is not JSON");
      return;
    }
    auto& subtasks = *read;
    if (!subtasks || subtasks->size() != 200) {
      state.SkipWithError("the answer was refused");
      return;
    }
    benchmark::DoNotOptimize(subtasks);
  }
}
BENCHMARK(BM_ParseDecomposition);

// The JSON read alone, to show how BM_ParseDecomposition's time divides.
void BM_ReadAnswerJson(benchmark::State& state) {
  const auto lines = quorvel::bench::nonempty_lines_of(state, "QUORVEL_PLANNING_ANSWER", "bench_planning.py");
  if (lines.empty()) return;
  for (auto _ : state) {
    auto value = quorvel::core::json::read(lines.front());
    benchmark::DoNotOptimize(value);
  }
}
BENCHMARK(BM_ReadAnswerJson);

std::array<planning::NodeEvent, 8> events() {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return {{
      {.budget_usage = 0.97, .message = "over budget"},
      {.budget_usage = 0.85, .message = "near budget", .dimension = "financial"},
      {.message = "timeout", .retry_count = 0, .retryable = true},
      {.message = "timeout", .retry_count = 2, .retryable = true},
      {.message = "parse failure", .optional = true},
      {.message = "wrote outside", .envelope_violation = true},
      {.budget_usage = nan, .message = "bad meter"},
      {.message = "bad request"},
  }};
}

void BM_ClassifyNodeEvent(benchmark::State& state) {
  const auto mix = events();
  const planning::PlanGradient gradient;
  std::size_t i = 0;
  for (auto _ : state) {
    auto verdict = planning::classify_node_event(mix[i], gradient);
    benchmark::DoNotOptimize(verdict);
    i = (i + 1) % mix.size();
  }
}
BENCHMARK(BM_ClassifyNodeEvent);

}  // namespace

BENCHMARK_MAIN();
