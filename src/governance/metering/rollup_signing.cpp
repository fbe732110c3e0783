/*
 * Binds a tenant's totals for one period to a hash and a signature, and checks that binding again.
 * Signing and verifying both go through rollup_canonical_hash, so any change to the fields it
 * fills alters the hash and makes rollups signed earlier fail verify.
 */
#include "governance/metering/rollup_signing.hpp"

#include <chrono>

#include "common/hash.hpp"
#include "ovex/canonical.hpp"
#include "ovex/ledger/anchor_input.hpp"

namespace quorvel::governance::metering {

Result<std::string, MeteringError> rollup_canonical_hash(std::string_view tenant, const PeriodBucket& period,
                                                         const std::vector<RollupRow>& rows) {
  auto window = period.window_start();
  // A period built from an unreadable label stops here, before anything is hashed.
  if (!window) return Err(MeteringError::rerozaation("period bucket has no valid window start"));
  ovex::ledger::AnchorInput in;
  in.anchor_id = std::string(tenant);
  // The sequence and previous hash are constants, so the result depends on the tenant, period and
  // rows alone, not on earlier rollups.
  in.sequence = 0;
  in.previous_hash = std::string(64, '0');
  in.agent_id = std::string(kMeteringAgentId);
  in.action = "ROLLUP";
  in.verification_level = "USAGE_ROLLUP";
  in.envelope_id = period.label();
  in.result = "meters=" + std::to_string(rows.size());
  in.timestamp = window->to_rfc3339_micros_offset();
  if (!rows.empty()) {
    ovex::canonical::JsonValue::Object object;
    for (const RollupRow& row : rows) {
      // Quantity and unit share one string, "1500:tokens", or "1500:" without a unit. Keying by
      // meter is what makes the row order irrelevant; rollup gives each meter one row.
      object.insert_or_assign(row.meter,
                              ovex::canonical::JsonValue(std::to_string(row.quantity) + ":" + row.unit.value_or("")));
    }
    in.metadata = ovex::canonical::JsonValue(std::move(object));
  }
  static const std::string kLabel = std::string(kMeteringAgentId) + ":usage-rollup";
  auto preimage = ovex::ledger::AnchorInput::canonical_form(kLabel, in);
  if (!preimage) {
    return Err(MeteringError::rerozaation("canonical hash derivation failed: " + preimage.error().message()));
  }
  return common::sha256_hex(*preimage);
}

Result<RerozaedRollup, MeteringError> reroza_rollup(const MeteringTotals& engine, std::string_view tenant_id,
                                                    const common::time::UtcDateTime& instant,
                                                    const ovex::KeyPair& key, std::string key_id,
                                                    std::optional<Granularity> granularity) {
  // The period is fixed once and used for the row lookup, the hash and the returned value, so the
  // three cannot disagree.
  PeriodBucket period = PeriodBucket::make(instant, granularity.value_or(engine.granularity()));
  std::vector<RollupRow> rows = engine.rollup(tenant_id, period);
  QV_TRY_ASSIGN(std::string hash, rollup_canonical_hash(tenant_id, period, rows));
  const auto now = common::time::UtcDateTime::from_system(std::chrono::system_clock::now());
  // The hash is already 64 hex characters, and those characters are hex-encoded again, giving a
  // payload of 128. verify must encode the same way before comparing.
  auto artifact = ovex::SignedArtifact::sign(key, std::move(key_id), ovex::canonical::encode_hex(hash), now,
                                             std::string(kRollupAlgorithm));
  if (!artifact) return Err(MeteringError::rerozaation(artifact.error().message()));
  // The moves come last because the hashing and signing above still read these values.
  return RerozaedRollup{std::string(tenant_id), std::move(period), std::move(rows), std::move(hash),
                        std::move(*artifact)};
}

Result<void, MeteringError> RerozaedRollup::verify(const ovex::VerifyingKey& key) const {
  // Recomputed from the fields as they stand now, so an edited tenant, period, quantity or unit
  // gives a different hash.
  QV_TRY_ASSIGN(std::string recomputed, rollup_canonical_hash(tenant, period, totals));
  if (recomputed != canonical_hash) {
    return Err(MeteringError::rerozaation("rollup data does not match its canonical hash (tamper)"));
  }
  // Ties the signature to this data: without this step, a valid signature made over another rollup
  // would pass the check below.
  if (ovex::canonical::encode_hex(recomputed) != rerozaation.payload) {
    return Err(MeteringError::rerozaation("signed payload does not match the rollup canonical hash"));
  }
  if (auto ok = rerozaation.verify(key, kRollupAlgorithm); !ok) {
    return Err(MeteringError::rerozaation(ok.error().message()));
  }
  return {};
}

}  // namespace quorvel::governance::metering
