/*
 * Draws a run's metric histories as one SVG line chart on a 600 by 400 canvas. A first pass over
 * the metrics finds the step scale and the value range, which all series share, and a second pass
 * maps each entry into the plot rectangle with them. Both passes must see the same metrics, or
 * points would fall outside the frame. Text taken from the run is escaped before it enters the
 * markup.
 */
#include "ml/engine/tracker/training_history.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "common/float_text.hpp"
#include "ml/engine/tracker/tracker.hpp"

namespace quorvel::ml::engine {

namespace {

// The plot rectangle in viewBox units: x from 60 to 580 and y from 40 to 340. The frame, grid
// lines and labels below repeat these numbers as literals, so both have to change together.
constexpr double kLeft = 60, kTop = 40, kWidth = 520, kHeight = 300;

// `value` with exactly `decimals` digits after the point.
void append_fixed(std::string& out, double value, int decimals) {
  // Non-finite values are spelled out here, so to_chars only sees finite ones. The largest double
  // has 309 digits before the point, which with a sign, the point and the few decimals used here
  // fits the buffer.
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  char buffer[400];  // the widest double written positionally, with room
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed, decimals);
  out.append(buffer, r.ptr);
}

// Works byte by byte, which leaves UTF-8 intact because the bytes of a multi-byte character never
// equal an ASCII one. An apostrophe is copied unchanged.
void append_escaped(std::string& out, std::string_view text) {
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
}

struct ValueRange {
  double low;
  double span;
};

ValueRange value_range(const MetricHistories& metrics) {
  // Starting inverted lets the first finite value set both ends. If there is none, low stays above
  // high and the range becomes 0 to 1.
  double low = INFINITY, high = -INFINITY;
  for (const auto& [key, entries] : metrics) {
    for (const LocalMetricEntry& e : entries) {
      if (!std::isfinite(e.value)) continue;
      low = std::min(low, e.value);
      high = std::max(high, e.value);
    }
  }
  if (low > high) low = 0, high = 1;
  // The renderer divides by the span, so a flat series is widened by half a unit each way: values
  // all at 0.7 give low 0.2 and span 1, which puts the line at mid-height.
  if (std::fabs(high - low) < 1e-10) high += 0.5, low -= 0.5;
  return {low, high - low};
}

double step_scale(const MetricHistories& metrics) {
  // Starting at 1 keeps the divisor above zero without entries. Steps 0 to 9 give 10, so the last
  // point sits at 9 / 10 * 520 + 60 = 528, short of the right edge.
  std::uint64_t largest_plus_one = 1;
  for (const auto& [key, entries] : metrics) {
    for (const LocalMetricEntry& e : entries) {
      // The largest step + 1, with u64 max saturating rather than wrapping.
      largest_plus_one = std::max(largest_plus_one, e.step == UINT64_MAX ? e.step : e.step + 1);
    }
  }
  return static_cast<double>(largest_plus_one);
}

}  // namespace

std::string escape_xml(std::string_view text) {
  std::string out;
  // A lower bound, since escaping only lengthens the text.
  out.reserve(text.size());
  append_escaped(out, text);
  return out;
}

std::string render_training_history_svg(std::string_view title, const MetricHistories& metrics) {
  const double x_max = step_scale(metrics);
  const ValueRange range = value_range(metrics);

  std::string out;
  out.reserve(4096);
  out += R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 600 400" font-family="sans-serif" font-size="12">)";
  out += R"(<rect width="600" height="400" fill="white"/>)";
  out += R"(<text x="300" y="24" text-anchor="middle" font-size="14" font-weight="bold">)";
  append_escaped(out, title);
  out += "</text>";
  out += R"(<rect x="60" y="40" width="520" height="300" fill="none" stroke="#ddd"/>)";
  for (int k = 0; k <= 4; ++k) {
    const double t = k * 0.25;
    // SVG's y grows downward, hence 1 - t: k = 0 puts the low value at y 340, k = 1 gives 265 and
    // k = 4 puts the high value at 40.
    const std::string y = common::plain_float((1 - t) * kHeight + kTop);
    out += R"(<text x="55" y=")" + y + R"(" text-anchor="end" dominant-baseline="middle" fill="#666">)";
    append_fixed(out, range.span * t + range.low, 3);
    out += "</text>";
    out += R"(<line x1="60" y1=")" + y + R"(" x2="580" y2=")" + y + R"(" stroke="#eee"/>)";
  }
  out += R"(<text x="320" y="395" text-anchor="middle" fill="#666">Step</text>)";

  std::size_t position = 0;
  for (const auto& [key, entries] : metrics) {
    const std::string_view colour = kTrainingHistoryPalette[position % kTrainingHistoryPalette.size()];
    const std::string ly = common::plain_float(static_cast<double>(position) * 18 + 55);
    // Advances before the empty check, so a key without entries still uses up its colour and its
    // legend row. Rows are 18 apart: 55, 73, 91.
    ++position;
    if (entries.empty()) continue;
    out += R"(<polyline points=")";
    bool first = true;
    for (const LocalMetricEntry& e : entries) {
      if (!first) out += ' ';
      first = false;
      // Points follow logging order and are not sorted by step. With x_max 10, step 4 lands at 0.4
      // * 520 + 60 = 268.0.
      append_fixed(out, static_cast<double>(e.step) / x_max * kWidth + kLeft, 1);
      out += ',';
      append_fixed(out, (1 - (e.value - range.low) / range.span) * kHeight + kTop, 1);
    }
    out += R"(" fill="none" stroke=")";
    out += colour;
    out += R"(" stroke-width="2"/>)";
    out += R"(<line x1="70" y1=")" + ly + R"(" x2="90" y2=")" + ly + R"(" stroke=")";
    out += colour;
    out += R"(" stroke-width="2"/>)";
    out += R"(<text x="95" y=")" + ly + R"(" dominant-baseline="middle" fill="#333">)";
    append_escaped(out, key);
    out += "</text>";
  }
  out += "</svg>";
  return out;
}

Result<std::string, MlError> ExperimentTracker::plot_training_history(std::string_view run_id) {
  // Drawn from a copy, holding no lock of the back end.
  QV_TRY_ASSIGN(const LocalRunRecord run, backend_->get_run(run_id));
  // Only a map without keys is refused. A key whose history is empty passes and yields the frame
  // and axis labels without a line.
  if (run.metrics.empty()) {
    return Err(MlError::invalid_input("run '" + std::string(run_id) + "' has no metrics to plot"));
  }
  return render_training_history_svg(run.name, run.metrics);
}

}  // namespace quorvel::ml::engine
