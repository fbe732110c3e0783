// The training history of a run as one self-contained SVG document, 600 x
// 400: the run's name as title, one line per metric (value against step) in
// a 520 x 300 plot area at (60, 40), five value ticks with grid lines, the
// axis label "Step", and a legend at the plot's top left.
//
// Metrics are drawn in ascending name order; metric i takes palette colour
// i mod 10 and legend row y = 18 i + 55, also when its list is empty (it
// then draws nothing). A point lies at x = step / x_max * 520 + 60, where
// x_max is the largest step + 1 (at least 1), and y = (1 - (v - ymin) /
// range) * 300 + 40 over the finite values' range (0 to 1 without any; a
// range under 1e-10 is widened by 0.5 each way). Points are written with
// one decimal, tick values with three, other numbers in their shortest form
// ("600", "112.5"). Elements follow each other with nothing between them.
//
// Pure and reentrant.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "ml/engine/tracker/run_record.hpp"

namespace quorvel::ml::engine {

inline constexpr std::array<std::string_view, 10> kTrainingHistoryPalette = {
    "#2196F3", "#F44336", "#4CAF50", "#FF9800", "#9C27B0", "#00BCD4", "#795548", "#607D8B", "#E91E63", "#009688"};

// '&', '<', '>' and '"' as entities; an apostrophe stays.
std::string escape_xml(std::string_view text);

// Never fails: any names and values give a document.
std::string render_training_history_svg(std::string_view title, const MetricHistories& metrics);

}  // namespace quorvel::ml::engine
