// The platform's authentication classes: VordaAuthPlugin (up to four
// components: JwtConfig, RbacConfig, ApiKeyConfig, AuthRateLimitConfig),
// AuthGuard (a route's requirement on the caller's claims), RbacConfig,
// AuthRateLimitConfig, ApiKeyConfig and EntAuthConfig (the enterprise
// configuration's JWT shorthand). Each wraps its platform record
// (vorda/auth/, auth/api_key.hpp, vorda/middleware/); all are built once
// and never change, every object taken in is copied, every getter returns
// a copy. ApiKeyConfig keeps only the SHA-256 digests of its keys.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <optional>

#include "auth/api_key.hpp"
#include "frame/frame.hpp"
#include "vorda/auth/auth_guard.hpp"
#include "vorda/auth/auth_plugin.hpp"
#include "vorda/auth/rbac.hpp"
#include "vorda/middleware/config/middleware_config.hpp"
#include "vorda/middleware/rate_limit/rate_limit.hpp"

namespace quorvel::python::platform {

struct VordaAuthPluginClass {
  using Value = vorda::VordaAuthPlugin;
  static constexpr const char* kName = "VordaAuthPlugin";
  static frame::ClassSpec spec();
};
using PyVordaAuthPlugin = frame::Class<VordaAuthPluginClass>;

struct AuthGuardClass {
  using Value = vorda::AuthGuard;
  static constexpr const char* kName = "AuthGuard";
  static frame::ClassSpec spec();
};
using PyAuthGuard = frame::Class<AuthGuardClass>;

struct RbacConfigClass {
  using Value = vorda::RbacConfig;
  static constexpr const char* kName = "RbacConfig";
  static frame::ClassSpec spec();
};
using PyRbacConfig = frame::Class<RbacConfigClass>;

struct AuthRateLimitConfigClass {
  using Value = vorda::AuthRateLimitConfig;
  static constexpr const char* kName = "AuthRateLimitConfig";
  static frame::ClassSpec spec();
};
using PyAuthRateLimitConfig = frame::Class<AuthRateLimitConfigClass>;

struct ApiKeyConfigClass {
  using Value = auth::ApiKeyConfig;
  static constexpr const char* kName = "ApiKeyConfig";
  static frame::ClassSpec spec();
};
using PyApiKeyConfig = frame::Class<ApiKeyConfigClass>;

struct EntAuthConfigClass {
  using Value = vorda::EntAuthConfig;
  static constexpr const char* kName = "EntAuthConfig";
  static frame::ClassSpec spec();
};
using PyEntAuthConfig = frame::Class<EntAuthConfigClass>;

// The `guard` argument of the registration methods: omitted or None leaves
// `out` empty; an AuthGuard is copied in; anything else raises TypeError
// "'<t>' object is not an instance of 'AuthGuard'" with the note.
bool extract_guard(PyObject* o, const char* param, std::optional<vorda::AuthGuard>& out);

}  // namespace quorvel::python::platform
