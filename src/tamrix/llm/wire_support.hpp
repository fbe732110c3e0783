// Pieces the three wire formats share: reading a body into a Value, token
// counts read as the formats define them, and small builders.
// Internal to src/tamrix/llm; pure and thread-safe.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "tamrix/error/agent_error.hpp"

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

// Member names and fixed values the builders write for every turn, made
// once: a copy shares the text (a reference count), so building a body
// allocates only for the request's own texts.
struct Interned {
  core::SharedText args{"args"}, arguments{"arguments"}, content{"content"}, function{"function"},
      function_call{"functionCall"}, function_response{"functionResponse"}, id{"id"}, input{"input"},
      is_error{"is_error"}, name{"name"}, parts{"parts"}, response{"response"}, role{"role"}, text{"text"},
      tool_call_id{"tool_call_id"}, tool_calls{"tool_calls"}, tool_use_id{"tool_use_id"}, type{"type"};
  core::Value assistant{core::SharedText("assistant")}, user{core::SharedText("user")},
      system{core::SharedText("system")}, tool{core::SharedText("tool")}, model{core::SharedText("model")},
      function_role{core::SharedText("function")}, text_type{core::SharedText("text")},
      tool_use_type{core::SharedText("tool_use")}, tool_result_type{core::SharedText("tool_result")},
      empty_text{core::SharedText("")};
};
const Interned& interned();

// An object whose members are added in ascending key order (checked by
// ValueMap::from_entries, which sorts them otherwise): one allocation for
// the members instead of one per insert.
class Members {
 public:
  explicit Members(std::size_t count) { entries_.reserve(count); }
  Members& add(const core::SharedText& key, core::Value value) {
    entries_.emplace_back(key, std::move(value));
    return *this;
  }
  // The object; the members are moved out, so call it once.
  core::Value object() { return core::Value(core::ValueMap::from_entries(std::move(entries_))); }

 private:
  std::vector<core::ValueMap::Entry> entries_;
};

// The string member `key` of `map`, or nullptr.
const core::SharedText* string_member(const core::ValueMap& map, std::string_view key) noexcept;

}  // namespace quorvel::tamrix::llm::wire
