/*
 * Turns typed error payloads into two kinds of text: a sentence through message(), and the kind
 * name plus field values through debug(). Both methods visit the variant returned by detail() and
 * append to a local string, so they read the error without changing it. OvexError sits on top:
 * four of its payloads wrap a ChainError, ConstraintError, MultiSigError or ShamirError, and it
 * calls the same method on the wrapped error to finish its own text. Two free functions close the
 * set, one building a serialization error from a JSON parse failure and one reducing text to a
 * four-digit hexadecimal fingerprint.
 */
#include "ovex/error.hpp"

#include "common/hash.hpp"
#include "common/overloaded.hpp"
#include "common/quote.hpp"
#include "core/value/json_parser.hpp"

namespace quorvel::ovex {

// The lambdas return nothing; they capture out by reference and append to it, so the text is
// complete once std::visit returns. There is no catch-all lambda, so a new alternative in the
// variant fails to compile until it gets a branch here and in debug(). The other classes below
// follow the same pattern.
std::string ChainError::message() const {
  std::string out;
  std::visit(common::Overloaded{
                 [&](const GenesisNotFound& p) {
                   out += "genesis authority not found: ";
                   out += p.authority_id;
                 },
                 [&](const BrokenChain& p) {
                   out += "broken chain at position ";
                   // std::to_string is needed for numbers, because appending an integer to a
                   // std::string directly converts it to a single character. With gap_position 2
                   // and missing_record_id r7 the text is "broken chain at position 2: missing
                   // record r7".
                   out += std::to_string(p.gap_position);
                   out += ": missing record ";
                   out += p.missing_record_id;
                 },
                 [&](const CircularReference& p) {
                   out += "circular reference detected among records: [";
                   // The brackets are added here and join supplies only the ids and separators, so
                   // the ids a and b read "[a, b]". The ids go in unquoted, unlike in debug().
                   out += common::join(p.record_ids, ", ");
                   out += "]";
                 },
             },
             detail());
  return out;
}

// Starts from kind_name() and appends the fields in braces. Each branch writes its own leading
// space, so a payload without fields can leave the bare kind name with no trailing blank. Every
// alternative of this class has fields to print.
std::string ChainError::debug() const {
  std::string out(kind_name());
  std::visit(common::Overloaded{
                 [&](const GenesisNotFound& p) {
                   out += " { ";
                   out += "authority_id: ";
                   common::append_quoted(out, p.authority_id);
                   out += " }";
                 },
                 [&](const BrokenChain& p) {
                   out += " { ";
                   out += "missing_record_id: ";
                   // The field order differs from message(): here the missing record comes first
                   // and the position second. Keep the label next to its own value when editing,
                   // since both are plain appends and the compiler cannot notice a swap.
                   common::append_quoted(out, p.missing_record_id);
                   out += ", ";
                   out += "gap_position: ";
                   out += std::to_string(p.gap_position);
                   out += " }";
                 },
                 [&](const CircularReference& p) {
                   out += " { ";
                   out += "record_ids: ";
                   common::append_quoted_list(out, p.record_ids);
                   out += " }";
                 },
             },
             detail());
  return out;
}

// Each branch opens with a phrase naming the kind of constraint, then adds the payload text
// unchanged. OvexError::message() puts "constraint violated: " in front when this error is
// wrapped, so the text should still read well after that prefix.
std::string ConstraintError::message() const {
  std::string out;
  std::visit(common::Overloaded{
                 [&](const Tightening& p) {
                   // Two payload strings are joined by a colon. With dimension "budget" and detail
                   // "child above parent" the result is "constraint tightening violation in
                   // budget: child above parent".
                   out += "constraint tightening violation in ";
                   out += p.dimension;
                   out += ": ";
                   out += p.detail;
                 },
                 [&](const Financial& p) {
                   out += "financial constraint violated: ";
                   out += p.limit;
                   // Amounts are printed as whole cents with no conversion to a larger unit. With
                   // limit "daily", actual_cents 1500 and max_cents 1000 the text ends "daily
                   // (actual: 1500 cents, max: 1000 cents)".
                   out += " (actual: ";
                   out += std::to_string(p.actual_cents);
                   out += " cents, max: ";
                   out += std::to_string(p.max_cents);
                   out += " cents)";
                 },
                 [&](const Temporal& p) {
                   out += "temporal constraint violated: ";
                   out += p.detail;
                 },
                 [&](const DataAccess& p) {
                   out += "data access constraint violated: classification ";
                   out += p.classification;
                   out += ", required ";
                   out += p.required;
                 },
                 [&](const Operational& p) {
                   out += "operational constraint violated: ";
                   out += p.operation;
                   // The escape is an em dash. In UTF-8 it takes three bytes, so the byte length
                   // of this message is larger than the number of characters shown.
                   out += " \u2014 ";
                   out += p.detail;
                 },
                 [&](const Communication& p) {
                   out += "communication constraint violated on channel ";
                   out += p.channel;
                   out += ": ";
                   out += p.detail;
                 },
             },
             detail());
  return out;
}

// Gives the same payloads as message() in labelled form. Strings pass through append_quoted while
// numbers are appended bare, which lets a reader tell text that happens to contain digits from a
// real number.
std::string ConstraintError::debug() const {
  std::string out(kind_name());
  std::visit(common::Overloaded{
                 [&](const Tightening& p) {
                   out += " { ";
                   out += "dimension: ";
                   common::append_quoted(out, p.dimension);
                   out += ", ";
                   out += "detail: ";
                   common::append_quoted(out, p.detail);
                   out += " }";
                 },
                 [&](const Financial& p) {
                   out += " { ";
                   out += "limit: ";
                   common::append_quoted(out, p.limit);
                   out += ", ";
                   // The unit appears only in the label here, not after the value as in message().
                   // For 1500 and 1000 this branch yields "actual_cents: 1500, max_cents: 1000"
                   // after the quoted limit.
                   out += "actual_cents: ";
                   out += std::to_string(p.actual_cents);
                   out += ", ";
                   out += "max_cents: ";
                   out += std::to_string(p.max_cents);
                   out += " }";
                 },
                 [&](const Temporal& p) {
                   out += " { ";
                   out += "detail: ";
                   common::append_quoted(out, p.detail);
                   out += " }";
                 },
                 [&](const DataAccess& p) {
                   out += " { ";
                   out += "classification: ";
                   common::append_quoted(out, p.classification);
                   out += ", ";
                   out += "required: ";
                   common::append_quoted(out, p.required);
                   out += " }";
                 },
                 [&](const Operational& p) {
                   out += " { ";
                   out += "operation: ";
                   common::append_quoted(out, p.operation);
                   out += ", ";
                   out += "detail: ";
                   common::append_quoted(out, p.detail);
                   out += " }";
                 },
                 [&](const Communication& p) {
                   out += " { ";
                   out += "channel: ";
                   common::append_quoted(out, p.channel);
                   out += ", ";
                   out += "detail: ";
                   common::append_quoted(out, p.detail);
                   out += " }";
                 },
             },
             detail());
  return out;
}

// Half of the conditions carry no data that is used here, so their branches append a fixed
// sentence and leave the parameter unnamed. The other branches build their text from the counts in
// the payload.
std::string MultiSigError::message() const {
  std::string out;
  std::visit(common::Overloaded{
                 [&](const ThresholdTooLow&) { out += "threshold must be at least 1"; },
                 [&](const ThresholdExceedsSigners& p) {
                   // With threshold 4 and signers 3 this reads "threshold 4 exceeds number of
                   // signers 3". Both numbers come from the payload; nothing is compared here, so
                   // the code that creates the error decides that the condition holds.
                   out += "threshold ";
                   out += std::to_string(p.threshold);
                   out += " exceeds number of signers ";
                   out += std::to_string(p.signers);
                 },
                 [&](const DuplicateSigner&) { out += "duplicate signer in policy"; },
                 [&](const DuplicateSignature&) { out += "duplicate signature from same signer"; },
                 [&](const UnauthorizedSigner&) { out += "signer not in authorized set"; },
                 [&](const PayloadMismatch&) { out += "payload hash does not match expected value"; },
                 [&](const ThresholdNotMet& p) {
                   // The count reached is given before the count needed: valid 1 and required 2
                   // give "threshold not met: 1 valid signatures, 2 required". The noun stays
                   // plural whatever the count.
                   out += "threshold not met: ";
                   out += std::to_string(p.valid);
                   out += " valid signatures, ";
                   out += std::to_string(p.required);
                   out += " required";
                 },
                 [&](const TooManySigners& p) {
                   out += "too many signers: ";
                   out += std::to_string(p.count);
                   // The limit is part of the literal, not a payload field. If the signer limit
                   // changes, this text has to be changed by hand to match.
                   out += " (max 32)";
                 },
             },
             detail());
  return out;
}

// The empty lambdas are still required, because std::visit must be able to call the visitor with
// every alternative. For those payloads the result is the kind name alone, with no empty braces
// after it.
std::string MultiSigError::debug() const {
  std::string out(kind_name());
  std::visit(common::Overloaded{
                 [&](const ThresholdTooLow&) {},
                 [&](const ThresholdExceedsSigners& p) {
                   out += " { ";
                   out += "threshold: ";
                   out += std::to_string(p.threshold);
                   out += ", ";
                   out += "signers: ";
                   out += std::to_string(p.signers);
                   out += " }";
                 },
                 [&](const DuplicateSigner&) {},
                 [&](const DuplicateSignature&) {},
                 [&](const UnauthorizedSigner&) {},
                 [&](const PayloadMismatch&) {},
                 [&](const ThresholdNotMet& p) {
                   // Required comes before valid here, the reverse of message(). The case of 1
                   // valid signature out of 2 required prints as " { required: 2, valid: 1 }".
                   out += " { ";
                   out += "required: ";
                   out += std::to_string(p.required);
                   out += ", ";
                   out += "valid: ";
                   out += std::to_string(p.valid);
                   out += " }";
                 },
                 [&](const TooManySigners& p) {
                   out += " { ";
                   out += "count: ";
                   out += std::to_string(p.count);
                   out += " }";
                 },
             },
             detail());
  return out;
}

// Covers failures both when splitting a secret and when recombining shares. Several sentences
// state the permitted range as literal text, so they need to be kept in step with the checks that
// raise these errors.
std::string ShamirError::message() const {
  std::string out;
  std::visit(common::Overloaded{
                 [&](const InvalidSecretLength& p) {
                   // The payload is already in bits and is printed without conversion, so whoever
                   // builds it must multiply a byte length by eight. A 24-byte secret is reported
                   // as "192 bits (must be 128 or 256)".
                   out += "invalid master-secret length: ";
                   out += std::to_string(p.got_bits);
                   out += " bits (must be 128 or 256)";
                 },
                 [&](const ThresholdTooLow& p) {
                   // This ThresholdTooLow is the Shamir one and carries k. MultiSigError has a
                   // payload of the same name with no value printed and a minimum of 1 instead of
                   // 2; class scope picks the right type in each method.
                   out += "threshold ";
                   out += std::to_string(p.k);
                   out += " below floor: OVEX-10 requires 2 <= k <= n <= 9";
                 },
                 [&](const ShareCountTooHigh& p) {
                   // Quotes the same range as the threshold branch above, but reports n. With n =
                   // 10 the text starts "share count 10 exceeds ceiling", since 9 is the largest
                   // count the range admits.
                   out += "share count ";
                   out += std::to_string(p.n);
                   out += " exceeds ceiling: OVEX-10 requires 2 <= k <= n <= 9";
                 },
                 [&](const ThresholdExceedsShareCount& p) {
                   // Reports how k and n relate rather than either one's fixed bounds. With k = 5
                   // and n = 3 it reads "threshold 5 exceeds share count 3".
                   out += "threshold ";
                   out += std::to_string(p.k);
                   out += " exceeds share count ";
                   out += std::to_string(p.n);
                 },
                 [&](const DegenerateSplit& p) {
                   out += "degenerate split rejected: k=";
                   out += std::to_string(p.k);
                   out += ", n=";
                   out += std::to_string(p.n);
                   // With a threshold of 1, a single share is enough to rebuild the secret, so
                   // splitting gives no protection. A split into one share is the same situation,
                   // because k cannot exceed n.
                   out += " (k=1 or n=1 is trivially recoverable)";
                 },
                 [&](const UnderSupply& p) {
                   // Supplied comes first and required second, in both this method and debug().
                   // Two mnemonics against a threshold of three give "under-supply: 2 mnemonics
                   // supplied, threshold requires 3".
                   out += "under-supply: ";
                   out += std::to_string(p.supplied);
                   out += " mnemonics supplied, threshold requires ";
                   out += std::to_string(p.required);
                 },
                 [&](const OverSupply&) {
                   // One payload stands for two conditions, too many mnemonics or a repeated
                   // member index, and it prints no data to tell them apart. The adjacent literals
                   // are joined with nothing between them, so the trailing space inside the first
                   // one is what separates the words.
                   out +=
                       "over-supply or duplicate member index in the supplied "
                       "mnemonic set";
                 },
                 [&](const MixedIdentifiers&) {
                   out +=
                       "mixed identifiers in mnemonic set: shares belong to "
                       "different splits";
                 },
                 [&](const InconsistentParameters& p) {
                   out += "inconsistent share parameters across the mnemonic set: ";
                   out += p.detail;
                 },
                 [&](const UnknownShard& p) {
                   out += "unknown shard: member index ";
                   // The index is printed exactly as stored, with no offset added, so it can be
                   // compared directly with the member_index shown by debug().
                   out += std::to_string(p.member_index);
                   out += " is not part of this split";
                 },
                 [&](const DigestMismatch&) {
                   // Concerns the result of recombining the shares, whereas the RS1024 branch
                   // further down reports a checksum failure. The two sentences are worded
                   // differently so that a log shows which check stopped the operation.
                   out +=
                       "digest mismatch: reconstructed shares failed the integrity "
                       "digest check";
                 },
                 [&](const UnknownWord& p) {
                   out += "unknown wordlist word: '";
                   out += p.word;
                   out += "'";
                 },
                 [&](const ChecksumMismatch&) { out += "RS1024 checksum mismatch"; },
                 [&](const InvalidPadding&) { out += "invalid padding: non-zero padding bits in mnemonic"; },
                 [&](const InvalidMnemonic& p) {
                   out += "invalid mnemonic: ";
                   out += p.detail;
                 },
                 [&](const UnsupportedMultiGroup& p) {
                   // Both group values are printed so that the reader can see why the share was
                   // refused. With group_count 3 and group_threshold 2 the text has
                   // "group_count=3, group_threshold=2" before the note on support.
                   out += "unsupported multi-group share: group_count=";
                   out += std::to_string(p.group_count);
                   out += ", group_threshold=";
                   out += std::to_string(p.group_threshold);
                   out += " (only single-group is supported)";
                 },
                 [&](const UnsupportedIterationExponent& p) {
                   out += "unsupported iteration exponent: ";
                   out += std::to_string(p.got);
                   // The range is written with both ends included, so 15 is still supported and 16
                   // is the first value above it. It is literal text and does not follow a
                   // constant.
                   out += " (supported range 0..=15)";
                 },
                 [&](const Encoding& p) {
                   out += "shamir encoding error: ";
                   out += p.detail;
                 },
                 [&](const InvalidHolderSet& p) {
                   out += "invalid holder set: ";
                   out += p.detail;
                 },
             },
             detail());
  return out;
}

// Field names are kept as short as the payload members, so k and n appear as such. Five
// alternatives have nothing to print and leave just the kind name; the rest use the braces form,
// including those with a single field.
std::string ShamirError::debug() const {
  std::string out(kind_name());
  std::visit(common::Overloaded{
                 [&](const InvalidSecretLength& p) {
                   out += " { ";
                   out += "got_bits: ";
                   out += std::to_string(p.got_bits);
                   out += " }";
                 },
                 [&](const ThresholdTooLow& p) {
                   // The permitted range quoted by message() is left out; debug output holds only
                   // what the payload carries. A threshold of 1 prints as " { k: 1 }" after the
                   // kind name.
                   out += " { ";
                   out += "k: ";
                   out += std::to_string(p.k);
                   out += " }";
                 },
                 [&](const ShareCountTooHigh& p) {
                   out += " { ";
                   out += "n: ";
                   out += std::to_string(p.n);
                   out += " }";
                 },
                 [&](const ThresholdExceedsShareCount& p) {
                   out += " { ";
                   out += "k: ";
                   out += std::to_string(p.k);
                   out += ", ";
                   out += "n: ";
                   out += std::to_string(p.n);
                   out += " }";
                 },
                 [&](const DegenerateSplit& p) {
                   out += " { ";
                   out += "k: ";
                   out += std::to_string(p.k);
                   out += ", ";
                   out += "n: ";
                   out += std::to_string(p.n);
                   out += " }";
                 },
                 [&](const UnderSupply& p) {
                   out += " { ";
                   out += "supplied: ";
                   out += std::to_string(p.supplied);
                   out += ", ";
                   out += "required: ";
                   out += std::to_string(p.required);
                   out += " }";
                 },
                 [&](const OverSupply&) {},
                 [&](const MixedIdentifiers&) {},
                 [&](const InconsistentParameters& p) {
                   out += " { ";
                   out += "detail: ";
                   // The detail string can hold spaces, commas or braces of its own, so it is
                   // quoted to keep its end distinct from the closing brace of the payload.
                   common::append_quoted(out, p.detail);
                   out += " }";
                 },
                 [&](const UnknownShard& p) {
                   out += " { ";
                   out += "member_index: ";
                   out += std::to_string(p.member_index);
                   out += " }";
                 },
                 [&](const DigestMismatch&) {},
                 [&](const UnknownWord& p) {
                   out += " { ";
                   out += "word: ";
                   common::append_quoted(out, p.word);
                   out += " }";
                 },
                 [&](const ChecksumMismatch&) {},
                 [&](const InvalidPadding&) {},
                 [&](const InvalidMnemonic& p) {
                   out += " { ";
                   out += "detail: ";
                   common::append_quoted(out, p.detail);
                   out += " }";
                 },
                 [&](const UnsupportedMultiGroup& p) {
                   out += " { ";
                   out += "group_count: ";
                   // Numbers go through std::to_string here as well, which also suits narrow
                   // integer types: they are widened and printed as digits instead of being taken
                   // as a character code.
                   out += std::to_string(p.group_count);
                   out += ", ";
                   out += "group_threshold: ";
                   out += std::to_string(p.group_threshold);
                   out += " }";
                 },
                 [&](const UnsupportedIterationExponent& p) {
                   out += " { ";
                   out += "got: ";
                   out += std::to_string(p.got);
                   out += " }";
                 },
                 [&](const Encoding& p) {
                   out += " { ";
                   out += "detail: ";
                   common::append_quoted(out, p.detail);
                   out += " }";
                 },
                 [&](const InvalidHolderSet& p) {
                   out += " { ";
                   out += "detail: ";
                   common::append_quoted(out, p.detail);
                   out += " }";
                 },
             },
             detail());
  return out;
}

// The top-level text for the library's errors. A branch either formats its own fields or writes a
// prefix and hands over to the message() of a wrapped error. The wrapped classes do not refer back
// to OvexError in their own methods, so this nesting goes one level deep and ends.
std::string OvexError::message() const {
  std::string out;
  std::visit(common::Overloaded{
                 [&](const SignatureVerification& p) {
                   out += "signature verification failed: ";
                   out += p.value;
                 },
                 [&](const SigningFailed& p) {
                   out += "signing failed: ";
                   out += p.value;
                 },
                 [&](const ChainIntegrity& p) {
                   out += "chain integrity violation: ";
                   out += p.value;
                 },
                 [&](const EmptyChain&) { out += "chain is empty"; },
                 [&](const BlockIndexOutOfRange& p) {
                   // Index and chain length are both shown, so the size of the miss is visible.
                   // Index 5 on a chain of 3 gives "block index 5 out of range (chain length: 3)".
                   out += "block index ";
                   out += std::to_string(p.index);
                   out += " out of range (chain length: ";
                   out += std::to_string(p.chain_len);
                   out += ")";
                 },
                 [&](const DuplicateBlock& p) {
                   out += "duplicate block hash detected at index ";
                   // The value of this payload is a number, unlike most payloads that use the
                   // member name value, so it needs std::to_string here and is left unquoted in
                   // debug().
                   out += std::to_string(p.value);
                 },
                 [&](const InvalidGenesis& p) {
                   out += "invalid genesis block: ";
                   out += p.value;
                 },
                 [&](const InvalidEvidence& p) {
                   out += "invalid evidence record: ";
                   out += p.value;
                 },
                 [&](const PostureTransitionDenied& p) {
                   out += "posture transition denied from ";
                   // The member is spelled with a trailing underscore, while debug() labels it
                   // "from". A move from A to B with reason R reads "posture transition denied
                   // from A to B: R".
                   out += p.from_;
                   out += " to ";
                   out += p.to;
                   out += ": ";
                   out += p.reason;
                 },
                 [&](const CapabilityDenied& p) {
                   // The order is capability, then the posture needed, then the posture held. All
                   // three are strings, so swapping two of them would still compile and would
                   // reverse the meaning of the sentence.
                   out += "capability denied: ";
                   out += p.capability;
                   out += " requires posture ";
                   out += p.required;
                   out += ", current: ";
                   out += p.current;
                 },
                 [&](const LedgerError& p) {
                   out += "ledger error: ";
                   out += p.value;
                 },
                 [&](const Serialization& p) {
                   out += "serialization error: ";
                   out += p.value;
                 },
                 [&](const ResourceLimitExceeded& p) {
                   out += "resource limit exceeded: ";
                   out += p.resource;
                   // No unit is printed for either number, so the resource name has to make clear
                   // what is counted. Limit 10 and used 12 give "(limit: 10, used: 12)".
                   out += " (limit: ";
                   out += std::to_string(p.limit);
                   out += ", used: ";
                   out += std::to_string(p.used);
                   out += ")";
                 },
                 [&](const NotFound& p) {
                   // This sentence opens with payload text instead of a fixed phrase, so
                   // entity_type "agent" and id "a1" give "agent not found: a1". An empty
                   // entity_type would leave a leading space.
                   out += p.entity_type;
                   out += " not found: ";
                   out += p.id;
                 },
                 [&](const DelegationConstraintViolation& p) {
                   out += "delegation constraint violation: ";
                   out += p.detail;
                 },
                 [&](const DelegationNotFound& p) {
                   out += "delegation not found: ";
                   out += p.delegation_id;
                 },
                 [&](const DelegationRevoked& p) {
                   out += "delegation revoked: ";
                   out += p.delegation_id;
                 },
                 [&](const DelegationExpired& p) {
                   out += "delegation expired: ";
                   out += p.delegation_id;
                 },
                 [&](const HumanInterventionError& p) {
                   out += "human intervention error: ";
                   out += p.detail;
                 },
                 [&](const InvalidConfiguration& p) {
                   out += "invalid configuration: ";
                   out += p.detail;
                 },
                 [&](const NonceReplay&) { out += "nonce replay detected"; },
                 [&](const TrustClockUnverifiable& p) {
                   out += "trust-clock token unverifiable: ";
                   out += p.value;
                 },
                 [&](const ChallengeExpired& p) {
                   out += "challenge expired: age ";
                   // The unit letter is added after each number, so the payload must already be in
                   // seconds. Age 301 against a maximum of 300 reads "challenge expired: age 301s
                   // exceeds max 300s".
                   out += std::to_string(p.age_secs);
                   out += "s exceeds max ";
                   out += std::to_string(p.max_secs);
                   out += "s";
                 },
                 [&](const StoreError& p) {
                   out += "store error: ";
                   out += p.value;
                 },
                 [&](const ChainResolution& p) {
                   out += "chain resolution failed: ";
                   // The wrapped error supplies the rest of the sentence, so prefixes add up from
                   // the outside in. For the earlier example the full text is "chain resolution
                   // failed: broken chain at position 2: missing record r7".
                   out += p.value.message();
                 },
                 [&](const ConstraintViolation& p) {
                   out += "constraint violated: ";
                   out += p.value.message();
                 },
                 [&](const RevokedRecord& p) {
                   out += "record ";
                   out += p.record_id;
                   out += " has been revoked: ";
                   out += p.reason;
                 },
                 [&](const ExpiredCredential& p) {
                   out += "credential expired: record ";
                   out += p.record_id;
                 },
                 [&](const InvalidReasoning& p) {
                   out += "invalid reasoning trace: ";
                   out += p.value;
                 },
                 [&](const MultiSig& p) {
                   out += "multi-sig error: ";
                   out += p.value.message();
                 },
                 [&](const Shamir& p) {
                   out += "shamir error: ";
                   out += p.value.message();
                 },
                 [&](const DuplicateAuthority& p) {
                   out += "authority for org_id '";
                   out += p.org_id;
                   // The literal begins with the quote mark that closes the org_id opened two
                   // appends earlier, so the pieces must stay in this order. The text names
                   // replace() and force_replace, and must be updated if either is renamed.
                   out +=
                       "' already registered; use "
                       "replace(force_replace=true) to intentionally rotate";
                 },
                 [&](const ReplaceRequiresForce& p) {
                   // Differs from the duplicate case above: there a plain registration met an
                   // existing entry, here a replacement was asked for without the flag that
                   // confirms the overwrite.
                   out += "replace() refused for org_id '";
                   out += p.org_id;
                   out +=
                       "' \u2014 pass force_replace=true to acknowledge "
                       "that the existing authority will be overwritten";
                 },
                 [&](const NoSuchAuthority& p) {
                   // The opposite of the duplicate case: the entry to be replaced does not exist,
                   // so the text points the caller to register() instead of replace().
                   out += "no existing authority for org_id '";
                   out += p.org_id;
                   out += "' \u2014 use register() for fresh inserts";
                 },
                 [&](const Rfc3161& p) {
                   out += "RFC 3161 timestamp error: ";
                   out += p.value;
                 },
                 [&](const Internal& p) {
                   out += "internal error: ";
                   out += p.detail;
                 },
             },
             detail());
  return out;
}

// Uses two layouts. Payloads whose only member is called value print it in parentheses with no
// label, and payloads with descriptive member names print labelled fields in braces. A new
// alternative should follow the same rule so that the output stays uniform.
std::string OvexError::debug() const {
  std::string out(kind_name());
  std::visit(common::Overloaded{
                 [&](const SignatureVerification& p) {
                   // No space comes before the parenthesis, whereas the braces form starts with
                   // one. The value therefore follows the kind name directly.
                   out += "(";
                   common::append_quoted(out, p.value);
                   out += ")";
                 },
                 [&](const SigningFailed& p) {
                   out += "(";
                   common::append_quoted(out, p.value);
                   out += ")";
                 },
                 [&](const ChainIntegrity& p) {
                   out += "(";
                   common::append_quoted(out, p.value);
                   out += ")";
                 },
                 [&](const EmptyChain&) {},
                 [&](const BlockIndexOutOfRange& p) {
                   out += " { ";
                   out += "index: ";
                   out += std::to_string(p.index);
                   out += ", ";
                   out += "chain_len: ";
                   out += std::to_string(p.chain_len);
                   out += " }";
                 },
                 [&](const DuplicateBlock& p) {
                   out += "(";
                   // A number in the parentheses form stays unquoted: index 4 appends "(4)".
                   out += std::to_string(p.value);
                   out += ")";
                 },
                 [&](const InvalidGenesis& p) {
                   out += "(";
                   common::append_quoted(out, p.value);
                   out += ")";
                 },
                 [&](const InvalidEvidence& p) {
                   out += "(";
                   common::append_quoted(out, p.value);
                   out += ")";
                 },
                 [&](const PostureTransitionDenied& p) {
                   out += " { ";
                   // The label is written by hand, so it can drop the trailing underscore of the
                   // member. Labels are not tied to the member names, and renaming a member leaves
                   // the output as it was.
                   out += "from: ";
                   common::append_quoted(out, p.from_);
                   out += ", ";
                   out += "to: ";
                   common::append_quoted(out, p.to);
                   out += ", ";
                   out += "reason: ";
                   common::append_quoted(out, p.reason);
                   out += " }";
                 },
                 [&](const CapabilityDenied& p) {
                   out += " { ";
                   out += "capability: ";
                   common::append_quoted(out, p.capability);
                   out += ", ";
                   out += "required: ";
                   common::append_quoted(out, p.required);
                   out += ", ";
                   out += "current: ";
                   common::append_quoted(out, p.current);
                   out += " }";
                 },
                 [&](const LedgerError& p) {
                   out += "(";
                   common::append_quoted(out, p.value);
                   out += ")";
                 },
                 [&](const Serialization& p) {
                   out += "(";
                   common::append_quoted(out, p.value);
                   out += ")";
                 },
                 [&](const ResourceLimitExceeded& p) {
                   out += " { ";
                   out += "resource: ";
                   common::append_quoted(out, p.resource);
                   out += ", ";
                   out += "limit: ";
                   out += std::to_string(p.limit);
                   out += ", ";
                   out += "used: ";
                   out += std::to_string(p.used);
                   out += " }";
                 },
                 [&](const NotFound& p) {
                   out += " { ";
                   out += "entity_type: ";
                   common::append_quoted(out, p.entity_type);
                   out += ", ";
                   out += "id: ";
                   common::append_quoted(out, p.id);
                   out += " }";
                 },
                 [&](const DelegationConstraintViolation& p) {
                   out += " { ";
                   out += "detail: ";
                   common::append_quoted(out, p.detail);
                   out += " }";
                 },
                 [&](const DelegationNotFound& p) {
                   out += " { ";
                   out += "delegation_id: ";
                   common::append_quoted(out, p.delegation_id);
                   out += " }";
                 },
                 [&](const DelegationRevoked& p) {
                   out += " { ";
                   out += "delegation_id: ";
                   common::append_quoted(out, p.delegation_id);
                   out += " }";
                 },
                 [&](const DelegationExpired& p) {
                   out += " { ";
                   out += "delegation_id: ";
                   common::append_quoted(out, p.delegation_id);
                   out += " }";
                 },
                 [&](const HumanInterventionError& p) {
                   out += " { ";
                   out += "detail: ";
                   common::append_quoted(out, p.detail);
                   out += " }";
                 },
                 [&](const InvalidConfiguration& p) {
                   out += " { ";
                   out += "detail: ";
                   common::append_quoted(out, p.detail);
                   out += " }";
                 },
                 [&](const NonceReplay&) {},
                 [&](const TrustClockUnverifiable& p) {
                   out += "(";
                   common::append_quoted(out, p.value);
                   out += ")";
                 },
                 [&](const ChallengeExpired& p) {
                   out += " { ";
                   out += "age_secs: ";
                   // Prints bare numbers without the letter s used in message(); the unit is
                   // carried by the label. The example there becomes " { age_secs: 301, max_secs:
                   // 300 }".
                   out += std::to_string(p.age_secs);
                   out += ", ";
                   out += "max_secs: ";
                   out += std::to_string(p.max_secs);
                   out += " }";
                 },
                 [&](const StoreError& p) {
                   out += "(";
                   common::append_quoted(out, p.value);
                   out += ")";
                 },
                 [&](const ChainResolution& p) {
                   out += "(";
                   // Calls debug() on the wrapped error, not message(), and does not quote the
                   // result. The inner kind name and its fields therefore appear as nested
                   // structure inside the parentheses rather than as one string.
                   out += p.value.debug();
                   out += ")";
                 },
                 [&](const ConstraintViolation& p) {
                   out += "(";
                   out += p.value.debug();
                   out += ")";
                 },
                 [&](const RevokedRecord& p) {
                   out += " { ";
                   out += "record_id: ";
                   common::append_quoted(out, p.record_id);
                   out += ", ";
                   out += "reason: ";
                   common::append_quoted(out, p.reason);
                   out += " }";
                 },
                 [&](const ExpiredCredential& p) {
                   out += " { ";
                   out += "record_id: ";
                   common::append_quoted(out, p.record_id);
                   out += " }";
                 },
                 [&](const InvalidReasoning& p) {
                   out += "(";
                   common::append_quoted(out, p.value);
                   out += ")";
                 },
                 [&](const MultiSig& p) {
                   out += "(";
                   out += p.value.debug();
                   out += ")";
                 },
                 [&](const Shamir& p) {
                   out += "(";
                   out += p.value.debug();
                   out += ")";
                 },
                 [&](const DuplicateAuthority& p) {
                   out += " { ";
                   out += "org_id: ";
                   common::append_quoted(out, p.org_id);
                   out += " }";
                 },
                 [&](const ReplaceRequiresForce& p) {
                   out += " { ";
                   out += "org_id: ";
                   common::append_quoted(out, p.org_id);
                   out += " }";
                 },
                 [&](const NoSuchAuthority& p) {
                   out += " { ";
                   out += "org_id: ";
                   common::append_quoted(out, p.org_id);
                   out += " }";
                 },
                 [&](const Rfc3161& p) {
                   out += "(";
                   common::append_quoted(out, p.value);
                   out += ")";
                 },
                 [&](const Internal& p) {
                   // Holds a single string like the value payloads, but its member is called
                   // detail, so it takes the labelled braces form.
                   out += " { ";
                   out += "detail: ";
                   common::append_quoted(out, p.detail);
                   out += " }";
                 },
             },
             detail());
  return out;
}

// Converts a JSON parser error into the Serialization alternative, which holds one string. The
// position has to be folded into that string here, because the payload has no separate fields for
// line and column.
OvexError serialization_error(const core::json::Error& error) {
  if (error.line == 0) return OvexError::Serialization{error.reason};
  return OvexError::Serialization{error.reason + " at line " + std::to_string(error.line) + " column " +
                                  std::to_string(error.column)};
}

// Returns four lowercase hexadecimal digits taken from a hash of the text. The hash keys are
// fixed, so equal text gives equal output across runs. Only 65536 results exist, so different
// texts can share one: use it as a short label, not as proof that two texts are equal.
std::string text_fingerprint(std::string_view text) {
  // A copy is needed because a string_view cannot be extended. It takes the full length of the
  // view, so embedded zero bytes are hashed too.
  std::string bytes(text);
  // This end marker is part of the hashed input, so dropping or changing it changes the
  // fingerprints. The byte 0xff does not occur in valid UTF-8, so it cannot be mistaken for text.
  // Empty input still hashes this one byte and yields four digits.
  bytes.push_back('\xff');
  // Keeps the lowest 16 bits of the hash, exactly four hexadecimal digits. The mask also bounds
  // the table index below: h >> 12 is at most 15, which is why that one shift needs no mask of its
  // own.
  const auto h = static_cast<unsigned>(common::siphash13(0, 0, bytes) & 0xffff);
  static constexpr char kHex[] = "0123456789abcdef";
  // Picks the digits from the highest four bits to the lowest and builds the string from a list of
  // four characters, so leading zeros are kept. For h = 0x0a3f the indexes are 0, 10, 3 and 15,
  // giving "0a3f".
  return {kHex[h >> 12], kHex[(h >> 8) & 15], kHex[(h >> 4) & 15], kHex[h & 15]};
}

}  // namespace quorvel::ovex
