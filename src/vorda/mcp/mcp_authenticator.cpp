/*
 * Turns an Authorization header value into an outcome or a failure kind. The constructor builds
 * the configured methods into an immutable State and wipes the secrets it was handed; authenticate
 * then extracts the token and tries the key set before the JWT method. For a JWT, by_jwt decodes
 * the token first and only then reads the claims, where a single claim of the wrong type refuses
 * the whole token. Tenant resolution is the one claim step that logs.
 */
#include "vorda/mcp/mcp_authenticator.hpp"

#include <openssl/crypto.h>

#include <array>

#include "auth/api_key.hpp"
#include "auth/jwt.hpp"
#include "common/fingerprint.hpp"
#include "common/log.hpp"
#include "common/white_space.hpp"
#include "core/value/json.hpp"

namespace quorvel::vorda {

namespace {

namespace jwt = auth::jwt;
namespace log = common::log;
using common::trim_white_space;
using core::Value;
using core::ValueMap;

// The order is the precedence, and resolve_tenant treats index 0 as the canonical name: a tenant
// found at any other index is logged.
constexpr std::array<std::string_view, 3> kTenantClaims = {"tenant_id", "tenant", "org"};

// OPENSSL_cleanse is used because a compiler may drop a plain memset on memory that is not read
// again. The string keeps its length; only its bytes are overwritten.
void wipe(std::string& secret) { OPENSSL_cleanse(secret.data(), secret.size()); }

// A claim that must be text when present; null reads as absent. Nothing
// when it is of another type (the method refuses).
std::optional<std::optional<std::string_view>> text_claim(const ValueMap& claims, std::string_view name) {
  // The two levels of optional differ: an empty outer one means refuse the token, an empty inner
  // one means the claim is absent. The view returned points into `claims`.
  const Value* v = claims.get(name);
  if (v == nullptr || v->is_null()) return std::optional<std::string_view>();
  if (const auto* s = v->as_string()) return std::optional<std::string_view>(s->view());
  return std::nullopt;
}

// Returns a copy, so the result may outlive the claims. Absent and blank text both give nothing: "
// acme " becomes "acme", "   " becomes nullopt.
std::optional<std::string> non_blank(std::optional<std::string_view> text) {
  if (!text) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*text);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

// "permissions": absent or null gives none; a list of texts gives them
// trimmed, blank ones dropped; anything else refuses.
std::optional<std::vector<std::string>> permissions_claim(const ValueMap& claims) {
  std::vector<std::string> out;
  const Value* v = claims.get("permissions");
  if (v == nullptr || v->is_null()) return out;
  const core::Array* list = v->as_array();
  if (list == nullptr) return std::nullopt;
  for (const Value& item : *list) {
    const auto* s = item.as_string();
    // One entry that is not text refuses the list and with it the token: ["read", 5] fails, while
    // [" read ", ""] gives just "read".
    if (s == nullptr) return std::nullopt;
    if (auto kept = non_blank(s->view())) out.push_back(std::move(*kept));
  }
  return out;
}

std::string json_list(const std::vector<std::string_view>& names) {
  core::Array items;
  items.reserve(names.size());
  for (std::string_view n : names) items.push_back(Value(n));
  return core::json::write(Value(std::move(items)));
}

// Tenant resolution over the three claims. Nothing when one of them is of
// a type that cannot name a tenant (the method refuses).
std::optional<std::optional<std::string>> resolve_tenant(const ValueMap& claims) {
  // All three claims are read before one is chosen, so a numeric "org" refuses the token even when
  // "tenant_id" is valid.
  std::array<std::optional<std::string>, kTenantClaims.size()> values;
  for (std::size_t i = 0; i < kTenantClaims.size(); ++i) {
    auto claim = text_claim(claims, kTenantClaims[i]);
    if (!claim) return std::nullopt;
    values[i] = non_blank(*claim);
  }
  // `from` equal to the array size means none found yet, which also ends the loop at the first
  // hit. With "tenant_id" blank, "tenant" "acme" and "org" "beta", `from` is 1 and "org" is
  // shadowed, so both warnings follow. With "org" also "acme", only the first does.
  std::size_t from = kTenantClaims.size();
  for (std::size_t i = 0; i < values.size() && from == values.size(); ++i) {
    if (values[i]) from = i;
  }
  // No tenant at all is not a refusal: the outer optional is set and the inner one empty.
  if (from == values.size()) return std::optional<std::string>();
  const std::string& tenant = *values[from];
  std::vector<std::string_view> shadowed;
  for (std::size_t i = from + 1; i < values.size(); ++i) {
    if (values[i] && *values[i] != tenant) shadowed.push_back(kTenantClaims[i]);
  }
  if (from != 0) {
    log::warn(kMcpAuthTarget, "mcp.auth.tenant_resolved_from_non_canonical_claim",
              {{"claim", std::string(kTenantClaims[from])}, {"tenant", common::log_safety::fingerprint(tenant)}});
  }
  if (!shadowed.empty()) {
    log::warn(kMcpAuthTarget, "mcp.auth.conflicting_tenant_claims",
              {{"claim", std::string(kTenantClaims[from])},
               {"shadowed", json_list(shadowed)},
               {"tenant", common::log_safety::fingerprint(tenant)}});
  }
  return std::optional<std::string>(tenant);
}

}  // namespace

struct McpAuthenticator::State {
  struct JwtMethod {
    jwt::Key key;  // the only copy of the secret; wiped when released
    jwt::Validation validation;
  };
  bool enabled = false;
  std::optional<auth::ApiKeyConfig> api_keys;
  std::optional<JwtMethod> jwt;

  // Requires `jwt` to be set; authenticate checks that first. Text claims are views into
  // `decoded`, so whatever goes into the outcome is copied before this returns.
  std::optional<McpAuthOutcome> by_jwt(std::string_view token) const {
    auto decoded = jwt::decode(token, jwt->key, jwt->validation);
    if (!decoded) return std::nullopt;
    const ValueMap& claims = decoded->claims;
    auto sub = text_claim(claims, "sub");
    auto permissions = permissions_claim(claims);
    auto clearance = text_claim(claims, "clearance");
    if (!sub || !permissions || !clearance) return std::nullopt;
    auto tenant = resolve_tenant(claims);
    if (!tenant) return std::nullopt;
    McpAuthOutcome out;
    // "sub" is neither trimmed nor checked for blanks, unlike the clearance: an empty "sub" stays
    // an empty identity, and only an absent or null one becomes "anonymous".
    out.identity = sub->has_value() ? std::string(**sub) : std::string("anonymous");
    out.method = "jwt";
    out.permissions = std::move(*permissions);
    out.tenant = std::move(*tenant);
    out.clearance = non_blank(*clearance);
    return out;
  }
};

McpAuthenticator::McpAuthenticator(McpAuthenticatorOptions options) {
  auto state = std::make_unique<State>();
  state->enabled = options.enabled;
  // The keys are passed on without being moved from, so that they are still there to be
  // overwritten below.
  if (options.api_keys) state->api_keys.emplace(*options.api_keys);
  // An empty secret would let anyone sign a token the method accepts: such
  // a method accepts none.
  if (options.jwt_secret && !options.jwt_secret->empty()) {
    jwt::Validation validation;
    validation.algorithms = {jwt::Algorithm::HS256};
    validation.required_claims = {"exp"};
    if (options.jwt_issuer) {
      validation.required_claims.push_back("iss");
      validation.issuers = std::vector<std::string>{*options.jwt_issuer};
    }
    if (options.jwt_audience) validation.audiences = std::vector<std::string>{*options.jwt_audience};
    // The key must be built before the wipe, or it would be made from the overwritten bytes.
    state->jwt.emplace(State::JwtMethod{jwt::Key::hmac(*options.jwt_secret), std::move(validation)});
    wipe(*options.jwt_secret);
  }
  if (options.api_keys) {
    for (auto& key : *options.api_keys) wipe(key);
  }
  state_ = std::move(state);
}

// Defaulted here, where State is complete, because the header only declares it and unique_ptr
// needs the full type to delete it. A moved-from object holds no state, so neither enabled nor
// authenticate may be called on it.
McpAuthenticator::~McpAuthenticator() = default;
McpAuthenticator::McpAuthenticator(McpAuthenticator&&) noexcept = default;
McpAuthenticator& McpAuthenticator::operator=(McpAuthenticator&&) noexcept = default;

bool McpAuthenticator::enabled() const noexcept { return state_->enabled; }

Result<McpAuthOutcome, McpAuthFailure> McpAuthenticator::authenticate(
    std::optional<std::string_view> authorization) const {
  if (!state_->enabled) return McpAuthOutcome{};
  if (!authorization) return Err(McpAuthFailure::missing_header());
  const std::string_view value = trim_white_space(*authorization);
  // "Bearer " is 7 characters. Because the value is already trimmed, a header of "Bearer   "
  // shrinks to the 6 of "Bearer" and fails here, so the token below is never empty. Other
  // spellings such as "BEARER x" fail too.
  if (value.size() < 7 || !(value.starts_with("Bearer ") || value.starts_with("bearer "))) {
    return Err(McpAuthFailure::invalid_format());
  }
  const std::string_view token = trim_white_space(value.substr(7));
  // A token that matches no key is not refused yet: it falls through to the JWT method, as both
  // arrive in the same header form.
  if (state_->api_keys && state_->api_keys->is_valid_key(token)) {
    McpAuthOutcome out;
    out.method = "api_key";
    return out;
  }
  if (state_->jwt) {
    if (auto out = state_->by_jwt(token)) return std::move(*out);
  }
  log::warn(kMcpAuthTarget, "MCP auth: all authentication methods failed");
  return Err(McpAuthFailure::all_methods_failed());
}

}  // namespace quorvel::vorda
