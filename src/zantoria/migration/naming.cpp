/*
 * Builds the texts a migration is known by and converts its statement lists to and from their
 * stored form. A version is a UTC stamp followed by what the diff adds, shortened with a hash when
 * too long; the checksum covers the forward statements. Joining and splitting share one separator
 * and must change together. The remaining helpers bring type names to one spelling and read text
 * columns from tracking rows with errors that show the value found.
 */
#include "zantoria/migration/naming.hpp"

#include <cstdio>
#include <ctime>

#include "common/float_text.hpp"
#include "common/hash.hpp"
#include "common/quote.hpp"
#include "common/time/utc_date_time.hpp"
#include "common/white_space.hpp"
#include "zantoria/migration/diff.hpp"

namespace quorvel::zantoria::migration {

namespace {

// Rows already stored hold this text, so another separator would make their lists come back as a
// single piece.
constexpr std::string_view kSeparator = "\n---\n";

std::string utc_stamp(common::async::SystemTime t) {
  // The day is rounded down, also before 1970: -1 second gives day -1 and second 86399, so secs
  // stays within 0 to 86399.
  const auto u = common::time::UtcDateTime::from_system(t);
  // Days since the epoch to a civil date (proleptic Gregorian).
  std::int64_t days = u.seconds >= 0 ? u.seconds / 86400 : (u.seconds - 86399) / 86400;
  std::int64_t secs = u.seconds - days * 86400;
  // The count is moved so that years start in March and a leap day falls at the end. Day 0 becomes
  // 719468: era 4, doe 135080, yoe 369, doy 306, mp 10, hence day 1 of month 1.
  days += 719468;
  const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const std::int64_t doe = days - era * 146097;
  const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  std::int64_t y = yoe + era * 400;
  const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const std::int64_t mp = (5 * doy + 2) / 153;
  const std::int64_t d = doy - (153 * mp + 2) / 5 + 1;
  const std::int64_t m = mp < 10 ? mp + 3 : mp - 9;
  // January and February still carry the year their March-based year began in: for day 0, 1969
  // becomes 1970.
  if (m <= 2) ++y;
  char buf[128];
  std::snprintf(buf, sizeof buf, "%04lld%02lld%02lld_%02lld%02lld%02lld", static_cast<long long>(y),
                static_cast<long long>(m), static_cast<long long>(d), static_cast<long long>(secs / 3600),
                static_cast<long long>(secs / 60 % 60), static_cast<long long>(secs % 60));
  return buf;
}

ZantoriaError migration_error(std::string message) {
  return ZantoriaError(ZantoriaError::Migration{std::move(message)});
}

}  // namespace

std::string bounded_version(std::string version) {
  if (version.size() <= kMaxGeneratedVersionLength) return version;
  // The hash is taken over the full text before the cut, so long versions that share a beginning
  // still end differently. The suffix must be shorter than the limit, as keep is unsigned.
  const std::string suffix = "_" + common::sha256_hex(version).substr(0, kVersionHashDigits);
  std::size_t keep = kMaxGeneratedVersionLength - suffix.size();
  // Never cut inside a UTF-8 sequence.
  while (keep > 0 && (static_cast<unsigned char>(version[keep]) & 0xC0) == 0x80) --keep;
  version.resize(keep);
  return version + suffix;
}

std::string generate_name(const SchemaDiff& diff, const common::async::Clock& clock) {
  std::string parts;
  auto add = [&parts](std::string_view a, std::string_view b, std::string_view c = {}) {
    if (!parts.empty()) parts += "_and_";
    parts += a;
    parts += b;
    parts += c;
  };
  // Tables come before columns: a new table posts and a new column email on users give
  // "create_posts_and_add_email_users" after the stamp. A diff with only modified columns falls
  // back to "schema_change".
  for (const auto& t : diff.new_tables) add("create_", t);
  for (const auto& c : diff.new_columns) add("add_", c.field.name, "_" + c.table);
  if (parts.empty()) parts = "schema_change";
  return bounded_version(utc_stamp(clock.system_now()) + "_" + parts);
}

std::string describe(const SchemaDiff& diff) {
  std::string out;
  // Zero counts are left out, so two tables and one column read "2 new table(s), 1 new column(s)".
  auto phrase = [&out](std::size_t n, std::string_view what) {
    if (n == 0) return;
    if (!out.empty()) out += ", ";
    out += std::to_string(n);
    out += what;
  };
  phrase(diff.new_tables.size(), " new table(s)");
  phrase(diff.new_columns.size(), " new column(s)");
  phrase(diff.modified_columns.size(), " modified column(s)");
  return out.empty() ? std::string("no changes") : out;
}

std::string checksum(const std::vector<std::string>& up_sql) {
  std::size_t total = 0;
  for (const auto& s : up_sql) total += s.size() + 1;
  std::string bytes;
  bytes.reserve(total);
  // The line feed after each statement makes the boundaries count: "a" and "b" hash as "a\nb\n", a
  // single "ab" as "ab\n".
  for (const auto& s : up_sql) {
    bytes += s;
    bytes.push_back('\n');
  }
  return common::sha256_hex(bytes);
}

std::string normalize_type(std::string_view type) {
  std::string t(common::trim_white_space(type));
  // Lowers ASCII letters only, independent of the locale.
  for (char& c : t) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  // Aliases match the whole text only: " INT8 " becomes "bigint", while "timestamp(3)" passes
  // through with no change but its case.
  if (t == "int8") return "bigint";
  if (t == "bool") return "boolean";
  if (t == "float8") return "double precision";
  if (t == "timestamp") return "timestamp without time zone";
  if (t == "timestamptz") return "timestamp with time zone";
  return t;
}

std::string value_debug(const core::Value& v) {
  using K = core::ValueKind;
  // Each dereference below relies on the kind just matched. Bytes show their length only, not
  // their content.
  switch (v.kind()) {
    case K::Null: return "Null";
    case K::Bool: return std::string("Bool(") + (*v.as_bool() ? "true" : "false") + ")";
    case K::Integer: return "Integer(" + std::to_string(*v.as_integer()) + ")";
    case K::Float: return "Float(" + common::shortest_float(*v.as_float()) + ")";
    case K::String: return "String(" + common::quoted(v.as_string()->view()) + ")";
    case K::Bytes: return "Bytes(" + std::to_string(v.as_bytes()->size()) + " bytes)";
    case K::Array: return "Array(" + v.to_text() + ")";
    case K::Object: return "Object(" + v.to_text() + ")";
  }
  return v.to_text();
}

Result<std::string, ZantoriaError> row_string(const core::ValueMap& row, std::string_view column) {
  const core::Value* v = row.get(column);
  if (v == nullptr) {
    return Err(migration_error("missing column " + common::quoted(column) + " in migration tracking table row"));
  }
  // A NULL column fails here and not above: it is present but no string, and is reported as "got
  // Null".
  const auto* s = v->as_string();
  if (s == nullptr) {
    return Err(migration_error("expected string for column " + common::quoted(column) + ", got " + value_debug(*v)));
  }
  return s->str();
}

std::string join_statements(const std::vector<std::string>& statements) {
  std::string out;
  for (std::size_t i = 0; i < statements.size(); ++i) {
    if (i > 0) out += kSeparator;
    out += statements[i];
  }
  return out;
}

std::vector<std::string> split_statements(std::string_view stored) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t next = stored.find(kSeparator, pos);
    const std::string_view piece = stored.substr(pos, next == std::string_view::npos ? std::string_view::npos : next - pos);
    // Blank pieces are dropped, but kept ones are not trimmed, so a statement comes back byte for
    // byte. Empty input gives an empty list.
    if (!common::trim_white_space(piece).empty()) out.emplace_back(piece);
    if (next == std::string_view::npos) break;
    pos = next + kSeparator.size();
  }
  return out;
}

}  // namespace quorvel::zantoria::migration
