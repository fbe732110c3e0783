// McpAuthenticator: checks the bearer token of a request to the platform's
// MCP channel (and of direct calls from Python) against the configured
// methods, API keys first, then an HS256 JWT secret, and resolves who the
// caller is. Failures say only their kind; why a method refused (a bad
// signature, expiry, issuer, audience, a tenant claim of the wrong type, an
// unknown key) is neither reported nor logged.
//
//   McpAuthenticator auth({.enabled = true, .api_keys = keys, .jwt_secret = secret});
//   auto outcome = auth.authenticate(request.visible_header("authorization"));
//
// authenticate, in order:
//   disabled: authenticated, nothing else (the header is not read);
//   no header: MissingHeader;
//   the value trimmed of Unicode white space must begin "Bearer " or
//     "bearer " (one blank) and be at least 7 characters, else
//     InvalidFormat "expected Bearer token format"; the token is the rest,
//     trimmed again;
//   API keys: the token's SHA-256 digest against every configured key's
//     (auth::ApiKeyConfig: constant time, all keys visited): method
//     "api_key", no identity;
//   JWT: HS256 only under the secret (an empty secret accepts no token); "exp" required and checked (60 s
//     leeway), "iss" required and equal when an issuer is configured, "aud"
//     must name the audience when one is configured; identity the "sub"
//     claim as sent ("anonymous" without one); permissions the
//     "permissions" entries trimmed, blank ones dropped; clearance the
//     "clearance" claim trimmed (absent when blank); the tenant from the
//     first non-blank of "tenant_id", "tenant", "org" (each trimmed). Any
//     of those three that is neither a string nor null, and a "sub",
//     "permissions" or "clearance" of the wrong type, make the method
//     refuse;
//   no method accepted: WARN "MCP auth: all authentication methods failed"
//     and AllMethodsFailed.
// Tenant events (WARN, target quorvel_vorda::mcp::auth, the tenant only as
// its fingerprint): "mcp.auth.tenant_resolved_from_non_canonical_claim"
// (claim, tenant) when the tenant came from "tenant" or "org", then
// "mcp.auth.conflicting_tenant_claims" (claim, shadowed as a JSON list of
// claim names, tenant) when a later claim named another tenant.
//
// Secrets: the API keys are kept only as digests; the JWT secret only
// inside the one verification key, whose bytes are wiped when the
// authenticator is released; the copy in the options is wiped as it is
// taken. Tokens and keys are never logged.
//
// Thread safety: immutable once built; any number of threads may
// authenticate at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"

namespace quorvel::vorda {

inline constexpr std::string_view kMcpAuthTarget = "quorvel_vorda::mcp::auth";

struct McpAuthenticatorOptions {
  bool enabled = false;
  // Given (even empty): an API-key method holding these keys.
  std::optional<std::vector<std::string>> api_keys = std::nullopt;
  // Given: a JWT method under this secret, after the API-key method.
  std::optional<std::string> jwt_secret = std::nullopt;
  std::optional<std::string> jwt_issuer = std::nullopt;
  std::optional<std::string> jwt_audience = std::nullopt;
};

struct McpAuthOutcome {
  bool authenticated = true;
  std::optional<std::string> identity;  // JWT: "sub", or "anonymous"
  std::optional<std::string> method;    // "api_key", "jwt"; absent when disabled
  std::vector<std::string> permissions;
  std::optional<std::string> tenant;
  std::optional<std::string> clearance;

  friend bool operator==(const McpAuthOutcome&, const McpAuthOutcome&) = default;
};

struct McpAuthFailureKinds {
  enum class Kind : std::uint8_t { MissingHeader, InvalidFormat, AllMethodsFailed };
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::MissingHeader, "MissingHeader", "missing Authorization header"},
      {Kind::InvalidFormat, "InvalidFormat", "invalid Authorization header: "},
      {Kind::AllMethodsFailed, "AllMethodsFailed", "all authentication methods failed"},
  };
};

class McpAuthFailure : public common::MessageError<McpAuthFailureKinds> {
 public:
  static McpAuthFailure missing_header() { return McpAuthFailure(Kind::MissingHeader, {}); }
  // Carries "expected Bearer token format".
  static McpAuthFailure invalid_format() { return McpAuthFailure(Kind::InvalidFormat, "expected Bearer token format"); }
  static McpAuthFailure all_methods_failed() { return McpAuthFailure(Kind::AllMethodsFailed, {}); }
  using MessageError::message;

 private:
  using MessageError::MessageError;
};

class McpAuthenticator {
 public:
  explicit McpAuthenticator(McpAuthenticatorOptions options);
  ~McpAuthenticator();
  McpAuthenticator(McpAuthenticator&&) noexcept;
  McpAuthenticator& operator=(McpAuthenticator&&) noexcept;

  bool enabled() const noexcept;
  // `authorization`: the header's value as text, or nothing when absent.
  Result<McpAuthOutcome, McpAuthFailure> authenticate(std::optional<std::string_view> authorization) const;

  struct State;

 private:
  std::unique_ptr<const State> state_;
};

}  // namespace quorvel::vorda
