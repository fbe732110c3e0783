// The database object's model operations: registration and the tables of
// the registered models.
#include "zantoria/connection/zantoria.hpp"

#include <string>
#include <string_view>

#include "zantoria/model/field_type.hpp"

namespace quorvel::zantoria {

Result<std::shared_ptr<const ModelDefinition>, ZantoriaError> Zantoria::register_model(ModelDefinition model) {
  QV_TRY_ASSIGN(const PgTypeMode mode, parse_pg_type_mode(config_.pg_type_mode));
  return registry_.register_model(std::move(model), dialect_, mode);
}

// The models' DDL goes as one script, one round trip. Each of its
// statements is repeatable (IF NOT EXISTS), so a script that fails is run
// again one statement at a time, which names the statement that fails.
boost::asio::awaitable<Result<void, ZantoriaError>> Zantoria::create_tables() {
  std::vector<std::string> ddl;
  for (const auto& model : registry_.models()) {
    auto statements = build_create_table_sql(*model);
    if (!statements) co_return Err(std::move(statements).error());
    for (auto& s : *statements) ddl.push_back(std::move(s));
  }
  if (ddl.size() > 1) {
    std::string script;
    for (const std::string& text : ddl) {
      std::string_view body = text;
      while (!body.empty() && (body.back() == ';' || body.back() == ' ' || body.back() == '\n')) body.remove_suffix(1);
      if (!script.empty()) script += ";\n";
      script += body;
    }
    // Named before the await (g++ 12 and lambda temporaries in co_await).
    auto run_script = [&script](common::sql::Connection& conn) -> Result<void, common::sql::SqlError> {
      return conn.exec(script);
    };
    auto whole = co_await acquire(std::move(run_script));
    if (whole) co_return Result<void, ZantoriaError>{};
  }
  co_return co_await create_tables(std::move(ddl));
}

}  // namespace quorvel::zantoria
