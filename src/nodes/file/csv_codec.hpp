// The file nodes' CSV reader and writer.
//
// Reader: one delimiter byte; the double quote quotes, a doubled one inside
// quotes stands for one; no escape character, comments or trimming; LF, CR or
// CRLF outside quotes ends a record; empty lines are skipped; every record
// must have the first record's field count, and every field must be UTF-8.
// Writer: a field is quoted only when it holds the delimiter, a double quote,
// CR or LF, or when it is the record's only field and empty (so that the
// record is not a blank line); every record ends with LF.
//
// Pure functions, safe from any thread; meant for the blocking pool.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "core/node/node_error.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::file {

// The rows of `bytes` as an Array of Objects of String values: field i under
// the i-th header name (with `has_headers`), else under "column_{i}"; of two
// equal names the later field wins. Failures: "failed to read CSV headers:
// {error}" and "failed to read CSV row {n}: {error}" (n from 1).
Result<core::Value, core::NodeError> parse_csv_rows(std::string_view bytes, char delimiter, bool has_headers);

// `rows` as CSV text with one field per column: a String as it stands, a
// missing key or Null empty, any other value its display text; elements that
// are not Objects give no record. With `has_headers` and columns, a header
// record first. Fails when the output is not UTF-8 (a non-ASCII delimiter).
Result<std::string, core::NodeError> write_csv_rows(const core::Array& rows, const std::vector<std::string>& columns,
                                                    char delimiter, bool has_headers);

}  // namespace quorvel::nodes::file
