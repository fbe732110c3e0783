// The LLM-backed agent type.
#pragma once

#include <string_view>

namespace quorvel::tamrix {

// The description of the LLM-backed agent type.
inline constexpr std::string_view kLlmAgentDescription = "Concrete Tamrix agent backed by an LLM client";

}  // namespace quorvel::tamrix
