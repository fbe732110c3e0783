/*
 * Turns the three error families into display text. Each message() visits the variant the error
 * holds with one lambda per payload type, so the text depends on the stored value alone. There is
 * no catch-all lambda, so a payload type added to a Detail variant fails to compile until it gets
 * a text here. Payloads that wrap another error end with that error's own message().
 */
#include "delegate/delegate_error.hpp"

#include "common/overloaded.hpp"
#include "common/quote.hpp"

namespace quorvel::delegate {

using common::Overloaded;

namespace {

// The quotes and the Some wrapper keep a tenant whose id is the word None, shown as Some("None"),
// apart from no tenant at all.
std::string optional_debug(const std::optional<std::string>& text) {
  return text ? "Some(" + common::quoted(*text) + ")" : std::string("None");
}

}  // namespace

std::string DelegateConformanceError::message() const {
  return std::visit(Overloaded{
                        [](const InvalidSpecAnchor& e) { return "invalid section anchor: " + e.text; },
                        [](const EmptyField& e) {
                          // The description follows the dash directly, so it has to read as a
                          // phrase for what belongs in the field, as the ones validate passes do.
                          return "conformance vector field `" + e.field + "` is empty -- " + e.description;
                        },
                        [](const DuplicateId& e) {
                          return "duplicate conformance vector id `" + e.id +
                                 "` -- vector ids MUST be unique within a set";
                        },
                    },
                    detail());
}

std::string GenesisRootingError::message() const {
  return std::visit(
      Overloaded{
          [](const Unrooted&) {
            // The explicit std::string matters: std::visit needs the same return type from every
            // lambda, and a bare literal would return a pointer.
            return std::string(
                "unrooted genesis: the genesis block's public_key_hex is not a well-formed 32-byte Ed25519 public "
                "key -- a genesis that names no valid chain-owner key cannot root a Delegate's authority chain");
          },
          [](const Tampered& e) {
            return "tampered genesis: the genesis block declares chain-owner key " + e.declared +
                   " but the supplied chain-owner keypair's public key is " + e.supplied +
                   " -- a genesis whose declared owner key differs from its signing key is forged and is rejected "
                   "fail-closed";
          },
          [](const ChainIntegrity& e) { return "genesis chain-integrity verification failed: " + e.error.message(); },
          [](const SpecVersionMismatch& e) {
            // Both versions are plain strings, so swapping them would compile and blame the wrong
            // side.
            return "genesis-proof protocol-version mismatch: the RehydrationProof was minted under protocol version " +
                   e.proof + " but the Delegate metadata declares protocol version " + e.declared +
                   " -- the verified genesis does not authorise this Delegate and instantiation is rejected "
                   "fail-closed";
          },
      },
      detail());
}

std::string DelegateOperationError::message() const {
  return std::visit(
      Overloaded{
          [](const MonotonicTightening& e) { return "monotonic tightening violated: " + e.detail; },
          [](const EffectiveEnvelope& e) { return "effective envelope computation failed: " + e.error.message(); },
          [](const DelegationChain& e) { return "delegation chain operation failed: " + e.error.message(); },
          [](const CascadeWidening& e) {
            return "cascade widening: child scope is not a subset of parent (domain=" + e.domain + ")";
          },
          [](const TenantIsolation& e) {
            // Either side may be absent: no parent and child "b" gives parent tenant None != child
            // tenant Some("b").
            return "tenant isolation violated: parent tenant " + optional_debug(e.parent) + " != child tenant " +
                   optional_debug(e.child);
          },
          [](const AccessDenied& e) {
            // to_string prints the one-byte step as a number; appended directly, it would become
            // the character with that code.
            return "VIRN access denied at step " + std::to_string(e.step) + ": " + e.reason;
          },
      },
      detail());
}

}  // namespace quorvel::delegate
