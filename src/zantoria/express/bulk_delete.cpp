// Bulk delete: one DELETE (or soft-delete UPDATE) of every row a filter
// matches, on the primary pool and outside any transaction. Two guards keep
// a call from emptying a table or a tenant's share of it: some condition,
// and under a tenant some condition on another column than the tenant's.
#include "zantoria/express/bulk_writes.hpp"
#include "zantoria/express/express_frame.hpp"

namespace quorvel::zantoria {

using core::Value;
using core::ValueMap;

namespace {

constexpr std::string_view kOperation = "bulk_delete";

}  // namespace

boost::asio::awaitable<Result<bulk::BulkResult, ZantoriaError>> ZantoriaExpress::bulk_delete(
    std::string model_name, std::vector<express::FilterCondition> filter, express::ScopeOptions options) {
  auto frame = express::enter(*this, model_name);
  if (!frame) co_return Err(std::move(frame).error());
  const std::shared_ptr<const ModelDefinition> model = frame->model;
  if (!options.tenant_id) {
    if (auto ok = express::refuse_unscoped_bulk(*model, kOperation, "bulk_delete_with_tenant"); !ok) {
      co_return Err(std::move(ok).error());
    }
  }
  auto scope = express::tenant_scope_for_bulk(*model, options.tenant_id);
  if (!scope) co_return Err(std::move(scope).error());
  auto where = express::scoped_bulk_filter(filter, *scope);
  if (!where) co_return Err(std::move(where).error());
  if (!express::names_beyond_tenant(filter, *scope)) {
    co_return Err(ZantoriaError::query_build(
        "filter-based delete requires at least one condition that the tenant scope does not overwrite"));
  }
  auto built = express::build_delete_by_filter_sql(*model, *where, frame->caller);
  if (!built) co_return Err(std::move(built).error());
  std::shared_ptr<common::sql::Pool> pool = db_->pool();
  auto ran = co_await express::run_bulk_write(std::move(pool), std::move(built->statement), model->dialect,
                                              kOperation, model->name);
  if (!ran) co_return Err(std::move(ran).error());
  const auto affected = static_cast<std::int64_t>(*ran);

  express::invalidate_after_write(*this, *model, std::nullopt);
  ValueMap payload = express::bulk_event_payload(model_name, kOperation, "affected_count", affected);
  std::string operation(kOperation);
  Value event(std::move(payload));
  co_await express::publish_write_event(*this, model->name, std::move(operation), std::move(event));
  co_return bulk::log_bulk_outcome(kOperation, model->name, affected, affected, 0, std::nullopt);
}

}  // namespace quorvel::zantoria
