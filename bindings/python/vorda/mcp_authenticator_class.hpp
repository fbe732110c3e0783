// McpAuthenticator: the platform's MCP bearer check for Python callers,
// against API keys (tried first) and an HS256 JWT secret fixed at
// construction.
//
//   auth = McpAuthenticator(enabled=True, api_keys=["k"], jwt_secret=s)
//   auth.authenticate("Bearer k")   # {"authenticated": True, "identity": None, "method": "api_key"}
//
// authenticate(auth_header=None): disabled, everything passes (no identity,
// no method); otherwise the check of vorda/mcp/mcp_authenticator.hpp, and
// any rejection raises ValueError "Authentication failed" without saying
// which rule refused. disable() turns the check off for good. The keys and
// the secret are never reported back (the repr shows only the flag).
//
// Thread safety: the settings are immutable and the flag atomic, so one
// object may be shared by any number of threads; every method runs on the
// calling thread with the interpreter lock held.
#pragma once

#include <Python.h>

#include <atomic>
#include <memory>

#include "frame/frame.hpp"
#include "vorda/mcp/mcp_authenticator.hpp"

namespace quorvel::python::platform {

struct McpAuthenticatorState {
  std::unique_ptr<const vorda::McpAuthenticator> check;
  std::atomic<bool> enabled{false};
};

struct McpAuthenticatorClass {
  using Value = std::unique_ptr<McpAuthenticatorState>;
  static constexpr const char* kName = "McpAuthenticator";
  static frame::ClassSpec spec();
};
using PyMcpAuthenticator = frame::Class<McpAuthenticatorClass>;

// The dict authenticate answers with, from an accepting outcome.
PyObject* mcp_auth_outcome_to_py(const vorda::McpAuthOutcome& outcome);

}  // namespace quorvel::python::platform
