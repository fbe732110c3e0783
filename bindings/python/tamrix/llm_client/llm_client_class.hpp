// The Python class LlmClient: a shared handle to one framework LLM client
// (tamrix/llm/llm_client.hpp) and, when it was built with a governance pair,
// the interceptor its own egress methods consult first (agents built from
// the client do not inherit it). Agents and other objects built from the
// object take further handles to the same client, so a mock client's
// queue, counter and history are shared with them.
//
//   LlmClient(provider=None, governance=None, role_address=None, ungoverned=None)
//   LlmClient.mock / mock_script / from_deployment / from_env
//   add_response, set_default_response, reset_mock     mock clients only
//   is_mock, call_count, last_prompt, prompt_history    the mock's state
//   embed(texts, provider, ...), list_models()          waits on the network
//
// Construction checks the governance pair, then the construction gate of
// the governance-required posture (mock clients are never refused); the
// real-egress clients it builds are cleared for egress, since the gate has
// already decided. No method takes an exclusive borrow; the mock's fields
// are guarded by the mock's own locks. No message or repr shows a key.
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
