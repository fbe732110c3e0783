// The JSON body of an LLM reply that wraps it in a Markdown code fence.
//
//   strip_code_fences("```json\n{\"a\": 1}\n```")   -> "{\"a\": 1}"
//   strip_code_fences("```python\nx = 1\n```")       -> "python\nx = 1"
//   strip_code_fences("  plain  ")                    -> "plain"
//
// Pure and thread-safe.
#pragma once

#include <string>
#include <string_view>

namespace quorvel::tamrix::executor {

// The reply trimmed of Unicode white space. When it opens with "```json"
// (and is longer than those 7 bytes) or else with "```": what follows the
// opener up to a closing fence that ends the text, or else up to the last
// fence inside it, trimmed again. A reply without an opening fence, or
// whose fence is never closed, comes back trimmed. Only the tag json is
// removed; another tag stays at the start of the result. Never fails.
std::string strip_code_fences(std::string_view reply);

}  // namespace quorvel::tamrix::executor
