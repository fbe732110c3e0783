#include "ovex/error.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>

#include "core/value/json.hpp"

namespace quorvel::ovex {
namespace {

using E = OvexError;

// Every kind once: the Python layer names a kind by its index, so index,
// name, display and debug form are pinned together.
TEST(OvexError, EveryKindHasItsIndexNameDisplayAndDebugForm) {
  struct Case {
    OvexError error;
    std::string_view name;
    std::string_view display;
    std::string_view debug;
  };
  const ChainError broken = ChainError::BrokenChain{"r-7", 3};
  const Case cases[] = {
      {E::SignatureVerification{"bad"}, "SignatureVerification", "signature verification failed: bad",
       "SignatureVerification(\"bad\")"},
      {E::SigningFailed{"x"}, "SigningFailed", "signing failed: x", "SigningFailed(\"x\")"},
      {E::ChainIntegrity{"x"}, "ChainIntegrity", "chain integrity violation: x", "ChainIntegrity(\"x\")"},
      {E::EmptyChain{}, "EmptyChain", "chain is empty", "EmptyChain"},
      {E::BlockIndexOutOfRange{4, 2}, "BlockIndexOutOfRange", "block index 4 out of range (chain length: 2)",
       "BlockIndexOutOfRange { index: 4, chain_len: 2 }"},
      {E::DuplicateBlock{7}, "DuplicateBlock", "duplicate block hash detected at index 7", "DuplicateBlock(7)"},
      {E::InvalidGenesis{"x"}, "InvalidGenesis", "invalid genesis block: x", "InvalidGenesis(\"x\")"},
      {E::InvalidEvidence{"x"}, "InvalidEvidence", "invalid evidence record: x", "InvalidEvidence(\"x\")"},
      {E::PostureTransitionDenied{"a", "b", "c"}, "PostureTransitionDenied", "posture transition denied from a to b: c",
       "PostureTransitionDenied { from: \"a\", to: \"b\", reason: \"c\" }"},
      {E::CapabilityDenied{"read", "high", "low"}, "CapabilityDenied",
       "capability denied: read requires posture high, current: low",
       "CapabilityDenied { capability: \"read\", required: \"high\", current: \"low\" }"},
      {E::LedgerError{"x"}, "LedgerError", "ledger error: x", "LedgerError(\"x\")"},
      {E::Serialization{"x"}, "Serialization", "serialization error: x", "Serialization(\"x\")"},
      {E::ResourceLimitExceeded{"digest_depth", 50, 51}, "ResourceLimitExceeded",
       "resource limit exceeded: digest_depth (limit: 50, used: 51)",
       "ResourceLimitExceeded { resource: \"digest_depth\", limit: 50, used: 51 }"},
      {E::NotFound{"delegation", "d-1"}, "NotFound", "delegation not found: d-1",
       "NotFound { entity_type: \"delegation\", id: \"d-1\" }"},
      {E::DelegationConstraintViolation{"x"}, "DelegationConstraintViolation", "delegation constraint violation: x",
       "DelegationConstraintViolation { detail: \"x\" }"},
      {E::DelegationNotFound{"d"}, "DelegationNotFound", "delegation not found: d",
       "DelegationNotFound { delegation_id: \"d\" }"},
      {E::DelegationRevoked{"d"}, "DelegationRevoked", "delegation revoked: d",
       "DelegationRevoked { delegation_id: \"d\" }"},
      {E::DelegationExpired{"d"}, "DelegationExpired", "delegation expired: d",
       "DelegationExpired { delegation_id: \"d\" }"},
      {E::HumanInterventionError{"x"}, "HumanInterventionError", "human intervention error: x",
       "HumanInterventionError { detail: \"x\" }"},
      {E::InvalidConfiguration{"x"}, "InvalidConfiguration", "invalid configuration: x",
       "InvalidConfiguration { detail: \"x\" }"},
      {E::NonceReplay{}, "NonceReplay", "nonce replay detected", "NonceReplay"},
      {E::TrustClockUnverifiable{"x"}, "TrustClockUnverifiable", "trust-clock token unverifiable: x",
       "TrustClockUnverifiable(\"x\")"},
      {E::ChallengeExpired{700, 600}, "ChallengeExpired", "challenge expired: age 700s exceeds max 600s",
       "ChallengeExpired { age_secs: 700, max_secs: 600 }"},
      {E::StoreError{"x"}, "StoreError", "store error: x", "StoreError(\"x\")"},
      {E::ChainResolution{broken}, "ChainResolution",
       "chain resolution failed: broken chain at position 3: missing record r-7",
       "ChainResolution(BrokenChain { missing_record_id: \"r-7\", gap_position: 3 })"},
      {E::ConstraintViolation{ConstraintError::Financial{"max_transaction_cents", 500, 100}}, "ConstraintViolation",
       "constraint violated: financial constraint violated: max_transaction_cents (actual: 500 cents, max: 100 cents)",
       "ConstraintViolation(Financial { limit: \"max_transaction_cents\", actual_cents: 500, max_cents: 100 })"},
      {E::RevokedRecord{"r", "why"}, "RevokedRecord", "record r has been revoked: why",
       "RevokedRecord { record_id: \"r\", reason: \"why\" }"},
      {E::ExpiredCredential{"r"}, "ExpiredCredential", "credential expired: record r",
       "ExpiredCredential { record_id: \"r\" }"},
      {E::InvalidReasoning{"x"}, "InvalidReasoning", "invalid reasoning trace: x", "InvalidReasoning(\"x\")"},
      {E::MultiSig{MultiSigError::ThresholdNotMet{3, 2}}, "MultiSig",
       "multi-sig error: threshold not met: 2 valid signatures, 3 required",
       "MultiSig(ThresholdNotMet { required: 3, valid: 2 })"},
      {E::Shamir{ShamirError::DegenerateSplit{1, 3}}, "Shamir",
       "shamir error: degenerate split rejected: k=1, n=3 (k=1 or n=1 is trivially recoverable)",
       "Shamir(DegenerateSplit { k: 1, n: 3 })"},
      {E::DuplicateAuthority{"acme"}, "DuplicateAuthority",
       "authority for org_id 'acme' already registered; use replace(force_replace=true) to intentionally rotate",
       "DuplicateAuthority { org_id: \"acme\" }"},
      {E::ReplaceRequiresForce{"acme"}, "ReplaceRequiresForce",
       "replace() refused for org_id 'acme' \u2014 pass force_replace=true to acknowledge that the existing "
       "authority will be overwritten",
       "ReplaceRequiresForce { org_id: \"acme\" }"},
      {E::NoSuchAuthority{"acme"}, "NoSuchAuthority",
       "no existing authority for org_id 'acme' \u2014 use register() for fresh inserts",
       "NoSuchAuthority { org_id: \"acme\" }"},
      {E::Rfc3161{"x"}, "Rfc3161", "RFC 3161 timestamp error: x", "Rfc3161(\"x\")"},
      {E::Internal{"x"}, "Internal", "internal error: x", "Internal { detail: \"x\" }"},
  };
  ASSERT_EQ(std::size(cases), 36u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), i) << c.name;
    EXPECT_EQ(c.error.detail().index(), i) << c.name;
    EXPECT_EQ(c.error.kind_name(), c.name);
    EXPECT_EQ(c.error.message(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

TEST(OvexError, NestedErrorsDisplayInTheirOwnWords) {
  struct Case {
    std::string display;
    std::string_view expected;
  };
  const Case cases[] = {
      {ChainError(ChainError::CircularReference{{"a", "b"}}).message(),
       "circular reference detected among records: [a, b]"},
      {ChainError(ChainError::GenesisNotFound{"org"}).message(), "genesis authority not found: org"},
      {ConstraintError(ConstraintError::Operational{"delete", "not allowed"}).message(),
       "operational constraint violated: delete \u2014 not allowed"},
      {ConstraintError(ConstraintError::Communication{"email", "blocked"}).message(),
       "communication constraint violated on channel email: blocked"},
      {ConstraintError(ConstraintError::DataAccess{"secret", "public"}).message(),
       "data access constraint violated: classification secret, required public"},
      {MultiSigError(MultiSigError::ThresholdExceedsSigners{4, 3}).message(),
       "threshold 4 exceeds number of signers 3"},
      {MultiSigError(MultiSigError::TooManySigners{33}).message(), "too many signers: 33 (max 32)"},
      {ShamirError(ShamirError::UnsupportedMultiGroup{2, 1}).message(),
       "unsupported multi-group share: group_count=2, group_threshold=1 (only single-group is supported)"},
      {ShamirError(ShamirError::UnknownWord{"zebra"}).message(), "unknown wordlist word: 'zebra'"},
      {ShamirError(ShamirError::ChecksumMismatch{}).debug(), "ChecksumMismatch"},
      {ChainError(ChainError::CircularReference{{"a", "b\"c"}}).debug(),
       "CircularReference { record_ids: [\"a\", \"b\\\"c\"] }"},
      // Texts in the debug form are quoted with escapes.
      {OvexError(E::SignatureVerification{"line\nwith \"quotes\" and \\"}).debug(),
       "SignatureVerification(\"line\\nwith \\\"quotes\\\" and \\\\\")"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.display, c.expected);
}

TEST(OvexError, JsonReaderErrorsBecomeSerializationWithTheirPosition) {
  auto parsed = core::json::read("{\"a\": }");
  ASSERT_FALSE(parsed);
  const OvexError e = serialization_error(parsed.error());
  EXPECT_EQ(e.kind(), E::Kind::Serialization);
  EXPECT_EQ(e.message(), "serialization error: " + parsed.error().reason + " at line 1 column " +
                             std::to_string(parsed.error().column));
  EXPECT_EQ(serialization_error(core::json::Error{"no position", 0, 0}).message(), "serialization error: no position");
  EXPECT_EQ(OvexError(E::StoreError{"a"}), OvexError(E::StoreError{"a"}));
  EXPECT_FALSE(OvexError(E::StoreError{"a"}) == OvexError(E::LedgerError{"a"}));
}

}  // namespace
}  // namespace quorvel::ovex
