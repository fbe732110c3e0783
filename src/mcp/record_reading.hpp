// What the MCP records' readers share (not part of the component's
// interface): optional members where null means absent, and reading a record
// from an already parsed value through the same text reader, so that there is
// one codec with one set of rules and messages.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "common/result.hpp"
#include "core/value/json.hpp"
#include "core/value/json_record.hpp"

namespace quorvel::mcp::detail {

// Any JSON value, null reading as absent.
inline Result<void, core::json::Error> read_optional_value(core::json::Reader& r, std::optional<core::Value>& out) {
  if (r.peek() == core::json::Reader::Token::Null) {
    QV_TRY(r.skip_value());
    out.reset();
    return {};
  }
  QV_TRY_ASSIGN(core::Value v, r.read_value());
  out = std::move(v);
  return {};
}

// A string, null reading as absent.
inline Result<void, core::json::Error> read_optional_string(core::json::Reader& r, std::optional<std::string>& out) {
  if (r.peek() == core::json::Reader::Token::Null) {
    QV_TRY(r.skip_value());
    out.reset();
    return {};
  }
  QV_TRY_ASSIGN(std::string s, r.read_string());
  out = std::move(s);
  return {};
}

// Reads `value` as one T with `read(reader, out)`. The value is written as
// text and read back, so a parsed value meets exactly the text reader's rules;
// positions in that text mean nothing to the caller and are dropped.
template <class T, class Read>
Result<T, core::json::Error> read_from_value(const core::Value& value, Read&& read) {
  const std::string text = core::json::write(value);
  auto out = core::json::read_document<T>(text, std::forward<Read>(read));
  if (!out) {
    core::json::Error error = std::move(out).error();
    error.line = 0;
    error.column = 0;
    return Err(std::move(error));
  }
  return out;
}

}  // namespace quorvel::mcp::detail
