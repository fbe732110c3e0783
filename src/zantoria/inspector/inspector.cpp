#include "zantoria/inspector/inspector.hpp"

#include <algorithm>
#include <cctype>
#include <limits>
#include <unordered_map>
#include <utility>

#include "common/quote.hpp"
#include "common/white_space.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"
#include "zantoria/migration/naming.hpp"
#include "zantoria/model/field_type.hpp"

namespace quorvel::zantoria {

namespace {

using core::Value;

// Catalogue statements. PostgreSQL reads the connection's current schema,
// as the schema diff does, so a search path other than public sees its own
// tables.
constexpr std::string_view kSqliteTables =
    "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%'";
// The alias gives the column the key "name", as in the SQLite statement, so tables() reads the
// rows of all three dialects alike.
constexpr std::string_view kPostgresTables =
    "SELECT table_name AS name FROM information_schema.tables WHERE table_schema=current_schema()";
constexpr std::string_view kMysqlTables =
    "SELECT table_name AS name FROM information_schema.tables WHERE table_schema=DATABASE()";

constexpr std::string_view kPostgresColumns =
    "SELECT column_name, data_type, is_nullable, column_default FROM information_schema.columns WHERE table_name = "
    "? AND table_schema = current_schema() ORDER BY ordinal_position";
// Gives one row per key column, so a key on (a, b) gives two. The columns statement above carries
// no key mark, which is why PostgreSQL needs this second query.
constexpr std::string_view kPostgresKey =
    "SELECT kcu.column_name FROM information_schema.table_constraints tc JOIN information_schema.key_column_usage "
    "kcu ON tc.constraint_name = kcu.constraint_name AND tc.table_schema = kcu.table_schema WHERE "
    "tc.constraint_type = 'PRIMARY KEY' AND tc.table_name = ? AND tc.table_schema = current_schema()";
// column_key carries the primary key mark, so MySQL needs no separate key query.
constexpr std::string_view kMysqlColumns =
    "SELECT column_name, data_type, is_nullable, column_key, column_default FROM information_schema.columns WHERE "
    "table_name = ? AND table_schema = DATABASE() ORDER BY ordinal_position";

// unique is an SQL keyword and has to be quoted to be read as a column name.
constexpr std::string_view kSqliteIndexList = "SELECT name, \"unique\" FROM pragma_index_list(?)";
// seqno is the column's position within the index, so the sort keeps the index's own column order.
constexpr std::string_view kSqliteIndexColumns = "SELECT name FROM pragma_index_info(?) ORDER BY seqno";
// indexdef is the whole CREATE INDEX text; postgres_indexes takes both the columns and the
// uniqueness from it.
constexpr std::string_view kPostgresIndexes =
    "SELECT indexname, indexdef FROM pg_indexes WHERE tablename = ? AND schemaname = current_schema()";
// Gives one row per indexed column. mysql_indexes appends columns as the rows arrive, so it
// depends on the sort by seq_in_index for their order.
constexpr std::string_view kMysqlIndexes =
    "SELECT index_name, non_unique, column_name FROM information_schema.statistics WHERE table_name = ? AND "
    "table_schema = DATABASE() ORDER BY index_name, seq_in_index";

// A missing key, a null and a value that is not a string all give nullopt, so callers cannot tell
// these cases apart.
std::optional<std::string> text_of(const RowMap& row, std::string_view key) {
  const Value* v = row.get(key);
  if (v == nullptr) return std::nullopt;
  const auto* s = v->as_string();
  if (s == nullptr) return std::nullopt;
  return s->str();
}

// Does no conversion: a number delivered as the text "5" gives nullopt, just like a missing one.
std::optional<std::int64_t> integer_of(const RowMap& row, std::string_view key) {
  const Value* v = row.get(key);
  if (v == nullptr) return std::nullopt;
  const auto* i = v->as_integer();
  if (i == nullptr) return std::nullopt;
  return *i;
}

bool text_is(const RowMap& row, std::string_view key, std::string_view expected) {
  const auto s = text_of(row, key);
  return s && *s == expected;
}

// nullopt means no default. A default that is not text, such as a number, is rendered through
// value_debug instead of being dropped.
std::optional<std::string> default_of(const RowMap& row, std::string_view key) {
  const Value* v = row.get(key);
  if (v == nullptr || v->is_null()) return std::nullopt;
  if (const auto* s = v->as_string()) return s->str();
  return migration::value_debug(*v);
}

// UNKNOWN stands for an absent or non-text type. An empty type text, which SQLite gives for a
// column declared without a type, is kept as it is.
std::string type_of(const RowMap& row, std::string_view key) {
  const auto s = text_of(row, key);
  return s ? *s : std::string("UNKNOWN");
}

// Built outside the coroutines: GCC 12 miscompiles braced lists inside them.
std::vector<Value> one_text(const std::string& text) {
  std::vector<Value> out;
  out.emplace_back(text);
  return out;
}

// The columns of catalogue rows that carry the name under `name_key`, the
// type under `type_key` and the default under `default_key`; `flags` sets a
// column's nullable and key marks from its row as the dialect gives them.
template <class Flags>
std::vector<ColumnInfo> columns_of(const std::vector<RowMap>& rows, std::string_view name_key,
                                   std::string_view type_key, std::string_view default_key, Flags flags) {
  std::vector<ColumnInfo> out;
  for (const auto& row : rows) {
    const auto name = text_of(row, name_key);
    if (!name) continue;
    ColumnInfo c;
    c.name = *name;
    c.data_type = type_of(row, type_key);
    // The name must be set before this call, because the PostgreSQL callback looks c.name up among
    // the key columns.
    flags(row, c);
    c.default_value = default_of(row, default_key);
    out.push_back(std::move(c));
  }
  return out;
}

std::vector<ColumnInfo> sqlite_columns(const std::vector<RowMap>& rows) {
  return columns_of(rows, "name", "type", "dflt_value", [](const RowMap& row, ColumnInfo& c) {
    const auto notnull = integer_of(row, "notnull");
    // A missing or non-integer notnull leaves the column nullable; a non-zero value makes it
    // required.
    c.is_nullable = !(notnull && *notnull != 0);
    const auto pk = integer_of(row, "pk");
    // pk is the column's 1-based place in the primary key, not a plain flag: a key on (a, b) gives
    // 1 and 2. Testing for non-zero marks both, where comparing with 1 would lose b.
    c.is_primary_key = pk && *pk != 0;
  });
}

// Joins two result sets: key_rows supplies the names of the key columns, and a column is marked
// when its name is among them. A table without a primary key has no key rows and so no marks.
std::vector<ColumnInfo> postgres_columns(const std::vector<RowMap>& rows, const std::vector<RowMap>& key_rows) {
  std::vector<std::string> keys;
  for (const auto& row : key_rows)
    if (const auto k = text_of(row, "column_name")) keys.push_back(*k);
  return columns_of(rows, "column_name", "data_type", "column_default", [&keys](const RowMap& row, ColumnInfo& c) {
    // Anything but the exact text "YES" counts as not nullable, a missing cell included, whereas
    // sqlite_columns falls back to nullable.
    c.is_nullable = text_is(row, "is_nullable", "YES");
    c.is_primary_key = std::find(keys.begin(), keys.end(), c.name) != keys.end();
  });
}

std::vector<ColumnInfo> mysql_columns(const std::vector<RowMap>& rows) {
  return columns_of(rows, "column_name", "data_type", "column_default", [](const RowMap& row, ColumnInfo& c) {
    c.is_nullable = text_is(row, "is_nullable", "YES");
    // MySQL sets PRI on each column of a composite key, so all of them are marked.
    c.is_primary_key = text_is(row, "column_key", "PRI");
  });
}

std::vector<IndexInfo> postgres_indexes(const std::vector<RowMap>& rows, const std::string& table) {
  std::vector<IndexInfo> out;
  for (const auto& row : rows) {
    const auto name = text_of(row, "indexname");
    if (!name) continue;
    const auto def = text_of(row, "indexdef");
    // An index without a definition text is still listed, with no columns and not unique.
    const std::string definition = def ? *def : std::string();
    std::string upper = definition;
    // toupper is undefined for negative values other than EOF, and a plain char may be negative
    // for non-ASCII bytes, hence the cast to unsigned char first.
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // For "CREATE UNIQUE INDEX i ON users USING btree (email, org)" this gives the columns email
    // and org and is_unique true.
    out.push_back(IndexInfo{*name, table, inspector::parse_index_columns(definition),
                            upper.find("UNIQUE") != std::string::npos});
  }
  return out;
}

// Folds the rows, one per indexed column, into one entry per index name. Rows (i, a), (i, b), (j,
// c) become i with columns a, b and j with column c.
std::vector<IndexInfo> mysql_indexes(const std::vector<RowMap>& rows, const std::string& table) {
  struct Entry {
    bool non_unique = true;
    std::vector<std::string> columns;
  };
  std::unordered_map<std::string, Entry> by_name;
  for (const auto& row : rows) {
    const auto index = text_of(row, "index_name");
    const auto column = text_of(row, "column_name");
    // This comes before the entry is made, so an index whose rows all lack a column name is left
    // out altogether.
    if (!index || !column) continue;
    auto [it, fresh] = by_name.try_emplace(*index);
    if (fresh) {
      const auto non_unique = integer_of(row, "non_unique");
      // Uniqueness is taken from the first row of an index. An explicit 0 makes it unique; a
      // missing or non-integer value counts as non-unique.
      it->second.non_unique = !(non_unique && *non_unique == 0);
    }
    it->second.columns.push_back(*column);
  }
  std::vector<IndexInfo> out;
  out.reserve(by_name.size());
  // The column lists can be moved out because by_name is not used again; the names are map keys,
  // hence const, and are copied.
  for (auto& [name, entry] : by_name) out.push_back(IndexInfo{name, table, std::move(entry.columns), !entry.non_unique});
  return out;
}


}  // namespace

namespace inspector {

Result<void, ZantoriaError> check_table_name(std::string_view table) {
  if (is_valid_identifier(table)) return {};
  return Err(ZantoriaError::config("invalid table name for inspection (" + identifier_fingerprint(table) + ")"));
}

std::vector<std::string> parse_index_columns(std::string_view definition) {
  const auto open = definition.find('(');
  const auto close = definition.find(')');
  // close < open must be ruled out, since close - open - 1 is unsigned and would wrap to a huge
  // length. For "()" the length is 0, and the single empty piece is dropped below.
  if (open == std::string_view::npos || close == std::string_view::npos || close < open) return {};
  std::vector<std::string> out;
  std::string_view inside = definition.substr(open + 1, close - open - 1);
  while (true) {
    const auto comma = inside.find(',');
    // Without a comma left, substr(0, npos) takes the whole rest, so the last piece is handled
    // before the break. "a, b" gives "a", then " b" trimmed to "b".
    const auto piece = common::trim_white_space(inside.substr(0, comma));
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    inside.remove_prefix(comma + 1);
  }
  return out;
}

}  // namespace inspector

boost::asio::awaitable<Result<std::vector<std::string>, ZantoriaError>> ZantoriaInspector::tables(Db db) {
  // SQLite is the starting choice, and the two tests below replace it for the other dialects.
  std::string_view sql = kSqliteTables;
  if (db->dialect() == DatabaseDialect::Postgres) sql = kPostgresTables;
  if (db->dialect() == DatabaseDialect::MySql) sql = kMysqlTables;
  auto rows = co_await db->execute_raw(std::string(sql));
  if (!rows) co_return Err(std::move(rows).error());
  std::vector<std::string> out;
  for (const auto& row : *rows)
    if (const auto name = text_of(row, "name")) out.push_back(*name);
  co_return out;
}

// db and table are taken by value so that the coroutine frame owns them across its suspensions.
// The columns are fetched and checked first, then the rows are counted.
boost::asio::awaitable<Result<TableInfo, ZantoriaError>> ZantoriaInspector::table_info(Db db, std::string table) {
  if (auto ok = inspector::check_table_name(table); !ok) co_return Err(std::move(ok).error());
  std::vector<ColumnInfo> columns;
  switch (db->dialect()) {
    case DatabaseDialect::Sqlite: {
      auto rows = co_await db->execute_raw("PRAGMA table_info(" + table + ")");
      if (!rows) co_return Err(std::move(rows).error());
      columns = sqlite_columns(*rows);
      break;
    }
    case DatabaseDialect::Postgres: {
      auto rows = co_await db->execute_raw_params(std::string(kPostgresColumns), one_text(table));
      if (!rows) co_return Err(std::move(rows).error());
      // A failed key query fails the whole call, so columns are not returned with their key marks
      // silently missing. An empty result is no failure.
      auto keys = co_await db->execute_raw_params(std::string(kPostgresKey), one_text(table));
      if (!keys) co_return Err(std::move(keys).error());
      columns = postgres_columns(*rows, *keys);
      break;
    }
    case DatabaseDialect::MySql: {
      auto rows = co_await db->execute_raw_params(std::string(kMysqlColumns), one_text(table));
      if (!rows) co_return Err(std::move(rows).error());
      columns = mysql_columns(*rows);
      break;
    }
  }
  // The catalogue queries answer a missing table with zero rows rather than an error, so this one
  // test covers it for all three dialects.
  if (columns.empty())
    co_return Err(ZantoriaError(
        ZantoriaError::NotFound{"table " + common::quoted(table) + " does not exist or has no columns"}));
  // table is copied into this call because it is moved into info.name below; moving it here would
  // leave the result without its name.
  auto count = co_await row_count(db, table);
  TableInfo info;
  info.name = std::move(table);
  info.columns = std::move(columns);
  // A count error is dropped here, and the caller still gets the columns.
  if (count) info.row_count = *count;
  co_return info;
}

boost::asio::awaitable<Result<std::vector<IndexInfo>, ZantoriaError>> ZantoriaInspector::indexes(Db db,
                                                                                                 std::string table) {
  if (auto ok = inspector::check_table_name(table); !ok) co_return Err(std::move(ok).error());
  switch (db->dialect()) {
    case DatabaseDialect::Sqlite: {
      // The table-valued forms, not the PRAGMA statements: a pooled
      // connection that loaded the schema before another connection added
      // an index answers the plain PRAGMA from its stale copy (no index at
      // all), while a SELECT checks the schema first.
      auto list = co_await db->execute_raw_params(std::string(kSqliteIndexList), one_text(table));
      if (!list) co_return Err(std::move(list).error());
      std::vector<IndexInfo> out;
      for (const auto& row : *list) {
        const auto name = text_of(row, "name");
        // SQLite gives this prefix to the indexes it creates itself for UNIQUE and PRIMARY KEY
        // constraints.
        if (!name || name->starts_with("sqlite_autoindex_")) continue;
        const auto unique = integer_of(row, "unique");
        IndexInfo index;
        index.name = *name;
        index.table = table;
        index.is_unique = unique && *unique != 0;
        out.push_back(std::move(index));
      }
      // Runs one more query per index kept, so three indexes cost four statements. A failure in
      // any of them discards the whole list.
      for (auto& index : out) {
        auto info = co_await db->execute_raw_params(std::string(kSqliteIndexColumns), one_text(index.name));
        if (!info) co_return Err(std::move(info).error());
        for (const auto& row : *info)
          if (const auto column = text_of(row, "name")) index.columns.push_back(*column);
      }
      co_return out;
    }
    case DatabaseDialect::Postgres: {
      auto rows = co_await db->execute_raw_params(std::string(kPostgresIndexes), one_text(table));
      if (!rows) co_return Err(std::move(rows).error());
      co_return postgres_indexes(*rows, table);
    }
    case DatabaseDialect::MySql: {
      auto rows = co_await db->execute_raw_params(std::string(kMysqlIndexes), one_text(table));
      if (!rows) co_return Err(std::move(rows).error());
      co_return mysql_indexes(*rows, table);
    }
  }
  // Reached only when the dialect matches none of the cases above.
  co_return std::vector<IndexInfo>{};
}

// The alias cnt gives the count the same key in each dialect. A result without rows, or with a cnt
// that is not an integer, ends in the query_build error rather than a count of 0.
boost::asio::awaitable<Result<std::int64_t, ZantoriaError>> ZantoriaInspector::row_count(Db db, std::string table) {
  if (auto ok = inspector::check_table_name(table); !ok) co_return Err(std::move(ok).error());
  auto rows = co_await db->execute_raw("SELECT COUNT(*) AS cnt FROM " + table);
  if (!rows) co_return Err(std::move(rows).error());
  if (!rows->empty() && !rows->front().empty())
    if (const auto n = integer_of(rows->front(), "cnt")) co_return *n;
  co_return Err(ZantoriaError::query_build("failed to get row count for table " + common::quoted(table) +
                                           ": unexpected result format"));
}

boost::asio::awaitable<Result<std::vector<RowMap>, ZantoriaError>> ZantoriaInspector::sample(Db db, std::string table,
                                                                                            std::uint64_t limit) {
  if (auto ok = inspector::check_table_name(table); !ok) co_return Err(std::move(ok).error());
  // SQLite and PostgreSQL refuse a LIMIT beyond the signed 64-bit range; no
  // table holds that many rows, so such a limit asks for them all.
  const auto bounded = std::min<std::uint64_t>(limit, std::numeric_limits<std::int64_t>::max());
  // A limit of 0 is passed on as LIMIT 0 and gives no rows.
  co_return co_await db->execute_raw("SELECT * FROM " + table + " LIMIT " + std::to_string(bounded));
}

}  // namespace quorvel::zantoria
