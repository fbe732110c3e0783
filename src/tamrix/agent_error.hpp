// AgentError: the agent framework's error. The LLM client's response
// parsers and embedding readers report Serialization, and provider
// detection from a model name reports UnknownProvider.
//
//   AgentError::serialization("missing choices[0] in OpenAI response").to_string()
//     -> "serialization error: missing choices[0] in OpenAI response"
//   AgentError::unknown_provider("o3").to_string()
//     -> "LLM provider detection failed for model 'o3': unknown prefix"
//
// A plain value on common/error_skeleton.hpp: the kind, one text, the fixed
// display around it. Display never fails.
#pragma once

#include <cstdint>
#include <string>

#include "common/error_skeleton.hpp"
#include "core/value/json_parser.hpp"

namespace quorvel::tamrix {

struct AgentErrorKinds {
  enum class Kind : std::uint8_t { UnknownProvider, Serialization };
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::UnknownProvider, "UnknownProvider", "LLM provider detection failed for model '", "': unknown prefix"},
      {Kind::Serialization, "Serialization", "serialization error: "},
  };
};

class AgentError : public common::MessageError<AgentErrorKinds> {
 public:
  // The model text as the caller gave it.
  static AgentError unknown_provider(std::string model) { return AgentError(Kind::UnknownProvider, std::move(model)); }
  static AgentError serialization(std::string text) { return AgentError(Kind::Serialization, std::move(text)); }
  // A body that is not JSON: the reader's reason with its line and column,
  // "<reason> at line L column C".
  static AgentError json_syntax(const core::json::Error& error) { return serialization(error.to_string()); }
  // The carried text (the model, or the serialization message).
  using MessageError::message;

 private:
  using MessageError::MessageError;
};

}  // namespace quorvel::tamrix
