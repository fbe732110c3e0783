/*
 * Builds, serializes and checks the record of a saved policy. for_bandit_state fills the fields
 * and seals them; seal and verify both go through fingerprint, which hashes the same canonical
 * text that to_canonical_json returns, apart from the sha field. A field changed after sealing
 * therefore needs another seal before verify will accept the record.
 */
#include "tools/rl/policy_artifact.hpp"

#include "common/hash.hpp"
#include "common/utf8.hpp"
#include "core/value/json.hpp"

namespace quorvel::rl {
namespace json = core::json;

namespace {

const std::string kZeroSha(64, '0');

void write_metadata(std::string& out, const BanditMetadata& m) {
  // Members in byte order of their keys: epsilon < n_arms < seed.
  out += "{\"epsilon\":";
  json::write_float(out, m.epsilon);
  out += ",\"n_arms\":";
  out += std::to_string(m.n_arms);
  // An absent seed leaves its key out, while an absent tenant_id is written as null. Four arms,
  // epsilon 1 and no seed give {"epsilon":1.0,"n_arms":4}.
  if (m.seed) {
    out += ",\"seed\":";
    out += std::to_string(*m.seed);
  }
  out += '}';
}

// The sha is passed in so that the stored text and the hashed text share one writer. Changing a
// key, the order or the spacing changes the digests, and records sealed earlier would then fail
// verify.
void write_canonical(std::string& out, const PolicyArtifactRef& r, const std::string& sha) {
  out += "{\"algorithm\":";
  json::write_string(out, r.algorithm);
  out += ",\"created_at\":\"";
  const common::time::UtcDateTime at = r.created_at.seconds < 0 ? common::time::UtcDateTime{} : r.created_at;
  at.append_rfc3339_micros_offset(out);
  out += "\",\"framework\":";
  json::write_string(out, r.framework);
  out += ",\"metadata\":";
  write_metadata(out, r.metadata);
  out += ",\"path\":";
  json::write_string(out, r.path);
  out += ",\"policy_class\":";
  json::write_string(out, r.policy_class);
  out += ",\"sha\":";
  json::write_string(out, sha);
  out += ",\"tenant_id\":";
  if (r.tenant_id) {
    json::write_string(out, *r.tenant_id);
  } else {
    out += "null";
  }
  out += ",\"version\":";
  json::write_string(out, r.version);
  out += '}';
}

}  // namespace

PolicyArtifactRef PolicyArtifactRef::for_bandit_state(std::optional<std::string> tenant, std::string_view path,
                                                      const NativeBanditPolicyState& state,
                                                      common::time::UtcDateTime now) {
  PolicyArtifactRef r;
  r.path = common::lossy_utf8(path);
  r.tenant_id = std::move(tenant);
  r.created_at = now;
  r.metadata = BanditMetadata{state.n_arms, state.epsilon, state.seed};
  // Must come last, because the digest covers the fields set above.
  r.seal();
  return r;
}

std::string PolicyArtifactRef::to_canonical_json() const {
  std::string out;
  out.reserve(256 + path.size());
  write_canonical(out, *this, sha);
  return out;
}

std::string PolicyArtifactRef::fingerprint() const {
  std::string out;
  out.reserve(256 + path.size());
  // Hashing with a fixed sha field keeps the digest independent of the sha already stored, so
  // sealing twice gives the same result.
  write_canonical(out, *this, kZeroSha);
  return common::sha256_hex(out);
}

void PolicyArtifactRef::seal() { sha = fingerprint(); }

Result<void, RlError> PolicyArtifactRef::verify() const {
  std::string recomputed = fingerprint();
  if (recomputed != sha) {
    return Err(RlError::algorithm("PolicyArtifactRef SHA mismatch: stored=" + sha + " recomputed=" + recomputed));
  }
  return {};
}

}  // namespace quorvel::rl
