// InfraConfig and InfraLevel: what the environment asks of the
// infrastructure, and which of the four levels that selects.
//
//   QUORVEL_DATABASE_URL       database_url; absent when unset (an empty value counts as set)
//   QUORVEL_CHECKPOINT_POLICY  checkpoint_policy, lower-cased; "never" when unset
//   QUORVEL_IDEMPOTENCY        idempotency, lower-cased; "none" when unset
//   QUORVEL_WORKERS            workers: unsigned decimal with an optional "+";
//                              1 when unset or anything else
//   QUORVEL_WORKER_ID          worker_id; when unset HOSTNAME, else
//                              COMPUTERNAME, else "unknown", then "-" and the
//                              process id
//
// A value that is not valid UTF-8 counts as unset. DATABASE_URL is never read.
// Reading never fails. Every function here is thread-safe; reading the
// process environment races only with code that changes it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/runtime_config.hpp"

namespace quorvel::stores {

// One environment variable's value; nothing when unset or not valid UTF-8.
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

  static InfraConfig from_env();
  static InfraConfig from_env(const EnvLookup& env);

  // No URL: InMemory. A URL beginning with "sqlite:" (case-sensitive):
  // LocalFile, whatever `workers` says. Any other URL: SharedState below
  // two workers, MultiWorker from two on.
  InfraLevel level() const noexcept;
  // "per_node" PerNode, "per_level" PerLevel, anything else Never.
  core::CheckpointPolicy parsed_checkpoint_policy() const noexcept;
  // "execution_scoped" turns on the execution-scoped strategy; anything else is off.
  core::IdempotencyKeyStrategy parsed_idempotency() const;
};

// An unsigned decimal of at most `max`, with an optional leading "+";
// nothing for an empty text, a lone sign, any other character (blanks
// included) or a value above `max`.
std::optional<std::uint64_t> parse_env_unsigned(std::string_view text, std::uint64_t max) noexcept;

// Unicode lower case of a UTF-8 text (locale-independent).
std::string unicode_lower(std::string_view text);

}  // namespace quorvel::stores
