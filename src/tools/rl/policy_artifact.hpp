// PolicyArtifactRef: the record that names a saved policy file, says what
// made it (algorithm, class, framework, version, tenant, time, key
// parameters) and carries a SHA-256 self-digest over its canonical JSON.
//
// The canonical text is byte-stable, so other implementations of the record
// compute the same digest: the nine keys in ascending byte order, no
// whitespace, `created_at` as "YYYY-MM-DDTHH:MM:SS.ffffff+00:00" (a time
// before the epoch as the epoch), `tenant_id` null when absent, the
// metadata's members in byte order, whole floats keeping ".0", non-finite
// floats null.
//
// A plain value; safe to read from any thread, change from one.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "common/time/utc_date_time.hpp"
#include "tools/rl/bandit.hpp"
#include "tools/rl/rl.hpp"

namespace quorvel::rl {

inline constexpr std::string_view kBanditPolicyClass = "quorvel_rl::EpsilonGreedyBandit";
inline constexpr std::string_view kNativeFramework = "quorvel-rl-native";
inline constexpr std::string_view kArtifactVersion = "1";

// The key parameters of a bandit policy: "epsilon", "n_arms" and, only when
// there is a seed, "seed". Unsigned, so a seed of 2^64 - 1 is written as it is.
struct BanditMetadata {
  std::uint64_t n_arms = 0;
  double epsilon = 0.0;
  std::optional<std::uint64_t> seed;

  friend bool operator==(const BanditMetadata&, const BanditMetadata&) = default;
};

struct PolicyArtifactRef {
  std::string path;  // valid UTF-8 (other bytes replaced by U+FFFD)
  std::string sha;   // 64 lowercase hexadecimal digits once sealed
  std::string algorithm{kBanditAlgorithm};
  std::string policy_class{kBanditPolicyClass};
  std::string version{kArtifactVersion};
  std::string framework{kNativeFramework};
  std::optional<std::string> tenant_id;
  common::time::UtcDateTime created_at;
  BanditMetadata metadata;

  // The sealed record of a bandit state written at `path` at time `now`.
  static PolicyArtifactRef for_bandit_state(std::optional<std::string> tenant, std::string_view path,
                                            const NativeBanditPolicyState& state, common::time::UtcDateTime now);

  // Sets `sha` to the SHA-256 of the canonical text with `sha` first set to
  // 64 "0" characters.
  void seal();
  // The digest seal() would store; the record is left as it is.
  std::string fingerprint() const;
  // The canonical JSON text of the record as it stands.
  std::string to_canonical_json() const;
  // Succeeds when `sha` equals the fingerprint; otherwise the algorithm error
  // "PolicyArtifactRef SHA mismatch: stored={} recomputed={}".
  Result<void, RlError> verify() const;

  friend bool operator==(const PolicyArtifactRef&, const PolicyArtifactRef&) = default;
};

}  // namespace quorvel::rl
