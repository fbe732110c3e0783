// The Python class LlmClient: a shared handle to one framework LLM client
// (tamrix/llm/llm_client.hpp) and, when it was built with a governance pair,
// the interceptor its own egress methods consult first (agents built from
// the client do not inherit it). Agents and other objects built from the
// object take further handles to the same client, so a mock client's
// queue, counter and history are shared with them.
//
// Thread safety: no method takes an exclusive borrow, so any number of
// threads may use one object at once; the mock's fields are guarded by the
// mock's own locks and every read returns a copy. No message or repr shows
// a key.
//
//   LlmClient(provider=None, governance=None, role_address=None, ungoverned=None)
//       the governance pair (ValueError when half given or the address is
//       blank), ungoverned=True beside a pair (ValueError), the construction
//       gate of the governance-required posture (ValueError; a mock is never
//       refused and its opt-out never reported), a provider other than
//       "mock" (ValueError), then a mock, or a client from the environment
//       (RuntimeError "failed to create LLM client from env: <error>")
//   mock(responses=None, default_response=None), mock_script(script)
//       mock clients; a script item that is neither a str nor a list of
//       ToolCallRequest is TypeError "mock_script items must be a str
//       (final text) or a list[ToolCallRequest]"
//   from_env(ungoverned=None), from_deployment(deployment, ungoverned=None)
//       the client gate (ValueError: a refused deployment stays unconsumed),
//       then the environment's client (the LLM error family) or the
//       deployment, taken out once (RuntimeError "LlmDeployment already
//       consumed by LlmClient.from_deployment()")
//   add_response, set_default_response, reset_mock; call_count,
//   last_prompt, prompt_history
//       mock clients only, else RuntimeError "<name> is only available on
//       mock clients (...)"; is_mock
//   embed(texts, provider, model=None, dimensions=None, user=None)
//       LlmProviderError for a provider name it does not know, RuntimeError
//       when the interceptor refuses (nothing sent), the LLM error family
//       for a failed request; the wait releases the interpreter lock and a
//       Ctrl-C ends it, leaving the request to finish by itself
//   list_models()
//       not governed by the interceptor; RuntimeError "list_models failed:
//       <error>"
//
// The real-egress clients built here are cleared for egress, since the
// construction gate has already decided.
//
// Needs the interpreter lock; false/nullptr means a Python exception is set.
#pragma once

#include <Python.h>

#include <memory>

#include "frame/frame.hpp"
#include "tamrix/executor/outbound_effect.hpp"
#include "tamrix/llm/llm_client.hpp"

namespace quorvel::python::tamrix_area {

struct LlmClientState {
  std::shared_ptr<const tamrix::llm::LlmClient> client;
  tamrix::executor::InterceptorHandle interceptor;
};

struct LlmClientClass {
  using Value = LlmClientState;
  static constexpr const char* kName = "LlmClient";
  static frame::ClassSpec spec();
};
using PyLlmClient = frame::Class<LlmClientClass>;

// An LlmClient argument, borrowed shared until `holder` goes: TypeError
// naming `param` for another object, "Already mutably borrowed" when held
// exclusively. The state's handles may be copied and kept.
const LlmClientState* extract_llm_client(PyObject* o, const char* param, frame::SharedBorrow& holder);

// The methods that wait on the network (llm_client_calls.cpp).
PyObject* llm_client_embed(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
PyObject* llm_client_list_models(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames);
extern const frame::Signature kEmbedSig;
extern const frame::Signature kListModelsSig;
extern const char* const kEmbedDoc;
extern const char* const kListModelsDoc;

}  // namespace quorvel::python::tamrix_area
