/*
 * Checks the SVG chart of a run's metrics, first by calling the renderer directly and then through
 * a tracker. The direct tests build histories with metrics_of and compare the whole document or
 * fragments found by has. The expected points follow x = 60 + 520 * step / (largest step + 1) and
 * y = 340 - 300 * (value - min) / (max - min). The last test logs the same two values through a
 * tracker and expects the same polyline.
 */
#include "ml/engine/tracker/training_history.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

#include "ml/engine/tracker/tracker.hpp"

namespace quorvel::ml::engine {
namespace {

MetricHistories metrics_of(
    std::initializer_list<std::pair<std::string, std::vector<std::pair<std::uint64_t, double>>>> m) {
  MetricHistories out;
  for (const auto& [key, points] : m) {
    // operator[] creates the entry even when the list of points is empty, which is how the empty
    // metric b below still gets a key.
    auto& entries = out[key];
    for (const auto& [step, value] : points) entries.push_back({step, value, WallTime{}});
  }
  return out;
}

bool has(const std::string& svg, std::string_view part) { return svg.find(part) != std::string::npos; }

TEST(TrainingHistorySvg, OneMetricDrawsTheWholeDocument) {
  // The largest step is 1, so the x axis ends at 2 and step 1 lands at 60 + 520 / 2 = 320. The
  // values span 0.3 to 0.5, so the first point sits at the top (40) and the second at the bottom
  // (340).
  const std::string svg = render_training_history_svg("run", metrics_of({{"loss", {{0, 0.5}, {1, 0.3}}}}));
  // The whole text is compared, so a change of element order or number format fails here.
  EXPECT_EQ(svg,
            R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 600 400" font-family="sans-serif" font-size="12">)"
            R"(<rect width="600" height="400" fill="white"/>)"
            R"(<text x="300" y="24" text-anchor="middle" font-size="14" font-weight="bold">run</text>)"
            R"(<rect x="60" y="40" width="520" height="300" fill="none" stroke="#ddd"/>)"
            R"(<text x="55" y="340" text-anchor="end" dominant-baseline="middle" fill="#666">0.300</text>)"
            R"(<line x1="60" y1="340" x2="580" y2="340" stroke="#eee"/>)"
            R"(<text x="55" y="265" text-anchor="end" dominant-baseline="middle" fill="#666">0.350</text>)"
            R"(<line x1="60" y1="265" x2="580" y2="265" stroke="#eee"/>)"
            R"(<text x="55" y="190" text-anchor="end" dominant-baseline="middle" fill="#666">0.400</text>)"
            R"(<line x1="60" y1="190" x2="580" y2="190" stroke="#eee"/>)"
            R"(<text x="55" y="115" text-anchor="end" dominant-baseline="middle" fill="#666">0.450</text>)"
            R"(<line x1="60" y1="115" x2="580" y2="115" stroke="#eee"/>)"
            R"(<text x="55" y="40" text-anchor="end" dominant-baseline="middle" fill="#666">0.500</text>)"
            R"(<line x1="60" y1="40" x2="580" y2="40" stroke="#eee"/>)"
            R"(<text x="320" y="395" text-anchor="middle" fill="#666">Step</text>)"
            R"(<polyline points="60.0,40.0 320.0,340.0" fill="none" stroke="#2196F3" stroke-width="2"/>)"
            R"(<line x1="70" y1="55" x2="90" y2="55" stroke="#2196F3" stroke-width="2"/>)"
            R"(<text x="95" y="55" dominant-baseline="middle" fill="#333">loss</text>)"
            R"(</svg>)");
}

TEST(TrainingHistorySvg, ScalesColoursAndLegendRows) {
  // Equal values widen to 0.5 .. 1.5 and sit mid-height.
  EXPECT_TRUE(has(render_training_history_svg("t", metrics_of({{"m", {{0, 1.0}, {1, 1.0}}}})),
                  R"(points="60.0,190.0 320.0,190.0")"));
  // One point at step 9: x_max 10.
  EXPECT_TRUE(has(render_training_history_svg("t", metrics_of({{"m", {{9, 2.0}}}})), R"(points="528.0,190.0")"));
  // An empty metric draws nothing but keeps its place.
  const std::string three =
      render_training_history_svg("t", metrics_of({{"loss", {{0, 1}}}, {"acc", {{0, 2}}}, {"b", {}}}));
  // Metrics are drawn in key order, not in the order given: acc is row 0 at y 55, b is row 1, and
  // loss is row 2 at 55 + 2 * 18 = 91.
  EXPECT_TRUE(has(three, R"(<line x1="70" y1="55" x2="90" y2="55" stroke="#2196F3" stroke-width="2"/>)"
                         R"(<text x="95" y="55" dominant-baseline="middle" fill="#333">acc</text>)"));
  EXPECT_FALSE(has(three, ">b</text>"));
  EXPECT_TRUE(has(three, R"(<line x1="70" y1="91" x2="90" y2="91" stroke="#4CAF50" stroke-width="2"/>)"
                         R"(<text x="95" y="91" dominant-baseline="middle" fill="#333">loss</text>)"));
  // The eleventh metric takes the first colour again.
  MetricHistories eleven;
  // Keys a to k make eleven metrics, so the last legend row is at 55 + 10 * 18 = 235.
  for (char c = 'a'; c <= 'k'; ++c) eleven[std::string(1, c)].push_back({0, 1.0, WallTime{}});
  EXPECT_TRUE(has(render_training_history_svg("t", eleven), R"(y1="235" x2="90" y2="235" stroke="#2196F3")"));
  // Non-finite values stay out of the range.
  EXPECT_TRUE(has(render_training_history_svg("t", metrics_of({{"m", {{0, 0.0}, {1, INFINITY}, {2, 1.0}}}})),
                  R"(fill="#666">1.000</text>)"));
}

TEST(TrainingHistorySvg, NamesAreEscaped) {
  const struct {
    std::string text;
    std::string escaped;
  } cases[] = {
      {"a<b&c>d", "a&lt;b&amp;c&gt;d"}, {"say \"hi\"", "say &quot;hi&quot;"}, {"it's", "it's"}, {"&amp;", "&amp;amp;"}};
  for (const auto& c : cases) {
    // Escaping is not idempotent: an ampersand is replaced even when it already starts an entity,
    // so text must be escaped just once.
    EXPECT_EQ(escape_xml(c.text), c.escaped);
    const std::string svg = render_training_history_svg(c.text, metrics_of({{c.text, {{0, 1}}}}));
    EXPECT_TRUE(has(svg, R"(font-weight="bold">)" + c.escaped + "</text>")) << svg;
    EXPECT_TRUE(has(svg, R"(fill="#333">)" + c.escaped + "</text>")) << svg;
  }
}

TEST(TrainingHistorySvg, TheTrackerDrawsARunByItsName) {
  ExperimentTracker t(std::make_unique<InMemoryTracker>());
  const std::string id = *t.start_run("my run");
  // Must come before log_metric: the run exists but has no points yet, which is a different error
  // from an unknown id.
  EXPECT_EQ(t.plot_training_history(id).error().to_string(), "invalid input: run 'run-1' has no metrics to plot");
  EXPECT_EQ(t.plot_training_history("nope").error().to_string(), "invalid input: run 'nope' not found");
  ASSERT_TRUE(t.log_metric(id, "loss", 0.5));
  // No step is passed, yet the second value is expected at x 320, so the tracker has to number the
  // points 0 and 1 itself.
  ASSERT_TRUE(t.log_metric(id, "loss", 0.3));
  const std::string svg = *t.plot_training_history(id);
  EXPECT_TRUE(has(svg, R"(font-weight="bold">my run</text>)"));
  EXPECT_TRUE(has(svg, R"(points="60.0,40.0 320.0,340.0")"));
}

}  // namespace
}  // namespace quorvel::ml::engine
