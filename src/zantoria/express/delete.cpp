// Delete and restore by key. Each sends one statement on the primary pool,
// outside any transaction; whatever fails after it (nothing but the cache
// today) leaves the row changed.
#include "zantoria/express/delete.hpp"

#include "zantoria/express/create.hpp"
#include "zantoria/express/express_frame.hpp"
#include "zantoria/express/read.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/nodes/crud/crud_shared.hpp"
#include "zantoria/nodes/crud/record_id.hpp"

namespace quorvel::zantoria {

using core::Value;
using core::ValueMap;

namespace express {

// The builder's statement passes through the tenant step as text and values only, while its hints
// stay behind in `built`. Both must be put back together in the same order, since values and hints
// are matched by position when bound.
Result<WriteStatement, ZantoriaError> keyed_change_statement(const ModelDefinition& model, const Value& key,
                                                             const std::optional<std::string>& tenant_id,
                                                             bool restore) {
  WriteStatement built;
  if (restore) {
    QV_TRY_ASSIGN(built, build_restore_sql(model, key));
  } else {
    QV_TRY_ASSIGN(auto deleted, build_delete_sql(model, key));
    built = std::move(deleted.statement);
  }
  QV_TRY_ASSIGN(SelectStatement scoped,
                append_tenant_predicate(model, SelectStatement{std::move(built.sql), std::move(built.params)},
                                        tenant_id));
  // For the soft delete of key 42 under "acme", two times and the key become four values once the
  // tenant is added, so the hints grow to four with an empty last one.
  built.hints.resize(scoped.params.size());  // the tenant value binds without a hint
  // Rendering comes last because the tenant predicate is appended with a plain "?". Rendered
  // earlier, PostgreSQL text would end in a mix of $1 to $3 and an unnumbered placeholder.
  built.sql = render_placeholders(scoped.sql, model.dialect);
  built.params = std::move(scoped.params);
  return built;
}

}  // namespace express

// The trailing underscore is there because `delete` is a C++ keyword. Only the tenant id is taken
// from the options.
boost::asio::awaitable<Result<bool, ZantoriaError>> ZantoriaExpress::delete_(std::string model_name, Value id,
                                                                             express::ScopeOptions options) {
  return change_by_key(std::move(model_name), std::move(id), std::move(options.tenant_id), false);
}

boost::asio::awaitable<Result<bool, ZantoriaError>> ZantoriaExpress::restore(std::string model_name, Value id,
                                                                             express::ScopeOptions options) {
  return change_by_key(std::move(model_name), std::move(id), std::move(options.tenant_id), true);
}

// Checks run from cheap to costly: model lookup, tenant, key coercion, statement building. Any of
// them failing returns before the database is touched.
boost::asio::awaitable<Result<bool, ZantoriaError>> ZantoriaExpress::change_by_key(
    std::string model_name, Value id, std::optional<std::string> tenant_id, bool restore) {
  auto frame = express::enter(*this, model_name);
  if (!frame) co_return Err(std::move(frame).error());
  // This shared pointer keeps the definition alive across the suspensions below, where it is still
  // needed for the cache and the payload.
  const std::shared_ptr<const ModelDefinition> model = frame->model;
  if (auto ok = express::require_tenant(*model, tenant_id); !ok) co_return Err(std::move(ok).error());
  auto key = express::coerce_primary_key(*model, id);
  if (!key) co_return Err(std::move(key).error());
  // A tenant id given for a single-tenant model restricts nothing.
  if (!model->multi_tenant_enabled) tenant_id.reset();
  auto statement = express::keyed_change_statement(*model, *key, tenant_id, restore);
  if (!statement) co_return Err(std::move(statement).error());

  crud::BoundStatement bound{std::move(statement->sql), SqlArguments(model->dialect)};
  express::bind_values_with_hints(bound.args, statement->params, statement->hints);
  auto run = [](common::sql::Statement& stmt) { return stmt.run(); };
  // Named locals only inside co_await: g++ 12 mishandles temporaries there.
  std::shared_ptr<common::sql::Pool> pool = db_->pool();
  auto changed = co_await crud::on_statement(std::move(pool), std::move(bound), std::move(run));
  if (!changed) co_return Err(ZantoriaError::database(std::move(changed).error()));
  // Zero rows is an answer, not an error: the key may be absent, already in the wanted state, or
  // owned by another tenant. Nothing changed, so the cache stays as it is and no event goes out.
  if (*changed == 0) co_return false;

  // The cache is cleared before the event is published, so a subscriber that reads the row on
  // receiving it does not get the entries dropped here.
  express::invalidate_after_write(*this, *model, tenant_id);
  ValueMap payload;
  payload.insert("model", Value(model_name));
  payload.insert("operation", Value(restore ? "restore" : "delete"));
  // Formats the coerced key rather than the caller's `id`, so the event shows the key the
  // statement was bound with.
  payload.insert("record_id", Value(event_payload::format_record_id_for_event(model->fields, &*key)));
  std::string operation = restore ? "restore" : "delete";
  Value event(std::move(payload));
  co_await express::publish_write_event(*this, std::move(model_name), std::move(operation), std::move(event));
  co_return true;
}

}  // namespace quorvel::zantoria
