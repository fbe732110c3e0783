#include "zantoria/inspector/health.hpp"

#include <algorithm>
#include <utility>

#include "zantoria/inspector/inspector.hpp"
#include "zantoria/reservoir/reservoir.hpp"

namespace quorvel::zantoria {

namespace {

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

bool has_column(const std::vector<ColumnInfo>& columns, const std::string& name) {
  return std::any_of(columns.begin(), columns.end(), [&](const ColumnInfo& c) { return c.name == name; });
}

boost::asio::awaitable<SchemaHealthReport> check(std::shared_ptr<Zantoria> db) {
  SchemaHealthReport report;
  auto probe = [](common::sql::Connection&) -> Result<bool, common::sql::SqlError> { return true; };
  auto acquired = co_await db->acquire(std::move(probe));
  if (!acquired) {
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

boost::asio::awaitable<Result<SchemaHealthReport, ZantoriaError>> DebugAgent::health_check() const {
  // Read on the caller's thread before the first suspension.
  auto gate = reservoir::check_access(db_->reservoir_identity(), reservoir::current());
  if (!gate) co_return Err(std::move(gate).error());
  co_return co_await check(db_);
}

}  // namespace quorvel::zantoria
