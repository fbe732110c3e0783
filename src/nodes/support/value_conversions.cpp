/*
 * Converts between node values and the plain C++ types that single node types work with. Counts,
 * floats and strings each have their own rule for what does not fit: counts saturate, numbers too
 * large for a float become infinite, and non-string elements are dropped. Only the embedding
 * conversion can report an error.
 */
#include "nodes/support/value_conversions.hpp"

#include <cmath>
#include <limits>

#include "nodes/support/text_support.hpp"

namespace quorvel::nodes {

namespace {

// The comparison is made while still unsigned, so 2^63 gives 9223372036854775807 instead of
// turning negative.
std::int64_t saturate(std::uint64_t n) noexcept {
  constexpr auto kMax = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
  return static_cast<std::int64_t>(n > kMax ? kMax : n);
}

}  // namespace

core::Value code_validation_error_json(std::uint64_t line, std::uint64_t column, std::string_view message) {
  core::ValueMap out;
  out.insert("line", core::Value(saturate(line)));
  out.insert("column", core::Value(saturate(column)));
  out.insert("message", core::Value(message));
  return core::Value(std::move(out));
}

std::string xml_escape_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  // One pass over the input never revisits what it wrote, so an added "&" is not escaped again:
  // a<b&c becomes a&lt;b&amp;c.
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&apos;"; break;
      default: out += c;
    }
  }
  return out;
}

Result<float, core::NodeError> embedding_element_to_f32(std::size_t position, const core::Value& element) {
  // Large integers round to the nearest float: 16777217 becomes 16777216.
  if (const std::int64_t* i = element.as_integer()) return static_cast<float>(*i);
  if (const double* d = element.as_float()) {
    // Round-to-nearest overflows to infinity from half an ulp above the
    // largest float; the cast itself is only defined within range.
    const double limit = static_cast<double>(std::numeric_limits<float>::max()) + std::ldexp(1.0, 103);
    // The limit itself, 2^128 - 2^103, is a tie that rounds to infinity, hence >=. NaN and
    // infinities skip this branch and keep their nature through the cast.
    if (std::isfinite(*d) && std::fabs(*d) >= limit) {
      return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(*d > 0 ? 1 : -1));
    }
    return static_cast<float>(*d);
  }
  return Err(core::NodeError::invalid_input("vectors[].embedding[" + std::to_string(position) + "]", "float",
                                            value_debug_text(element)));
}

std::vector<std::string> string_elements(const core::Array& items) {
  std::vector<std::string> out;
  for (const core::Value& v : items) {
    // Positions are not kept: ["a", 1, "b"] gives "a" and "b".
    if (const auto* s = v.as_string()) out.push_back(s->str());
  }
  return out;
}

std::vector<std::string> string_elements(const core::Value& value) {
  const core::Array* items = value.as_array();
  return items != nullptr ? string_elements(*items) : std::vector<std::string>();
}

core::Array string_array(const std::vector<std::string>& items) {
  std::vector<core::Value> values;
  values.reserve(items.size());
  for (const std::string& s : items) values.emplace_back(std::string_view(s));
  return core::Array(std::move(values));
}

}  // namespace quorvel::nodes
