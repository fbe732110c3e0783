#include "core/runtime/execute_opts.hpp"

#include <charconv>
#include <cmath>

namespace quorvel::core {
namespace {

// Shortest round-trip text without exponent, as Python-facing messages show it.
std::string number_text(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char buf[400];  // the widest fixed-form double is a little over 310 chars
  const auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

std::string refusal(std::string_view field, std::string_view got) {
  std::string out = "ExecuteOpts.";
  out += field;
  out += " must be a non-negative finite number of seconds, got ";
  out += got;
  return out;
}

}  // namespace

std::string soft_time_limit_refusal(std::string_view got) { return refusal("soft_time_limit", got); }
std::string soft_time_limit_refusal(double got) { return refusal("soft_time_limit", number_text(got)); }
std::string time_limit_refusal(std::string_view got) { return refusal("time_limit", got); }
std::string time_limit_refusal(double got) { return refusal("time_limit", number_text(got)); }

}  // namespace quorvel::core
