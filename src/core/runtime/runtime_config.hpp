// RuntimeConfig: how a runtime runs every workflow, fixed when it is built.
//
// A plain value record. Build one, set fields, then call resolved() (the
// runtime does this when it is built) so that a 0 for max_concurrent_nodes
// becomes the CPU count; a built runtime never sees 0.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace quorvel::core {

// How the level executor treats branches and missing inputs.
enum class ConditionalExecution : std::uint8_t { SkipBranches, EvaluateAll };
// "skip" or "evaluate_all".
std::string_view to_string(ConditionalExecution mode) noexcept;
// "SkipBranches" or "EvaluateAll".
std::string_view variant_name(ConditionalExecution mode) noexcept;
// Accepts the canonical texts and the variant names, case-sensitively.
std::optional<ConditionalExecution> parse_conditional_execution(std::string_view text) noexcept;

// When checkpoints are written. The enumerator values are the stored bytes.
enum class CheckpointPolicy : std::uint8_t { Never = 0, PerLevel = 1, PerNode = 2 };
// "never", "per_level" or "per_node".
std::string_view to_string(CheckpointPolicy policy) noexcept;
std::optional<CheckpointPolicy> parse_checkpoint_policy(std::string_view text) noexcept;
constexpr std::uint8_t to_byte(CheckpointPolicy policy) noexcept { return static_cast<std::uint8_t>(policy); }
// Nothing for a byte above 2.
std::optional<CheckpointPolicy> checkpoint_policy_from_byte(std::uint8_t byte) noexcept;

// How node results are cached and reused across executions.
class IdempotencyKeyStrategy {
 public:
  enum class Kind : std::uint8_t { None, ExecutionScoped, InputScoped, FromInput };

  IdempotencyKeyStrategy() = default;  // none
  static IdempotencyKeyStrategy none() { return {}; }
  static IdempotencyKeyStrategy execution_scoped() { return IdempotencyKeyStrategy(Kind::ExecutionScoped, {}); }
  static IdempotencyKeyStrategy input_scoped() { return IdempotencyKeyStrategy(Kind::InputScoped, {}); }
  // The key comes from the value of input `field`.
  static IdempotencyKeyStrategy from_input(std::string field) {
    return IdempotencyKeyStrategy(Kind::FromInput, std::move(field));
  }

  Kind kind() const noexcept { return kind_; }
  bool enabled() const noexcept { return kind_ != Kind::None; }
  // The input field of FromInput; empty otherwise.
  const std::string& field() const noexcept { return field_; }
  // "none", "execution_scoped", "input_scoped" or "from_input".
  std::string_view name() const noexcept;

  friend bool operator==(const IdempotencyKeyStrategy&, const IdempotencyKeyStrategy&) = default;

 private:
  IdempotencyKeyStrategy(Kind kind, std::string field) : kind_(kind), field_(std::move(field)) {}
  Kind kind_ = Kind::None;
  std::string field_;
};

// The CPU count the default concurrency uses: the CPUs this process may run
// on, else the hardware thread count, else 4.
std::size_t available_cpus() noexcept;
// The rule behind available_cpus(); 0 stands for "unknown".
constexpr std::size_t cpu_count_or_default(std::size_t affinity_cpus, std::size_t hardware_threads) noexcept {
  if (affinity_cpus != 0) return affinity_cpus;
  if (hardware_threads != 0) return hardware_threads;
  return 4;
}

struct RuntimeConfig {
  using Duration = std::chrono::nanoseconds;

  // Enables the runtime's DEBUG events; when false they are never emitted.
  bool debug = false;
  // Node-concurrency permits shared by all runs; 0 asks for available_cpus().
  std::size_t max_concurrent_nodes = 0;
  // A cyclic workflow is refused unless this is set.
  bool enable_cycles = false;
  ConditionalExecution conditional_execution = ConditionalExecution::SkipBranches;
  // Default timeout of one node execution.
  std::optional<Duration> node_timeout;
  // Per-node timeouts, winning over node_timeout.
  std::map<std::string, Duration, std::less<>> node_timeouts;
  std::optional<Duration> workflow_timeout;
  // Replaces workflow_timeout when set.
  std::optional<Duration> execution_timeout;
  // A workflow with more nodes is refused.
  std::optional<std::size_t> max_workflow_nodes;
  // Runs allowed at once; none means unbounded.
  std::optional<std::size_t> max_concurrent_workflows;
  IdempotencyKeyStrategy idempotency_strategy;
  // Node types never looked up in or written to the idempotency store.
  std::set<std::string, std::less<>> idempotency_exempt_types;
  CheckpointPolicy checkpoint_policy = CheckpointPolicy::Never;
  // Reject configuration or inputs a node type does not declare.
  bool validate_node_params = true;
  // A run cancelled on request loses its checkpoints.
  bool purge_checkpoint_on_cancel = true;
  // Keep raw inputs and unredacted outputs out of dead-letter entries.
  bool terminal_redaction = true;

  // A copy with max_concurrent_nodes resolved (0 -> available_cpus()).
  RuntimeConfig resolved() const;

  // The run's timeout: execution_timeout if set, else workflow_timeout.
  std::optional<Duration> effective_timeout() const noexcept {
    return execution_timeout ? execution_timeout : workflow_timeout;
  }
  // The timeout of node `node_id`: its node_timeouts entry, else node_timeout.
  std::optional<Duration> node_timeout_for(std::string_view node_id) const;
};

// The deprecated connection_validation argument, accepted and echoed only.
enum class ConnectionValidation : std::uint8_t { Strict, Warn, Off };
// "strict", "warn" or "off".
std::string_view to_string(ConnectionValidation mode) noexcept;
// "strict"/"Strict", "warn"/"Warn", "off"/"Off"; nothing for anything else.
std::optional<ConnectionValidation> parse_connection_validation(std::string_view text) noexcept;
// connection_validation must be one of ["strict", "warn", "off"], got "WARN"
std::string connection_validation_refusal(std::string_view given);

}  // namespace quorvel::core
