// Claim sets to users: an identity provider's claims (OIDC) or attributes
// (SAML) become an SsoUser as the configuration's AttributeMapping says.
//
// A claim path is one claim name or names joined by "." reaching into
// nested objects ("org.department"); it is split at every "." with no
// escaping, so empty pieces are looked up as empty names.
//
// Pure functions on caller-owned values; thread-safe.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "enterprise/sso/sso_error.hpp"
#include "enterprise/sso/sso_records.hpp"

namespace quorvel::enterprise::sso {

// Claim name -> JSON value, looked up by exact top-level name.
using ClaimSet = core::ValueMap;

// The value at `path`. Errors: "claim not found: <first>"; "expected object
// at '<first piece>' but got <null|bool|number|string|array>"; "nested
// claim not found: <piece> in path <path>".
Result<core::Value, std::string> lookup_claim(const ClaimSet& claims, std::string_view path);

// The value at `path` as text: strings as they are, booleans "true"/"false",
// numbers as their JSON text. Errors: lookup's, "claim value is null",
// "expected string, got array" (or "object").
Result<std::string, std::string> claim_as_string(const ClaimSet& claims, std::string_view path);

// The user: user_id and email are required (AttributeMapping error
// "required claim '<path>' (user_id): <reason>", likewise "(email)");
// name, roles (an array's strings, or a comma list trimmed of Unicode white
// space without empty pieces) and the custom attributes are left out when
// their claims do not read. `provider` is `provider_name`.
Result<SsoUser, SsoError> map_claims_to_user(std::string_view provider_name, const AttributeMapping& mapping,
                                             const ClaimSet& claims);

}  // namespace quorvel::enterprise::sso
