#include "tamrix/llm_error/llm_error.hpp"

#include <utility>

#include "frame/frame.hpp"

namespace quorvel::python::tamrix_area {

namespace {

using tamrix::llm::LlmClientError;
using Kind = LlmClientError::Kind;
using Id = frame::ExceptionId;

bool is_time_out(const LlmClientError& error) {
  const auto* http = std::get_if<LlmClientError::Http>(&error.detail());
  if (http == nullptr) return false;
  const auto kind = http->error.kind();
  return kind == net::NetError::Kind::Timeout || kind == net::NetError::Kind::ConnectTimeout;
}

std::optional<Id> family_of(const LlmClientError& error) {
  switch (error.kind()) {
    case Kind::Http: return is_time_out(error) ? Id::LlmTimeoutError : Id::LlmError;
    case Kind::ApiError: return Id::LlmApiError;
    case Kind::MissingApiKey:
    case Kind::NoKeysConfigured: return Id::LlmAuthError;
    case Kind::UnsupportedProvider: return Id::LlmProviderError;
    case Kind::EgressRefused: return std::nullopt;
    case Kind::RetriesExhausted: return Id::LlmTimeoutError;
    default: return Id::LlmError;
  }
}

}  // namespace

PendingLlmError llm_error_to_python(LlmClientError error) {
  // The text first: the class only decides how it is raised.
  std::string text = error.to_string();
  return PendingLlmError{family_of(error), std::move(text)};
}

PyObject* raise_llm_error(const PendingLlmError& error) {
  PyObject* cls = error.family ? frame::exception(*error.family) : PyExc_ValueError;
  if (cls != nullptr) frame::raise(cls, error.text);
  return nullptr;
}

}  // namespace quorvel::python::tamrix_area
