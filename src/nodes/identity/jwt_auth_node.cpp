/*
 * Signs and verifies JSON Web Tokens on behalf of a workflow. make_jwt_auth_node checks the
 * configuration once and decides whether the node gets a SigningWindow; a node without one can
 * still sign with HMAC and verify with all the listed algorithms. execute_now checks the key,
 * algorithm and mode, then hands over to sign_jwt or verify_jwt, which do the cryptographic work.
 * RS and ES signatures are counted twice, in the node's own window and in the ceiling shared by
 * the process; verification is not counted.
 */
#include "nodes/identity/jwt_auth_node.hpp"

#include <string>
#include <utility>

#include "common/ascii.hpp"
#include "common/log.hpp"
#include "core/nodes/node_support.hpp"
#include "nodes/identity/identity_nodes.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"

namespace quorvel::nodes::identity {

namespace jwt_auth_node_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "JWTAuthNode";
constexpr std::string_view kAllKey = "max_asymmetric_signs_per_minute";
// jwt_signing.cpp has its own constant with this same text for its error messages; the two must
// stay equal.
constexpr std::string_view kProcessKey = "max_process_asymmetric_signs_per_minute";

// `token` and `payload` are not marked required because each belongs to one mode; execute_now
// checks for them once the mode is known.
std::vector<ParamRow> input_rows() {
  return {
      {"mode", ParamType::Kind::String, "Operation mode: 'validate' or 'sign' (default: 'validate')"},
      {"token", ParamType::Kind::String, "JWT token to validate (validate mode)"},
      {"secret", ParamType::Kind::String, "Secret for HMAC or PEM key for RSA/EC", true},
      {"algorithm", ParamType::Kind::String,
       "Algorithm: HS256, HS384, HS512, RS256, RS384, RS512, ES256, ES384 (default: HS256)"},
      {"validate_exp", ParamType::Kind::Boolean, "Whether to validate token expiration (default: true)"},
      {"payload", ParamType::Kind::Object, "Claims payload for token creation (sign mode)"},
      {"expiry_seconds", ParamType::Kind::Integer, "Token expiry in seconds for sign mode (default: 3600)"},
  };
}

std::vector<ParamRow> output_rows() {
  return {
      {"claims", ParamType::Kind::Object, "Decoded JWT claims"},
      {"valid", ParamType::Kind::Boolean, "Whether the token is valid"},
      {"subject", ParamType::Kind::String, "Subject (sub) claim if present"},
      {"expires_at", ParamType::Kind::Integer, "Expiration timestamp (exp claim)"},
      {"token", ParamType::Kind::String, "Generated JWT token (sign mode)"},
  };
}

class JwtAuthNode final : public core::nodes::SyncParamListNode {
 public:
  JwtAuthNode(std::unique_ptr<SigningWindow> window, common::async::Clock& clock, ProcessSigningCeiling& ceiling)
      : core::nodes::SyncParamListNode(instance_params(input_rows()), instance_params(output_rows())),
        window_(std::move(window)),
        clock_(clock),
        ceiling_(ceiling) {}

  std::string_view type_name() const override { return kType; }

  // Checks run in a fixed order: secret, algorithm, secret length, mode, then the inputs of that
  // mode. A call with several mistakes reports the first one.
  Result<ValueMap, NodeError> execute_now(ValueMap inputs, const core::ExecutionContext&) const override {
    const Value* secret_value = inputs.get("secret");
    if (secret_value == nullptr || secret_value->as_string() == nullptr) {
      return Err(NodeError::missing_input("secret"));
    }
    // Read in place: the secret is never copied here, only into the key,
    // which wipes it.
    const std::string_view secret = secret_value->as_string()->view();

    std::string alg_name = "HS256";
    if (const Value* v = inputs.get("algorithm"); v != nullptr && v->as_string() != nullptr) {
      // Upper-casing lets "hs256" name HS256. The mode below gets no such treatment: "Sign" is
      // refused.
      alg_name = common::to_upper(v->as_string()->view());
    }
    const auto alg = node_algorithm(alg_name);
    if (!alg) {
      return Err(NodeError::invalid_input("algorithm", "one of: HS256, HS384, HS512, RS256, RS384, RS512, ES256, ES384",
                                          alg_name));
    }
    // The length is in bytes, and the error reports that length, never the secret. PEM keys skip
    // this test, as they are parsed and checked later, in key_for.
    if (is_hmac(*alg) && secret.size() < 32) {
      return Err(NodeError::invalid_input("secret", "at least 32 characters for HMAC algorithms",
                                          std::to_string(secret.size()) + " characters"));
    }

    bool sign = false;
    if (const Value* v = inputs.get("mode"); v != nullptr && v->as_string() != nullptr) {
      const std::string_view mode = v->as_string()->view();
      if (mode != "sign" && mode != "validate") {
        return Err(NodeError::invalid_input("mode", "'validate' or 'sign'", std::string(mode)));
      }
      sign = mode == "sign";
    }

    if (sign) {
      const Value* payload = inputs.get("payload");
      // Just absence is refused here. An object payload has its `iat` and `exp` replaced by
      // sign_jwt, so a caller sets the lifetime through `expiry_seconds`.
      if (payload == nullptr) return Err(NodeError::missing_input("payload"));
      std::int64_t expiry = 3600;
      if (const Value* v = inputs.get("expiry_seconds"); v != nullptr && v->as_integer() != nullptr) {
        // Zero and negative values are accepted and give an `exp` at or before the present. At
        // time 1000, 3600 gives 4600 and -10 gives 990.
        expiry = *v->as_integer();
      }
      // A null window is how sign_jwt knows that asymmetric signing is disabled; it then refuses
      // RS and ES algorithms before it reads the key. HMAC signing does not look at the window.
      return sign_jwt(*payload, secret, *alg, expiry, window_.get(), SigningClocks{clock_, ceiling_});
    }

    const Value* token = inputs.get("token");
    if (token == nullptr || token->as_string() == nullptr) return Err(NodeError::missing_input("token"));
    bool validate_exp = true;
    if (const Value* v = inputs.get("validate_exp"); v != nullptr && v->as_bool() != nullptr) {
      // False drops two demands at once in verify_jwt: that `exp` lies ahead and that the claim is
      // there at all.
      validate_exp = *v->as_bool();
    }
    // An unusable PEM key fails here too and comes out as `valid` false, just like a bad token;
    // the debug event tells the two apart.
    auto verified = verify_jwt(token->as_string()->view(), secret, *alg, validate_exp, unix_now());
    if (verified) return std::move(verified).value();
    // The failure's text names what failed, never the token or the key.
    common::log::debug(kJwtLogTarget, "JWT validation failed", {{"error", verified.error().to_string()}});
    // `subject` and `expires_at` are left out, so no claim of a refused token reaches the
    // workflow.
    ValueMap out;
    out.insert("valid", Value(false));
    out.insert("claims", Value(ValueMap{}));
    return out;
  }

 private:
  std::uint64_t unix_now() const {
    const auto s = std::chrono::duration_cast<std::chrono::seconds>(clock_.system_now().time_since_epoch()).count();
    // A clock before 1970 gives a negative count. Cast directly, -1 would become
    // 18446744073709551615 and make tokens look long expired, so it is held at 0.
    return s < 0 ? 0 : static_cast<std::uint64_t>(s);
  }

  // Null unless asymmetric signing is enabled. The window belongs to this node alone, whereas
  // `ceiling_` is shared; execute_now is const but still advances both counts.
  std::unique_ptr<SigningWindow> window_;
  common::async::Clock& clock_;
  ProcessSigningCeiling& ceiling_;
};

NodeError config_error(std::string_view key, std::string expected, std::string got) {
  return NodeError::invalid_input(std::string(key), std::move(expected), std::move(got));
}

}  // namespace jwt_auth_node_detail

using namespace jwt_auth_node_detail;

core::NodeResult make_jwt_auth_node(const ValueMap& config, common::async::Clock& clock,
                                    ProcessSigningCeiling& ceiling) {
  const Value* allow = config.get("allow_asymmetric_signing");
  const bool enabled = allow != nullptr && allow->as_bool() != nullptr && *allow->as_bool();
  const Value* process = config.get(kProcessKey);
  if (!enabled) {
    // Refused so that nobody relies on a limit that is not in force. The per-node limit is not
    // read at all while signing is disabled.
    if (process != nullptr) {
      return Err(config_error(kProcessKey,
                              "absent, or `allow_asymmetric_signing` = true; a process-wide ceiling on a node that "
                              "cannot sign asymmetrically would have no effect",
                              "set while asymmetric signing is disabled"));
    }
    return std::shared_ptr<const core::Node>(std::make_shared<JwtAuthNode>(nullptr, clock, ceiling));
  }

  const Value* per_node = config.get(kAllKey);
  if (per_node == nullptr || per_node->as_integer() == nullptr) {
    return Err(config_error(kAllKey, "an integer >= 1; required whenever `allow_asymmetric_signing` is true",
                            "absent or non-integer"));
  }
  const std::int64_t node_ceiling = *per_node->as_integer();
  // The upper bound is the largest 32-bit unsigned value, which keeps the cast below exact.
  // 4294967296 would turn into 0, and a window with a ceiling of 0 refuses each signature.
  if (node_ceiling < 1 || node_ceiling > 4294967295LL) {
    return Err(config_error(kAllKey, "an integer in 1..=4294967295", std::to_string(node_ceiling)));
  }

  // Staying empty differs from asking for 600. If the first node asks for nothing, the ceiling is
  // 600 but not asserted; a second node can then set 300, after which a request for 400 is refused
  // and an empty one leaves 300 in place.
  std::optional<std::uint32_t> requested;
  if (process != nullptr) {
    if (process->as_integer() == nullptr) return Err(config_error(kProcessKey, "an integer in 1..=600", "non-integer"));
    const std::int64_t v = *process->as_integer();
    if (v < 1 || v > kBuiltInProcessCeiling) {
      return Err(config_error(kProcessKey,
                              "an integer in 1..=600; the process-wide ceiling may be tightened below the built-in "
                              "600/minute but never raised above it",
                              std::to_string(v)));
    }
    requested = static_cast<std::uint32_t>(v);
  }
  // Comes after all the configuration checks, because lowering the ceiling lasts for the whole
  // process: a rejected configuration must not have tightened it for other nodes.
  QV_TRY(ceiling.install(requested, clock.steady_now()));
  // A rebuilt node starts with an empty window of its own, but signatures already counted in the
  // process-wide ceiling stay counted.
  auto window = std::make_unique<SigningWindow>(static_cast<std::uint32_t>(node_ceiling), clock.steady_now());
  return std::shared_ptr<const core::Node>(std::make_shared<JwtAuthNode>(std::move(window), clock, ceiling));
}

std::unique_ptr<core::NodeFactory> make_jwt_auth_node_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "JWT token creation and validation with HS/RS/ES algorithm support",
                       metadata_params(input_rows()), metadata_params(output_rows()),
                       {"auth", "jwt", "token", "security"}),
      [](ValueMap config) {
        // Nodes made through the factory share one ceiling object, so their signatures add up
        // across workflows in the process.
        return make_jwt_auth_node(config, common::async::system_clock(), process_signing_ceiling());
      });
}

}  // namespace quorvel::nodes::identity
