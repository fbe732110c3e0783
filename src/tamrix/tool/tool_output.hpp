// ToolOutputConfig: how a tool's raw text output is cut to size and marked
// before it enters the conversation, so a long or hostile output can neither
// flood the context nor pass for the agent's own text.
//
//   ToolOutputConfig{}.process("grep", "call_1", "3 matches")
//     -> "<tool_output source=\"grep\" tool_call_id=\"call_1\">\n3 matches\n</tool_output>"
//
// Plain value; process never fails and may run on any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace quorvel::tamrix {

struct ToolOutputConfig {
  std::size_t max_output_bytes = 10000;
  bool wrap_delimiters = true;

  // An output longer than max_output_bytes keeps its first
  // max_output_bytes - 80 bytes (0 below 80), moved back to a UTF-8
  // character boundary, and gains "\n\n[truncated: showing <kept> of
  // <length> characters]" (byte counts). Wrapped, the name and id are
  // attribute-escaped (& " < >), the body is not.
  std::string process(std::string_view tool_name, std::string_view tool_call_id, std::string_view raw_output) const;
};

}  // namespace quorvel::tamrix
