// Anchors for the trust directory's tests: a "decision" anchor over the
// SHA-256 of a short text, named by the id rule from that hash and its
// parent.
#pragma once

#include <optional>
#include <string>

#include "common/hash.hpp"
#include "ovex/keys.hpp"
#include "zavov_odade/anchor.hpp"

namespace quorvel::zavov_odade::testing_anchors {

// Signed by `signer` over its record hash, or with 128 'a's (a signature
// nothing verifies) without one.
inline AnchorRecord anchor_over(const std::string& record, std::optional<std::string> parent,
                                const ovex::KeyPair* signer, UtcDateTime created_at) {
  AnchorRecord a;
  a.record_hash = common::sha256_hex(record);
  a.parent_anchor_id = std::move(parent);
  a.anchor_id = anchor_id_for("anc-", a.record_hash, a.parent_anchor_id);
  a.anchor_type = "decision";
  a.record_id = record;
  a.signature = signer != nullptr ? signer->sign(a.record_hash)->to_hex() : std::string(128, 'a');
  a.created_at = created_at;
  return a;
}

}  // namespace quorvel::zavov_odade::testing_anchors
