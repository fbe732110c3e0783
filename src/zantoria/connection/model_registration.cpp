// The database object's model operations: registration and the tables of
// the registered models.
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/model/field_type.hpp"

namespace quorvel::zantoria {

Result<std::shared_ptr<const ModelDefinition>, ZantoriaError> Zantoria::register_model(ModelDefinition model) {
  QV_TRY_ASSIGN(const PgTypeMode mode, parse_pg_type_mode(config_.pg_type_mode));
  return registry_.register_model(std::move(model), dialect_, mode);
}

boost::asio::awaitable<Result<void, ZantoriaError>> Zantoria::create_tables() {
  std::vector<std::string> ddl;
  for (const auto& model : registry_.models()) {
    auto statements = build_create_table_sql(*model);
    if (!statements) co_return Err(std::move(statements).error());
    for (auto& s : *statements) ddl.push_back(std::move(s));
  }
  co_return co_await create_tables(std::move(ddl));
}

}  // namespace quorvel::zantoria
