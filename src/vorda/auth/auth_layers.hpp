// The JWT and API-key request layers of the authentication plugin.
//
// JWT layer, per request: the first "authorization" header must be tab and
// visible ASCII and begin with exactly "Bearer " (that case, one blank),
// else 401 {"code":"UNAUTHORIZED","error":"missing authorization header"};
// the rest, untrimmed, is validated with the layer's JwtConfig; a failure
// logs DEBUG "JWT validation failed" without its cause (target
// quorvel_vorda::auth::jwt) and answers 401 {"code":"UNAUTHORIZED","error":
// "invalid or expired token"}; a success puts the JwtClaims into the
// request (replacing earlier ones) and passes it on.
//
// API-key layer, per request: the key of auth::check_api_key (the first
// header of the configured name, else the query parameter, form-decoded);
// none: 401 {"code":"MISSING_API_KEY","error":"missing API key"}; a key
// whose digest matches no configured digest: 403 {"code":"INVALID_API_KEY",
// "error":"Forbidden"}; a match puts its ApiKeyIdentity into the request.
//
// Every answer is content-type "application/json" with no other header.
// Neither layer logs a token, a key or a secret.
//
// Thread safety: the layer states are immutable and shared by every
// request without a lock.
#pragma once

#include <memory>

#include "auth/api_key.hpp"
#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "vorda/auth/jwt_config.hpp"
#include "vorda/auth/vorda_auth_error.hpp"
#include "vorda/router/router.hpp"

namespace quorvel::vorda {

class JwtAuthLayer {
 public:
  // Checks the configuration as validate_token does before any token
  // (NoVerifyingKey becomes Config "no JWT verifying key configured for the
  // selected algorithm", WeakSecret stays). `clock` must outlive the layer.
  static Result<JwtAuthLayer, VordaAuthError> create(JwtConfig config,
                                                     const common::async::Clock& clock = common::async::system_clock());

  Layer layer() const;

  struct State;

 private:
  explicit JwtAuthLayer(std::shared_ptr<const State> state) : state_(std::move(state)) {}
  std::shared_ptr<const State> state_;
};

Layer api_key_layer(std::shared_ptr<const auth::ApiKeyConfig> config);

}  // namespace quorvel::vorda
