// AgentError: the agent framework's error. Its text is what callers, logs
// and an LLM's tool results see, so no kind echoes a key; the kinds made
// from the LLM client's errors carry lengths and fingerprints in place of
// keys and model ids, and URLs with their credentials masked.
//
//   AgentError::timeout(120500, 120000).to_string()
//     -> "TAOD loop timed out after 120500ms (limit: 120000ms)"
//   AgentError::rate_limited("openai", std::nullopt).to_string() -> "rate limited by openai"
//   AgentError::from_llm_client_error(LlmClientError::no_keys_configured()).to_string()
//     -> "configuration error: no API keys configured; set OPENAI_API_KEY, ..."
//
// A plain value on common/error_skeleton.hpp; display never fails.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "common/error_skeleton.hpp"

namespace quorvel::core::json {
struct Error;
}

namespace quorvel::tamrix {

namespace llm {
class LlmClientError;
}

struct AgentErrorKinds {
  enum class Kind : std::uint8_t {
    LlmApi,
    UnknownProvider,
    MissingApiKey,
    Config,
    ToolNotFound,
    ToolError,
    MaxIterations,
    Serialization,
    Memory,
    SignatureMismatch,
    Stream,
    Network,
    RateLimited,
    Timeout,
    CircuitBreakerTripped,
    HookBlocked,
    Other,
  };
  struct LlmApi {
    std::string provider;
    std::string message;
    std::uint16_t status = 0;
    friend bool operator==(const LlmApi&, const LlmApi&) = default;
  };
  // The single text of the kinds that carry one (a model, a provider, a
  // tool name, a message).
  struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
  };
  struct UnknownProvider : Text {};
  struct MissingApiKey : Text {};
  struct Config : Text {};
  struct ToolNotFound : Text {};
  struct ToolError : Text {};
  struct MaxIterations {
    std::uint32_t ceiling = 0;
    friend bool operator==(const MaxIterations&, const MaxIterations&) = default;
  };
  struct Serialization : Text {};
  struct Memory : Text {};
  struct SignatureMismatch : Text {};
  struct Stream : Text {};
  struct Network : Text {};
  struct RateLimited {
    std::string provider;
    std::optional<std::uint64_t> retry_after_secs;
    friend bool operator==(const RateLimited&, const RateLimited&) = default;
  };
  struct Timeout {
    std::uint64_t elapsed_ms = 0;
    std::uint64_t limit_ms = 0;
    friend bool operator==(const Timeout&, const Timeout&) = default;
  };
  struct CircuitBreakerTripped {
    std::string agent;
    std::optional<std::uint64_t> retry_after_ms;
    friend bool operator==(const CircuitBreakerTripped&, const CircuitBreakerTripped&) = default;
  };
  struct HookBlocked : Text {};
  struct Other : Text {};
  using Detail = std::variant<LlmApi, UnknownProvider, MissingApiKey, Config, ToolNotFound, ToolError, MaxIterations,
                              Serialization, Memory, SignatureMismatch, Stream, Network, RateLimited, Timeout,
                              CircuitBreakerTripped, HookBlocked, Other>;
  static constexpr std::string_view kKindNames[] = {
      "LlmApi",  "UnknownProvider",   "MissingApiKey", "Config",  "ToolNotFound", "ToolError",
      "MaxIterations", "Serialization", "Memory",    "SignatureMismatch", "Stream", "Network",
      "RateLimited", "Timeout",        "CircuitBreakerTripped", "HookBlocked", "Other"};
};

class AgentError : public common::ErrorBase<AgentErrorKinds> {
 public:
  // "LLM API error from <provider>: <status> <message>"
  static AgentError llm_api(std::string provider, std::uint16_t status, std::string message) {
    return AgentError(LlmApi{std::move(provider), std::move(message), status});
  }
  // "LLM provider detection failed for model '<model>': unknown prefix"
  static AgentError unknown_provider(std::string model) { return AgentError(UnknownProvider{{std::move(model)}}); }
  // "API key not set: <provider>"
  static AgentError missing_api_key(std::string provider) { return AgentError(MissingApiKey{{std::move(provider)}}); }
  // "configuration error: <text>"
  static AgentError config(std::string text) { return AgentError(Config{{std::move(text)}}); }
  // "tool not found: <name>"
  static AgentError tool_not_found(std::string name) { return AgentError(ToolNotFound{{std::move(name)}}); }
  // "tool execution error: <text>"
  static AgentError tool_error(std::string text) { return AgentError(ToolError{{std::move(text)}}); }
  // "max iterations reached: <ceiling>"
  static AgentError max_iterations(std::uint32_t ceiling) { return AgentError(MaxIterations{ceiling}); }
  // "serialization error: <text>"
  static AgentError serialization(std::string text) { return AgentError(Serialization{{std::move(text)}}); }
  // A JSON reader's failure as Serialization: "<reason> at line L column C",
  // the reason alone when the error has no position (line 0).
  static AgentError json_syntax(const core::json::Error& error);
  // "memory error: <text>"
  static AgentError memory(std::string text) { return AgentError(Memory{{std::move(text)}}); }
  // "signature mismatch: <text>"
  static AgentError signature_mismatch(std::string text) { return AgentError(SignatureMismatch{{std::move(text)}}); }
  // "stream error: <text>"
  static AgentError stream(std::string text) { return AgentError(Stream{{std::move(text)}}); }
  // "network error: <text>"
  static AgentError network(std::string text) { return AgentError(Network{{std::move(text)}}); }
  // "rate limited by <provider> (retry after <n>s)", or without the
  // parenthesis when the seconds are unknown.
  static AgentError rate_limited(std::string provider, std::optional<std::uint64_t> retry_after_secs) {
    return AgentError(RateLimited{std::move(provider), retry_after_secs});
  }
  // "TAOD loop timed out after <elapsed>ms (limit: <limit>ms)"
  static AgentError timeout(std::uint64_t elapsed_ms, std::uint64_t limit_ms) {
    return AgentError(Timeout{elapsed_ms, limit_ms});
  }
  // "circuit breaker tripped for agent '<agent>'" and ", retry after <n>ms"
  // when the wait is known.
  static AgentError circuit_breaker_tripped(std::string agent, std::optional<std::uint64_t> retry_after_ms) {
    return AgentError(CircuitBreakerTripped{std::move(agent), retry_after_ms});
  }
  // "hook blocked execution: <text>"
  static AgentError hook_blocked(std::string text) { return AgentError(HookBlocked{{std::move(text)}}); }
  // The text alone.
  static AgentError other(std::string text) { return AgentError(Other{{std::move(text)}}); }

  // The LLM client's error as the agent framework reports it: Http and
  // RetriesExhausted become Network (transport texts with every URL's
  // credentials masked), ApiError LlmApi, MissingApiKey MissingApiKey,
  // UnsupportedProvider UnknownProvider, Deserialization Serialization,
  // EgressRefused Other, every other kind Config with the client's text
  // minus its kind prefix. Never fails.
  static AgentError from_llm_client_error(llm::LlmClientError error);

  std::string to_string() const;

 private:
  using ErrorBase::ErrorBase;
};

}  // namespace quorvel::tamrix
