/*
 * Pins the exact texts and numbering of the trust protocol's errors. The first test walks one
 * table of outer kinds and compares index, name, display and debug form; the next two do the same
 * for the errors that the outer ones can wrap, both bare and behind the wrapper's prefix. The last
 * test turns a JSON reader error into an outer error and checks equality. The tables are plain
 * data built before their loops run, and the tests share no state, so they can run in any order.
 */
#include "ovex/error.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <variant>

#include "core/value/json.hpp"

namespace quorvel::ovex {
namespace {

using E = OvexError;

// Every kind once: the Python layer names a kind by its index, so index,
// name, display and debug form are pinned together.
TEST(OvexError, EveryKindHasItsIndexNameDisplayAndDebugForm) {
  // One row of expectations. The row's place in the table is a further, unwritten expectation,
  // since the loop below compares it with the kind and the variant index.
  struct Case {
    OvexError error;
    // The three views point at string literals, which live for the whole program, so the rows need
    // no copies.
    std::string_view name;
    std::string_view display;
    std::string_view debug;
  };
  // Payload fields are given in declaration order, identifier first and position second, while the
  // display text names the position first. The same value is then wrapped in the ChainResolution
  // row, to show that both the display and the debug form nest the inner error's own text.
  const ChainError broken = ChainError::BrokenChain{"r-7", 3};
  // Keep the rows in the order of the enumeration. DuplicateBlock, for instance, must stay the
  // sixth row because its index is 5, and moving a row makes both index checks fail for each row
  // it shifts. The debug forms come in three shapes: the bare name when there is no payload,
  // parentheses for unnamed payloads, and braces with field names for named ones. The shape does
  // not follow from the number of fields: StoreError and InvalidConfiguration each hold one text,
  // yet the first prints in parentheses and the second in braces.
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
  // Fixes the row count, so a row cannot be dropped or added without changing this number too. It
  // is an ASSERT because the loop would otherwise go on to compare rows with indices that no
  // longer mean anything.
  ASSERT_EQ(std::size(cases), 36u);
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    // The enumeration and the variant are two separate lists that must run in the same order.
    // ChainResolution is row 24, so both its kind converted to a number and its active alternative
    // must give 24. The name is streamed because a failure would otherwise show two bare numbers.
    EXPECT_EQ(static_cast<std::size_t>(c.error.kind()), i) << c.name;
    EXPECT_EQ(c.error.detail().index(), i) << c.name;
    EXPECT_EQ(c.error.kind_name(), c.name);
    EXPECT_EQ(c.error.message(), c.display);
    // The debug form is compared as a whole, so field names, their order and the spaces inside the
    // braces are part of the contract, as are quotes around texts and none around numbers.
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

// Here the nested errors are asked directly, so no prefix such as "shamir error: " comes before
// their text. A few rows check the debug form instead, where escaping matters.
TEST(OvexError, NestedErrorsDisplayInTheirOwnWords) {
  struct Case {
    // Owns its text, unlike the expectation beside it: the errors in the rows are temporaries that
    // are gone once the table is built, before the loop reads it.
    std::string display;
    std::string_view expected;
  };
  // In the CircularReference rows the outer braces build the payload and the inner ones its list
  // of identifiers. The display joins the identifiers bare, as [a, b], while the debug form quotes
  // each one and escapes what is inside, so the identifier b"c gains a backslash before its quote.
  // In the last row a real line break must come out as a backslash followed by the letter n, which
  // keeps the debug form on one line.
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
  // The field is called display, but for the rows that call debug() it holds the debug form; the
  // comparison is the same for both.
  for (const Case& c : cases) EXPECT_EQ(c.display, c.expected);
}

// Every case of the three nested enumerations once, with the widest and
// emptiest payloads that change a text: 8-bit counts print as numbers, an
// empty identifier list as "[]", an empty word as nothing between quotes.
TEST(OvexError, EveryNestedCaseDisplaysItsFixedText) {
  using C = ChainError;
  using K = ConstraintError;
  using S = ShamirError;
  // Has the same layout as the row type of the previous test, but is local to this one, so either
  // can change alone.
  struct Case {
    std::string display;
    std::string_view expected;
  };
  // The value 18446744073709551615 is the largest unsigned 64-bit number, 2^64 - 1; going through
  // a signed type on the way to text would print it as -1. The Operational row with two empty
  // texts expects two spaces after the colon, one from the prefix and one before the dash, so
  // empty parts are neither dropped nor trimmed. Payload order can differ from text order between
  // errors, so check the fields before adding a row: UnderSupply takes the supplied count first
  // and the required count second.
  const Case cases[] = {
      {C(C::GenesisNotFound{"org-1"}).message(), "genesis authority not found: org-1"},
      {C(C::BrokenChain{"r-9", 18446744073709551615u}).message(),
       "broken chain at position 18446744073709551615: missing record r-9"},
      {C(C::CircularReference{{"a", "b"}}).message(), "circular reference detected among records: [a, b]"},
      {C(C::CircularReference{{}}).message(), "circular reference detected among records: []"},
      {C(C::CircularReference{{"only"}}).message(), "circular reference detected among records: [only]"},

      {K(K::Tightening{"financial", "max raised"}).message(),
       "constraint tightening violation in financial: max raised"},
      {K(K::Financial{"max_spend_cents", 0, 18446744073709551615u}).message(),
       "financial constraint violated: max_spend_cents (actual: 0 cents, max: 18446744073709551615 cents)"},
      {K(K::Temporal{"outside window"}).message(), "temporal constraint violated: outside window"},
      {K(K::DataAccess{"pii", "public"}).message(),
       "data access constraint violated: classification pii, required public"},
      {K(K::Operational{"", ""}).message(), "operational constraint violated:  \u2014 "},
      {K(K::Communication{"slack", "external"}).message(),
       "communication constraint violated on channel slack: external"},

      {S(S::InvalidSecretLength{192}).message(), "invalid master-secret length: 192 bits (must be 128 or 256)"},
      {S(S::ThresholdTooLow{1}).message(), "threshold 1 below floor: OVEX-10 requires 2 <= k <= n <= 9"},
      {S(S::ShareCountTooHigh{255}).message(), "share count 255 exceeds ceiling: OVEX-10 requires 2 <= k <= n <= 9"},
      {S(S::ThresholdExceedsShareCount{5, 3}).message(), "threshold 5 exceeds share count 3"},
      {S(S::DegenerateSplit{2, 1}).message(),
       "degenerate split rejected: k=2, n=1 (k=1 or n=1 is trivially recoverable)"},
      {S(S::UnderSupply{1, 3}).message(), "under-supply: 1 mnemonics supplied, threshold requires 3"},
      {S(S::OverSupply{}).message(), "over-supply or duplicate member index in the supplied mnemonic set"},
      {S(S::MixedIdentifiers{}).message(), "mixed identifiers in mnemonic set: shares belong to different splits"},
      {S(S::InconsistentParameters{"threshold differs"}).message(),
       "inconsistent share parameters across the mnemonic set: threshold differs"},
      {S(S::UnknownShard{0}).message(), "unknown shard: member index 0 is not part of this split"},
      {S(S::DigestMismatch{}).message(), "digest mismatch: reconstructed shares failed the integrity digest check"},
      {S(S::UnknownWord{""}).message(), "unknown wordlist word: ''"},
      {S(S::ChecksumMismatch{}).message(), "RS1024 checksum mismatch"},
      {S(S::InvalidPadding{}).message(), "invalid padding: non-zero padding bits in mnemonic"},
      {S(S::InvalidMnemonic{"too short"}).message(), "invalid mnemonic: too short"},
      {S(S::UnsupportedMultiGroup{16, 255}).message(),
       "unsupported multi-group share: group_count=16, group_threshold=255 (only single-group is supported)"},
      {S(S::UnsupportedIterationExponent{16}).message(), "unsupported iteration exponent: 16 (supported range 0..=15)"},
      {S(S::Encoding{"bad bits"}).message(), "shamir encoding error: bad bits"},
      {S(S::InvalidHolderSet{"duplicate holder"}).message(), "invalid holder set: duplicate holder"},

      // Wrapped by the trust protocol's error behind its own prefix.
      {OvexError(E::ChainResolution{C(C::CircularReference{{}})}).message(),
       "chain resolution failed: circular reference detected among records: []"},
      {OvexError(E::ConstraintViolation{K(K::Temporal{"late"})}).message(),
       "constraint violated: temporal constraint violated: late"},
      {OvexError(E::Shamir{S(S::UnknownWord{"zebra"})}).message(), "shamir error: unknown wordlist word: 'zebra'"},
  };
  // The texts are compared without a label, because a mismatch prints both strings and so
  // identifies its row.
  for (const Case& c : cases) EXPECT_EQ(c.display, c.expected);
  // One row per Shamir case above: the enumeration has no others.
  EXPECT_EQ(std::variant_size_v<ShamirError::Detail>, 19u);
  // Adding an alternative to the variant fails here until the number is raised, which is the
  // reminder to add its row above.
  EXPECT_EQ(std::variant_size_v<ConstraintError::Detail>, 6u);
  // Three alternatives against five rows in the first group, because CircularReference appears
  // with two, zero and one identifiers to pin the separator and the brackets.
  EXPECT_EQ(std::variant_size_v<ChainError::Detail>, 3u);
}

// Covers the way from a failed parse to an outer error: the reader's reason is kept and its
// position is appended when there is one.
TEST(OvexError, JsonReaderErrorsBecomeSerializationWithTheirPosition) {
  // The value after the colon is missing, so the reader has to stop inside the first line.
  auto parsed = core::json::read("{\"a\": }");
  // Must hold before error() is used below, since a successful parse has no error to convert.
  ASSERT_FALSE(parsed);
  const OvexError e = serialization_error(parsed.error());
  EXPECT_EQ(e.kind(), E::Kind::Serialization);
  EXPECT_EQ(e.message(), "serialization error: " + parsed.error().reason + " at line 1 column " +
                             std::to_string(parsed.error().column));
  // A line and column of zero mean that no position is known, and the " at line ... column ..."
  // part is then left out instead of printing zeros.
  EXPECT_EQ(serialization_error(core::json::Error{"no position", 0, 0}).message(), "serialization error: no position");
  // Two errors built separately are equal when kind and payload agree.
  EXPECT_EQ(OvexError(E::StoreError{"a"}), OvexError(E::StoreError{"a"}));
  // The payload text is the same in both, so the kind has to take part in the comparison.
  EXPECT_FALSE(OvexError(E::StoreError{"a"}) == OvexError(E::LedgerError{"a"}));
}

}  // namespace
}  // namespace quorvel::ovex
