// The agent executor's outbound-effect gate: every LLM call, tool call and
// memory write of an agent loop is described as an OutboundEffect and put to
// the installed adjudicator before it leaves. The governed runtime's
// EgressInterceptor (egress.hpp) is one; the executor adopts this interface
// as it is.
//
//   OutboundEffect effect{OutboundEffectKind::ToolCall, "search"};
//   auto gate = effect.adjudicate(interceptor);
//   // refused: "outbound tool_call to 'search' blocked by governance: EGRESS_DENIED"
//
// An effect's target text is its target name when one is given (an empty
// one too), else its kind's default word: "llm", "tool", "memory"; its
// action name is "llm_call", "tool_call" or "memory_write".
//
// Plain values; an adjudicator says itself which threads may call it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"

namespace quorvel::delegate {

enum class OutboundEffectKind : std::uint8_t { LlmCall, ToolCall, MemoryWrite };

// "llm_call", "tool_call", "memory_write".
std::string_view action_name(OutboundEffectKind kind) noexcept;
// "llm", "tool", "memory".
std::string_view default_target(OutboundEffectKind kind) noexcept;

// The two refusal texts an adjudicator answers with.
inline constexpr std::string_view kEgressHeld = "EGRESS_HELD";
inline constexpr std::string_view kEgressDenied = "EGRESS_DENIED";

struct OutboundEffect;

class OutboundEffectAdjudicator {
 public:
  virtual ~OutboundEffectAdjudicator() = default;
  // None lets the effect through; a text refuses it.
  virtual std::optional<std::string> adjudicate(const OutboundEffect& effect) = 0;
};

struct EgressRefusedKinds {
  enum class Kind : std::uint8_t { Blocked };
  struct Blocked {
    OutboundEffectKind kind = OutboundEffectKind::LlmCall;
    std::string target{};
    std::string refusal{};  // the adjudicator's text
    friend bool operator==(const Blocked&, const Blocked&) = default;
  };
  using Detail = std::variant<Blocked>;
  static constexpr std::string_view kKindNames[] = {"Blocked"};
};

// "outbound {action name} to '{target text}' blocked by governance: {refusal}".
class EgressRefused : public common::ErrorBase<EgressRefusedKinds> {
 public:
  template <class Payload>
    requires std::is_constructible_v<Detail, Payload&&>
  EgressRefused(Payload&& payload) : ErrorBase(Detail(std::forward<Payload>(payload))) {}  // NOLINT
  std::string message() const;
  std::string to_string() const { return message(); }
};

struct OutboundEffect {
  OutboundEffectKind kind = OutboundEffectKind::LlmCall;
  // The model of an LLM call, the tool of a tool call, the name of a memory write.
  std::optional<std::string> target{};

  std::string_view target_text() const noexcept { return target ? std::string_view(*target) : default_target(kind); }
  // The gate: asks `adjudicator` and refuses the effect with its text.
  Result<void, EgressRefused> adjudicate(OutboundEffectAdjudicator& adjudicator) const;
  friend bool operator==(const OutboundEffect&, const OutboundEffect&) = default;
};

}  // namespace quorvel::delegate
