/*
 * Turns a stored AuthError into its one-line display text. to_string visits the payload and picks
 * a lambda by its type; the kinds whose sentence opens with the strategy share strategy_text,
 * which keeps that prefix and its quoting identical among them.
 */
#include "tamrix/error/auth_error.hpp"

#include "common/overloaded.hpp"

namespace quorvel::tamrix {

namespace {

// The tail is appended exactly as passed, right after the closing quote, so each caller's tail
// must bring its own leading space.
std::string strategy_text(std::string_view strategy, std::string_view tail) {
  std::string out = "auth strategy '";
  out.append(strategy).append("'").append(tail);
  return out;
}

}  // namespace

std::string AuthError::to_string() const {
  return std::visit(
      common::Overloaded{
          [](const NoCredential& e) { return strategy_text(e.strategy, " has no credential configured"); },
          [](const RejectedByUpstream& e) {
            return strategy_text(e.strategy, " rejected by upstream (fingerprint: " + e.fingerprint + ")");
          },
          [](const CredentialExpired&) { return std::string("auth credential expired; refresh required"); },
          [](const RegionNotAllowed& e) { return "region not in allowlist: " + e.region; },
          [](const InvalidRegionFormat& e) { return "invalid AWS region format: " + e.region; },
          [](const RegionRequired& e) { return strategy_text(e.strategy, " requires a region; set AWS_REGION"); },
          [](const UnsupportedCredentialType& e) {
            // The strategy comes last in this sentence, so strategy_text does not fit. append
            // returns a reference to the local string, but the lambda's deduced return type is a
            // plain std::string, so the caller gets a copy and not a dangling reference.
            std::string out = "unsupported GCP credential type '" + e.credential_type + "' for strategy '";
            return out.append(e.strategy).append("'");
          },
          [](const UnsupportedConfiguration& e) {
            return strategy_text(e.strategy, " unsupported configuration: " + e.detail);
          },
          [](const InvalidApiKey& e) {
            return strategy_text(e.strategy, " api_key contains a control character or non-ASCII byte (len=" +
                                                 std::to_string(e.length) + ")");
          },
      },
      detail());
}

}  // namespace quorvel::tamrix
