// The three error families of delegated operations, each a value with one
// fixed display text per kind (common/error_skeleton.hpp):
//
//   DelegateConformanceError  a conformance vector or vector set refused
//                             (conformance.hpp);
//   GenesisRootingError       a genesis record that does not root a
//                             Delegate's authority chain (genesis_rooting.hpp);
//   DelegateOperationError    a cascade, envelope or access step of a
//                             delegated operation refused; the trust gate's
//                             error, also named DelegateTrustError.
//
//   DelegateConformanceError(DelegateConformanceError::DuplicateId{"DV-5-001"}).message()
//     == "duplicate conformance vector id `DV-5-001` -- vector ids MUST be unique within a set"
//   DelegateOperationError(DelegateOperationError::TenantIsolation{"a", std::nullopt}).message()
//     == "tenant isolation violated: parent tenant Some(\"a\") != child tenant None"
//
// An unrooted genesis shows one fixed text whatever went wrong; the detail
// (which check failed) travels in the value for callers and tests, so a
// message never echoes the declared key text back.
//
// Plain immutable values; safe to share between threads.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/error_skeleton.hpp"
#include "governance/virn_error.hpp"
#include "ovex/error.hpp"

namespace quorvel::delegate {

using ovex::OvexError;

struct DelegateConformanceErrorKinds {
  enum class Kind : std::uint8_t { InvalidSpecAnchor, EmptyField, DuplicateId };
  struct InvalidSpecAnchor {
    std::string text{};  // the whole reason, quoting the anchor where it has one
    friend bool operator==(const InvalidSpecAnchor&, const InvalidSpecAnchor&) = default;
  };
  struct EmptyField {
    std::string field{};
    std::string description{};  // what the field must hold
    friend bool operator==(const EmptyField&, const EmptyField&) = default;
  };
  struct DuplicateId {
    std::string id{};
    friend bool operator==(const DuplicateId&, const DuplicateId&) = default;
  };
  using Detail = std::variant<InvalidSpecAnchor, EmptyField, DuplicateId>;
  static constexpr std::string_view kKindNames[] = {"InvalidSpecAnchor", "EmptyField", "DuplicateId"};
};

// "invalid section anchor: {text}", "conformance vector field `{field}` is
// empty -- {description}", "duplicate conformance vector id `{id}` --
// vector ids MUST be unique within a set".
class DelegateConformanceError : public common::ErrorBase<DelegateConformanceErrorKinds> {
 public:
  template <class Payload>
    requires std::is_constructible_v<Detail, Payload&&>
  DelegateConformanceError(Payload&& payload) : ErrorBase(Detail(std::forward<Payload>(payload))) {}  // NOLINT
  std::string message() const;
  std::string to_string() const { return message(); }
};

struct GenesisRootingErrorKinds {
  enum class Kind : std::uint8_t { Unrooted, Tampered, ChainIntegrity, SpecVersionMismatch };
  struct Unrooted {
    std::string detail{};  // not shown by message()
    friend bool operator==(const Unrooted&, const Unrooted&) = default;
  };
  struct Tampered {
    std::string declared{};  // the genesis's public_key_hex as written
    std::string supplied{};  // the key pair's public key, 64 lower-case hex digits
    friend bool operator==(const Tampered&, const Tampered&) = default;
  };
  struct ChainIntegrity {
    ovex::OvexError error;
    friend bool operator==(const ChainIntegrity&, const ChainIntegrity&) = default;
  };
  struct SpecVersionMismatch {
    std::string proof{};     // the version the proof was minted under
    std::string declared{};  // the version the Delegate declares
    friend bool operator==(const SpecVersionMismatch&, const SpecVersionMismatch&) = default;
  };
  using Detail = std::variant<Unrooted, Tampered, ChainIntegrity, SpecVersionMismatch>;
  static constexpr std::string_view kKindNames[] = {"Unrooted", "Tampered", "ChainIntegrity", "SpecVersionMismatch"};
};

// Unrooted: the fixed "unrooted genesis: the genesis block's public_key_hex
// is not a well-formed 32-byte Ed25519 public key -- ..."; Tampered
// "tampered genesis: the genesis block declares chain-owner key {declared}
// but the supplied chain-owner keypair's public key is {supplied} -- ...";
// ChainIntegrity "genesis chain-integrity verification failed: {error}";
// SpecVersionMismatch "genesis-proof protocol-version mismatch: the
// RehydrationProof was minted under protocol version {proof} but the Delegate
// metadata declares protocol version {declared} -- ...".
class GenesisRootingError : public common::ErrorBase<GenesisRootingErrorKinds> {
 public:
  template <class Payload>
    requires std::is_constructible_v<Detail, Payload&&>
  GenesisRootingError(Payload&& payload) : ErrorBase(Detail(std::forward<Payload>(payload))) {}  // NOLINT
  std::string message() const;
  std::string to_string() const { return message(); }
};

struct DelegateOperationErrorKinds {
  enum class Kind : std::uint8_t {
    MonotonicTightening,
    EffectiveEnvelope,
    DelegationChain,
    CascadeWidening,
    TenantIsolation,
    AccessDenied,
  };
  struct MonotonicTightening {
    std::string detail{};
    friend bool operator==(const MonotonicTightening&, const MonotonicTightening&) = default;
  };
  struct EffectiveEnvelope {
    governance::EnvelopeError error;
    friend bool operator==(const EffectiveEnvelope&, const EffectiveEnvelope&) = default;
  };
  struct DelegationChain {
    ovex::OvexError error;
    friend bool operator==(const DelegationChain&, const DelegationChain&) = default;
  };
  struct CascadeWidening {
    std::string domain{};
    friend bool operator==(const CascadeWidening&, const CascadeWidening&) = default;
  };
  struct TenantIsolation {
    std::optional<std::string> parent{};  // none: the global scope
    std::optional<std::string> child{};
    friend bool operator==(const TenantIsolation&, const TenantIsolation&) = default;
  };
  struct AccessDenied {
    std::uint8_t step = 0;
    std::string reason{};
    friend bool operator==(const AccessDenied&, const AccessDenied&) = default;
  };
  using Detail = std::variant<MonotonicTightening, EffectiveEnvelope, DelegationChain, CascadeWidening,
                              TenantIsolation, AccessDenied>;
  static constexpr std::string_view kKindNames[] = {"MonotonicTightening", "EffectiveEnvelope", "DelegationChain",
                                                    "CascadeWidening",     "TenantIsolation",   "AccessDenied"};
};

// "monotonic tightening violated: {}", "effective envelope computation
// failed: {}", "delegation chain operation failed: {}", "cascade widening:
// child scope is not a subset of parent (domain={})", "tenant isolation
// violated: parent tenant {} != child tenant {}" (each None or
// Some("<id>")), "VIRN access denied at step {}: {}".
class DelegateOperationError : public common::ErrorBase<DelegateOperationErrorKinds> {
 public:
  template <class Payload>
    requires std::is_constructible_v<Detail, Payload&&>
  DelegateOperationError(Payload&& payload) : ErrorBase(Detail(std::forward<Payload>(payload))) {}  // NOLINT
  std::string message() const;
  std::string to_string() const { return message(); }
};

// The name the trust gate (trust_gate.hpp) and the tenant cascade
// (tenant_cascade.hpp) report it under.
using DelegateTrustError = DelegateOperationError;

}  // namespace quorvel::delegate
