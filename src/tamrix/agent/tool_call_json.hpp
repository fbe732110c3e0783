// The JSON form of the tool-call records, as they stand inside the
// conversation turns of a checkpoint file. Writers put the members in field
// order (`result` written as null when there is none); readers take either
// the object form (members in any order, unknown ones skipped, required ones
// checked in field order) or the array of the fields in order, every field
// then required, `result` included.
//
//   {"id": "c1", "tool_name": "add", "arguments": {"a": 1}}
//   ["c1", "add", {"a": 1}]                       -- the same request
//   ["c1"] -> "invalid length 1, expected struct ToolCallRequest with 3 elements"
//
// Free-form values (`arguments`, `content`) are core::Value: objects keep
// their keys in ascending order, a repeated key its last value, and an
// integer past the signed 64-bit range reads as a float. Bytes in `content`
// are written as Base64 text and so come back as text.
//
// Reentrant; each writer or reader belongs to its caller's thread.
#pragma once

#include "common/result.hpp"
#include "core/value/json.hpp"
#include "tamrix/llm/chat_records.hpp"

namespace quorvel::tamrix::agent {

void write_tool_call_request(core::json::PrettyWriter& w, const llm::ToolCallRequest& request);
void write_tool_result(core::json::PrettyWriter& w, const llm::ToolResult& result);
void write_tool_call_record(core::json::PrettyWriter& w, const llm::ToolCallRecord& record);

// Each reads one record into `out`; the errors are the reader's, placed where
// reading stopped ("missing field `arguments`", "duplicate field `call_id`",
// "invalid length 1, expected struct ToolCallRecord with 2 elements").
Result<void, core::json::Error> read_tool_call_request(core::json::Reader& r, llm::ToolCallRequest& out);
Result<void, core::json::Error> read_tool_result(core::json::Reader& r, llm::ToolResult& out);
Result<void, core::json::Error> read_tool_call_record(core::json::Reader& r, llm::ToolCallRecord& out);

}  // namespace quorvel::tamrix::agent
