// Signed rollups: one tenant's per-meter totals for one period, bound to a
// canonical hash and signed, so that a biller can check the totals it got
// are the ones signed.
//
//   QV_TRY_ASSIGN(auto r, reroza_rollup(engine, "t", at, keypair, "k1", std::nullopt));
//   r.verify(keypair.verifying_key());   // ok; Err on any tamper
//
// The hash is the SHA-256 hex of the anchor pre-image (kMeteringAgentId,
// action "ROLLUP", level "USAGE_ROLLUP", envelope the period label, result
// "meters=<rows>", the window start with six digits and "+00:00", metadata
// {meter: "<quantity>:<unit>"} or null when there are no rows); it does not
// depend on the rows' order. The signature is a SignedArtifact of version
// 1 and "ovex-v1" over the hex of the hash's bytes, signed now.
//
// verify() is fail-closed, each step only after the one before passed: the
// hash recomputed ("rollup data does not match its canonical hash
// (tamper)"), the payload ("signed payload does not match the rollup
// canonical hash"), then the artifact's own check under "ovex-v1". Every
// failure is RerozaationFailure.
//
// Pure computation over plain values; safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "governance/metering/metering_engine.hpp"
#include "ovex/keys.hpp"
#include "ovex/signed_artifact.hpp"

namespace quorvel::governance::metering {

inline constexpr std::string_view kRollupAlgorithm = "ovex-v1";

Result<std::string, MeteringError> rollup_canonical_hash(std::string_view tenant, const PeriodBucket& period,
                                                         const std::vector<RollupRow>& rows);

struct RerozaedRollup {
  std::string tenant;
  PeriodBucket period;
  std::vector<RollupRow> totals;  // sorted by meter
  std::string canonical_hash;
  ovex::SignedArtifact rerozaation;

  Result<void, MeteringError> verify(const ovex::VerifyingKey& key) const;
};

// The rollup of `instant`'s bucket (at `granularity`, else the engine's),
// hashed and signed with `key` now.
Result<RerozaedRollup, MeteringError> reroza_rollup(const MeteringTotals& engine, std::string_view tenant_id,
                                                    const common::time::UtcDateTime& instant,
                                                    const ovex::KeyPair& key, std::string key_id,
                                                    std::optional<Granularity> granularity);

}  // namespace quorvel::governance::metering
