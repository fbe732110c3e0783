// Bulk update: one UPDATE of every row a filter matches, on the primary pool
// and outside any transaction; the statement changes all of them or none,
// so the outcome never counts a failure.
#include "zantoria/express/bulk_writes.hpp"
#include "zantoria/express/express_frame.hpp"

namespace quorvel::zantoria {

using core::Value;
using core::ValueMap;

namespace {

// The one name for this operation in refusals, the write itself, the event and the log.
constexpr std::string_view kOperation = "bulk_update";

// `conditions` is the number the caller supplied, before the scope is applied.
ZantoriaError scope_swallows_filter(std::size_t conditions) {
  return ZantoriaError::query_build(
      "filter-based update supplied " + std::to_string(conditions) +
      " condition(s), none of which survives the tenant scope: every one names the guard column, which the resolved "
      "scope overwrites. The statement would widen from the rows named to every row of the tenant. Pass `None` as "
      "the filter if that is what was intended.");
}

}  // namespace

// The steps run in a fixed order: scope, optional rule checks, filter, statement, write, then
// cache and event. Each failure before the write returns with the database untouched.
boost::asio::awaitable<Result<bulk::BulkResult, ZantoriaError>> ZantoriaExpress::bulk_update(
    std::string model_name, std::optional<std::vector<express::FilterCondition>> filter, ValueMap patch,
    express::WriteOptions options) {
  auto frame = express::enter(*this, model_name);
  if (!frame) co_return Err(std::move(frame).error());
  // Holding the model by shared_ptr keeps it alive across the awaits below, which are passed its
  // name.
  const std::shared_ptr<const ModelDefinition> model = frame->model;
  // Without a tenant the model itself decides whether an update this wide is allowed; the refusal
  // names the call to use instead.
  if (!options.tenant_id) {
    if (auto ok = express::refuse_unscoped_bulk(*model, kOperation, "bulk_update_with_tenant"); !ok) {
      co_return Err(std::move(ok).error());
    }
  }
  auto scope = express::tenant_scope_for_bulk(*model, options.tenant_id);
  if (!scope) co_return Err(std::move(scope).error());
  if (options.validate) {
    if (auto checked = express::run_write_checks(*this, *model, patch); !checked) {
      co_return Err(std::move(checked).error());
    }
  }
  // No filter and an empty one become the same thing here, and both skip the swallowed-filter test
  // below as a deliberate update of all rows in scope.
  const std::vector<express::FilterCondition> conditions = filter ? std::move(*filter) : std::vector<express::FilterCondition>{};
  auto where = express::scoped_bulk_filter(conditions, *scope);
  if (!where) co_return Err(std::move(where).error());
  // With a scope, a filter whose single condition is on the guard column ends here: replacing that
  // condition would leave nothing to narrow the update.
  if (*scope && !conditions.empty() && !express::names_beyond_tenant(conditions, *scope)) {
    co_return Err(scope_swallows_filter(conditions.size()));
  }
  std::optional<std::string> guard;
  if (*scope) guard = (*scope)->column;
  auto strip = express::apply_tenant_predicate(*model, guard);
  if (!strip) co_return Err(std::move(strip).error());
  // A view into `strip`, which must therefore live until the statement is built.
  std::optional<std::string_view> strip_column;
  if (*strip) strip_column = **strip;

  std::vector<std::string_view> kept_keys;
  // `kept` owns the texts that `kept_keys` views, so it has to outlive the summary. Summarizing
  // the stripped patch keeps columns that are not written out of the event.
  const ValueMap kept = express::strip_protected_columns(patch, strip_column, *model);
  for (const auto& [name, value] : kept) kept_keys.push_back(name.view());
  const express::ChangedFields changed = express::summarize_changed_fields(*model, kept_keys);

  auto statement = express::build_update_sql(*model, *where, Value(patch), strip_column, frame->caller);
  if (!statement) co_return Err(std::move(statement).error());
  std::shared_ptr<common::sql::Pool> pool = db_->pool();
  auto ran = co_await express::run_bulk_write(std::move(pool), std::move(*statement), model->dialect, kOperation,
                                              model->name);
  if (!ran) co_return Err(std::move(ran).error());
  const auto affected = static_cast<std::int64_t>(*ran);

  // Reached only once the write has succeeded, so a failed update neither drops cached entries nor
  // publishes an event.
  express::invalidate_after_write(*this, *model, std::nullopt);
  core::Array names;
  for (const std::string& n : changed.names) names.push_back(Value(n));
  ValueMap payload = express::bulk_event_payload(model_name, kOperation, "affected_count", affected);
  payload.insert("fields_changed", Value(std::move(names)));
  payload.insert("classified_fields_changed_count", Value(static_cast<std::int64_t>(changed.classified_count)));
  std::string operation(kOperation);
  Value event(std::move(payload));
  co_await express::publish_write_event(*this, model->name, std::move(operation), std::move(event));
  // The affected count serves as both attempted and succeeded: rows the filter did not match were
  // never attempted.
  co_return bulk::log_bulk_outcome(kOperation, model->name, affected, affected, 0, std::nullopt);
}

}  // namespace quorvel::zantoria
