/*
 * Builds JSON by appending to a caller's string and reads the matching pieces from a caller's
 * Reader. The writers have no way to report failure, while the readers return an Error to pass on.
 * Commas between members come from key, so a record's writer calls it once per member, with first
 * set for the opening one.
 */
#include "l3/json_parts.hpp"

#include <charconv>
#include <utility>

#include "core/value/json_record.hpp"
#include "core/value/json_writer.hpp"
#include "ovex/records/record_reader.hpp"

namespace quorvel::python::l3::json_parts {

using core::json::Error;
using core::json::Reader;

void key(std::string& out, std::string_view name, bool first) {
  if (!first) out += ',';
  out += '"';
  out += name;
  out += "\":";
}

void digits(std::string& out, std::uint64_t value) {
  // The largest uint64_t has 20 decimal digits, so 24 bytes suffice and the to_chars error code
  // needs no check.
  char buf[24];
  auto end = std::to_chars(buf, buf + sizeof buf, value).ptr;
  out.append(buf, end);
}

void write_strings(std::string& out, const std::vector<std::string>& items) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    core::json::write_string(out, items[i]);
  }
  out += ']';
}

Result<void, Error> read_strings(Reader& r, std::vector<std::string>& out) {
  // Checked before clear, so a value that is not an array leaves out unchanged; a bad element
  // later on leaves the strings read before it.
  if (r.peek() != Reader::Token::ArrayStart) return Err(r.invalid_type("a sequence"));
  out.clear();
  return core::json::read_sequence(r, [&]() -> Result<void, Error> {
    QV_TRY_ASSIGN(std::string item, r.read_string());
    out.push_back(std::move(item));
    return {};
  });
}

Result<void, Error> read_uuid(Reader& r, std::string& out) { return ovex::records::read_uuid_text(r, out); }

Result<void, Error> read_instant(Reader& r, common::time::UtcDateTime& out) {
  QV_TRY_ASSIGN(std::string text, r.read_string("an RFC 3339 formatted date and time string"));
  auto instant = common::time::UtcDateTime::parse_rfc3339(text);
  if (!instant) return Err(r.error(std::move(instant).error()));
  out = *instant;
  return {};
}

}  // namespace quorvel::python::l3::json_parts
