// Two settings records of the trust protocol's outward-facing evidence, as
// Python classes:
//
//   OvexJwtClaims   OvexJwtClaims(issuer, subject): the registered claims
//                   of a JWT (iss, sub, exp, nbf, iat, jti) and custom
//                   claims, never signed here; getters, with_expiry and
//                   with_custom (new records), to_json (members
//                   iss, sub, exp, nbf, iat, jti, then the custom keys in
//                   byte order, at the top level), to_dict (json.loads of
//                   to_json), repr. A record never changes: the methods
//                   that add to it return new objects.
//   OvexTsaConfig   OvexTsaConfig(url, gen_time_tolerance_secs=None,
//                   pinned_cert=None): the settings of an RFC 3161
//                   time-stamping authority (ovex/timestamp/tsa_client.hpp);
//                   nothing can be read back, and the repr shows neither the
//                   URL nor the certificate.
//
// The construction time of a claims record is read once, in whole seconds,
// so nbf == iat; its jti is a fresh version-4 UUID.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>
#include <string>

#include "common/result.hpp"
#include "frame/frame.hpp"
#include "ovex/canonical.hpp"
#include "ovex/timestamp/tsa_client.hpp"

namespace quorvel::python {

struct JwtClaims {
  std::optional<std::int64_t> exp;
  std::optional<std::int64_t> nbf;
  std::string iss;
  std::string sub;
  std::string jti;
  std::int64_t iat = 0;
  // Byte order of the keys, which is the order to_json writes them in.
  ovex::canonical::JsonValue::Object custom;
};

// The claims' JSON text: no whitespace, strings escaped as JSON requires
// and otherwise UTF-8. Err is the writer's failure (a text that is not
// UTF-8).
Result<std::string, ovex::OvexError> jwt_claims_to_json(const JwtClaims& claims);

struct OvexJwtClaimsClass {
  using Value = JwtClaims;
  static constexpr const char* kName = "OvexJwtClaims";
  static frame::ClassSpec spec();
};
using PyOvexJwtClaims = frame::Class<OvexJwtClaimsClass>;

struct OvexTsaConfigClass {
  using Value = ovex::timestamp::TsaConfig;
  static constexpr const char* kName = "OvexTsaConfig";
  static frame::ClassSpec spec();
};
using PyOvexTsaConfig = frame::Class<OvexTsaConfigClass>;

// build_timestamp_request, verify_timestamp_token, request_timestamp
// (tsa_methods.cpp): the digest's 32 bytes and issued_at's RFC 3339 are
// checked before any protocol call; a token failing any check verifies
// False; the exchange runs on the OVEX runtime with the interpreter lock
// released, its failures the root OvexError, redacted.
PyMethodDef* tsa_config_methods();

bool add_tsa_config_class(PyObject* module);  // OvexTsaConfig
bool add_jwt_claims_class(PyObject* module);  // OvexJwtClaims

}  // namespace quorvel::python
