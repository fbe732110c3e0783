// LogProcessorNode: parses a batch of log lines in one format (JSON objects,
// the nginx/Apache access-log line, the syslog line, or raw text), counts
// the entries at error and warning level, keeps the entries that pass every
// filter and gathers chosen fields of the kept ones.
//
// Inputs: `log_lines` (required array; only string elements are lines),
// `format` ("json" by default; "nginx" and "apache" share one parser,
// "syslog"; any other text gives raw entries), `filters` (objects {field,
// operator, value}; operators eq, gt, lt, contains, regex, any other passes)
// and `fields_to_extract` (names; the last is declared by the instance
// only). Outputs: `parsed_entries`, `error_count`, `warning_count`,
// `matched_count`, `extracted_fields` (instance only).
//
// A line that does not parse is dropped and counts nowhere; levels are
// counted before filtering. Patterns run on RE2 (linear time), so a filter
// pattern from outside cannot stall the node. Pure; safe from any thread.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "core/node/node.hpp"
#include "core/value/value.hpp"

namespace quorvel::nodes::monitoring {

// One JSON object line as an entry: scalar members as they read, arrays and
// objects as their compact JSON text. Anything else gives nothing.
std::optional<core::ValueMap> parse_json_log_line(std::string_view line);
// One access-log line: remote_addr, remote_user, timestamp, method, path,
// protocol, status, body_bytes_sent (absent for "-" or beyond int64) and the
// level of an integer status (info below 400, warning below 500, else error).
std::optional<core::ValueMap> parse_access_log_line(std::string_view line);
// Groups 1 to 8 of the access-log pattern
//   ^(\S+) \S+ (\S+) \[([^\]]+)\] "(\S+) (\S+) (\S+)" (\d+) (\d+|-)
// (views into `line`), or nothing when the line does not match.
std::optional<std::array<std::string_view, 8>> access_log_groups(std::string_view line);
// One syslog line: timestamp, hostname, process, pid (when bracketed and
// within int64), message and level "info".
std::optional<core::ValueMap> parse_syslog_line(std::string_view line);

// The whole execution over the inputs map.
Result<core::ValueMap, core::NodeError> process_log_lines(const core::ValueMap& inputs);

std::unique_ptr<core::NodeFactory> make_log_processor_factory();

}  // namespace quorvel::nodes::monitoring
