// The one mapping of the LLM client's errors (tamrix/llm/llm_client_error.hpp)
// onto the module's LLM exception family:
//
//   LlmError                root, base Exception: every kind not below, and
//                           Http when the transport failure is no time-out
//     LlmApiError           ApiError
//     LlmAuthError          MissingApiKey, NoKeysConfigured
//     LlmProviderError      UnsupportedProvider
//     LlmTimeoutError       Http of a time-out (request or connect), RetriesExhausted
//   ValueError              EgressRefused: a refusal the caller's own setup
//                           asked for, not a failure of the provider
//
// The message is the error's display text, whole. The mapping runs without
// the interpreter lock on whichever thread finished the call: it yields a
// PendingLlmError, and the class object is fetched (made on first use) only
// when that is raised, with the lock held.
#pragma once

#include <Python.h>

#include <optional>
#include <string>

#include "frame/exceptions.hpp"
#include "tamrix/llm/llm_client_error.hpp"

namespace quorvel::python::tamrix_area {

struct PendingLlmError {
  // The family class; nullopt for the built-in ValueError.
  std::optional<frame::ExceptionId> family;
  std::string text;
};

// Never fails; needs no lock.
PendingLlmError llm_error_to_python(tamrix::llm::LlmClientError error);

// Raises `error` and returns nullptr. Needs the interpreter lock.
PyObject* raise_llm_error(const PendingLlmError& error);

}  // namespace quorvel::python::tamrix_area
