/*
 * Compares the tables that models describe with those of a live database and writes the SQL to add
 * what is missing and to take it away again. diff_schema reads each table through
 * introspect_table, pairs columns by name and compares their types. generate_migration_sql needs
 * the models as well as the diff, because a new table is recorded by name alone. Columns with
 * another type are recorded but get no statement, and columns found only in the database are not
 * recorded.
 */
#include "zantoria/migration/diff.hpp"

#include <cctype>

#include "zantoria/express/sql_text.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"
#include "zantoria/migration/naming.hpp"

namespace quorvel::zantoria::migration {

namespace {

using core::Value;

// An absent column and a value that is not text both give an empty string, so callers cannot tell
// them apart.
std::string text_column(const RowMap& row, std::string_view name) {
  const Value* v = row.get(name);
  if (v == nullptr) return {};
  const auto* s = v->as_string();
  return s ? s->str() : std::string();
}

// Tests for above zero, not for one: SQLite's pk holds the column's position in the key, so the
// second column of a composite key has 2.
bool positive_integer(const RowMap& row, std::string_view name) {
  const Value* v = row.get(name);
  if (v == nullptr) return false;
  const auto* i = v->as_integer();
  return i != nullptr && *i > 0;
}

// "YES" only; anything else, and absence of a text, as the catalogue rules say.
bool nullable_column(const RowMap& row) {
  // An absent or non-text value counts as nullable, while a text other than exactly YES counts as
  // not nullable.
  const Value* v = row.get("is_nullable");
  if (v == nullptr) return true;
  const auto* s = v->as_string();
  if (s == nullptr) return true;
  return s->view() == "YES";
}

bool is_integer_type_name(std::string_view t) {
  return t == "tinyint" || t == "smallint" || t == "mediumint" || t == "int" || t == "integer" || t == "bigint";
}

// MariaDB writes a display width on integer types on its own (bigint(20),
// int(11)); it says nothing about the column. tinyint(1) is kept: that is
// how a Boolean is declared.
std::string mysql_canonical(std::string t) {
  const auto open = t.find('(');
  if (open == std::string::npos) return t;
  const auto close = t.find(')', open);
  if (close == std::string::npos) return t;
  // For example, "bigint(20) unsigned" has base "bigint" and width "20" and becomes "bigint
  // unsigned"; "tinyint(4)" becomes "tinyint". "varchar(255)" leaves at the next test with its
  // length intact, because there the number does matter.
  const std::string base = t.substr(0, open);
  if (!is_integer_type_name(base)) return t;
  const std::string width = t.substr(open + 1, close - open - 1);
  if (base == "tinyint" && width == "1") return t;
  return base + t.substr(close + 1);
}

// The introspection statements. PostgreSQL reads the connection's current
// schema, so a search_path other than public sees its own tables.
constexpr std::string_view kPostgresColumns =
    "SELECT column_name, data_type, is_nullable, CASE WHEN column_name IN (  SELECT kcu.column_name FROM "
    "information_schema.key_column_usage kcu   JOIN information_schema.table_constraints tc   ON "
    "kcu.constraint_name = tc.constraint_name AND kcu.table_schema = tc.table_schema   WHERE tc.constraint_type = "
    "'PRIMARY KEY' AND tc.table_name = ? AND tc.table_schema = current_schema()) THEN 1 ELSE 0 END as is_pk FROM "
    "information_schema.columns WHERE table_name = ? AND table_schema = current_schema() ORDER BY ordinal_position";

// COLUMN_TYPE carries the length or width, as in varchar(255), where DATA_TYPE would give the bare
// name and hide the difference between tinyint(1) and tinyint(4).
constexpr std::string_view kMysqlColumns =
    "SELECT COLUMN_NAME as column_name, COLUMN_TYPE as data_type, IS_NULLABLE as is_nullable, COLUMN_KEY as "
    "column_key FROM information_schema.columns WHERE table_name = ? AND table_schema = DATABASE() ORDER BY "
    "ordinal_position";

// Built outside the coroutines: GCC 12 miscompiles braced lists inside them.
std::vector<Value> text_params(std::string_view a, int copies = 1) {
  std::vector<Value> out;
  for (int i = 0; i < copies; ++i) out.emplace_back(a);
  return out;
}

// Adds the quotes and nothing more: a quote character inside the name is not doubled, so names
// must be validated before they come here. MySQL takes backticks because double quotes delimit
// strings there by default.
std::string quoted(std::string_view name, DatabaseDialect d) {
  const char q = d == DatabaseDialect::MySql ? '`' : '"';
  std::string out;
  out.reserve(name.size() + 2);
  out.push_back(q);
  out.append(name);
  out.push_back(q);
  return out;
}

}  // namespace

// The result is what the live type is compared with. Without the key case, a Text key created as
// VARCHAR(255) would show up as modified in each diff.
std::string model_column_type(const FieldDef& field, DatabaseDialect dialect, bool native) {
  // The same key types the model's CREATE TABLE uses on MySQL, where a TEXT
  // column cannot be a key.
  if (field.primary_key && dialect == DatabaseDialect::MySql &&
      field.field_type.inner_type().kind() == FieldType::Kind::Text) {
    return "VARCHAR(255)";
  }
  return std::string(field.field_type.sql_type(dialect, native));
}

bool same_column_type(std::string_view model_type, std::string_view live_type, DatabaseDialect dialect) {
  std::string m = normalize_type(model_type);
  std::string l = normalize_type(live_type);
  if (dialect != DatabaseDialect::MySql) return m == l;
  // Both sides are reduced, so a live int(11) and a model's int meet as int.
  m = mysql_canonical(std::move(m));
  l = mysql_canonical(std::move(l));
  // The alias test below works one way: a json model accepts a longtext column, but a longtext
  // model does not accept a json one.
  if (m == l) return true;
  // MariaDB's JSON is an alias of longtext (with a json_valid check).
  return m == "json" && l == "longtext";
}

// There are three outcomes: an error when a query fails, an empty optional when the table does not
// exist, and otherwise its columns. The database is held by reference, so it must live until the
// coroutine finishes.
boost::asio::awaitable<Result<std::optional<std::vector<LiveColumn>>, ZantoriaError>> introspect_table(
    Zantoria& db, std::string table) {
  using Out = std::optional<std::vector<LiveColumn>>;
  std::vector<LiveColumn> columns;
  switch (db.dialect()) {
    case DatabaseDialect::Postgres:
    case DatabaseDialect::MySql: {
      const bool pg = db.dialect() == DatabaseDialect::Postgres;
      // One value for each placeholder: the PostgreSQL statement names the table in the key
      // subquery and again in the outer query.
      std::vector<Value> params = text_params(table, pg ? 2 : 1);
      auto rows = co_await db.execute_raw_params(std::string(pg ? kPostgresColumns : kMysqlColumns), std::move(params));
      if (!rows) co_return Err(std::move(rows).error());
      // The catalogue answers for an unknown table with no rows and no error, so an empty result
      // is read as a missing table.
      if (rows->empty()) co_return Out{};
      columns.reserve(rows->size());
      for (const RowMap& row : *rows) {
        LiveColumn c{text_column(row, "column_name"), text_column(row, "data_type"), nullable_column(row), false};
        if (pg) {
          c.primary_key = positive_integer(row, "is_pk");
        } else {
          // COLUMN_KEY also marks other indexes, such as UNI and MUL; only PRI means the primary
          // key.
          const Value* key = row.get("column_key");
          const auto* s = key ? key->as_string() : nullptr;
          c.primary_key = s != nullptr && s->view() == "PRI";
        }
        columns.push_back(std::move(c));
      }
      co_return Out{std::move(columns)};
    }
    case DatabaseDialect::Sqlite: {
      if (!is_valid_identifier(table)) {
        co_return Err(ZantoriaError(ZantoriaError::Migration{"refusing to introspect table with invalid name (" +
                                                             identifier_fingerprint(table) + ")"}));
      }
      auto count = co_await db.execute_raw_params("SELECT COUNT(*) as cnt FROM sqlite_master WHERE type='table' AND name=?",
                                                  text_params(table));
      if (!count) co_return Err(std::move(count).error());
      if (count->empty() || !positive_integer(count->front(), "cnt")) co_return Out{};
      auto rows = co_await db.execute_raw("PRAGMA table_info(" + table + ")");
      if (!rows) co_return Err(std::move(rows).error());
      columns.reserve(rows->size());
      for (const RowMap& row : *rows) {
        LiveColumn c{text_column(row, "name"), text_column(row, "type"), true, positive_integer(row, "pk")};
        // The flag is the reverse of nullable: 0 means NULL is allowed. If it is absent or not an
        // integer, the column keeps the true set above.
        if (const Value* nn = row.get("notnull")) {
          if (const auto* i = nn->as_integer()) c.nullable = *i == 0;
        }
        columns.push_back(std::move(c));
      }
      co_return Out{std::move(columns)};
    }
  }
  co_return Out{};
}

boost::asio::awaitable<Result<SchemaDiff, ZantoriaError>> diff_schema(ModelList models, std::shared_ptr<Zantoria> db) {
  SchemaDiff diff;
  const DatabaseDialect dialect = db->dialect();
  for (const auto& model : models) {
    const bool native = model->pg_native();
    // Stored for tables without differences too; generate_migration_sql reads it later to choose
    // the types of added columns.
    diff.native_types[model->table] = native;
    // Tables are read one after another, and the first failure discards the whole diff, so a
    // caller never gets a partial one.
    auto live = co_await introspect_table(*db, model->table);
    if (!live) co_return Err(std::move(live).error());
    // Only the name is kept, and the fields are not listed as new columns, since CREATE TABLE will
    // already contain them.
    if (!*live) {
      diff.new_tables.push_back(model->table);
      continue;
    }
    for (const FieldDef& field : model->fields) {
      const LiveColumn* found = nullptr;
      for (const LiveColumn& c : **live) {
        if (c.name == field.name) {
          found = &c;
          break;
        }
      }
      if (found == nullptr) {
        diff.new_columns.push_back(NewColumn{model->table, field});
        continue;
      }
      // Only the type decides. A column that differs just in nullability or key is not recorded;
      // those live values merely accompany a type change.
      if (!same_column_type(model_column_type(field, dialect, native), found->data_type, dialect)) {
        diff.modified_columns.push_back(
            ModifiedColumn{model->table, found->name, found->data_type, found->nullable, found->primary_key, field});
      }
    }
  }
  co_return diff;
}

// Gives SQL text with its quotes included, ready to follow DEFAULT, for the rows that exist when a
// NOT NULL column is added.
std::string_view added_column_default(const FieldType& type, DatabaseDialect dialect, bool native) {
  using K = FieldType::Kind;
  // PostgreSQL rejects '' for its own timestamp, JSON and UUID types, so these kinds get a value
  // that parses. Other kinds fall through to the common choices below.
  if (dialect == DatabaseDialect::Postgres && native) {
    switch (type.inner_type().kind()) {
      case K::Timestamp: return "now()";
      case K::Json: return "'{}'";
      case K::Uuid: return "'00000000-0000-0000-0000-000000000000'";
      default: break;
    }
  }
  // A Provenance type takes the default of what it wraps, so one around an Integer gives 0. With
  // nothing wrapped it stays Provenance and gives ''.
  const FieldType& t = type.kind() == K::Provenance && type.wrapped() != nullptr ? *type.wrapped() : type;
  // MySQL refuses '' as a DATETIME default; the epoch is the empty value there.
  if (dialect == DatabaseDialect::MySql && t.kind() == K::Timestamp) return "'1970-01-01 00:00:00'";
  switch (t.kind()) {
    case K::Integer:
    case K::Float: return "0";
    case K::Boolean: return "false";
    case K::Json: return "'{}'";
    case K::Vector: return "'[]'";
    case K::Text:
    case K::Timestamp:
    case K::Uuid:
    case K::Provenance: return "''";
  }
  return "''";
}

// Returns the up statements first and the down statements second. The up list must run in order,
// since a table comes before its indexes, and an error on the way returns neither list.
Result<std::pair<std::vector<std::string>, std::vector<std::string>>, ZantoriaError> generate_migration_sql(
    const SchemaDiff& diff, DatabaseDialect d, const ModelList& models) {
  const bool mysql = d == DatabaseDialect::MySql;
  std::vector<std::string> up;
  std::vector<std::string> down;
  for (const std::string& table : diff.new_tables) {
    const ModelDefinition* model = nullptr;
    for (const auto& m : models) {
      if (m->table == table) {
        model = m.get();
        break;
      }
    }
    // A table in the diff that has no model in the list is passed over without a statement.
    if (model == nullptr) continue;
    const bool native = model->pg_native();
    std::vector<std::string> parts;
    parts.reserve(model->fields.size());
    for (const FieldDef& f : model->fields) {
      // The model's own column clauses, so a table a migration creates takes
      // rows without a key exactly as one the model creates.
      QV_TRY_ASSIGN(std::string def, column_definition_sql(f, d, native));
      parts.push_back(std::move(def));
    }
    QV_TRY(validate_sql_identifier(table));
    const std::string qtable = quoted(table, d);
    std::string create = "CREATE TABLE IF NOT EXISTS " + qtable + " (";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      if (i > 0) create += ", ";
      create += parts[i];
    }
    create += ")";
    up.push_back(std::move(create));
    for (const FieldDef& f : model->fields) {
      if (!f.indexed) continue;
      // Table orders with field email gives idx_orders_email.
      const std::string index = "idx_" + table + "_" + f.name;
      QV_TRY(validate_sql_identifier(index));
      // MySQL indexes a TEXT column only by a prefix.
      const bool prefix = mysql && model_column_type(f, d, native) == "TEXT";
      up.push_back("CREATE INDEX IF NOT EXISTS " + quoted(index, d) + " ON " + qtable + " (" + quoted(f.name, d) +
                   (prefix ? "(255)" : "") + ")");
    }
    // Named as the model's own tables name them, so either road finds the
    // constraint the other made.
    QV_TRY_ASSIGN(std::vector<std::string> unique, build_unique_index_sql(*model, d));
    for (auto& u : unique) up.push_back(std::move(u));
    // Dropping a table drops its indexes too, so one down statement undoes all those added above
    // for it.
    down.push_back("DROP TABLE IF EXISTS " + qtable);
  }
  for (const NewColumn& nc : diff.new_columns) {
    const auto it = diff.native_types.find(nc.table);
    // A table that is not in the map counts as not native.
    const bool native = it != diff.native_types.end() && it->second;
    const FieldDef& f = nc.field;
    QV_TRY(validate_sql_identifier(f.name));
    std::string def = quoted(f.name, d) + " " + std::string(f.field_type.sql_type(d, native));
    // Existing rows need a value for a NOT NULL column, so the two clauses go in together: a
    // required Integer gets NOT NULL DEFAULT 0. A nullable column gets neither, and its old rows
    // read as NULL.
    if (!f.nullable && !f.primary_key) {
      def += " NOT NULL DEFAULT ";
      def += added_column_default(f.field_type, d, native);
    }
    if (f.unique) def += " UNIQUE";
    QV_TRY(validate_sql_identifier(nc.table));
    up.push_back("ALTER TABLE " + quoted(nc.table, d) + " ADD COLUMN " + def);
    down.push_back("ALTER TABLE " + quoted(nc.table, d) + " DROP COLUMN " + quoted(f.name, d));
  }
  return std::make_pair(std::move(up), std::move(down));
}

}  // namespace quorvel::zantoria::migration
