// InfraConfig and InfraLevel: what the environment asks of the
// infrastructure, and which of the four levels that selects.
//
//   QUORVEL_DATABASE_URL       database_url; absent when unset (an empty value counts as set)
//   QUORVEL_CHECKPOINT_POLICY  checkpoint_policy, lower-cased: never, per_node or
//                              per_level; "never" when unset or empty
//   QUORVEL_IDEMPOTENCY        idempotency, lower-cased; "none" when unset or empty
//   QUORVEL_WORKERS            workers: unsigned decimal with an optional "+";
//                              1 when unset, empty or anything else
//   QUORVEL_WORKER_ID          worker_id; when unset HOSTNAME, else
//                              COMPUTERNAME, else "unknown", then "-" and the
//                              process id
//
// A durability setting that cannot be honoured is refused, never replaced:
// a value that is not valid UTF-8 (database URL, checkpoint policy) and a
// checkpoint policy outside its three names fail with InfraError Config,
// "invalid config: <VARIABLE> ...", naming the variable; the database URL's
// value is never quoted. Three fallbacks stay, each with a WARN (target
// quorvel_core::infra_config) naming the variable: an idempotency value other
// than "none" or "execution_scoped" (the strategies that need more than a
// name cannot be chosen here) turns idempotency off, a worker count that is
// not a plain number ("1x", "-3", blanks, a lone sign, an overflow, bytes
// that are not UTF-8) gives 1, and a worker identity variable that is not
// valid UTF-8 counts as unset. DATABASE_URL is never
// read. Every function here is thread-safe; reading the process environment
// races only with code that changes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/case_mapping.hpp"
#include "common/result.hpp"
#include "core/runtime/runtime_config.hpp"
#include "stores/sql_support/infra_schema.hpp"

namespace quorvel::stores {

// One environment variable's value as its bytes are (readers check UTF-8);
// nothing when unset.
using EnvLookup = std::function<std::optional<std::string>(std::string_view name)>;
// The process environment as an EnvLookup.
std::optional<std::string> process_env(std::string_view name);

// In ladder order.
enum class InfraLevel : std::uint8_t { InMemory, LocalFile, SharedState, MultiWorker };
// "in_memory", "local_file", "shared_state", "multi_worker".
std::string_view kind(InfraLevel level) noexcept;
// "Level 0 (in-memory)", "Level 0.5 (local file)", "Level 1 (shared state)",
// "Level 2 (multi-worker)".
std::string_view description(InfraLevel level) noexcept;
// "InMemory", "LocalFile", "SharedState", "MultiWorker".
std::string_view variant_name(InfraLevel level) noexcept;

struct InfraConfig {
  std::optional<std::string> database_url;
  std::string checkpoint_policy = "never";
  std::string idempotency = "none";
  std::size_t workers = 1;
  std::string worker_id;

  static Result<InfraConfig, InfraError> from_env();
  static Result<InfraConfig, InfraError> from_env(const EnvLookup& env);

  // No URL: InMemory. A URL beginning with "sqlite:" (case-sensitive):
  // LocalFile, whatever `workers` says. Any other URL: SharedState below
  // two workers, MultiWorker from two on.
  InfraLevel level() const noexcept;
  // "per_node" PerNode, "per_level" PerLevel, anything else Never, so a
  // hand-built config with another name runs without checkpoints (from_env
  // lets no other name through).
  core::CheckpointPolicy parsed_checkpoint_policy() const noexcept;
  // "execution_scoped" turns on the execution-scoped strategy; anything else is off.
  core::IdempotencyKeyStrategy parsed_idempotency() const;
};

// An unsigned decimal of at most `max`, with an optional leading "+";
// nothing for an empty text, a lone sign, any other character (blanks
// included) or a value above `max`.
std::optional<std::uint64_t> parse_env_unsigned(std::string_view text, std::uint64_t max) noexcept;

// The variable `name` read by parse_env_unsigned: nothing when unset or
// empty; an InfraError Config naming the variable when the value is not
// valid UTF-8, not a number (blanks included: they are refused, not
// trimmed) or above `max`.
Result<std::optional<std::uint64_t>, InfraError> env_unsigned(const EnvLookup& env, std::string_view name,
                                                              std::uint64_t max);

// Unicode lower case of a UTF-8 text (locale-independent): the one ICU case
// mapping of common, which reads the environment names here.
using common::unicode_lower;

}  // namespace quorvel::stores
