#include "stores/auto_config/infra_config.hpp"

#include <unicode/umachine.h>
#include <unicode/ustring.h>
#include <unistd.h>

#include <cstdlib>
#include <limits>
#include <vector>

#include "common/auth/credential_decode.hpp"

namespace quorvel::stores {

std::optional<std::string> process_env(std::string_view name) {
  const char* raw = std::getenv(std::string(name).c_str());
  if (raw == nullptr) return std::nullopt;
  std::string value(raw);
  if (!common::auth::valid_utf8(value)) return std::nullopt;
  return value;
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

std::string unicode_lower(std::string_view text) {
  bool ascii = true;
  for (const char c : text) ascii = ascii && static_cast<unsigned char>(c) < 0x80;
  if (ascii) {
    std::string out(text);
    for (char& c : out) {
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return out;
  }
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max() / 4)) return std::string(text);
  const auto len = static_cast<int32_t>(text.size());
  UErrorCode status = U_ZERO_ERROR;
  std::vector<UChar> wide(static_cast<std::size_t>(len) + 1);
  int32_t wide_len = 0;
  u_strFromUTF8(wide.data(), static_cast<int32_t>(wide.size()), &wide_len, text.data(), len, &status);
  if (U_FAILURE(status)) return std::string(text);
  // Lower-casing may lengthen a text (at most threefold per unit).
  std::vector<UChar> lower(static_cast<std::size_t>(wide_len) * 3 + 1);
  const int32_t lower_len =
      u_strToLower(lower.data(), static_cast<int32_t>(lower.size()), wide.data(), wide_len, "", &status);
  if (U_FAILURE(status)) return std::string(text);
  std::string out(static_cast<std::size_t>(lower_len) * 3, '\0');
  int32_t out_len = 0;
  u_strToUTF8(out.data(), static_cast<int32_t>(out.size()), &out_len, lower.data(), lower_len, &status);
  if (U_FAILURE(status)) return std::string(text);
  out.resize(static_cast<std::size_t>(out_len));
  return out;
}

InfraConfig InfraConfig::from_env() { return from_env(process_env); }

InfraConfig InfraConfig::from_env(const EnvLookup& env) {
  InfraConfig config;
  config.database_url = env("QUORVEL_DATABASE_URL");
  if (auto policy = env("QUORVEL_CHECKPOINT_POLICY")) config.checkpoint_policy = unicode_lower(*policy);
  if (auto idempotency = env("QUORVEL_IDEMPOTENCY")) config.idempotency = unicode_lower(*idempotency);
  if (auto workers = env("QUORVEL_WORKERS")) {
    if (auto n = parse_env_unsigned(*workers, std::numeric_limits<std::size_t>::max())) {
      config.workers = static_cast<std::size_t>(*n);
    }
  }
  if (auto id = env("QUORVEL_WORKER_ID")) {
    config.worker_id = std::move(*id);
  } else {
    std::optional<std::string> host = env("HOSTNAME");
    if (!host) host = env("COMPUTERNAME");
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
