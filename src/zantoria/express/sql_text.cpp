/*
 * Holds the low-level pieces of SQL text and the value checks that go before a write. Identifiers
 * are validated and then quoted for the dialect; statements are written with `?` and turned into
 * PostgreSQL's numbered form by render_placeholders as a separate step. Vector values are checked
 * element by element, so a bad one is reported with its field name before it reaches the database.
 * The current time is written as UTC text with only as many fraction digits as it needs.
 */
#include "zantoria/express/sql_text.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "common/ascii.hpp"
#include "common/quote.hpp"

namespace quorvel::zantoria {

namespace {

// Accepts a number only if it uses up the whole text, so "1.5x" fails. from_chars takes no leading
// plus, so one is removed first; the check for a following minus then refuses "+-1". A number too
// large for a double, such as "1e999", is reported by from_chars as out of range and also fails.
bool parse_finite(std::string_view s, double& out) {
  if (s.empty()) return false;
  std::string_view digits = s;
  if (digits.front() == '+') {
    digits.remove_prefix(1);
    if (digits.empty() || digits.front() == '-') return false;
  }
  // Only decimal numbers: from_chars would also take "inf" and "nan", which
  // the finiteness test below refuses anyway.
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return ec == std::errc() && end == digits.data() + digits.size() && std::isfinite(out);
}

std::string literal_error_text(const VectorLiteralError& e) {
  if (const auto* nb = std::get_if<VectorLiteralErrorKinds::NotBracketed>(&e.detail())) {
    return "vector literal must be bracketed as `[..]`, got " + nb->literal;
  }
  if (const auto* ef = std::get_if<VectorLiteralErrorKinds::ElementNotFinite>(&e.detail())) {
    return "vector literal element " + ef->element + " is not a finite number";
  }
  return e.to_string();
}

}  // namespace

// The tests run from emptiness to length to characters, so a name with several problems reports
// the first of these. The length is counted in bytes.
Result<void, ZantoriaError> validate_sql_identifier(std::string_view name) {
  if (name.empty()) return Err(ZantoriaError(ZantoriaError::InvalidIdentifier{"SQL identifier must not be empty"}));
  if (name.size() > kMaxIdentifierBytes) {
    return Err(ZantoriaError(ZantoriaError::InvalidIdentifier{
        "SQL identifier exceeds maximum length of " + std::to_string(kMaxIdentifierBytes) + " characters (got " +
        std::to_string(name.size()) + " characters)"}));
  }
  if (!is_valid_identifier(name)) {
    return Err(ZantoriaError(ZantoriaError::InvalidIdentifier{
        "SQL identifier contains invalid characters (must match [a-zA-Z_][a-zA-Z0-9_]*)"}));
  }
  return {};
}

Result<std::string, ZantoriaError> quote_identifier(std::string_view name, DatabaseDialect dialect) {
  // Must come before quoting: the permitted characters include no quote, so the name can be copied
  // in without doubling anything.
  QV_TRY(validate_sql_identifier(name));
  const char q = dialect == DatabaseDialect::MySql ? '`' : '"';
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back(q);
  out.append(name);
  out.push_back(q);
  return out;
}

Result<void, VectorLiteralError> parse_vector_literal(std::string_view text) {
  const std::string_view t = common::trim(text, common::kCWhiteSpace);
  // The size test comes first because front() and back() may not be called on an empty view.
  if (t.size() < 2 || t.front() != '[' || t.back() != ']') {
    return Err(VectorLiteralError(VectorLiteralErrorKinds::NotBracketed{std::string(t)}));
  }
  const std::string_view body = common::trim(t.substr(1, t.size() - 2), common::kCWhiteSpace);
  // "[]" and "[ ]" are accepted as vectors without elements; the dimension is not checked here.
  if (body.empty()) return {};
  std::size_t start = 0;
  while (true) {
    const std::size_t comma = body.find(',', start);
    const std::string_view element =
        common::trim(body.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start),
                     common::kCWhiteSpace);
    double v = 0;
    if (!parse_finite(element, v)) {
      // An empty element ends up here too, so "[1,]" and "[1,,2]" are refused. After the last
      // comma `start` may equal the body's size, for which substr gives an empty view.
      return Err(VectorLiteralError(VectorLiteralErrorKinds::ElementNotFinite{std::string(element)}));
    }
    if (comma == std::string_view::npos) return {};
    start = comma + 1;
  }
}

core::Value now_timestamp_value() {
  using namespace std::chrono;
  const auto now = time_point_cast<nanoseconds>(system_clock::now());
  const auto secs = time_point_cast<seconds>(now);
  // The part of the second that the cast to whole seconds cut off, in nanoseconds.
  auto nanos = (now - secs).count();
  if (nanos < 0) nanos += 1'000'000'000;  // never for times after 1970
  const std::time_t tt = system_clock::to_time_t(secs);
  std::tm tm{};
  // gmtime_r fills the local tm, where gmtime would share one static buffer between threads.
  gmtime_r(&tt, &tm);
  char buf[64];
  int n = std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d", tm.tm_year + 1900, tm.tm_mon + 1,
                        tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  std::string out(buf, static_cast<std::size_t>(n));
  // The fraction has 0, 3, 6 or 9 digits, the fewest that lose nothing: 120,000,000 ns gives
  // ".120", and 1,500,000 ns gives ".001500". The zero padding keeps the digits at their decimal
  // place.
  if (nanos != 0) {
    if (nanos % 1'000'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%03lld", static_cast<long long>(nanos / 1'000'000));
    } else if (nanos % 1'000 == 0) {
      n = std::snprintf(buf, sizeof buf, ".%06lld", static_cast<long long>(nanos / 1'000));
    } else {
      n = std::snprintf(buf, sizeof buf, ".%09lld", static_cast<long long>(nanos));
    }
    out.append(buf, static_cast<std::size_t>(n));
  }
  out += "+00:00";
  return core::Value(out);
}

namespace express {

// Table and column names must arrive quoted, and each placeholder must stand at the same position
// as its column; neither is checked here.
std::string insert_values_sql(std::string_view quoted_table, const std::vector<std::string>& columns,
                              const std::vector<std::string>& placeholders, DatabaseDialect dialect) {
  std::string sql = "INSERT INTO ";
  sql += quoted_table;
  if (columns.empty()) {
    // An insert with no columns needs its own form, as MySQL has no DEFAULT VALUES clause and the
    // other dialects take no empty column list.
    sql += dialect == DatabaseDialect::MySql ? " () VALUES ()" : " DEFAULT VALUES";
    return sql;
  }
  sql += " (" + common::join(columns, ", ") + ") VALUES (" + common::join(placeholders, ", ") + ")";
  return sql;
}

// Numbers the placeholders from left to right, so values must be bound in the order of their `?`.
// For PostgreSQL, a = ? AND b = 'x?' AND c = ? becomes a = $1 AND b = 'x?' AND c = $2. Only
// single-quoted literals are recognised; a `?` anywhere else, even as an operator, counts as a
// placeholder.
std::string render_placeholders(std::string_view sql, DatabaseDialect dialect) {
  if (dialect != DatabaseDialect::Postgres) return std::string(sql);
  std::string out;
  out.reserve(sql.size() + 32);
  unsigned counter = 0;
  bool in_literal = false;
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    if (c == '?' && !in_literal) {
      out.push_back('$');
      out += std::to_string(++counter);
    } else if (c == '\'') {
      out.push_back(c);
      if (!in_literal) {
        in_literal = true;
      } else if (i + 1 < sql.size() && sql[i + 1] == '\'') {
        out.push_back('\'');
        ++i;
      } else {
        in_literal = false;
      }
    } else {
      out.push_back(c);
    }
  }
  return out;
}

// The cast lets a value bound as text be stored in or compared with a native column. It follows
// the `?` directly, so numbering turns "?::UUID" into "$1::UUID". The views refer to string
// literals and never dangle.
std::string_view placeholder_with_cast(const ModelDefinition& model, std::string_view field) {
  if (model.dialect != DatabaseDialect::Postgres || !model.pg_native()) return "?";
  const FieldDef* f = model.field_by_name(field);
  if (!f) return "?";
  switch (f->field_type.inner_type().kind()) {
    case FieldType::Kind::Timestamp: return "?::TIMESTAMPTZ";
    case FieldType::Kind::Json: return "?::JSONB";
    case FieldType::Kind::Uuid: return "?::UUID";
    default: return "?";
  }
}

namespace {

// Looks through one Provenance wrapper and no deeper; a wrapper without an inner type is not a
// vector.
bool is_vector_type(const FieldType& type) noexcept {
  return type.kind() == FieldType::Kind::Vector ||
         (type.kind() == FieldType::Kind::Provenance && type.wrapped() &&
          type.wrapped()->kind() == FieldType::Kind::Vector);
}

}  // namespace

// A string must parse as a whole literal, while in an array only float elements are tested, for
// being finite. Other elements and other kinds of value, Null among them, pass through unexamined.
Result<void, ZantoriaError> check_vector_value(std::string_view field_name, const FieldType& type,
                                               const core::Value& value) {
  if (!is_vector_type(type)) return {};
  const auto fail = [&](const std::string& why) {
    return Err(ZantoriaError::query_build("invalid vector value for field '" + std::string(field_name) + "': " + why));
  };
  if (const auto* s = value.as_string()) {
    if (auto parsed = parse_vector_literal(s->view()); !parsed) return fail(literal_error_text(parsed.error()));
    return {};
  }
  if (const auto* a = value.as_array()) {
    for (std::size_t i = 0; i < a->size(); ++i) {
      if (const auto* f = (*a)[i].as_float(); f && !std::isfinite(*f)) {
        return fail("element at index " + std::to_string(i) + " is non-finite");
      }
    }
  }
  return {};
}

Result<void, ZantoriaError> check_field_value(DatabaseDialect dialect, const FieldDef& field,
                                              const core::Value& value) {
  // Bytes are refused here for every field type outside SQLite, before the vector check, which
  // would let them through.
  if (value.as_bytes() != nullptr && dialect != DatabaseDialect::Sqlite) {
    return Err(ZantoriaError::query_build("field '" + field.name +
                                          "' cannot hold bytes: no field type declares a binary column"));
  }
  return check_vector_value(field.name, field.field_type, value);
}

// Tells whether check_field_value could refuse anything for this field, so a caller can skip the
// call when it is false. On SQLite only vector fields can fail. A new rule in check_field_value
// has to be reflected here.
bool field_values_checked(DatabaseDialect dialect, const FieldDef& field) noexcept {
  return dialect != DatabaseDialect::Sqlite || is_vector_type(field.field_type);
}

std::vector<const FieldDef*> writable_fields(const ModelDefinition& model) { return model.writable_fields(); }

}  // namespace express
}  // namespace quorvel::zantoria
