#include "stores/auto_config/infra_config.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <limits>

#include "auth/credential_decode.hpp"
#include "common/log.hpp"
#include "common/utf8.hpp"
#include "core/store_api/store_log.hpp"

namespace quorvel::stores {

namespace {

using core::store_log::kInfraConfigTarget;

constexpr std::string_view kDatabaseUrlEnv = "QUORVEL_DATABASE_URL";
constexpr std::string_view kCheckpointPolicyEnv = "QUORVEL_CHECKPOINT_POLICY";
constexpr std::string_view kIdempotencyEnv = "QUORVEL_IDEMPOTENCY";
constexpr std::string_view kWorkersEnv = "QUORVEL_WORKERS";
constexpr std::string_view kWorkerIdEnv = "QUORVEL_WORKER_ID";

InfraError not_utf8(std::string_view name) { return InfraError::config(std::string(name) + " is not valid UTF-8"); }

// `value` in double quotes, quotes, backslashes and control characters
// escaped, so blanks around it show.
std::string quoted(std::string_view value) {
  std::string out = "\"";
  for (const char c : value) {
    const auto u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20 || u == 0x7f) {
      char buf[5];
      std::snprintf(buf, sizeof buf, "\\x%02x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// The value of `name`, nothing when unset; an error naming the variable when
// it is not valid UTF-8.
Result<std::optional<std::string>, InfraError> utf8_env(const EnvLookup& env, std::string_view name) {
  std::optional<std::string> raw = env(name);
  if (raw && !common::is_valid_utf8(*raw)) return Err(not_utf8(name));
  return raw;
}

// A variable whose unreadable value is replaced by the next choice: it
// counts as unset, with a WARN naming the variable (its bytes stay out).
std::optional<std::string> utf8_env_or_unset(const EnvLookup& env, std::string_view name) {
  std::optional<std::string> raw = env(name);
  if (raw && !common::is_valid_utf8(*raw)) {
    common::log::warn(kInfraConfigTarget, "environment variable is not valid UTF-8; treated as unset",
                      {{"variable", std::string(name)}});
    return std::nullopt;
  }
  return raw;
}

}  // namespace

std::optional<std::string> process_env(std::string_view name) {
  const char* raw = std::getenv(std::string(name).c_str());
  if (raw == nullptr) return std::nullopt;
  return std::string(raw);
}

std::string_view kind(InfraLevel level) noexcept {
  switch (level) {
    case InfraLevel::InMemory: return "in_memory";
    case InfraLevel::LocalFile: return "local_file";
    case InfraLevel::SharedState: return "shared_state";
    case InfraLevel::MultiWorker: return "multi_worker";
  }
  return {};
}

std::string_view description(InfraLevel level) noexcept {
  switch (level) {
    case InfraLevel::InMemory: return "Level 0 (in-memory)";
    case InfraLevel::LocalFile: return "Level 0.5 (local file)";
    case InfraLevel::SharedState: return "Level 1 (shared state)";
    case InfraLevel::MultiWorker: return "Level 2 (multi-worker)";
  }
  return {};
}

std::string_view variant_name(InfraLevel level) noexcept {
  switch (level) {
    case InfraLevel::InMemory: return "InMemory";
    case InfraLevel::LocalFile: return "LocalFile";
    case InfraLevel::SharedState: return "SharedState";
    case InfraLevel::MultiWorker: return "MultiWorker";
  }
  return {};
}

std::optional<std::uint64_t> parse_env_unsigned(std::string_view text, std::uint64_t max) noexcept {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (max - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

Result<std::optional<std::uint64_t>, InfraError> env_unsigned(const EnvLookup& env, std::string_view name,
                                                              std::uint64_t max) {
  QV_TRY_ASSIGN(std::optional<std::string> raw, utf8_env(env, name));
  if (!raw || raw->empty()) return std::optional<std::uint64_t>{};
  if (auto value = parse_env_unsigned(*raw, max)) return std::optional<std::uint64_t>{*value};
  std::string_view digits = *raw;
  if (digits.starts_with('+')) digits.remove_prefix(1);
  const bool all_digits = !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
  if (all_digits) {
    return Err(InfraError::config(std::string(name) + " must be at most " + std::to_string(max) + ", got " +
                                  quoted(*raw)));
  }
  return Err(InfraError::config(std::string(name) + " must be an unsigned decimal number without blanks, got " +
                                quoted(*raw)));
}

Result<InfraConfig, InfraError> InfraConfig::from_env() { return from_env(process_env); }

Result<InfraConfig, InfraError> InfraConfig::from_env(const EnvLookup& env) {
  InfraConfig config;
  // Counted as unset, an unreadable URL would select the in-memory level.
  // The message names the variable only: the URL may carry a password.
  QV_TRY_ASSIGN(config.database_url, utf8_env(env, kDatabaseUrlEnv));
  QV_TRY_ASSIGN(std::optional<std::string> policy, utf8_env(env, kCheckpointPolicyEnv));
  if (policy && !policy->empty()) {
    // Running without checkpoints because of a typo would lose every
    // execution's progress on a crash; the setting is refused instead.
    std::string lower = unicode_lower(*policy);
    if (lower != "never" && lower != "per_node" && lower != "per_level") {
      return Err(InfraError::config(std::string(kCheckpointPolicyEnv) +
                                    " must be one of never, per_node, per_level, got " + quoted(*policy)));
    }
    config.checkpoint_policy = std::move(lower);
  }
  // IdempotencyKeyStrategy has strategies that need more than a name
  // (input_scoped, from_input); any value but the two selectable ones keeps
  // idempotency off, as it always has, but says so.
  if (auto idempotency = utf8_env_or_unset(env, kIdempotencyEnv); idempotency && !idempotency->empty()) {
    std::string lower = unicode_lower(*idempotency);
    if (lower != "none" && lower != "execution_scoped") {
      common::log::warn(kInfraConfigTarget,
                        "unknown idempotency strategy (expected none or execution_scoped); idempotency keys are off",
                        {{"variable", std::string(kIdempotencyEnv)}, {"value", *idempotency}});
      lower = "none";
    }
    config.idempotency = std::move(lower);
  }
  // The worker count only picks the level and is logged (nothing is spawned
  // from it), so a value that is not a plain number means one worker, said
  // out loud.
  if (auto workers = utf8_env_or_unset(env, kWorkersEnv); workers && !workers->empty()) {
    if (auto value = parse_env_unsigned(*workers, std::numeric_limits<std::size_t>::max())) {
      config.workers = static_cast<std::size_t>(*value);
    } else {
      common::log::warn(kInfraConfigTarget, "worker count is not an unsigned decimal number; 1 worker is used",
                        {{"variable", std::string(kWorkersEnv)}, {"value", *workers}});
    }
  }
  if (auto id = utf8_env_or_unset(env, kWorkerIdEnv)) {
    config.worker_id = std::move(*id);
  } else {
    std::optional<std::string> host = utf8_env_or_unset(env, "HOSTNAME");
    if (!host) host = utf8_env_or_unset(env, "COMPUTERNAME");
    config.worker_id = (host ? *host : std::string("unknown")) + "-" + std::to_string(::getpid());
  }
  return config;
}

InfraLevel InfraConfig::level() const noexcept {
  if (!database_url) return InfraLevel::InMemory;
  if (database_url->starts_with("sqlite:")) return InfraLevel::LocalFile;
  return workers >= 2 ? InfraLevel::MultiWorker : InfraLevel::SharedState;
}

core::CheckpointPolicy InfraConfig::parsed_checkpoint_policy() const noexcept {
  if (checkpoint_policy == "per_node") return core::CheckpointPolicy::PerNode;
  if (checkpoint_policy == "per_level") return core::CheckpointPolicy::PerLevel;
  return core::CheckpointPolicy::Never;
}

core::IdempotencyKeyStrategy InfraConfig::parsed_idempotency() const {
  return idempotency == "execution_scoped" ? core::IdempotencyKeyStrategy::execution_scoped()
                                           : core::IdempotencyKeyStrategy::none();
}

}  // namespace quorvel::stores
