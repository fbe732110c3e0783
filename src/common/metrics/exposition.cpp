/*
 * Builds metrics text piece by piece: name checks, escaping, number formatting, and appenders that
 * add one HELP, TYPE or sample line to the caller's string. The appenders escape help text and
 * label values themselves but write metric and label names as given, so names have to pass the
 * validity checks beforehand. No state is kept between calls, and the order of lines is up to the
 * caller.
 */
#include "common/metrics/exposition.hpp"

#include <array>
#include <charconv>
#include <cmath>

namespace quorvel::common::metrics {
namespace {

// Compares against ASCII ranges, so the result does not depend on the locale and bytes outside
// ASCII are rejected.
bool name_start(char c) noexcept { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
bool name_char(char c) noexcept { return name_start(c) || (c >= '0' && c <= '9'); }

}  // namespace

std::string_view kind_name(MetricKind kind) noexcept {
  switch (kind) {
    case MetricKind::Counter: return "counter";
    case MetricKind::Gauge: return "gauge";
    case MetricKind::Histogram: return "histogram";
  }
  return "untyped";
}

bool valid_metric_name(std::string_view name) noexcept {
  // The empty test has to come first because name[0] needs a character. Digits pass the loop below
  // but not this line: "a1" is valid, "1a" is not.
  if (name.empty() || !(name_start(name[0]) || name[0] == ':')) return false;
  for (char c : name) {
    if (!(name_char(c) || c == ':')) return false;
  }
  return true;
}

bool valid_label_name(std::string_view name) noexcept {
  if (name.empty() || !name_start(name[0]) || name.starts_with("__")) return false;
  for (char c : name) {
    if (!name_char(c)) return false;
  }
  return true;
}

std::string escape_help(std::string_view help) {
  std::string out;
  out.reserve(help.size());
  for (char c : help) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string escape_label_value(std::string_view value) {
  std::string out;
  out.reserve(value.size());
  // Reads the raw value once, so backslashes added here are not escaped again.
  for (char c : value) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '"') {
      out += "\\\"";
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string format_value(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "+Inf" : "-Inf";
  // Also catches negative zero, which compares equal to 0 and would otherwise print as "-0".
  if (value == 0) return "0";
  // Fixed notation of the smallest double is a little over 320 characters.
  std::array<char, 512> buf;
  const auto res = std::to_chars(buf.data(), buf.data() + buf.size(), value, std::chars_format::fixed);
  // to_chars writes no terminating null, so the end of the text comes from res.ptr.
  return std::string(buf.data(), res.ptr);
}

void append_help(std::string& out, std::string_view name, std::string_view help) {
  out += "# HELP ";
  out += name;
  out += ' ';
  out += escape_help(help);
  out += '\n';
}

void append_type(std::string& out, std::string_view name, MetricKind kind) {
  out += "# TYPE ";
  out += name;
  out += ' ';
  out += kind_name(kind);
  out += '\n';
}

void append_sample(std::string& out, std::string_view name, std::span<const Label> labels, std::string_view value) {
  out += name;
  if (!labels.empty()) {
    out += '{';
    bool first = true;
    for (const Label& label : labels) {
      if (!first) out += ',';
      first = false;
      out += label.name;
      out += "=\"";
      out += escape_label_value(label.value);
      out += '"';
    }
    out += '}';
  }
  out += ' ';
  out += value;
  out += '\n';
}

}  // namespace quorvel::common::metrics
