// Writers for the Prometheus text exposition format (version 0.0.4).
//
// Registry::render() is built from these; code that keeps its own counters
// (such as the runtime's fixed set) uses them to write the same format.
//
// All functions are pure and thread-safe.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "common/metrics/label.hpp"

namespace quorvel::common::metrics {

// The HTTP content type of the text exposition format.
inline constexpr std::string_view kContentType = "text/plain; version=0.0.4; charset=utf-8";

enum class MetricKind : std::uint8_t { Counter, Gauge, Histogram };
// "counter", "gauge" or "histogram": the word of a # TYPE line.
std::string_view kind_name(MetricKind kind) noexcept;

// A metric name matches [a-zA-Z_:][a-zA-Z0-9_:]*.
bool valid_metric_name(std::string_view name) noexcept;
// A label name matches [a-zA-Z_][a-zA-Z0-9_]* and does not start with "__"
// (reserved for internal use).
bool valid_label_name(std::string_view name) noexcept;

// Help text with "\" written "\\" and a line feed written "\n".
std::string escape_help(std::string_view help);
// Label value with "\" written "\\", '"' written "\"" and a line feed "\n".
std::string escape_label_value(std::string_view value);

// A sample value: the shortest decimal text that reads back as the same
// double, never with an exponent ("0", "1.5", "0.005"); "NaN", "+Inf" and
// "-Inf" for the special values. Negative zero is written "0".
std::string format_value(double value);
inline std::string format_value(std::uint64_t value) { return std::to_string(value); }

// "# HELP {name} {escaped help}\n"
void append_help(std::string& out, std::string_view name, std::string_view help);
// "# TYPE {name} {kind}\n"
void append_type(std::string& out, std::string_view name, MetricKind kind);
// "{name}{labels} {value}\n", the label set omitted when empty, else written
// {a="x",b="y"} in the given order with escaped values.
void append_sample(std::string& out, std::string_view name, std::span<const Label> labels, std::string_view value);

}  // namespace quorvel::common::metrics
