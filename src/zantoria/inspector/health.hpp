// DebugAgent: the developer's diagnostic companion of one database object.
// health_check answers three questions at once: can a pooled connection be
// had, which registered models have their table in the live database, and
// do those tables carry the models' fields.
//
//   DebugAgent agent(db);
//   auto report = co_await agent.health_check();
//
// Problems found in the database are issues in the report, never errors;
// only a refusal of the engine reservoir gate is an error. The checks run
// one after another and change nothing. Each model whose table exists costs
// two row counts (the explicit one and the one inside table_info) and the
// column statements of its dialect.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/error.hpp"

namespace quorvel::zantoria {

struct TableHealth {
  std::string name;  // the model's table
  bool exists = false;
  std::optional<std::int64_t> row_count;
  std::vector<std::string> issues;
};

struct SchemaHealthReport {
  bool connected = false;
  std::vector<TableHealth> tables;  // one per registered model, in registration order
  std::vector<std::string> issues;  // about the database as a whole
};

class DebugAgent {
 public:
  explicit DebugAgent(std::shared_ptr<Zantoria> db) : db_(std::move(db)) {}

  // The reservoir binding is read on the thread that starts the awaitable.
  boost::asio::awaitable<Result<SchemaHealthReport, ZantoriaError>> health_check() const;

  const std::shared_ptr<Zantoria>& db() const noexcept { return db_; }

 private:
  std::shared_ptr<Zantoria> db_;
};

}  // namespace quorvel::zantoria
