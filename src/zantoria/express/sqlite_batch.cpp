#include "zantoria/express/sqlite_batch.hpp"

#include <algorithm>
#include <utility>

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
      out.values[i * width + c] = v;
    }
  }
  out.rows = std::clamp<std::size_t>(
      max_bound_parameters(model.dialect) / std::max<std::size_t>(width + options.added_per_row, 1), 1, kSqliteRows);
  out.full.sql = insert_text(plan, std::min(out.rows, count));
  if (const std::size_t rest = count % out.rows; rest != 0 && count > out.rows) out.tail.sql = insert_text(plan, rest);
  out.plan = std::move(plan);
  out.returning = std::move(options.returning);
  out.items = items;
  out.count = count;
  return out;
}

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
                                                    const core::Value* v) {
  if (column.timestamp) v = &made_.emplace_back(now_timestamp_value());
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

Result<void, sql::SqlError> SqliteBatch::insert(const SqliteInserts& inserts, ReturnedRows& rows) {
  const std::vector<BulkInsertColumn>& columns = inserts.plan.columns;
  const std::size_t width = columns.size();
  auto run = [&](sql::Statement& stmt, const BatchStatement& statement, std::size_t from,
                 std::size_t n) -> Result<void, sql::SqlError> {
    const core::Value* const* values = inserts.values.data() + from * width;
    QV_TRY(bind(stmt, statement, columns, n, [&](std::size_t r, std::size_t c) { return values[r * width + c]; }));
    return rows.read(stmt);
  };
  const std::size_t count = inserts.count;
  std::size_t at = 0;
  if (count >= inserts.rows) {
    QV_TRY_ASSIGN(sql::Statement full, conn_.prepare(inserts.full.sql + inserts.returning));
    for (; at + inserts.rows <= count; at += inserts.rows) QV_TRY(run(full, inserts.full, at, inserts.rows));
  }
  if (at < count) {
    const BatchStatement& last = at == 0 ? inserts.full : inserts.tail;
    QV_TRY_ASSIGN(sql::Statement tail, conn_.prepare(last.sql + inserts.returning));
    QV_TRY(run(tail, last, at, count - at));
  }
  return {};
}

Result<std::uint64_t, sql::SqlError> SqliteBatch::run(const BatchStatement& statement,
                                                      const std::vector<BulkInsertColumn>& columns,
                                                      const core::ValueMap& record) {
  if (!kept_ || kept_text_ != statement.sql) {
    kept_.reset();
    QV_TRY_ASSIGN(sql::Statement stmt, conn_.prepare(statement.sql));
    kept_.emplace(std::move(stmt));
    kept_text_ = statement.sql;
  }
  QV_TRY(bind(*kept_, statement, columns, 1, [&](std::size_t, std::size_t c) {
    return columns[c].timestamp ? nullptr : record.get(columns[c].name);
  }));
  return kept_->run();
}

}  // namespace quorvel::zantoria::express
