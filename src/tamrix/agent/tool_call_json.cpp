/*
 * Writes tool-call requests, results and the records pairing them as JSON objects, and reads them
 * back. The record functions nest the other two, so a request or result has one form wherever it
 * appears. Each reader hands json::read_record a field table and a callback that reads the field
 * at a given index straight into the caller's object, so a failed read can leave that object
 * partly filled.
 */
#include "tamrix/agent/tool_call_json.hpp"

#include <array>
#include <string_view>

#include "core/value/json_record.hpp"

namespace quorvel::tamrix::agent {

namespace json = core::json;

namespace {

// Positions in these tables are the indexes the readers switch on, and the writers emit their keys
// in the same order. Reordering or inserting a name means changing the matching cases and writer
// too.
constexpr std::array<std::string_view, 3> kRequestFields = {"id", "tool_name", "arguments"};
constexpr std::array<std::string_view, 4> kResultFields = {"call_id", "tool_name", "content", "is_error"};
constexpr std::array<std::string_view, 2> kRecordFields = {"request", "result"};

// More values than fields are the reader's "trailing characters", as for
// every fixed-length record of the checkpoint file.
constexpr json::RecordForm kFixed{.surplus_is_trailing = true};

}  // namespace

void write_tool_call_request(json::PrettyWriter& w, const llm::ToolCallRequest& request) {
  w.begin_object();
  w.key("id");
  w.string(request.id);
  w.key("tool_name");
  w.string(request.tool_name);
  w.key("arguments");
  w.value(request.arguments);
  w.end_object();
}

void write_tool_result(json::PrettyWriter& w, const llm::ToolResult& result) {
  w.begin_object();
  w.key("call_id");
  w.string(result.call_id);
  w.key("tool_name");
  w.string(result.tool_name);
  w.key("content");
  w.value(result.content);
  w.key("is_error");
  w.boolean(result.is_error);
  w.end_object();
}

void write_tool_call_record(json::PrettyWriter& w, const llm::ToolCallRecord& record) {
  w.begin_object();
  w.key("request");
  write_tool_call_request(w, record.request);
  w.key("result");
  // A missing result is written as an explicit null, so the key is present either way;
  // read_tool_call_record turns that null back into an empty optional.
  if (record.result) {
    write_tool_result(w, *record.result);
  } else {
    w.null();
  }
  w.end_object();
}

Result<void, json::Error> read_tool_call_request(json::Reader& r, llm::ToolCallRequest& out) {
  return json::read_record(
      r, "ToolCallRequest", kRequestFields,
      [&](std::size_t i) -> Result<void, json::Error> {
        switch (i) {
          case 0:
            return json::read_string_into(r, out.id);
          case 1:
            return json::read_string_into(r, out.tool_name);
          // Index 2, arguments, which may be any JSON value and so is read whole rather than as a
          // string.
          default: {
            QV_TRY_ASSIGN(out.arguments, r.read_value());
            return {};
          }
        }
      },
      kFixed);
}

Result<void, json::Error> read_tool_result(json::Reader& r, llm::ToolResult& out) {
  return json::read_record(
      r, "ToolResult", kResultFields,
      [&](std::size_t i) -> Result<void, json::Error> {
        switch (i) {
          case 0:
            return json::read_string_into(r, out.call_id);
          case 1:
            return json::read_string_into(r, out.tool_name);
          case 2: {
            QV_TRY_ASSIGN(out.content, r.read_value());
            return {};
          }
          default: {
            QV_TRY_ASSIGN(out.is_error, r.read_bool());
            return {};
          }
        }
      },
      kFixed);
}

Result<void, json::Error> read_tool_call_record(json::Reader& r, llm::ToolCallRecord& out) {
  json::RecordForm form = kFixed;
  // Bit i stands for field i of kRecordFields: 1 << 1 is 2, which marks only index 1, result, and
  // leaves request required.
  form.optional_in_object = std::uint64_t{1} << 1;
  return json::read_record(
      r, "ToolCallRecord", kRecordFields,
      [&](std::size_t i) -> Result<void, json::Error> {
        if (i == 0) return read_tool_call_request(r, out.request);
        // peek only looks at the token, so the null still has to be consumed before the reader can
        // move on.
        if (r.peek() == json::Reader::Token::Null) {
          QV_TRY(r.skip_value());
          out.result.reset();
          return {};
        }
        // Starts from a fresh ToolResult so nothing from an earlier value survives. If the read
        // below fails, the optional stays engaged with whatever was read so far.
        out.result.emplace();
        return read_tool_result(r, *out.result);
      },
      form);
}

}  // namespace quorvel::tamrix::agent
