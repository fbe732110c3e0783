// Read by primary key, with the handle's query cache in front of the read
// pool. The cache holds records as the database gave them, unmasked, under
// keys that carry the tenant; every record leaves masked for the clearance
// its caller had when the read started, whether it came from the cache or
// the database.
#include "zantoria/express/read.hpp"

#include <charconv>

#include "zantoria/express/create.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/express/express_log.hpp"
#include "zantoria/express/row_values.hpp"
#include "zantoria/express/select_statement.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/express/tenant_scope.hpp"
#include "zantoria/nodes/crud/record_id.hpp"
#include "zantoria/statement/parameter_binding.hpp"

namespace quorvel::zantoria {

namespace sql = common::sql;
using core::Value;
using core::ValueMap;

namespace express {

namespace {

std::optional<std::int64_t> parse_i64(std::string_view text) {
  std::size_t digits_at = 0;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) digits_at = 1;
  if (digits_at == text.size()) return std::nullopt;
  for (std::size_t i = digits_at; i < text.size(); ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
  }
  // from_chars takes a leading "-" but not "+".
  const std::string_view number = text.front() == '+' ? text.substr(1) : text;
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), out);
  if (ec != std::errc() || end != number.data() + number.size()) return std::nullopt;
  return out;
}

}  // namespace

Result<Value, ZantoriaError> coerce_primary_key(const ModelDefinition& model, const Value& id) {
  const std::string_view key = model.primary_key_name();
  const FieldDef* field = model.field_by_name(key);
  if (field == nullptr || id.is_null()) return id;
  switch (field->field_type.inner_type().kind()) {
    case FieldType::Kind::Uuid:
      if (id.as_integer() != nullptr) {
        return Err(ZantoriaError::query_build("primary key '" + std::string(key) +
                                              "' is Uuid and cannot accept an integer id (model: '" + model.name +
                                              "')"));
      }
      break;
    case FieldType::Kind::Text:
      if (const auto* i = id.as_integer()) return Value(std::to_string(*i));
      break;
    case FieldType::Kind::Integer:
      if (const auto* s = id.as_string()) {
        if (auto parsed = parse_i64(s->view())) return Value(*parsed);
        return Err(ZantoriaError::query_build("primary key '" + std::string(key) +
                                              "' expects Integer but received string '" + s->str() +
                                              "' which cannot be parsed as i64 (model: '" + model.name + "')"));
      }
      break;
    default: break;
  }
  return id;
}

Result<ReadStatement, ZantoriaError> build_read_statement(const ModelDefinition& model, const Value& coerced_id,
                                                          const std::optional<std::string>& tenant_id,
                                                          bool include_deleted) {
  QV_TRY_ASSIGN(auto select, build_select_by_pk_sql(model, coerced_id, include_deleted));
  QV_TRY_ASSIGN(auto scoped, append_tenant_predicate(model, std::move(select), tenant_id));
  return ReadStatement{render_placeholders(scoped.sql, model.dialect), std::move(scoped.params)};
}

Result<std::optional<cache::QueryCacheKey>, ZantoriaError> read_cache_key(const std::string& namespace_,
                                                                         const ModelDefinition& model,
                                                                         const Value& coerced_id,
                                                                         const std::optional<std::string>& tenant_id) {
  if (coerced_id.as_integer() == nullptr && coerced_id.as_string() == nullptr) {
    return std::optional<cache::QueryCacheKey>();
  }
  QV_TRY_ASSIGN(auto key, cache::QueryCacheKey::for_model(namespace_, model, "read",
                                                          event_payload::format_record_id_for_cache(model.fields, coerced_id),
                                                          tenant_id));
  return std::optional<cache::QueryCacheKey>(std::move(key));
}

}  // namespace express

namespace {

using Found = std::optional<ValueMap>;

// The statement of one read, rendered for the dialect, with its arguments.
struct ReadPlan {
  std::string sql;
  SqlArguments args;
};

Result<ReadPlan, ZantoriaError> plan_read(const ModelDefinition& model, const Value& id,
                                          const std::optional<std::string>& tenant_id,
                                          const std::optional<express::TenantScope>& pair, std::string_view source,
                                          bool include_deleted) {
  QV_TRY_ASSIGN(auto statement, express::build_read_statement(model, id, tenant_id, include_deleted));
  QV_TRY(express::prove_tenant_scope(source, model.multi_tenant_enabled, pair ? &*pair : nullptr, statement.sql,
                                     express::ScopeProofKind::Sql));
  ReadPlan plan{std::move(statement.sql), SqlArguments(model.dialect)};
  for (const Value& v : statement.values) bind_json_value(plan.args, v);
  return plan;
}

// The binding and row reading of pool->statement, built outside the
// coroutine (g++ 12 mishandles lambda temporaries inside one).
struct BindRead {
  std::shared_ptr<const ReadPlan> plan;
  Result<void, sql::SqlError> operator()(sql::Statement& stmt) const { return plan->args.bind_to(stmt); }
};
struct ReadRow {
  std::shared_ptr<const ModelDefinition> model;
  Result<Found, sql::SqlError> operator()(sql::Statement& stmt) const {
    auto has = stmt.step();
    if (!has) return Err(std::move(has).error());
    if (!*has) return Found();
    ValueMap row = express::decode_record(stmt.row(), *model);
    (void)stmt.reset();
    return Found(std::move(row));
  }
};

}  // namespace

boost::asio::awaitable<Result<std::optional<ValueMap>, ZantoriaError>> ZantoriaExpress::read(std::string model_name,
                                                                                           Value id,
                                                                                           bool include_deleted) {
  return read_record(std::move(model_name), std::move(id), std::nullopt, include_deleted);
}

boost::asio::awaitable<Result<std::optional<ValueMap>, ZantoriaError>> ZantoriaExpress::read_with_tenant(
    std::string model_name, Value id, std::string tenant_id, bool include_deleted) {
  return read_record(std::move(model_name), std::move(id), std::optional<std::string>(std::move(tenant_id)),
                     include_deleted);
}

boost::asio::awaitable<Result<std::optional<ValueMap>, ZantoriaError>> ZantoriaExpress::read_record(
    std::string model_name, Value id, std::optional<std::string> tenant_id, bool include_deleted) {
  return read_by_key(std::move(model_name), std::move(id), std::move(tenant_id), include_deleted, false);
}

boost::asio::awaitable<Result<std::optional<ValueMap>, ZantoriaError>> ZantoriaExpress::read_by_key(
    std::string model_name, Value id, std::optional<std::string> tenant_id, bool include_deleted, bool primary) {
  using Out = Result<std::optional<ValueMap>, ZantoriaError>;
  auto frame = enter(model_name);
  if (!frame) co_return Err(std::move(frame).error());
  const std::shared_ptr<const ModelDefinition> model = frame->model;
  if (auto ok = require_tenant(*model, tenant_id); !ok) co_return Err(std::move(ok).error());
  std::optional<express::TenantScope> pair;
  if (tenant_id) {
    auto checked = express::checked_column_pair(model->tenant_column_name(), *tenant_id);
    if (!checked) co_return Err(std::move(checked).error());
    pair = std::move(*checked);
  }
  auto coerced = express::coerce_primary_key(*model, id);
  if (!coerced) co_return Err(std::move(coerced).error());

  const std::shared_ptr<cache::InMemoryCacheBackend> cache = include_deleted ? nullptr : db_->query_cache();
  std::optional<cache::QueryCacheKey> key;
  if (cache) {
    auto built = express::read_cache_key(db_->cache_key(), *model, *coerced, tenant_id);
    if (!built) co_return Err(std::move(built).error());
    key = std::move(*built);
  }
  if (key) {
    if (auto hit = cache->get(*key); hit && hit->value.as_object() != nullptr) {
      if (model->multi_tenant_enabled) {
        auto proved = express::prove_tenant_scope(model_name, true, pair ? &*pair : nullptr, key->render(),
                                                  express::ScopeProofKind::CacheKey);
        if (!proved) co_return Err(std::move(proved).error());
      }
      co_return Out(express::mask_decoded_record(*model, *hit->value.as_object(), frame->caller));
    }
  }

  // Noted before the database is read: a write that lands meanwhile and
  // invalidates the model keeps this read's row out of the cache.
  const std::uint64_t epoch = key ? cache->invalidation_epoch() : 0;
  auto planned = plan_read(*model, *coerced, tenant_id, pair, model_name, include_deleted);
  if (!planned) co_return Err(std::move(planned).error());
  auto plan = std::make_shared<const ReadPlan>(std::move(*planned));
  std::shared_ptr<sql::Pool> pool = primary ? db_->pool() : db_->read_pool();
  std::string text = plan->sql;
  BindRead bind{plan};
  ReadRow read{model};
  auto row = co_await pool->statement(std::move(text), std::move(bind), std::move(read));
  if (!row) co_return Err(ZantoriaError::database(std::move(row).error()));
  if (!*row) co_return Out(std::nullopt);

  if (key) {
    // A concurrent reader may have filled the slot since the lookup: its
    // entry stays, and this read returns its own row.
    const auto filled = cache->fill_unless_invalidated(*key, Value(**row), epoch);
    if (filled.kind == cache::SetIfOutcome::Kind::AlreadyPresent) express::debug_cache_slot_populated(model_name);
  }
  co_return Out(express::mask_decoded_record(*model, std::move(**row), frame->caller));
}

}  // namespace quorvel::zantoria
