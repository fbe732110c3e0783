// The Python classes JwtConfig and JwtClaims: the platform's JWT
// configuration (vorda/auth/jwt_config.hpp), which issues and checks the
// service's tokens, and one token's claims record.
//
// JwtConfig is built once and never changed: its constructor settles the
// shape (an HMAC secret; PEM keys, verify-only or signing; or a key set)
// and refuses every other mix with ValueError; create_jwt and decode_jwt
// raise RuntimeError "JWT creation failed: ..." / "JWT decode failed: ..."
// around the platform's RequestAuthError text, and run the signature work
// with the interpreter lock released, so any number of threads may use one
// configuration at once (each holds a shared borrow, which nothing ever
// contends). The secret has no accessor, never reaches a repr or a
// message, and is overwritten with zeros when the object goes.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include "auth/jwt.hpp"
#include "frame/frame.hpp"
#include "vorda/auth/jwt_config.hpp"

namespace quorvel::python::platform {

struct JwtConfigClass {
  using Value = vorda::JwtConfig;
  static constexpr const char* kName = "JwtConfig";
  static frame::ClassSpec spec();
};
using PyJwtConfig = frame::Class<JwtConfigClass>;

struct JwtClaimsClass {
  using Value = auth::jwt::JwtClaims;
  static constexpr const char* kName = "JwtClaims";
  static frame::ClassSpec spec();
};
using PyJwtClaims = frame::Class<JwtClaimsClass>;

}  // namespace quorvel::python::platform
