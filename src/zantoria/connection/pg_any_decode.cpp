/*
 * Turns result rows into row maps and decides, for PostgreSQL, whether a statement runs as written
 * or wrapped in row_to_json. fetch_all_on drives it: wrappable_select checks the text, the cache
 * or a describe tells whether the wrapped form is needed, and then either records_from_row_json
 * parses one JSON object per row or read_rows decodes column by column. Column decoding always
 * goes through emit_with, which hands one value to a sink. The cache is the one piece of state
 * kept between calls, and its mutex guards it.
 */
#include "zantoria/connection/pg_any_decode.hpp"

#include <boost/asio/use_awaitable.hpp>

#include "core/value/json_parser.hpp"
#include "zantoria/observability/log_events.hpp"
#include "zantoria/statement/parameter_binding.hpp"
#include "zantoria/statement/record_sink.hpp"

namespace quorvel::zantoria {

namespace sql = common::sql;

namespace {

// OtherText is emitted exactly like Text but kept apart, because is_directly_decoded_pg_type
// accepts Text and not OtherText. Dynamic puts the choice off until the value is read.
enum class Decoder : std::uint8_t { Bool, Integer, Float, Text, Bytes, Numeric, Json, OtherText, Dynamic };

Decoder pg_decoder(std::string_view type) noexcept {
  if (type == "bool") return Decoder::Bool;
  if (type == "int2" || type == "int4" || type == "int8") return Decoder::Integer;
  if (type == "float4" || type == "float8") return Decoder::Float;
  if (type == "text" || type == "varchar") return Decoder::Text;
  if (type == "bytea") return Decoder::Bytes;
  if (type == "numeric") return Decoder::Numeric;
  if (type == "json" || type == "jsonb") return Decoder::Json;
  return Decoder::OtherText;
}

// Only PostgreSQL is decoded by the column's declared type name. Other backends get Dynamic, which
// asks for the type of each value, so a SQLite column may hold an integer in one row and text in
// the next.
Decoder decoder_of(const sql::Row& row, int column, sql::Backend backend) {
  return backend == sql::Backend::Postgres ? pg_decoder(row.type_name(column)) : Decoder::Dynamic;
}

// The value as `decoder` reads it, given to `sink`.
void emit_with(Decoder decoder, const sql::Row& row, int column, sql::RowSink& sink) {
  // NULL is dealt with before the decoder is looked at, so the cases below can read the column
  // without testing for it.
  if (row.is_null(column)) return sink.null();
  switch (decoder) {
    case Decoder::Bool:
      return sink.boolean(row.text(column) == "t");
    case Decoder::Integer:
      return sink.integer(row.int64(column));
    case Decoder::Float:
      return sink.real(row.float64(column));
    case Decoder::Text:
    case Decoder::OtherText:
      return sink.text(row.text(column));
    case Decoder::Bytes:
      return sink.bytes(row.blob(column));
    case Decoder::Numeric: {
      // NaN and the infinities are no JSON numbers; they stay text.
      const std::string_view text = row.text(column);
      // Text that reads as neither an integer nor a float is passed on unchanged as text.
      core::Value v = json_or_text(text);
      if (const auto* i = v.as_integer()) return sink.integer(*i);
      if (const auto* f = v.as_float()) return sink.real(*f);
      return sink.text(text);
    }
    case Decoder::Json:
      return sink.json(row.text(column));
    case Decoder::Dynamic:
      switch (row.type(column)) {
        case sql::ColumnType::Null:
          return sink.null();
        case sql::ColumnType::Integer:
          return sink.integer(row.int64(column));
        case sql::ColumnType::Float:
          return sink.real(row.float64(column));
        case sql::ColumnType::Text:
          return sink.text(row.text(column));
        case sql::ColumnType::Blob:
          return sink.bytes(row.blob(column));
      }
  }
  // Reached only when no case returned, that is for a value outside the enumerators; the sink
  // still gets a value.
  sink.null();
}

core::Value decode_with(Decoder decoder, const sql::Row& row, int column) {
  ValueCapture one;
  emit_with(decoder, row, column, one);
  return std::move(one.value);
}

// Bytes with the high bit set count as letters, so a UTF-8 identifier stays one word.
bool ident_start(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (c & 0x80); }
bool ident_char(char c) { return ident_start(c) || (c >= '0' && c <= '9') || c == '$'; }

// `lower` has to be in lower case already, since only `word` is folded, and only its ASCII
// letters. The lengths must match, so "updated_at" is not "update".
bool word_is(std::string_view word, std::string_view lower) {
  if (word.size() != lower.size()) return false;
  for (std::size_t i = 0; i < word.size(); ++i) {
    char c = word[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    if (c != lower[i]) return false;
  }
  return true;
}

// Index just past the comment, quoted text or dollar-quoted body starting at
// `i`, or `i` when none starts there. Unterminated: the end of the text.
std::size_t skip_opaque(std::string_view s, std::size_t i) {
  // `i` has to be below the size, because s[i] is read unchecked further down. compare() clips at
  // the end of the text, so a lone last '-' or '/' matches no comment opener.
  const std::size_t n = s.size();
  if (s.compare(i, 2, "--") == 0) {
    const auto nl = s.find('\n', i);
    return nl == std::string_view::npos ? n : nl + 1;
  }
  if (s.compare(i, 2, "/*") == 0) {
    int depth = 0;
    while (i < n) {
      if (s.compare(i, 2, "/*") == 0) {
        ++depth;
        i += 2;
      } else if (s.compare(i, 2, "*/") == 0) {
        i += 2;
        if (--depth == 0) return i;
      } else {
        ++i;
      }
    }
    return n;
  }
  if (s[i] == '\'' || s[i] == '"') {
    const char q = s[i];
    // E'...' strings let a backslash escape the quote.
    const bool escapes = q == '\'' && i > 0 && (s[i - 1] == 'e' || s[i - 1] == 'E') &&
                         (i < 2 || !ident_char(s[i - 2]));
    for (std::size_t j = i + 1; j < n; ++j) {
      // Steps over the backslash and the character after it, so in E'a\'b' the middle quote does
      // not end the string.
      if (escapes && s[j] == '\\') {
        ++j;
        continue;
      }
      if (s[j] == q) {
        // A doubled quote stands for one quote inside the text: 'it''s' is a single literal.
        if (j + 1 < n && s[j + 1] == q) {
          ++j;
          continue;
        }
        return j + 1;
      }
    }
    return n;
  }
  // A digit cannot start a tag, so the parameter $1 is not taken for a dollar quote. The tag
  // includes both dollar signs: "$$" for an untagged body, "$fn$" for a tagged one, and the body
  // ends at the next identical tag.
  if (s[i] == '$' && i + 1 < n && (s[i + 1] == '$' || ident_start(s[i + 1]))) {
    std::size_t j = i + 1;
    while (j < n && s[j] != '$' && ident_char(s[j])) ++j;
    if (j >= n || s[j] != '$') return i;
    const std::string_view tag = s.substr(i, j - i + 1);
    const auto close = s.find(tag, j + 1);
    return close == std::string_view::npos ? n : close + tag.size();
  }
  return i;
}

}  // namespace

// Chooses the decoder anew for this one value, whereas read_rows chooses once per column and
// reuses it.
void emit_row_value(const sql::Row& row, int column, sql::Backend backend, sql::RowSink& sink) {
  emit_with(decoder_of(row, column, backend), row, column, sink);
}

core::Value decode_row_value(const sql::Row& row, int column, sql::Backend backend) {
  ValueCapture one;
  emit_row_value(row, column, backend, one);
  return std::move(one.value);
}

namespace pg_any_decode {

// False for numeric and json too, although emit_with has cases for them: the answer tells
// fetch_all_on which columns call for the wrapped form, not which ones can be read.
bool is_directly_decoded_pg_type(std::string_view type_name) noexcept {
  switch (pg_decoder(type_name)) {
    case Decoder::Bool:
    case Decoder::Integer:
    case Decoder::Float:
    case Decoder::Text:
    case Decoder::Bytes:
      return true;
    default:
      return false;
  }
}

bool is_unsupported_pg_type(const ZantoriaError& error) {
  return error.to_string().find("Any driver does not support the Postgres type") != std::string::npos;
}

// Scans token by token, jumping over comments and quoted text. "(SELECT 1); -- done" gives
// "(SELECT 1)", while "SELECT 1; SELECT 2" gives none. The result is a view into `sql` and lives
// no longer than that text.
std::optional<std::string_view> wrappable_select(std::string_view sql) {
  const std::size_t n = sql.size();
  bool first_word = true;
  std::optional<std::size_t> semicolon;
  for (std::size_t i = 0; i < n;) {
    const char c = sql[i];
    // Has to come before the tests below, or a keyword or ';' inside a literal or comment would
    // count as SQL.
    if (const std::size_t past = skip_opaque(sql, i); past != i) {
      i = past;
      continue;
    }
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
      ++i;
      continue;
    }
    // Blanks and comments were skipped above, so they may follow the ';'.
    if (semicolon) return std::nullopt;  // a second statement follows
    if (c == ';') {
      semicolon = i;
      ++i;
      continue;
    }
    if (ident_start(c)) {
      std::size_t j = i + 1;
      while (j < n && ident_char(sql[j])) ++j;
      const std::string_view word = sql.substr(i, j - i);
      if (first_word) {
        if (!word_is(word, "select") && !word_is(word, "with")) return std::nullopt;
        first_word = false;
      } else if (word_is(word, "insert") || word_is(word, "update") || word_is(word, "delete") ||
                 word_is(word, "merge") || word_is(word, "into")) {
        // Refused wherever the word stands, since PostgreSQL allows a data-modifying WITH only at
        // the top level, not in a sub-select. SELECT ... FOR UPDATE is refused by the same test
        // and runs unwrapped.
        return std::nullopt;
      }
      i = j;
      continue;
    }
    // Only opening parentheses may stand before the first word.
    if (first_word && c != '(') return std::nullopt;
    ++i;
  }
  if (first_word) return std::nullopt;
  return semicolon ? sql.substr(0, *semicolon) : sql;
}

std::string wrap_row_to_json(std::string_view select_sql) {
  std::string out;
  // The fixed parts add 78 characters, so 96 spare ones avoid a reallocation.
  out.reserve(select_sql.size() + 96);
  out += "SELECT row_to_json(";
  out += kSubqueryAlias;
  out += ")::text AS ";
  out += kRowJsonColumn;
  out += " FROM (";
  out += select_sql;
  out += "\n) ";
  out += kSubqueryAlias;
  return out;
}

Result<RowMap, ZantoriaError> record_from_row_json(const sql::Row& row) {
  int column = -1;
  for (int i = 0; i < row.size(); ++i) {
    if (row.name(i) == kRowJsonColumn) {
      column = i;
      break;
    }
  }
  const std::string prefix = "issue #869 fallback: ";
  if (column < 0) {
    return Err(ZantoriaError::query_build(prefix + "failed to extract `" + std::string(kRowJsonColumn) +
                                          "` column: no such column"));
  }
  auto text = row.get_text(column);
  if (!text) {
    return Err(ZantoriaError::query_build(prefix + "failed to extract `" + std::string(kRowJsonColumn) +
                                          "` column: " + text.error().to_string()));
  }
  auto parsed = core::json::read(*text);
  if (!parsed) return Err(ZantoriaError::query_build(prefix + "failed to parse row JSON: " + parsed.error().to_string()));
  if (auto* object = parsed->as_object()) return std::move(*object);
  // Objects have already returned, so a kind without a case of its own is reported as null.
  std::string_view kind = "null";
  switch (parsed->kind()) {
    case core::ValueKind::Bool:
      kind = "bool";
      break;
    case core::ValueKind::Integer:
    case core::ValueKind::Float:
      kind = "number";
      break;
    case core::ValueKind::String:
      kind = "string";
      break;
    case core::ValueKind::Array:
      kind = "array";
      break;
    default:
      break;
  }
  return Err(ZantoriaError::query_build(prefix + "expected JSON object, got " + std::string(kind)));
}

// Rows are gathered until step() reports the end; an error on a later row drops those already
// read.
Result<std::vector<RowMap>, ZantoriaError> records_from_row_json(sql::Statement& stmt) {
  std::vector<RowMap> out;
  for (;;) {
    auto has = stmt.step();
    if (!has) return Err(ZantoriaError::database(std::move(has).error()));
    if (!*has) break;
    QV_TRY_ASSIGN(RowMap record, record_from_row_json(stmt.row()));
    out.push_back(std::move(record));
  }
  return out;
}

// No value means the text is not known, which differs from a stored false. The flag is copied out
// under the lock, so nothing refers to the map afterwards.
std::optional<bool> ShapeCache::find(std::string_view sql) const {
  std::lock_guard lock(mu_);
  if (auto it = wraps_.find(std::string(sql)); it != wraps_.end()) return it->second;
  return std::nullopt;
}

void ShapeCache::remember(std::string_view sql, bool wrap) {
  std::lock_guard lock(mu_);
  // With 1024 texts held, the next call empties the map before storing, even when its text is
  // already among them.
  if (wraps_.size() >= kCapacity) wraps_.clear();
  // The lock is not held between find() and remember(), so two threads may describe the same text;
  // the later answer replaces the earlier.
  wraps_.insert_or_assign(std::string(sql), wrap);
}

namespace {

Result<sql::Statement, ZantoriaError> prepare_bound(sql::Connection& conn, std::string_view text,
                                                   const std::vector<core::Value>& params, DatabaseDialect dialect) {
  SqlArguments args(dialect);
  // The hints come from the text, so `text` has to be the statement prepared below, in its wrapped
  // form when that one runs.
  bind_all_with_hints(args, text, params);
  // This is the overload taking bound arguments, not a recursive call.
  auto stmt = prepare_bound(conn, text, args);
  if (!stmt) return Err(ZantoriaError::database(std::move(stmt).error()));
  return std::move(*stmt);
}

Result<std::vector<RowMap>, ZantoriaError> read_rows(sql::Statement& stmt, sql::Backend backend) {
  std::vector<RowMap> out;
  std::vector<core::SharedText> keys;
  std::vector<Decoder> decoders;
  for (;;) {
    auto has = stmt.step();
    if (!has) return Err(ZantoriaError::database(std::move(has).error()));
    if (!*has) break;
    const sql::Row row = stmt.row();
    const int n = row.size();
    // Empty keys mark the first row. A result without rows never gets here and gives an empty
    // vector.
    if (keys.empty() && n > 0) {
      // Names and PostgreSQL types are the same for every row: read once.
      keys.reserve(static_cast<std::size_t>(n));
      decoders.reserve(static_cast<std::size_t>(n));
      for (int i = 0; i < n; ++i) {
        keys.emplace_back(row.name(i));
        decoders.push_back(decoder_of(row, i, backend));
      }
    }
    RowMap map;
    for (int i = 0; i < n; ++i) map.insert(keys[static_cast<std::size_t>(i)], decode_with(decoders[static_cast<std::size_t>(i)], row, i));
    out.push_back(std::move(map));
  }
  return out;
}

}  // namespace

// Wrapping is settled before anything is executed, and each path prepares and runs one statement
// only.
Result<std::vector<RowMap>, ZantoriaError> fetch_all_on(sql::Connection& conn, std::string_view translated_sql,
                                                         const std::vector<core::Value>& params,
                                                         DatabaseDialect dialect, ShapeCache* cache) {
  if (dialect == DatabaseDialect::Postgres) {
    if (auto select = wrappable_select(translated_sql)) {
      bool wrap = false;
      std::optional<bool> known = cache != nullptr ? cache->find(translated_sql) : std::nullopt;
      if (known) {
        wrap = *known;
      } else {
        // A statement the server cannot describe runs unwrapped, where the
        // server reports what is wrong with it.
        if (auto columns = conn.describe(translated_sql)) {
          bool any = false;
          for (const auto& c : *columns) any = any || !is_directly_decoded_pg_type(c.type);
          wrap = any;
          // Only a successful describe is remembered; after a failed one the next run asks again.
          if (cache != nullptr) cache->remember(translated_sql, any);
        }
      }
      if (wrap) {
        log_events::emit<LogEvent::PgAnyFallbackRetry>();
        // Built from `select`, which lacks the trailing ';', while the cache is keyed by the full
        // translated text. The inner statement is otherwise unchanged, so the same params fit its
        // placeholders.
        const std::string wrapped = wrap_row_to_json(*select);
        QV_TRY_ASSIGN(sql::Statement stmt, prepare_bound(conn, wrapped, params, dialect));
        return records_from_row_json(stmt);
      }
    }
  }
  // Taken by the other dialects, by statements that cannot be wrapped and by those whose columns
  // are all read directly.
  QV_TRY_ASSIGN(sql::Statement stmt, prepare_bound(conn, translated_sql, params, dialect));
  return read_rows(stmt, conn.backend());
}

boost::asio::awaitable<Result<std::vector<RowMap>, ZantoriaError>> fetch_all_with_fallback(
    std::shared_ptr<sql::Pool> pool, std::string translated_sql, std::vector<core::Value> params,
    DatabaseDialect dialect, std::shared_ptr<ShapeCache> cache) {
  // The arguments are taken by value and live in the coroutine frame, so the lambda may refer to
  // them while the coroutine is suspended. The outer Result carries the pool's own failure, the
  // inner one that of fetch_all_on.
  auto result = co_await pool->run(
      [&](sql::Connection& conn) -> Result<Result<std::vector<RowMap>, ZantoriaError>, sql::SqlError> {
        return fetch_all_on(conn, translated_sql, params, dialect, cache.get());
      });
  if (!result) co_return Err(ZantoriaError::database(std::move(result).error()));
  co_return std::move(*result);
}

}  // namespace pg_any_decode

}  // namespace quorvel::zantoria
