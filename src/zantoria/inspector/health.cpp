/*
 * Compares a live database with the registered models. health_check passes the reservoir gate and
 * hands over to check, which asks connection_answers for a working connection, lists the tables,
 * walks the models one by one and last looks for tables without a model. A failed connection or
 * listing ends the report early, while a failure on one table is noted in that table's issues and
 * the walk goes on.
 */
#include "zantoria/inspector/health.hpp"

#include <algorithm>
#include <utility>

#include "zantoria/inspector/inspector.hpp"
#include "zantoria/reservoir/reservoir.hpp"

namespace quorvel::zantoria {

namespace {

// The match is exact and case-sensitive: a model on "Users" does not match a listed "users" and is
// reported as missing.
bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool has_column(const std::vector<ColumnInfo>& columns, const std::string& name) {
  return std::any_of(columns.begin(), columns.end(), [&](const ColumnInfo& c) { return c.name == name; });
}

// True when the connection answered; false when the round trip broke it
// (worth another); an error when none could be had or it refused.
Result<bool, common::sql::SqlError> round_trip(common::sql::Connection& conn) {
  auto ran = conn.exec("SELECT 1");
  if (ran) return true;
  if (!conn.is_usable()) return false;
  return Err(std::move(ran).error());
}

boost::asio::awaitable<SchemaHealthReport> check(std::shared_ptr<Zantoria> db) {
  SchemaHealthReport report;
  const bool answered = co_await connection_answers(db);
  if (!answered) {
    report.issues.emplace_back("Cannot acquire database connection from pool.");
    co_return report;
  }
  report.connected = true;

  auto listed = co_await ZantoriaInspector::tables(db);
  if (!listed) {
    report.issues.push_back("Failed to list tables: " + listed.error().to_string());
    co_return report;
  }
  const std::vector<std::string> tables = std::move(*listed);
  const auto models = db->models();
  for (const auto& model : models) {
    TableHealth health;
    health.name = model->table;
    // A listed table whose name fails check_table_name gets two issues, since row_count and
    // table_info each refuse it; exists stays true.
    if (contains(tables, model->table)) {
      health.exists = true;
      auto count = co_await ZantoriaInspector::row_count(db, model->table);
      if (count) {
        health.row_count = *count;
      } else {
        health.issues.push_back("failed to count rows: " + count.error().to_string());
      }
      auto info = co_await ZantoriaInspector::table_info(db, model->table);
      if (info) {
        for (const auto& field : model->fields)
          if (!has_column(info->columns, field.name))
            health.issues.push_back("model field '" + field.name + "' not found in database table");
      } else {
        health.issues.push_back("failed to inspect table: " + info.error().to_string());
      }
    } else {
      health.issues.push_back("table '" + model->table + "' for model '" + model->name +
                              "' does not exist in the database");
    }
    report.tables.push_back(std::move(health));
  }
  for (const auto& table : tables) {
    const bool modelled =
        std::any_of(models.begin(), models.end(), [&](const auto& model) { return model->table == table; });
    if (!modelled) report.issues.push_back("database table '" + table + "' exists but has no registered model");
  }
  co_return report;
}

}  // namespace

boost::asio::awaitable<bool> connection_answers(std::shared_ptr<Zantoria> db) {
  // With max_connections 10 this allows 11 tries, one more than the pool can hold in broken
  // connections.
  const std::uint32_t tries = db->pool()->options().max_connections + 1;
  for (std::uint32_t i = 0; i < tries; ++i) {
    auto probe = round_trip;
    auto answered = co_await db->acquire(std::move(probe));
    // An error from acquire ends the loop at once; a broken round trip comes back as the value
    // false and leads to the next turn.
    if (!answered) co_return false;
    if (*answered) co_return true;
  }
  co_return false;
}

boost::asio::awaitable<Result<SchemaHealthReport, ZantoriaError>> DebugAgent::health_check() const {
  // Read on the caller's thread before the first suspension.
  auto gate = reservoir::check_access(db_->reservoir_identity(), reservoir::current());
  if (!gate) co_return Err(std::move(gate).error());
  // db_ is read through this once the awaitable starts, so the agent must still exist then; check
  // holds its own shared_ptr afterwards.
  co_return co_await check(db_);
}

}  // namespace quorvel::zantoria
