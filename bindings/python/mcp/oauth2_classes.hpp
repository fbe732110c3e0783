// The OAuth2 client of MCP in Python: OAuth2Client, OAuth2AuthRequest and
// OAuth2TokenResponse over the MCP core's client (mcp/auth/oauth2.hpp),
// which owns the endpoint rule, PKCE, the form posts, the reply reading and
// the token cache; these classes only convert.
//
//   c = OAuth2Client("app", "https://as.example/token",
//                    authorization_endpoint="https://as.example/authorize",
//                    redirect_uri="https://app.example/cb", scopes=["read"])
//   req = c.build_authorization_request()          # url, verifier, state
//   c.verify_state(req.state, callback_state)      # ValueError on mismatch
//   tok = c.redeem_authorization_code(code, req.verifier)
//   c.cache_token("user", tok); tok = c.get_valid_token("user")
//
// Errors: the core's OAuth2Error text alone; InvalidEndpoint,
// InsecureScheme, MissingField and StateMismatch (the caller's or the
// configuration's fault) raise ValueError, TokenEndpointRejected, Transport
// and MalformedTokenResponse (the server's or the network's) RuntimeError.
// Wrong argument types are the frame's TypeError naming the argument.
//
// The exchanges run on the process runtime McpOAuth2 (threads named
// "quorvel-mcp-oauth2") through bridge::call with the interpreter lock
// released; each is bounded (10 s to connect, 30 s in all, 1 MiB replies),
// so the wait ends with the operation. build_authorization_request,
// verify_state and is_expired run on the calling thread.
//
// No repr, log line or message shows a token, verifier or client secret:
// reprs print "<redacted>", and the objects wipe those texts when released.
//
// Thread safety: all three classes take shared borrows only; any number of
// threads may use one client at once.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>
#include <string>

#include "bridge/async_runtime.hpp"
#include "frame/frame.hpp"
#include "mcp/auth/oauth2.hpp"

namespace quorvel::python::mcp_area {

struct OAuth2ClientHandle {
  std::shared_ptr<const mcp::OAuth2Client> client;
  GuardedRuntime runtime;
};

struct OAuth2ClientClass {
  using Value = OAuth2ClientHandle;
  static constexpr const char* kName = "OAuth2Client";
  static frame::ClassSpec spec();
};
using PyOAuth2Client = frame::Class<OAuth2ClientClass>;

struct AuthRequestRecord {
  std::string authorization_url;
  mcp::SecretText verifier;
  std::string state;
};

struct OAuth2AuthRequestClass {
  using Value = AuthRequestRecord;
  static constexpr const char* kName = "OAuth2AuthRequest";
  static frame::ClassSpec spec();
};
using PyOAuth2AuthRequest = frame::Class<OAuth2AuthRequestClass>;

// A token response whose secrets are wiped when it goes.
struct TokenRecord {
  mcp::OAuth2TokenResponse token;
  explicit TokenRecord(mcp::OAuth2TokenResponse t) noexcept : token(std::move(t)) {}
  TokenRecord(TokenRecord&& other) noexcept : token(std::move(other.token)) { mcp::wipe_token_secrets(other.token); }
  TokenRecord(const TokenRecord&) = delete;
  TokenRecord& operator=(const TokenRecord&) = delete;
  TokenRecord& operator=(TokenRecord&&) = delete;
  ~TokenRecord() { mcp::wipe_token_secrets(token); }
};

struct OAuth2TokenResponseClass {
  using Value = TokenRecord;
  static constexpr const char* kName = "OAuth2TokenResponse";
  static frame::ClassSpec spec();
};
using PyOAuth2TokenResponse = frame::Class<OAuth2TokenResponseClass>;

// Adds OAuth2Client, OAuth2AuthRequest and OAuth2TokenResponse, in this
// order.
bool add_oauth2_classes(PyObject* module);

}  // namespace quorvel::python::mcp_area
