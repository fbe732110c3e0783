/*
 * Turns the configuration enums into text and back, and fills in the settings a RuntimeConfig
 * leaves open. Parsers that loop over the enumerators compare against to_string(), so the accepted
 * spellings follow the printed ones; parse_connection_validation() lists its spellings by hand.
 * Unknown input gives nullopt, not an exception.
 */
#include "core/runtime/runtime_config.hpp"

#include <sched.h>

#include <array>
#include <thread>

#include "common/quote.hpp"

namespace quorvel::core {

std::string_view to_string(ConditionalExecution mode) noexcept {
  return mode == ConditionalExecution::SkipBranches ? "skip" : "evaluate_all";
}

std::string_view variant_name(ConditionalExecution mode) noexcept {
  return mode == ConditionalExecution::SkipBranches ? "SkipBranches" : "EvaluateAll";
}

std::optional<ConditionalExecution> parse_conditional_execution(std::string_view text) noexcept {
  // Both spellings are tried for each mode: "skip" and "SkipBranches" give SkipBranches, while
  // "Skip" matches neither and ends at nullopt.
  for (auto mode : {ConditionalExecution::SkipBranches, ConditionalExecution::EvaluateAll}) {
    if (text == to_string(mode) || text == variant_name(mode)) return mode;
  }
  return std::nullopt;
}

std::string_view to_string(CheckpointPolicy policy) noexcept {
  switch (policy) {
    case CheckpointPolicy::Never: return "never";
    case CheckpointPolicy::PerLevel: return "per_level";
    case CheckpointPolicy::PerNode: return "per_node";
  }
  // Reached only by a value outside the enumerators, such as one cast from an unchecked integer.
  return {};
}

std::optional<CheckpointPolicy> parse_checkpoint_policy(std::string_view text) noexcept {
  for (auto policy : {CheckpointPolicy::Never, CheckpointPolicy::PerLevel, CheckpointPolicy::PerNode}) {
    if (text == to_string(policy)) return policy;
  }
  return std::nullopt;
}

std::optional<CheckpointPolicy> checkpoint_policy_from_byte(std::uint8_t byte) noexcept {
  // Checking the upper bound alone is enough because the values run 0, 1, 2 without a gap: 2 gives
  // PerNode, 3 gives nullopt. A policy added after PerNode needs this bound moved.
  if (byte > to_byte(CheckpointPolicy::PerNode)) return std::nullopt;
  return static_cast<CheckpointPolicy>(byte);
}

std::string_view IdempotencyKeyStrategy::name() const noexcept {
  switch (kind_) {
    case Kind::None: return "none";
    case Kind::ExecutionScoped: return "execution_scoped";
    case Kind::InputScoped: return "input_scoped";
    case Kind::FromInput: return "from_input";
  }
  return {};
}

std::size_t available_cpus() noexcept {
  // Stays 0 unless the call below succeeds with at least one CPU in the mask. A mask of 2 CPUs on
  // 8 hardware threads gives 2; a failed call there gives 8.
  std::size_t affinity = 0;
  cpu_set_t set;
  CPU_ZERO(&set);
  // Fails on machines with more CPUs than a cpu_set_t holds; the hardware
  // count is the next best answer there.
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) affinity = static_cast<std::size_t>(n);
  }
  return cpu_count_or_default(affinity, std::thread::hardware_concurrency());
}

RuntimeConfig RuntimeConfig::resolved() const {
  RuntimeConfig out = *this;
  // Only 0 is replaced; an explicit count is kept even when it exceeds the CPUs available.
  if (out.max_concurrent_nodes == 0) out.max_concurrent_nodes = available_cpus();
  return out;
}

std::optional<RuntimeConfig::Duration> RuntimeConfig::node_timeout_for(std::string_view node_id) const {
  // The map compares with std::less<>, so the lookup builds no std::string. An entry wins even
  // when it is longer than node_timeout.
  if (auto it = node_timeouts.find(node_id); it != node_timeouts.end()) return it->second;
  return node_timeout;
}

std::string_view to_string(ConnectionValidation mode) noexcept {
  switch (mode) {
    case ConnectionValidation::Strict: return "strict";
    case ConnectionValidation::Warn: return "warn";
    case ConnectionValidation::Off: return "off";
  }
  return {};
}

std::optional<ConnectionValidation> parse_connection_validation(std::string_view text) noexcept {
  if (text == "strict" || text == "Strict") return ConnectionValidation::Strict;
  if (text == "warn" || text == "Warn") return ConnectionValidation::Warn;
  if (text == "off" || text == "Off") return ConnectionValidation::Off;
  return std::nullopt;
}

std::string connection_validation_refusal(std::string_view given) {
  std::string out = "connection_validation must be one of ";
  // The list offers the lowercase forms only, though the parser also takes "Strict", "Warn" and
  // "Off".
  common::append_quoted_list(out, std::array{to_string(ConnectionValidation::Strict),
                                             to_string(ConnectionValidation::Warn),
                                             to_string(ConnectionValidation::Off)});
  out += ", got ";
  common::append_quoted(out, given);
  return out;
}

}  // namespace quorvel::core
