// TokenManager: the Python face of enterprise/tokens. Issues JWTs, opaque
// tokens and API keys, validates, refreshes and revokes them.
//
// The constructor reads a config dict (algorithm HS256 / RS256 / ES256 and
// its key material, lifetimes, API-key prefix, rotation policy, issuer and
// an optional Python token store). A Python store is called by method name
// with the interpreter lock taken (reentrantly) for each call; its reads
// fail safe (get: absent, is_revoked: revoked, list_active: empty,
// cleanup_expired: 0, each failure of get / list_active logged as a
// warning), its writes fail the operation with the Python exception's type
// and text. Secrets, PEM keys and token values never reach a repr, message
// or log line: the repr shows the active count only.
//
// Every method runs with the interpreter lock held (the manager's work is
// short and the in-memory store's locks are never held across a wait).
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>

#include "enterprise/tokens/token_manager.hpp"
#include "frame/frame.hpp"

namespace quorvel::python::enterprise_bindings {

struct TokenManagerClass {
  using Value = std::shared_ptr<quorvel::enterprise::tokens::TokenManager>;
  static constexpr const char* kName = "TokenManager";
  static frame::ClassSpec spec();
};
using PyTokenManager = frame::Class<TokenManagerClass>;

}  // namespace quorvel::python::enterprise_bindings
