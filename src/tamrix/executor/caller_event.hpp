// The outcome of a TAOD run and the events a streaming run reports to its
// caller, with the result's wire mirror.
//
//   TaodResultWire wire = TaodResultWire::from_result(result);   // elapsed 1.9999999 s -> elapsed_ms 1999
//
// Plain values; any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "core/value/value.hpp"
#include "tamrix/error/agent_error.hpp"
#include "tamrix/llm/chat_records.hpp"

namespace quorvel::tamrix::executor {

struct TaodResult {
  // The content of the reply that ended the run.
  std::string final_response;
  // Think phases performed (IterationStart events sent).
  std::uint32_t iterations = 0;
  // The tool name of every call the LLM asked for, run or refused, in order.
  std::vector<std::string> tool_calls;
  // Every such call with its result, in order.
  std::vector<llm::ToolCallRecord> tool_call_records;
  std::chrono::nanoseconds elapsed{0};
  // Of the final reply alone.
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;
  friend bool operator==(const TaodResult&, const TaodResult&) = default;
};

struct CallerEvent {
  struct TextDelta {
    std::string text;
  };
  struct ToolCallStart {
    std::string id;
    std::string name;
    core::Value arguments;
  };
  // Not produced by the streaming run.
  struct ToolCallDelta {
    std::uint32_t index = 0;
    std::string id;
    std::string name;
    std::string arguments_delta;
  };
  struct ToolCallDone {
    std::string id;
    std::string name;
    core::Value result;
    bool is_error = false;
  };
  struct IterationStart {
    std::uint32_t iteration = 0;
  };
  struct Done {
    TaodResult result;
  };
  // Not produced by the streaming run.
  struct BudgetExhausted {
    double budget_usd = 0;
    double consumed_usd = 0;
  };
  struct Error {
    AgentError error;
  };
  // In declaration order; Done and Error end a stream.
  std::variant<TextDelta, ToolCallStart, ToolCallDelta, ToolCallDone, IterationStart, Done, BudgetExhausted, Error>
      event;
};

// "text_delta", "tool_call_start", "tool_call_delta", "tool_call_done",
// "iteration_start", "done", "budget_exhausted", "error", by variant index.
inline constexpr std::string_view kCallerEventTypes[] = {"text_delta",      "tool_call_start", "tool_call_delta",
                                                         "tool_call_done",  "iteration_start", "done",
                                                         "budget_exhausted", "error"};

// The run result as it travels: the tool-call records stay behind.
struct TaodResultWire {
  std::string final_response;
  std::uint32_t iterations = 0;
  std::vector<std::string> tool_calls;
  std::uint64_t elapsed_ms = 0;
  std::uint64_t prompt_tokens = 0;
  std::uint64_t completion_tokens = 0;

  // Copies the texts and counts; elapsed_ms is whole milliseconds,
  // truncated (a negative elapsed counts as 0).
  static TaodResultWire from_result(const TaodResult& result);
  friend bool operator==(const TaodResultWire&, const TaodResultWire&) = default;
};

}  // namespace quorvel::tamrix::executor
