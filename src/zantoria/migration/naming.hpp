// The small pure pieces of a migration: its timestamped name, its
// description, the checksum of its forward statements, the normal form of a
// column type name, and reading a text column of a tracking-table row.
//
//   migration::generate_name(diff, clock)   // "20240102_030405_create_users"
//   migration::checksum({"a", "b"})         // SHA-256 of "a\nb\n"
//
// Pure (generate_name reads the given clock); safe from any thread.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "common/async/clock.hpp"
#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/error/error.hpp"

namespace quorvel::zantoria::migration {

struct SchemaDiff;

// "%Y%m%d_%H%M%S" of the clock's UTC wall time, "_", then "create_<table>"
// per new table and "add_<column>_<table>" per new column joined with
// "_and_" ("schema_change" when there are none), bounded by
// bounded_version.
std::string generate_name(const SchemaDiff& diff, const common::async::Clock& clock = common::async::system_clock());

// The longest version generate_name gives: well inside the 255 characters
// of MySQL's tracking-table key, so a migration of many tables is recorded.
inline constexpr std::size_t kMaxGeneratedVersionLength = 128;
inline constexpr std::size_t kVersionHashDigits = 16;

// `version` itself up to kMaxGeneratedVersionLength bytes; a longer one is
// cut (never inside a UTF-8 sequence) and ends in "_" and the first 16 hex
// digits of the SHA-256 of the whole text, so two long names that share
// their start stay apart and the same diff at the same second gives the
// same version.
std::string bounded_version(std::string version);

// "N new table(s), N new column(s), N modified column(s)", each only when
// not zero; "no changes" when all are.
std::string describe(const SchemaDiff& diff);

// SHA-256 over each statement followed by one line feed, as 64 lowercase
// hexadecimal digits. Order matters; no statements gives the digest of no
// bytes.
std::string checksum(const std::vector<std::string>& up_sql);

// Trimmed, ASCII lower-cased, and the aliases int8, bool, float8, timestamp
// and timestamptz replaced by their canonical names.
std::string normalize_type(std::string_view type);

// The text of `column` in a tracking-table row. A missing column fails
// with Migration "missing column \"x\" in migration tracking table row",
// one that is not a string with "expected string for column \"x\", got
// Integer(5)".
Result<std::string, ZantoriaError> row_string(const core::ValueMap& row, std::string_view column);

// A value's diagnostic form: the variant name with its payload in
// parentheses (Integer(5), String("a")), or Null.
std::string value_debug(const core::Value& value);

// Statement lists as the tracking table stores them: joined with
// "\n---\n"; read back split there, blank pieces dropped, the rest kept as
// stored.
std::string join_statements(const std::vector<std::string>& statements);
std::vector<std::string> split_statements(std::string_view stored);

}  // namespace quorvel::zantoria::migration
