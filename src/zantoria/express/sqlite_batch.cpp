#include "zantoria/express/sqlite_batch.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "common/ascii.hpp"
#include "zantoria/express/select_statement.hpp"
#include "zantoria/express/sql_text.hpp"

namespace quorvel::zantoria::express {

namespace sql = common::sql;

namespace {

// SQLite runs statements in process, so nothing is saved by making them
// long: batches of one modest size share one compiled statement instead of
// compiling a statement of thousands of rows for each batch.
constexpr std::size_t kSqliteRows = 128;

std::string insert_text(const BulkInsertPlan& plan, std::size_t rows) {
  std::string group = "(";
  for (std::size_t c = 0; c < plan.columns.size(); ++c) group += c ? ", ?" : "?";
  group += ')';
  std::string sql = "INSERT INTO " + plan.table + " (" + plan.column_list + ") VALUES ";
  sql.reserve(sql.size() + rows * (group.size() + 2));
  for (std::size_t r = 0; r < rows; ++r) {
    if (r) sql += ", ";
    sql += group;
  }
  return sql;
}

// A batch that supplies its keys may write any rowids, and a field named
// as one of the rowid's names would be read in its place.
bool read_back_allowed(const ModelDefinition& model, const BulkInsertPlan& plan) {
  const std::string_view pk = model.primary_key_name();
  for (const BulkInsertColumn& c : plan.columns) {
    if (c.name == pk) return false;
  }
  for (const FieldDef& f : model.fields) {
    for (const std::string_view name : {"rowid", "_rowid_", "oid"}) {
      if (common::iequals(f.name, name)) return false;
    }
  }
  return true;
}

// Where each returned column of a batch read back comes from, when every
// one is the key or a bound column selected as it is; empty otherwise.
void plan_told(const ModelDefinition& model, SqliteInserts& out, const BulkInsertPlan& plan) {
  const std::string_view pk = model.primary_key_name();
  for (const FieldDef& f : model.fields) {
    auto expr = select_expression(model, f.name);
    auto quoted = quote_identifier(f.name, model.dialect);
    int from = SqliteInserts::kToldKey - 1;
    if (expr && quoted && *expr == *quoted) {
      if (f.name == pk) {
        from = SqliteInserts::kToldKey;
      } else {
        for (std::size_t c = 0; c < plan.columns.size(); ++c) {
          if (plan.columns[c].name == f.name) from = static_cast<int>(c);
        }
      }
    }
    if (from < SqliteInserts::kToldKey) {
      out.told_from.clear();
      out.told_fields.clear();
      return;
    }
    out.told_from.push_back(from);
    out.told_fields.push_back(&f);
  }
  auto key = quote_identifier(pk, model.dialect);
  if (!key) {
    out.told_from.clear();
    out.told_fields.clear();
    return;
  }
  out.key_name = std::string(pk);
  out.key_quoted = std::move(*key);
}

// The statements of a checked batch: full and tail texts, the read-back.
SqliteInserts finish_inserts(const ModelDefinition& model, BulkInsertPlan plan, SqliteInserts out,
                             const core::Value* items, std::size_t count, SqliteInsertOptions options);

}  // namespace

Result<SqliteInserts, ZantoriaError> plan_sqlite_inserts(const ModelDefinition& model, const core::Value* items,
                                                         std::size_t count, SqliteInsertOptions options) {
  QV_TRY_ASSIGN(BulkInsertPlan plan, plan_bulk_insert(model, items, count, options.excluded_column));
  const std::size_t width = plan.columns.size();
  // Which columns bulk_row_value may refuse a present value of; for the
  // others finding the value is the whole check.
  std::vector<bool> checked(width);
  for (std::size_t c = 0; c < width; ++c) {
    const BulkInsertColumn& col = plan.columns[c];
    checked[c] = col.field != nullptr && field_values_checked(model.dialect, *col.field);
  }
  SqliteInserts out;
  out.values.resize(count * width);
  core::Value now;
  // Items of one shape share their key texts: for an item whose keys are
  // those of the last one looked up, each column's value stands at the
  // same place among its entries.
  std::vector<const char*> shape;
  std::vector<std::ptrdiff_t> slot(width, -1);  // the entry of each column, -1 none
  for (std::size_t i = 0; i < count; ++i) {
    const core::ValueMap& item = *items[i].as_object();
    if (!same_key_texts(item, shape)) {
      shape.clear();
      for (const auto& entry : item) shape.push_back(entry.first.data());
      for (std::size_t c = 0; c < width; ++c) {
        slot[c] = -1;
        if (plan.columns[c].timestamp) continue;
        for (auto e = item.begin(); e != item.end(); ++e) {
          if (e->first.view() == plan.columns[c].name) slot[c] = e - item.begin();
        }
      }
    }
    for (std::size_t c = 0; c < width; ++c) {
      const BulkInsertColumn& col = plan.columns[c];
      if (col.timestamp) continue;
      const core::Value* v = slot[c] < 0 ? nullptr : &item.begin()[slot[c]].second;
      if (v == nullptr || checked[c]) {
        QV_TRY_ASSIGN(v, bulk_row_value(model, col, item, now));
      }
      out.values[i * width + c].value = v;
    }
  }
  return finish_inserts(model, std::move(plan), std::move(out), items, count, std::move(options));
}

Result<SqliteInserts, ZantoriaError> plan_sqlite_inserts(const ModelDefinition& model, const BulkRecords& records,
                                                         SqliteInsertOptions options) {
  QV_TRY_ASSIGN(BulkInsertPlan plan, plan_bulk_insert(model, records, options.excluded_column));
  SqliteInserts out;
  QV_TRY_ASSIGN(out.values, flat_insert_cells(model, plan, records));
  const std::size_t count = records.size();
  return finish_inserts(model, std::move(plan), std::move(out), nullptr, count, std::move(options));
}

namespace {

SqliteInserts finish_inserts(const ModelDefinition& model, BulkInsertPlan plan, SqliteInserts out,
                             const core::Value* items, std::size_t count, SqliteInsertOptions options) {
  const std::size_t width = plan.columns.size();
  out.rows = std::clamp<std::size_t>(
      max_bound_parameters(model.dialect) / std::max<std::size_t>(width + options.added_per_row, 1), 1, kSqliteRows);
  out.full.sql = insert_text(plan, std::min(out.rows, count));
  if (const std::size_t rest = count % out.rows; rest != 0 && count > out.rows) out.tail.sql = insert_text(plan, rest);
  if (const std::string_view head = " RETURNING "; count > out.rows && options.returning.starts_with(head) &&
                                                    read_back_allowed(model, plan)) {
    out.read_back = "SELECT " + options.returning.substr(head.size()) + " FROM " + plan.table;
    out.table_name = model.table;
    plan_told(model, out, plan);
  }
  out.plan = std::move(plan);
  out.returning = std::move(options.returning);
  out.items = items;
  out.count = count;
  return out;
}

}  // namespace

bool same_upsert_shape(const core::ValueMap& shaped, const core::ValueMap& record, std::string_view primary_key) {
  if (shaped.size() != record.size()) return false;
  for (auto a = shaped.begin(), b = record.begin(); a != shaped.end(); ++a, ++b) {
    if (a->first.view() != b->first.view()) return false;
  }
  const core::Value* x = shaped.get(primary_key);
  const core::Value* y = record.get(primary_key);
  return (x == nullptr || x->is_null()) == (y == nullptr || y->is_null());
}

Result<void, ZantoriaError> check_upsert_values(const ModelDefinition& model,
                                                const std::vector<BulkInsertColumn>& columns,
                                                const core::ValueMap& record) {
  const std::string_view pk = model.primary_key_name();
  for (const BulkInsertColumn& col : columns) {
    // The key is no writable field: the builder checks no value of it.
    if (col.field == nullptr || col.name == pk || !field_values_checked(model.dialect, *col.field)) continue;
    if (const core::Value* v = record.get(col.name)) QV_TRY(check_field_value(model.dialect, *col.field, *v));
  }
  return {};
}

Result<void, sql::SqlError> SqliteBatch::bind_value(sql::Statement& stmt, int index, const BulkInsertColumn& column,
                                                    const InsertCell& cell) {
  const core::Value* v = cell.value;
  if (cell.text != nullptr) {
    const std::string_view text(cell.text, cell.size);
    if (dialect_ != DatabaseDialect::MySql || column.hint != CastHint::Timestamp) {
      return stmt.bind_text_borrowed(index, text);
    }
    v = &made_.emplace_back(text);
  }
  if (column.timestamp) v = now_ ? &*now_ : &made_.emplace_back(now_timestamp_value());
  if (v == nullptr) return stmt.bind_null(index);
  // The kinds json_value_param binds as they are, without its variant.
  if (const core::SharedText* s = v->as_string();
      s != nullptr && (dialect_ != DatabaseDialect::MySql || column.hint != CastHint::Timestamp)) {
    return stmt.bind_text_borrowed(index, s->view());
  }
  if (const std::int64_t* i = v->as_integer()) return stmt.bind_int64(index, *i);
  SqlParam param = json_value_param(*v, column.hint, dialect_);
  // Only a text of the record's own (or one kept above) stays put; any
  // other text the parameter made lives as long as its Value here.
  if (auto* t = std::get_if<TextParam>(&param); t != nullptr && v->as_string() == nullptr) made_.emplace_back(t->text);
  return bind_param(stmt, index, param, true);
}

template <class ValueAt>
Result<void, sql::SqlError> SqliteBatch::bind(sql::Statement& stmt, const BatchStatement& statement,
                                              const std::vector<BulkInsertColumn>& columns, std::size_t rows,
                                              const ValueAt& value) {
  // The statement bound before holds what `made_` held until now; it runs
  // again only once bound again.
  made_.clear();
  std::size_t position = 0;
  auto fixed = statement.fixed.begin();
  auto bind_fixed = [&]() -> Result<void, sql::SqlError> {
    for (; fixed != statement.fixed.end() && fixed->position == position; ++fixed, ++position) {
      QV_TRY(bind_param(stmt, static_cast<int>(position + 1), fixed->param, true));
    }
    return {};
  };
  for (std::size_t r = 0; r < rows; ++r) {
    for (std::size_t c = 0; c < columns.size(); ++c) {
      QV_TRY(bind_fixed());
      QV_TRY(bind_value(stmt, static_cast<int>(++position), columns[c], value(r, c)));
    }
  }
  return bind_fixed();
}

Result<void, sql::SqlError> SqliteBatch::insert_all(const SqliteInserts& inserts, const std::string& returning,
                                                    ReturnedRows* rows) {
  const std::vector<BulkInsertColumn>& columns = inserts.plan.columns;
  const std::size_t width = columns.size();
  auto run = [&](sql::Statement& stmt, const BatchStatement& statement, std::size_t from,
                 std::size_t n) -> Result<void, sql::SqlError> {
    const InsertCell* values = inserts.values.data() + from * width;
    QV_TRY(bind(stmt, statement, columns, n, [&](std::size_t r, std::size_t c) { return values[r * width + c]; }));
    if (rows != nullptr) return rows->read(stmt);
    QV_TRY(stmt.run());
    return {};
  };
  const std::size_t count = inserts.count;
  std::size_t at = 0;
  if (count >= inserts.rows) {
    QV_TRY_ASSIGN(sql::Statement full, conn_.prepare(inserts.full.sql + returning));
    for (; at + inserts.rows <= count; at += inserts.rows) QV_TRY(run(full, inserts.full, at, inserts.rows));
  }
  if (at < count) {
    const BatchStatement& last = at == 0 ? inserts.full : inserts.tail;
    QV_TRY_ASSIGN(sql::Statement tail, conn_.prepare(last.sql + returning));
    QV_TRY(run(tail, last, at, count - at));
  }
  return {};
}

Result<bool, sql::SqlError> SqliteBatch::may_read_back(const SqliteInserts& inserts) {
  // A trigger may change the stored rows after RETURNING saw them, or add
  // rows of its own. An attached database may hold the table, and its
  // triggers, unseen here. A virtual table's module hands out rowids by
  // rules of its own.
  QV_TRY_ASSIGN(sql::Statement triggers,
                conn_.prepare("SELECT 1 FROM sqlite_master WHERE type = 'trigger' AND tbl_name = ?1 COLLATE NOCASE "
                              "UNION ALL SELECT 1 FROM sqlite_temp_master WHERE type = 'trigger' AND "
                              "tbl_name = ?1 COLLATE NOCASE "
                              "UNION ALL SELECT 1 FROM pragma_database_list WHERE name NOT IN ('main', 'temp') "
                              "UNION ALL SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?1 COLLATE NOCASE "
                              "AND sql LIKE 'CREATE VIRTUAL%'"));
  QV_TRY(triggers.bind_text(1, inserts.table_name));
  QV_TRY_ASSIGN(bool any, triggers.step());
  if (any) return false;
  // A table without rowids (or one missing) fails here; the statements with
  // RETURNING then say what is wrong, as always.
  return conn_.prepare("SELECT _rowid_ FROM " + inserts.plan.table + " LIMIT 0").ok();
}

namespace {

// SQLite's column affinity of a declared type, by its rules in their order.
enum class Affinity { Integer, Text, Blob, Real, Numeric };

Affinity affinity_of(std::string_view declared) {
  std::string up(declared);
  for (char& ch : up) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  auto has = [&](std::string_view part) { return up.find(part) != std::string::npos; };
  if (has("INT")) return Affinity::Integer;
  if (has("CHAR") || has("CLOB") || has("TEXT")) return Affinity::Text;
  if (has("BLOB") || up.empty()) return Affinity::Blob;
  if (has("REAL") || has("FLOA") || has("DOUB")) return Affinity::Real;
  return Affinity::Numeric;
}

// Whether `cell`, bound as bind_value binds it into a column of `affinity`,
// is stored as it was bound: no conversion of its type or value.
bool stored_as_bound(const InsertCell& cell, const BulkInsertColumn& column, Affinity affinity) {
  // The batch's time is an RFC 3339 text, never a well-formed number, which
  // is all a numeric affinity would convert.
  if (column.timestamp) return true;
  if (cell.text != nullptr) return affinity == Affinity::Text || affinity == Affinity::Blob;
  const core::Value* v = cell.value;
  if (v == nullptr || v->is_null() || v->as_bytes() != nullptr) return true;
  if (v->as_string() != nullptr) return affinity == Affinity::Text || affinity == Affinity::Blob;
  if (v->as_integer() != nullptr) return affinity != Affinity::Text && affinity != Affinity::Real;
  // A float another hint would bind otherwise; NaN is stored as NULL.
  if (const double* d = v->as_float()) {
    return !column.hint && !std::isnan(*d) && (affinity == Affinity::Real || affinity == Affinity::Blob);
  }
  return false;
}

// Whether the row decoder gives `cell`, stored as bound, as the very value
// the batch's owner handed over: a text, bytes, or an integer it reads as
// one.
bool reads_as_given(const InsertCell& cell, const FieldDef* field) {
  if (cell.cell == InsertCell::kNoCell) return false;
  if (cell.text != nullptr) return true;
  const core::Value* v = cell.value;
  if (v == nullptr) return false;
  if (v->as_string() != nullptr || v->as_bytes() != nullptr) return true;
  if (v->as_integer() == nullptr) return false;
  const FieldType::Kind kind = field ? field->field_type.inner_type().kind() : FieldType::Kind::Text;
  return kind != FieldType::Kind::Float && kind != FieldType::Kind::Boolean;
}

// An integer as the row decoder gives a stored integer of `field`.
void emit_integer(std::int64_t v, const FieldDef* field, sql::RowSink& sink) {
  const FieldType::Kind kind = field ? field->field_type.inner_type().kind() : FieldType::Kind::Text;
  if (kind == FieldType::Kind::Float) return sink.real(static_cast<double>(v));
  if (kind == FieldType::Kind::Boolean) return sink.boolean(v != 0);
  sink.integer(v);
}

}  // namespace

Result<bool, sql::SqlError> SqliteBatch::tell_rows(const SqliteInserts& inserts, std::int64_t first,
                                                   ReturnedRows& rows) {
  struct Declared {
    std::string type;
    std::int64_t pk = 0;
    std::int64_t hidden = 0;
  };
  std::vector<std::pair<std::string, Declared>> declared;
  std::size_t keys = 0;
  {
    // A database of UTF-16 would store a text of ours converted.
    QV_TRY_ASSIGN(sql::Statement enc, conn_.prepare("SELECT encoding FROM pragma_encoding"));
    QV_TRY_ASSIGN(bool has, enc.step());
    if (!has || enc.row().text(0) != "UTF-8") return false;
    QV_TRY_ASSIGN(sql::Statement info,
                  conn_.prepare("SELECT name, type, pk, hidden FROM pragma_table_xinfo(?1)"));
    QV_TRY(info.bind_text(1, inserts.table_name));
    for (;;) {
      QV_TRY_ASSIGN(bool row, info.step());
      if (!row) break;
      const sql::Row r = info.row();
      Declared d{std::string(r.text(1)), r.int64(2), r.int64(3)};
      if (d.pk > 0) ++keys;
      declared.emplace_back(std::string(r.text(0)), std::move(d));
    }
  }
  auto find = [&](std::string_view name) -> const Declared* {
    for (const auto& [n, d] : declared) {
      if (common::iequals(n, name)) return &d;
    }
    return nullptr;
  };
  const std::vector<BulkInsertColumn>& columns = inserts.plan.columns;
  const std::size_t width = columns.size();
  for (std::size_t j = 0; j < inserts.told_from.size(); ++j) {
    const int from = inserts.told_from[j];
    if (from == SqliteInserts::kToldKey) {
      // Only a lone INTEGER PRIMARY KEY is the rowid itself.
      const Declared* d = find(inserts.key_name);
      if (d == nullptr || keys != 1 || d->pk != 1 || !common::iequals(d->type, "INTEGER")) return false;
      continue;
    }
    const BulkInsertColumn& column = columns[static_cast<std::size_t>(from)];
    if (column.timestamp && (!now_ || now_->as_string() == nullptr)) return false;
    const Declared* d = find(column.name);
    if (d == nullptr || d->hidden != 0) return false;
    const Affinity affinity = affinity_of(d->type);
    for (std::size_t i = 0; i < inserts.count; ++i) {
      if (!stored_as_bound(inserts.values[i * width + static_cast<std::size_t>(from)], column, affinity)) return false;
    }
  }
  QV_TRY_ASSIGN(sql::Statement names, conn_.prepare(inserts.read_back + " LIMIT 0"));
  // "INTEGER PRIMARY KEY DESC" declares no rowid alias: the key is then
  // not the rowid, which the batch's first and last rows show.
  {
    const std::string& key = inserts.key_quoted;
    QV_TRY_ASSIGN(sql::Statement alias,
                  conn_.prepare("SELECT count(*) FROM " + inserts.plan.table + " WHERE _rowid_ IN (?1, ?2) AND " +
                                key + " IS _rowid_"));
    const std::int64_t last = first + static_cast<std::int64_t>(inserts.count) - 1;
    QV_TRY(alias.bind_int64(1, first));
    QV_TRY(alias.bind_int64(2, last));
    QV_TRY_ASSIGN(bool has, alias.step());
    if (!has || alias.row().int64(0) != (last == first ? 1 : 2)) return false;
  }
  // The statement's columns are the told ones, in order: each one's source.
  const std::vector<int>& source = inserts.told_from;
  if (static_cast<std::size_t>(names.column_count()) != source.size()) return false;
  return rows.told(names, inserts.count, [&](std::size_t row, int column, sql::RowSink& sink) {
    const auto j = static_cast<std::size_t>(column);
    const FieldDef* field = inserts.told_fields[j];
    if (source[j] == SqliteInserts::kToldKey) return emit_integer(first + static_cast<std::int64_t>(row), field, sink);
    if (columns[static_cast<std::size_t>(source[j])].timestamp) return sink.text(now_->as_string()->view());
    const InsertCell& cell = inserts.values[row * width + static_cast<std::size_t>(source[j])];
    if (reads_as_given(cell, field) && sink.given(cell.cell)) return;
    if (cell.text != nullptr) return sink.text(std::string_view(cell.text, cell.size));
    const core::Value* v = cell.value;
    if (v == nullptr || v->is_null()) return sink.null();
    if (const core::SharedText* t = v->as_string()) return sink.text(t->view());
    if (const std::int64_t* x = v->as_integer()) return emit_integer(*x, field, sink);
    if (const double* d = v->as_float()) return sink.real(*d);
    if (const core::SharedBytes* b = v->as_bytes()) return sink.bytes(b->view());
    sink.null();
  });
}

Result<bool, sql::SqlError> SqliteBatch::insert_read_back(const SqliteInserts& inserts, ReturnedRows& rows) {
  QV_TRY(conn_.exec("SAVEPOINT qv_bulk_read_back"));
  auto undo = [&]() -> Result<void, sql::SqlError> {
    QV_TRY(conn_.exec("ROLLBACK TO qv_bulk_read_back"));
    return conn_.exec("RELEASE qv_bulk_read_back");
  };
  auto fail = [&](sql::SqlError error) -> Result<bool, sql::SqlError> {
    (void)undo();
    return Err(std::move(error));
  };
  if (auto stored = insert_all(inserts, std::string(), nullptr); !stored) return fail(std::move(stored).error());
  // Asked again under the write lock the statements took: another
  // connection may have made a trigger since it was asked before.
  auto still = may_read_back(inserts);
  if (!still) return fail(std::move(still).error());
  if (!*still) {
    QV_TRY(undo());
    return false;
  }
  // With a write lock held since the first statement, and no trigger, the
  // rows got rowids one past the table's largest, one after another, unless
  // the largest possible was reached (SQLite then draws them at random).
  //
  // The first row of `sql` (binding `from` when given), its two columns.
  auto two = [&](const std::string& sql, std::optional<std::int64_t> from,
                 std::int64_t (&out)[2]) -> Result<bool, sql::SqlError> {
    QV_TRY_ASSIGN(sql::Statement stmt, conn_.prepare(sql));
    if (from) QV_TRY(stmt.bind_int64(1, *from));
    QV_TRY_ASSIGN(bool has, stmt.step());
    if (!has || stmt.row().is_null(0)) return false;
    out[0] = stmt.row().int64(0);
    out[1] = stmt.row().int64(1);
    return true;
  };
  std::int64_t last[2] = {0, 0};
  auto given = two("SELECT last_insert_rowid(), 0", std::nullopt, last);
  if (!given) return fail(std::move(given).error());
  const auto n = static_cast<std::int64_t>(inserts.count);
  std::int64_t first = 0;
  if (!*given || __builtin_sub_overflow(last[0], n - 1, &first)) {
    QV_TRY(undo());
    return false;
  }
  // A row gets a rowid at random only once the largest possible is taken,
  // and that one then stays the largest: the last row given the largest
  // rowid there is says every row of the batch got one past the largest
  // before it.
  std::int64_t seen[2] = {0, 0};
  auto largest = two("SELECT max(_rowid_), 0 FROM " + inserts.plan.table, std::nullopt, seen);
  if (!largest) return fail(std::move(largest).error());
  if (!*largest || seen[0] != last[0]) {
    QV_TRY(undo());
    return false;
  }
  if (!inserts.told_from.empty()) {
    auto told = tell_rows(inserts, first, rows);
    if (!told) return fail(std::move(told).error());
    if (*told) {
      QV_TRY(conn_.exec("RELEASE qv_bulk_read_back"));
      return true;
    }
  }
  // The statement is gone before a rollback.
  Result<void, sql::SqlError> answered = [&]() -> Result<void, sql::SqlError> {
    QV_TRY_ASSIGN(sql::Statement read, conn_.prepare(inserts.read_back + " WHERE _rowid_ >= ?1 ORDER BY _rowid_"));
    QV_TRY(read.bind_int64(1, first));
    return rows.read(read);
  }();
  if (!answered) return fail(std::move(answered).error());
  QV_TRY(conn_.exec("RELEASE qv_bulk_read_back"));
  return true;
}

Result<void, sql::SqlError> SqliteBatch::insert(const SqliteInserts& inserts, ReturnedRows& rows) {
  // One time for the batch's rows, so rows told give the time they hold.
  now_.reset();
  if (std::ranges::any_of(inserts.plan.columns, &BulkInsertColumn::timestamp)) now_ = now_timestamp_value();
  if (!inserts.read_back.empty()) {
    QV_TRY_ASSIGN(bool may, may_read_back(inserts));
    if (may) {
      QV_TRY_ASSIGN(bool done, insert_read_back(inserts, rows));
      if (done) return {};
    }
  }
  return insert_all(inserts, inserts.returning, &rows);
}

Result<sql::Statement*, sql::SqlError> SqliteBatch::kept(const std::string& sql) {
  if (!kept_ || kept_text_ != sql) {
    kept_.reset();
    QV_TRY_ASSIGN(sql::Statement stmt, conn_.prepare(sql));
    kept_.emplace(std::move(stmt));
    kept_text_ = sql;
  }
  return &*kept_;
}

Result<std::uint64_t, sql::SqlError> SqliteBatch::run(const BatchStatement& statement,
                                                      const std::vector<BulkInsertColumn>& columns,
                                                      const core::ValueMap& record) {
  now_.reset();  // a record's own time, as bound
  QV_TRY_ASSIGN(sql::Statement* stmt, kept(statement.sql));
  QV_TRY(bind(*stmt, statement, columns, 1, [&](std::size_t, std::size_t c) {
    return InsertCell{columns[c].timestamp ? nullptr : record.get(columns[c].name)};
  }));
  return stmt->run();
}

Result<std::uint64_t, sql::SqlError> SqliteBatch::run(const BatchStatement& statement,
                                                      const std::vector<BulkInsertColumn>& columns,
                                                      const InsertCell* cells) {
  now_.reset();  // a record's own time, as bound
  QV_TRY_ASSIGN(sql::Statement* stmt, kept(statement.sql));
  QV_TRY(bind(*stmt, statement, columns, 1, [&](std::size_t, std::size_t c) { return cells[c]; }));
  return stmt->run();
}

}  // namespace quorvel::zantoria::express
