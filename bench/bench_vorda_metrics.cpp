// The request metrics store's text exposition over 1,024 paths, each with
// requests, status classes and time recorded: `calls` renders timed after
// a warm-up, printed as one JSON line {"paths", "calls", "seconds_per_call",
// "bytes"}. With --print it writes the exposition itself instead, for the
// script's check that both sides show the same counters.
// bench_vorda_metrics.py sets it beside prometheus_client's generate_latest.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "vorda/middleware/metrics/request_metrics.hpp"

namespace {

constexpr int kPaths = 1024;

// The same values bench_vorda_metrics.py gives its counters: path i saw
// 3 + i % 17 requests, answered in turn 200, 404 and 503, each taking
// 1500 + 37 * i microseconds.
void fill(quorvel::vorda::MetricsStore& store) {
  static constexpr std::uint16_t kStatuses[] = {200, 404, 503};
  for (int i = 0; i < kPaths; ++i) {
    const std::string path = "/api/v1/resources/" + std::to_string(i) + "/detail";
    for (int r = 0; r < 3 + i % 17; ++r) store.record(path, kStatuses[r % 3], 1500 + 37 * i);
  }
}

}  // namespace

int main(int argc, char** argv) {
  quorvel::vorda::MetricsStore store;
  fill(store);
  if (argc > 1 && std::string_view(argv[1]) == "--print") {
    const std::string text = store.prometheus_text();
    std::fwrite(text.data(), 1, text.size(), stdout);
    return 0;
  }
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  std::size_t bytes = 0;
  for (int i = 0; i < calls / 10 + 1; ++i) bytes += store.prometheus_text().size();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < calls; ++i) bytes += store.prometheus_text().size();
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("{\"paths\": %d, \"calls\": %d, \"seconds_per_call\": %.9f, \"bytes\": %zu}\n", kPaths, calls,
              secs / calls, store.prometheus_text().size());
  return bytes == 0;  // keeps the renders from being optimised away
}
