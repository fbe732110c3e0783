// The small pieces the layer-3 records' JSON writers and readers share: a
// member name, an unsigned number, a list of strings, a UUID and an RFC 3339
// instant. Free functions over a caller's buffer or reader; no state, so any
// thread may call them on its own buffer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "common/result.hpp"
#include "common/time/utc_date_time.hpp"
#include "core/value/json_reader.hpp"

namespace quorvel::python::l3::json_parts {

// `"name":`, after a comma unless `first`. Member names need no escaping.
void key(std::string& out, std::string_view name, bool first = false);

// `value` in decimal digits.
void digits(std::string& out, std::uint64_t value);

// A JSON array of the strings, each escaped.
void write_strings(std::string& out, const std::vector<std::string>& items);

// A JSON array of strings into `out` (cleared first). Errors: anything but an
// array ("a sequence"), an element that is not a string.
Result<void, core::json::Error> read_strings(core::json::Reader& r, std::vector<std::string>& out);

// A UUID's text, as the trust records read it.
Result<void, core::json::Error> read_uuid(core::json::Reader& r, std::string& out);

// An RFC 3339 date and time string. Errors: not a string, a text the parser
// refuses (its message at the reader's position).
Result<void, core::json::Error> read_instant(core::json::Reader& r, common::time::UtcDateTime& out);

}  // namespace quorvel::python::l3::json_parts
