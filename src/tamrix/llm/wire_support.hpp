// Pieces the three wire formats share: reading a body into a Value, token
// counts read as the formats define them, and small builders.
// Internal to src/tamrix/llm; pure and thread-safe.
#pragma once

#include <cstdint>
#include <string_view>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "tamrix/agent_error.hpp"

namespace quorvel::tamrix::llm::wire {

// The whole body as one JSON value (white space around it allowed), or the
// serialization error "<reason> at line L column C".
Result<core::Value, AgentError> read_body(std::string_view body);

// The member `member` of the object `object_key` of the root object of
// `body` (already read as `root`) as a token count: a non-negative JSON
// integer, read exactly up to 2^64 - 1; anything else (absent, negative, a
// fraction or exponent, another type) is 0.
std::uint64_t token_count(std::string_view body, const core::ValueMap& root, std::string_view object_key,
                          std::string_view member);

// The string member `key` of `map`, or nullptr.
const core::SharedText* string_member(const core::ValueMap& map, std::string_view key) noexcept;

}  // namespace quorvel::tamrix::llm::wire
