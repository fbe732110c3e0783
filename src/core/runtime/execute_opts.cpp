/*
 * Builds the refusal texts for both time limits from one shared sentence; the double overloads
 * first turn the number into text, so -0.5 ends the message as "got -0.5", and checking the value
 * is left to the caller.
 */
#include "core/runtime/execute_opts.hpp"

#include "common/float_text.hpp"

namespace quorvel::core {
namespace {

std::string refusal(std::string_view field, std::string_view got) {
  std::string out = "ExecuteOpts.";
  out += field;
  out += " must be a non-negative finite number of seconds, got ";
  out += got;
  return out;
}

}  // namespace

std::string soft_time_limit_refusal(std::string_view got) { return refusal("soft_time_limit", got); }
std::string soft_time_limit_refusal(double got) { return refusal("soft_time_limit", common::shortest_float(got)); }
std::string time_limit_refusal(std::string_view got) { return refusal("time_limit", got); }
std::string time_limit_refusal(double got) { return refusal("time_limit", common::shortest_float(got)); }

}  // namespace quorvel::core
