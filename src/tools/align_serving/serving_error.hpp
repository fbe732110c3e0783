// ServingError: the one error of adapter serving. The engine, the load-path
// policy, the sampling check, the adapter registry and any model runtime
// behind the engine report with it; to_string() is the message a caller
// shows (the Python layer raises it as the exception text).
//
// A plain value; thread-safe as any value is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <system_error>

#include "common/error_skeleton.hpp"

namespace quorvel::tools::align_serving {

struct ServingErrorKinds {
  enum class Kind : std::uint8_t {
    ModelNotFound,
    ModelLoadFailed,
    NoModelLoaded,
    AdapterNotFound,
    AdapterLoadFailed,
    AdapterNotLoaded,
    AdapterIncompatible,
    InferenceFailed,
    InvalidSamplingParams,
    BackendNotReady,
    Io,
    Internal,
    PathNotAllowed,
  };
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::ModelNotFound, "ModelNotFound", "model not found: "},
      {Kind::ModelLoadFailed, "ModelLoadFailed", "model load failed: "},
      {Kind::NoModelLoaded, "NoModelLoaded", "no model loaded"},
      {Kind::AdapterNotFound, "AdapterNotFound", "adapter not found: "},
      {Kind::AdapterLoadFailed, "AdapterLoadFailed", "adapter load failed: "},
      {Kind::AdapterNotLoaded, "AdapterNotLoaded", "adapter not loaded: "},
      {Kind::AdapterIncompatible, "AdapterIncompatible", "adapter incompatible: "},
      {Kind::InferenceFailed, "InferenceFailed", "inference failed: "},
      {Kind::InvalidSamplingParams, "InvalidSamplingParams", "invalid sampling params: "},
      {Kind::BackendNotReady, "BackendNotReady", "backend not ready"},
      {Kind::Io, "Io", "io error: "},
      {Kind::Internal, "Internal", "internal: "},
      {Kind::PathNotAllowed, "PathNotAllowed", "path not allowed: "},
  };
};

class ServingError : public common::MessageError<ServingErrorKinds> {
 public:
  // Paths are shown as text, invalid UTF-8 as U+FFFD.
  static ServingError model_not_found(std::string_view path);
  static ServingError model_load_failed(std::string text) { return {Kind::ModelLoadFailed, std::move(text)}; }
  static ServingError no_model_loaded() { return {Kind::NoModelLoaded, {}}; }
  static ServingError adapter_not_found(std::string_view path);
  static ServingError adapter_load_failed(std::string text) { return {Kind::AdapterLoadFailed, std::move(text)}; }
  static ServingError adapter_not_loaded(std::string text) { return {Kind::AdapterNotLoaded, std::move(text)}; }
  static ServingError adapter_incompatible(std::string text) { return {Kind::AdapterIncompatible, std::move(text)}; }
  static ServingError inference_failed(std::string text) { return {Kind::InferenceFailed, std::move(text)}; }
  static ServingError invalid_sampling_params(std::string text) {
    return {Kind::InvalidSamplingParams, std::move(text)};
  }
  static ServingError backend_not_ready() { return {Kind::BackendNotReady, {}}; }
  // The system's own description of `code`.
  static ServingError io(const std::error_code& code) { return {Kind::Io, code.message()}; }
  static ServingError io_text(std::string text) { return {Kind::Io, std::move(text)}; }
  static ServingError internal(std::string text) { return {Kind::Internal, std::move(text)}; }
  static ServingError path_not_allowed(std::string text) { return {Kind::PathNotAllowed, std::move(text)}; }

  // The payload text (the message without its fixed prefix).
  using MessageError::message;

 private:
  ServingError(Kind kind, std::string text) : MessageError(kind, std::move(text)) {}
};

}  // namespace quorvel::tools::align_serving
