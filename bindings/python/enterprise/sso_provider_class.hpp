// SSOProvider: single sign-on against one identity provider (enterprise/sso)
// speaking OIDC or SAML 2.0, configured from a dict:
//
//   provider = SSOProvider({"protocol": "oidc", "provider_name": "ab", "client_id": "c",
//                           "client_secret": "s", "redirect_uri": "https://app.test/cb",
//                           "attribute_mapping": {"user_id": "sub", "email": "email"}})
//   provider.set_oidc_discovery(discovery); provider.set_oidc_jwks(jwks_json)
//   url, state, verifier, nonce = provider.login_url_with_pkce_and_nonce()
//   session = await provider.handle_callback_async(callback_json, state, nonce, verifier)
//
// Sessions are dicts (sso_session_dicts.hpp). The reading methods take a
// shared borrow; the two setters an exclusive one, and they refuse while an
// awaitable of handle_callback_async or refresh_session_async holds a share
// of the provider (the in-flight guard), so the asynchronous flows read a
// provider nobody changes. Those two return the coroutine of
// asyncio.to_thread over a work callable holding copies of the arguments and
// one share of the provider; on the executor thread it gives up the
// interpreter lock and waits through bridge::call on the process runtime
// Enterprise. A provider dropped meanwhile lives until its work ends.
//
// The client secret, the IdP certificate, tokens, codes, verifiers and
// nonces appear in no repr, message or config() entry; the core keeps them
// out of its log events.
//
// Needs the interpreter lock; nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>

#include "enterprise/sso/sso_provider.hpp"
#include "frame/frame.hpp"

namespace quorvel::python::enterprise_bindings {

struct SsoProviderClass {
  using Value = std::shared_ptr<quorvel::enterprise::sso::SsoProvider>;
  static constexpr const char* kName = "SSOProvider";
  static frame::ClassSpec spec();
};
using PySsoProvider = frame::Class<SsoProviderClass>;

}  // namespace quorvel::python::enterprise_bindings
