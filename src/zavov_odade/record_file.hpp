// The record file form every trust-directory record file and the
// verification bundle share, over the member tables of
// ovex/records/record_fields.hpp (one table per record gives its file
// form, its hash input and its reader).
//
// Writing: UTF-8 JSON, two-space indentation, one member or element per
// line, ": " after a key, members in table order, absent optional values
// as null, "{}" and "[]" when empty, no newline after the last bracket;
// strings raw in UTF-8 but for `"`, `\` and the control characters
// (\b \t \n \f \r, else \u00xx); timestamps RFC 3339 in UTC with "Z" and a
// fraction of 3, 6 or 9 digits only when it is not zero.
//
// Reading: members in any order around any whitespace; unknown members
// skipped; a repeated member "duplicate field `x`", a missing required one
// "missing field `x`" (the first in table order); also the array of the
// members' values in table order ("invalid length N, expected struct R
// with M elements"); nothing but whitespace after the value. Every failure
// is Serialization with the reader's line and column.
//
//   QV_TRY(write_record_file(TrustPath::below(dir, "genesis.json"), block));
//   auto manifest = read_record_file<ProjectManifest>(TrustPath::below(dir, "manifest.json"));
//
// Pure apart from the file access of locking.hpp; any thread.
#pragma once

#include <string>
#include <string_view>

#include "common/result.hpp"
#include "ovex/records/record_fields.hpp"
#include "ovex/records/record_reader.hpp"
#include "zavov_odade/error.hpp"
#include "zavov_odade/locking.hpp"

namespace quorvel::zavov_odade {

// Serialization carrying a JSON writer's failure (no position).
TrustDirectoryError writer_error(const ovex::OvexError& error);

// The record's file form, or Serialization when a text is not UTF-8.
template <class R>
Result<std::string, TrustDirectoryError> record_file_text(const R& record) {
  auto text = ovex::records::to_text(record, ovex::records::TextLayout::Indented);
  if (!text) return Err(writer_error(text.error()));
  return std::move(text).value();
}

// A record read from its file form.
template <class R>
Result<R, TrustDirectoryError> parse_record_file(std::string_view bytes) {
  auto record = ovex::records::read_json_text<R>(bytes);
  if (!record) return Err(TrustDirectoryError::json(std::move(record).error()));
  return std::move(record).value();
}

// Serialises the record and replaces the file with locking::atomic_write;
// nothing is written when serialising fails.
template <class R>
Result<void, TrustDirectoryError> write_record_file(const TrustPath& path, const R& record) {
  QV_TRY_ASSIGN(std::string text, record_file_text(record));
  return locking::atomic_write(path, text);
}

// Reads the file with locking::read_no_follow (its Io unchanged) and
// parses it.
template <class R>
Result<R, TrustDirectoryError> read_record_file(const TrustPath& path) {
  QV_TRY_ASSIGN(std::string bytes, locking::read_no_follow(path));
  return parse_record_file<R>(bytes);
}

}  // namespace quorvel::zavov_odade
