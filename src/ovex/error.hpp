// The errors of the trust protocol: `OvexError` and the four nested error
// types it wraps (chain resolution, constraints, multi-signature policies,
// secret sharing), on the error skeleton of common/error_skeleton.hpp.
//
// Every kind has one fixed display template (message()); debug() gives the
// kind's name and its fields, texts quoted as common::quoted writes them:
//   OvexError(OvexError::BlockIndexOutOfRange{4, 2}).debug()
//     == "BlockIndexOutOfRange { index: 4, chain_len: 2 }"
//   OvexError(OvexError::SignatureVerification{"x"}).debug() ==
//   "SignatureVerification(\"x\")" OvexError(OvexError::NonceReplay{}).debug()
//   == "NonceReplay"
// A nested error shows inside its wrapper:
//   OvexError(OvexError::ChainResolution{ChainError(ChainError::BrokenChain{"r-7",
//   3})}).message()
//     == "chain resolution failed: broken chain at position 3: missing record
//     r-7"
//
// Values are plain and immutable once made; safe to share between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "common/error_skeleton.hpp"

namespace quorvel::core::json {
struct Error;
}

namespace quorvel::ovex {

// The kinds of ChainError, in declaration order (the index is the kind).
struct ChainErrorKinds {
  enum class Kind : std::uint8_t {
    GenesisNotFound,
    BrokenChain,
    CircularReference,
  };
  struct GenesisNotFound {
    std::string authority_id{};
    friend bool operator==(const GenesisNotFound&, const GenesisNotFound&) = default;
  };
  struct BrokenChain {
    std::string missing_record_id{};
    std::uint64_t gap_position{};
    friend bool operator==(const BrokenChain&, const BrokenChain&) = default;
  };
  struct CircularReference {
    std::vector<std::string> record_ids{};
    friend bool operator==(const CircularReference&, const CircularReference&) = default;
  };
  using Detail = std::variant<GenesisNotFound, BrokenChain, CircularReference>;
  static constexpr std::string_view kKindNames[] = {"GenesisNotFound", "BrokenChain", "CircularReference"};
};

// Why a delegation chain could not be resolved (wrapped by ChainResolution).
class ChainError : public common::ErrorBase<ChainErrorKinds> {
 public:
  // Any payload of the table above.
  template <class Payload>
    requires std::is_constructible_v<Detail, Payload&&>
  ChainError(Payload&& payload) : ErrorBase(Detail(std::forward<Payload>(payload))) {}

  // The display message.
  std::string message() const;
  std::string to_string() const { return message(); }
  // The variant name and its fields, texts quoted: Name("..."),
  // Name { field: 1, other: "..." }, or the bare name.
  std::string debug() const;
};

// The kinds of ConstraintError, in declaration order (the index is the kind).
struct ConstraintErrorKinds {
  enum class Kind : std::uint8_t {
    Tightening,
    Financial,
    Temporal,
    DataAccess,
    Operational,
    Communication,
  };
  struct Tightening {
    std::string dimension{};
    std::string detail{};
    friend bool operator==(const Tightening&, const Tightening&) = default;
  };
  struct Financial {
    std::string limit{};
    std::uint64_t actual_cents{};
    std::uint64_t max_cents{};
    friend bool operator==(const Financial&, const Financial&) = default;
  };
  struct Temporal {
    std::string detail{};
    friend bool operator==(const Temporal&, const Temporal&) = default;
  };
  struct DataAccess {
    std::string classification{};
    std::string required{};
    friend bool operator==(const DataAccess&, const DataAccess&) = default;
  };
  struct Operational {
    std::string operation{};
    std::string detail{};
    friend bool operator==(const Operational&, const Operational&) = default;
  };
  struct Communication {
    std::string channel{};
    std::string detail{};
    friend bool operator==(const Communication&, const Communication&) = default;
  };
  using Detail = std::variant<Tightening, Financial, Temporal, DataAccess, Operational, Communication>;
  static constexpr std::string_view kKindNames[] = {"Tightening", "Financial",   "Temporal",
                                                    "DataAccess", "Operational", "Communication"};
};

// Which constraint an action broke (wrapped by ConstraintViolation).
class ConstraintError : public common::ErrorBase<ConstraintErrorKinds> {
 public:
  // Any payload of the table above.
  template <class Payload>
    requires std::is_constructible_v<Detail, Payload&&>
  ConstraintError(Payload&& payload) : ErrorBase(Detail(std::forward<Payload>(payload))) {}

  // The display message.
  std::string message() const;
  std::string to_string() const { return message(); }
  // The variant name and its fields, texts quoted: Name("..."),
  // Name { field: 1, other: "..." }, or the bare name.
  std::string debug() const;
};

// The kinds of MultiSigError, in declaration order (the index is the kind).
struct MultiSigErrorKinds {
  enum class Kind : std::uint8_t {
    ThresholdTooLow,
    ThresholdExceedsSigners,
    DuplicateSigner,
    DuplicateSignature,
    UnauthorizedSigner,
    PayloadMismatch,
    ThresholdNotMet,
    TooManySigners,
  };
  struct ThresholdTooLow {
    friend bool operator==(const ThresholdTooLow&, const ThresholdTooLow&) = default;
  };
  struct ThresholdExceedsSigners {
    std::uint64_t threshold{};
    std::uint64_t signers{};
    friend bool operator==(const ThresholdExceedsSigners&, const ThresholdExceedsSigners&) = default;
  };
  struct DuplicateSigner {
    friend bool operator==(const DuplicateSigner&, const DuplicateSigner&) = default;
  };
  struct DuplicateSignature {
    friend bool operator==(const DuplicateSignature&, const DuplicateSignature&) = default;
  };
  struct UnauthorizedSigner {
    friend bool operator==(const UnauthorizedSigner&, const UnauthorizedSigner&) = default;
  };
  struct PayloadMismatch {
    friend bool operator==(const PayloadMismatch&, const PayloadMismatch&) = default;
  };
  struct ThresholdNotMet {
    std::uint64_t required{};
    std::uint64_t valid{};
    friend bool operator==(const ThresholdNotMet&, const ThresholdNotMet&) = default;
  };
  struct TooManySigners {
    std::uint64_t count{};
    friend bool operator==(const TooManySigners&, const TooManySigners&) = default;
  };
  using Detail = std::variant<ThresholdTooLow, ThresholdExceedsSigners, DuplicateSigner, DuplicateSignature,
                              UnauthorizedSigner, PayloadMismatch, ThresholdNotMet, TooManySigners>;
  static constexpr std::string_view kKindNames[] = {"ThresholdTooLow",    "ThresholdExceedsSigners", "DuplicateSigner",
                                                    "DuplicateSignature", "UnauthorizedSigner",      "PayloadMismatch",
                                                    "ThresholdNotMet",    "TooManySigners"};
};

// A multi-signature policy or bundle fault (wrapped by MultiSig).
class MultiSigError : public common::ErrorBase<MultiSigErrorKinds> {
 public:
  // Any payload of the table above.
  template <class Payload>
    requires std::is_constructible_v<Detail, Payload&&>
  MultiSigError(Payload&& payload) : ErrorBase(Detail(std::forward<Payload>(payload))) {}

  // The display message.
  std::string message() const;
  std::string to_string() const { return message(); }
  // The variant name and its fields, texts quoted: Name("..."),
  // Name { field: 1, other: "..." }, or the bare name.
  std::string debug() const;
};

// The kinds of ShamirError, in declaration order (the index is the kind).
struct ShamirErrorKinds {
  enum class Kind : std::uint8_t {
    InvalidSecretLength,
    ThresholdTooLow,
    ShareCountTooHigh,
    ThresholdExceedsShareCount,
    DegenerateSplit,
    UnderSupply,
    OverSupply,
    MixedIdentifiers,
    InconsistentParameters,
    UnknownShard,
    DigestMismatch,
    UnknownWord,
    ChecksumMismatch,
    InvalidPadding,
    InvalidMnemonic,
    UnsupportedMultiGroup,
    UnsupportedIterationExponent,
    Encoding,
    InvalidHolderSet,
  };
  struct InvalidSecretLength {
    std::uint64_t got_bits{};
    friend bool operator==(const InvalidSecretLength&, const InvalidSecretLength&) = default;
  };
  struct ThresholdTooLow {
    std::uint8_t k{};
    friend bool operator==(const ThresholdTooLow&, const ThresholdTooLow&) = default;
  };
  struct ShareCountTooHigh {
    std::uint8_t n{};
    friend bool operator==(const ShareCountTooHigh&, const ShareCountTooHigh&) = default;
  };
  struct ThresholdExceedsShareCount {
    std::uint8_t k{};
    std::uint8_t n{};
    friend bool operator==(const ThresholdExceedsShareCount&, const ThresholdExceedsShareCount&) = default;
  };
  struct DegenerateSplit {
    std::uint8_t k{};
    std::uint8_t n{};
    friend bool operator==(const DegenerateSplit&, const DegenerateSplit&) = default;
  };
  struct UnderSupply {
    std::uint64_t supplied{};
    std::uint64_t required{};
    friend bool operator==(const UnderSupply&, const UnderSupply&) = default;
  };
  struct OverSupply {
    friend bool operator==(const OverSupply&, const OverSupply&) = default;
  };
  struct MixedIdentifiers {
    friend bool operator==(const MixedIdentifiers&, const MixedIdentifiers&) = default;
  };
  struct InconsistentParameters {
    std::string detail{};
    friend bool operator==(const InconsistentParameters&, const InconsistentParameters&) = default;
  };
  struct UnknownShard {
    std::uint8_t member_index{};
    friend bool operator==(const UnknownShard&, const UnknownShard&) = default;
  };
  struct DigestMismatch {
    friend bool operator==(const DigestMismatch&, const DigestMismatch&) = default;
  };
  struct UnknownWord {
    std::string word{};
    friend bool operator==(const UnknownWord&, const UnknownWord&) = default;
  };
  struct ChecksumMismatch {
    friend bool operator==(const ChecksumMismatch&, const ChecksumMismatch&) = default;
  };
  struct InvalidPadding {
    friend bool operator==(const InvalidPadding&, const InvalidPadding&) = default;
  };
  struct InvalidMnemonic {
    std::string detail{};
    friend bool operator==(const InvalidMnemonic&, const InvalidMnemonic&) = default;
  };
  struct UnsupportedMultiGroup {
    std::uint8_t group_count{};
    std::uint8_t group_threshold{};
    friend bool operator==(const UnsupportedMultiGroup&, const UnsupportedMultiGroup&) = default;
  };
  struct UnsupportedIterationExponent {
    std::uint8_t got{};
    friend bool operator==(const UnsupportedIterationExponent&, const UnsupportedIterationExponent&) = default;
  };
  struct Encoding {
    std::string detail{};
    friend bool operator==(const Encoding&, const Encoding&) = default;
  };
  struct InvalidHolderSet {
    std::string detail{};
    friend bool operator==(const InvalidHolderSet&, const InvalidHolderSet&) = default;
  };
  using Detail =
      std::variant<InvalidSecretLength, ThresholdTooLow, ShareCountTooHigh, ThresholdExceedsShareCount, DegenerateSplit,
                   UnderSupply, OverSupply, MixedIdentifiers, InconsistentParameters, UnknownShard, DigestMismatch,
                   UnknownWord, ChecksumMismatch, InvalidPadding, InvalidMnemonic, UnsupportedMultiGroup,
                   UnsupportedIterationExponent, Encoding, InvalidHolderSet>;
  static constexpr std::string_view kKindNames[] = {"InvalidSecretLength",
                                                    "ThresholdTooLow",
                                                    "ShareCountTooHigh",
                                                    "ThresholdExceedsShareCount",
                                                    "DegenerateSplit",
                                                    "UnderSupply",
                                                    "OverSupply",
                                                    "MixedIdentifiers",
                                                    "InconsistentParameters",
                                                    "UnknownShard",
                                                    "DigestMismatch",
                                                    "UnknownWord",
                                                    "ChecksumMismatch",
                                                    "InvalidPadding",
                                                    "InvalidMnemonic",
                                                    "UnsupportedMultiGroup",
                                                    "UnsupportedIterationExponent",
                                                    "Encoding",
                                                    "InvalidHolderSet"};
};

// A secret-sharing fault (wrapped by Shamir): part of the vocabulary of
// the error type; nothing here raises it yet.
class ShamirError : public common::ErrorBase<ShamirErrorKinds> {
 public:
  // Any payload of the table above.
  template <class Payload>
    requires std::is_constructible_v<Detail, Payload&&>
  ShamirError(Payload&& payload) : ErrorBase(Detail(std::forward<Payload>(payload))) {}

  // The display message.
  std::string message() const;
  std::string to_string() const { return message(); }
  // The variant name and its fields, texts quoted: Name("..."),
  // Name { field: 1, other: "..." }, or the bare name.
  std::string debug() const;
};

// The kinds of OvexError, in declaration order (the index is the kind).
struct OvexErrorKinds {
  enum class Kind : std::uint8_t {
    SignatureVerification,
    SigningFailed,
    ChainIntegrity,
    EmptyChain,
    BlockIndexOutOfRange,
    DuplicateBlock,
    InvalidGenesis,
    InvalidEvidence,
    PostureTransitionDenied,
    CapabilityDenied,
    LedgerError,
    Serialization,
    ResourceLimitExceeded,
    NotFound,
    DelegationConstraintViolation,
    DelegationNotFound,
    DelegationRevoked,
    DelegationExpired,
    HumanInterventionError,
    InvalidConfiguration,
    NonceReplay,
    TrustClockUnverifiable,
    ChallengeExpired,
    StoreError,
    ChainResolution,
    ConstraintViolation,
    RevokedRecord,
    ExpiredCredential,
    InvalidReasoning,
    MultiSig,
    Shamir,
    DuplicateAuthority,
    ReplaceRequiresForce,
    NoSuchAuthority,
    Rfc3161,
    Internal,
  };
  struct SignatureVerification {
    std::string value{};
    friend bool operator==(const SignatureVerification&, const SignatureVerification&) = default;
  };
  struct SigningFailed {
    std::string value{};
    friend bool operator==(const SigningFailed&, const SigningFailed&) = default;
  };
  struct ChainIntegrity {
    std::string value{};
    friend bool operator==(const ChainIntegrity&, const ChainIntegrity&) = default;
  };
  struct EmptyChain {
    friend bool operator==(const EmptyChain&, const EmptyChain&) = default;
  };
  struct BlockIndexOutOfRange {
    std::uint64_t index{};
    std::uint64_t chain_len{};
    friend bool operator==(const BlockIndexOutOfRange&, const BlockIndexOutOfRange&) = default;
  };
  struct DuplicateBlock {
    std::uint64_t value{};
    friend bool operator==(const DuplicateBlock&, const DuplicateBlock&) = default;
  };
  struct InvalidGenesis {
    std::string value{};
    friend bool operator==(const InvalidGenesis&, const InvalidGenesis&) = default;
  };
  struct InvalidEvidence {
    std::string value{};
    friend bool operator==(const InvalidEvidence&, const InvalidEvidence&) = default;
  };
  struct PostureTransitionDenied {
    std::string from_{};
    std::string to{};
    std::string reason{};
    friend bool operator==(const PostureTransitionDenied&, const PostureTransitionDenied&) = default;
  };
  struct CapabilityDenied {
    std::string capability{};
    std::string required{};
    std::string current{};
    friend bool operator==(const CapabilityDenied&, const CapabilityDenied&) = default;
  };
  struct LedgerError {
    std::string value{};
    friend bool operator==(const LedgerError&, const LedgerError&) = default;
  };
  struct Serialization {
    std::string value{};
    friend bool operator==(const Serialization&, const Serialization&) = default;
  };
  struct ResourceLimitExceeded {
    std::string resource{};
    std::uint64_t limit{};
    std::uint64_t used{};
    friend bool operator==(const ResourceLimitExceeded&, const ResourceLimitExceeded&) = default;
  };
  struct NotFound {
    std::string entity_type{};
    std::string id{};
    friend bool operator==(const NotFound&, const NotFound&) = default;
  };
  struct DelegationConstraintViolation {
    std::string detail{};
    friend bool operator==(const DelegationConstraintViolation&, const DelegationConstraintViolation&) = default;
  };
  struct DelegationNotFound {
    std::string delegation_id{};
    friend bool operator==(const DelegationNotFound&, const DelegationNotFound&) = default;
  };
  struct DelegationRevoked {
    std::string delegation_id{};
    friend bool operator==(const DelegationRevoked&, const DelegationRevoked&) = default;
  };
  struct DelegationExpired {
    std::string delegation_id{};
    friend bool operator==(const DelegationExpired&, const DelegationExpired&) = default;
  };
  struct HumanInterventionError {
    std::string detail{};
    friend bool operator==(const HumanInterventionError&, const HumanInterventionError&) = default;
  };
  struct InvalidConfiguration {
    std::string detail{};
    friend bool operator==(const InvalidConfiguration&, const InvalidConfiguration&) = default;
  };
  struct NonceReplay {
    friend bool operator==(const NonceReplay&, const NonceReplay&) = default;
  };
  struct TrustClockUnverifiable {
    std::string value{};
    friend bool operator==(const TrustClockUnverifiable&, const TrustClockUnverifiable&) = default;
  };
  struct ChallengeExpired {
    std::uint64_t age_secs{};
    std::uint64_t max_secs{};
    friend bool operator==(const ChallengeExpired&, const ChallengeExpired&) = default;
  };
  struct StoreError {
    std::string value{};
    friend bool operator==(const StoreError&, const StoreError&) = default;
  };
  struct ChainResolution {
    ChainError value;
    friend bool operator==(const ChainResolution&, const ChainResolution&) = default;
  };
  struct ConstraintViolation {
    ConstraintError value;
    friend bool operator==(const ConstraintViolation&, const ConstraintViolation&) = default;
  };
  struct RevokedRecord {
    std::string record_id{};
    std::string reason{};
    friend bool operator==(const RevokedRecord&, const RevokedRecord&) = default;
  };
  struct ExpiredCredential {
    std::string record_id{};
    friend bool operator==(const ExpiredCredential&, const ExpiredCredential&) = default;
  };
  struct InvalidReasoning {
    std::string value{};
    friend bool operator==(const InvalidReasoning&, const InvalidReasoning&) = default;
  };
  struct MultiSig {
    MultiSigError value;
    friend bool operator==(const MultiSig&, const MultiSig&) = default;
  };
  struct Shamir {
    ShamirError value;
    friend bool operator==(const Shamir&, const Shamir&) = default;
  };
  struct DuplicateAuthority {
    std::string org_id{};
    friend bool operator==(const DuplicateAuthority&, const DuplicateAuthority&) = default;
  };
  struct ReplaceRequiresForce {
    std::string org_id{};
    friend bool operator==(const ReplaceRequiresForce&, const ReplaceRequiresForce&) = default;
  };
  struct NoSuchAuthority {
    std::string org_id{};
    friend bool operator==(const NoSuchAuthority&, const NoSuchAuthority&) = default;
  };
  struct Rfc3161 {
    std::string value{};
    friend bool operator==(const Rfc3161&, const Rfc3161&) = default;
  };
  struct Internal {
    std::string detail{};
    friend bool operator==(const Internal&, const Internal&) = default;
  };
  using Detail =
      std::variant<SignatureVerification, SigningFailed, ChainIntegrity, EmptyChain, BlockIndexOutOfRange,
                   DuplicateBlock, InvalidGenesis, InvalidEvidence, PostureTransitionDenied, CapabilityDenied,
                   LedgerError, Serialization, ResourceLimitExceeded, NotFound, DelegationConstraintViolation,
                   DelegationNotFound, DelegationRevoked, DelegationExpired, HumanInterventionError,
                   InvalidConfiguration, NonceReplay, TrustClockUnverifiable, ChallengeExpired, StoreError,
                   ChainResolution, ConstraintViolation, RevokedRecord, ExpiredCredential, InvalidReasoning, MultiSig,
                   Shamir, DuplicateAuthority, ReplaceRequiresForce, NoSuchAuthority, Rfc3161, Internal>;
  static constexpr std::string_view kKindNames[] = {"SignatureVerification",
                                                    "SigningFailed",
                                                    "ChainIntegrity",
                                                    "EmptyChain",
                                                    "BlockIndexOutOfRange",
                                                    "DuplicateBlock",
                                                    "InvalidGenesis",
                                                    "InvalidEvidence",
                                                    "PostureTransitionDenied",
                                                    "CapabilityDenied",
                                                    "LedgerError",
                                                    "Serialization",
                                                    "ResourceLimitExceeded",
                                                    "NotFound",
                                                    "DelegationConstraintViolation",
                                                    "DelegationNotFound",
                                                    "DelegationRevoked",
                                                    "DelegationExpired",
                                                    "HumanInterventionError",
                                                    "InvalidConfiguration",
                                                    "NonceReplay",
                                                    "TrustClockUnverifiable",
                                                    "ChallengeExpired",
                                                    "StoreError",
                                                    "ChainResolution",
                                                    "ConstraintViolation",
                                                    "RevokedRecord",
                                                    "ExpiredCredential",
                                                    "InvalidReasoning",
                                                    "MultiSig",
                                                    "Shamir",
                                                    "DuplicateAuthority",
                                                    "ReplaceRequiresForce",
                                                    "NoSuchAuthority",
                                                    "Rfc3161",
                                                    "Internal"};
};

// The one error type of the trust protocol: 36 kinds in declaration
// order (the Python layer names a kind by its index), each with one fixed
// display template. Returned, never thrown; formatting never fails.
class OvexError : public common::ErrorBase<OvexErrorKinds> {
 public:
  // Any payload of the table above.
  template <class Payload>
    requires std::is_constructible_v<Detail, Payload&&>
  OvexError(Payload&& payload) : ErrorBase(Detail(std::forward<Payload>(payload))) {}

  // The display message.
  std::string message() const;
  std::string to_string() const { return message(); }
  // The variant name and its fields, texts quoted: Name("..."),
  // Name { field: 1, other: "..." }, or the bare name.
  std::string debug() const;
};

// Four lower-case hexadecimal digits standing in for a text that must not
// be shown (an error's display text, a key identifier): the low 16 bits of
// SipHash-1-3 with zero keys over the text's bytes and one 0xFF byte. For
// correlation only: anyone who can guess the text can confirm the guess.
std::string text_fingerprint(std::string_view text);

// A JSON reading or writing failure as Serialization: "<reason> at line L
// column C", or the bare reason when the error has no position (line 0).
OvexError serialization_error(const core::json::Error& error);

}  // namespace quorvel::ovex
