/*
 * Connects an express object to its database and keeps the model registry the operations look
 * names up in. Configuration is built from a URL plus an environment setting, and the connected
 * handle is then wrapped. Registering a model adds it to the database handle, copies its declared
 * rules into the validator and, with auto-migration on, creates tables. The free functions at the
 * end are shared steps of the operations: entering a call, checking tenant and classification, and
 * clearing cached reads after a write.
 */
#include "zantoria/express/express.hpp"

#include "zantoria/express/express_frame.hpp"

#include <cstdlib>

#include "common/ascii.hpp"
#include "common/log.hpp"
#include "common/white_space.hpp"
#include "common/utf8.hpp"
#include "zantoria/reservoir/reservoir.hpp"

namespace quorvel::zantoria {

namespace {

constexpr std::string_view kConnectionTarget = "quorvel_zantoria::connection";
constexpr std::string_view kPolicyEnv = "ZANTORIA_MYSQL_SSL_POLICY";

}  // namespace

// Unset, non-UTF-8 and blank values all give `fallback`. A value that is present but unknown gives
// RequireTls whatever the fallback is, so a typo cannot loosen the connection.
MysqlSslPolicy mysql_ssl_policy_from_env(MysqlSslPolicy fallback) {
  const char* raw = std::getenv(std::string(kPolicyEnv).c_str());
  if (raw == nullptr || !common::is_valid_utf8(raw)) return fallback;
  const std::string_view trimmed = common::trim(raw, common::kCWhiteSpace);
  if (trimmed.empty()) return fallback;
  std::string normal(trimmed);
  // Folds ASCII case and underscores so that spellings compare equal: " Require_TLS " is trimmed
  // and becomes "require-tls".
  for (char& c : normal) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c == '_') c = '-';
  }
  if (normal == "allow-plaintext" || normal == "driver-default") return MysqlSslPolicy::AllowPlaintext;
  if (normal == "require-tls") return MysqlSslPolicy::RequireTls;
  common::log::warn(kConnectionTarget,
                    "mysql.connection.ssl_policy.unrecognised: falling back to the strictest policy (require-tls); "
                    "expected `require-tls` or `allow-plaintext`",
                    {{"policy", normal}, {"env", std::string(kPolicyEnv)}});
  return MysqlSslPolicy::RequireTls;
}

ZantoriaConfig ZantoriaExpress::config_for(std::string database_url, bool auto_migrate) {
  ZantoriaConfig config = ZantoriaConfig::for_url(std::move(database_url));
  config.auto_migrate = auto_migrate;
  pin_shared_memory_database(config);
  // Set after the URL has been parsed, so this value replaces whatever policy the config held.
  // With RequireTls as fallback, plaintext is allowed only when the environment asks for it.
  config.mysql_ssl_policy = mysql_ssl_policy_from_env(MysqlSslPolicy::RequireTls);
  return config;
}

boost::asio::awaitable<Result<std::shared_ptr<ZantoriaExpress>, ZantoriaError>> ZantoriaExpress::create_new(
    std::string database_url, bool auto_migrate) {
  ZantoriaConfig config = config_for(std::move(database_url), auto_migrate);
  auto db = co_await Zantoria::connect(std::move(config));
  if (!db) co_return Err(std::move(db).error());
  co_return wrap(std::move(*db));
}

// Leaves `known_` unset, so lookups go to the database handle. Rules of models already registered
// there are not loaded into this object's validator.
std::shared_ptr<ZantoriaExpress> ZantoriaExpress::wrap(std::shared_ptr<Zantoria> db,
                                                       std::shared_ptr<core::DomainEventBus> sink) {
  return std::shared_ptr<ZantoriaExpress>(new ZantoriaExpress(std::move(db), std::move(sink)));
}

// Takes a snapshot of the handle's models and loads their rules. From then on, lookups use the
// snapshot, so a model registered later is found only if it came through this object's add_model.
std::shared_ptr<ZantoriaExpress> ZantoriaExpress::wrap_registered(std::shared_ptr<Zantoria> db,
                                                                  std::shared_ptr<core::DomainEventBus> sink) {
  auto models = db->models();
  auto ex = wrap(std::move(db), std::move(sink));
  for (const auto& m : models) ex->add_declared_rules(*m);
  ex->known_ = std::move(models);
  return ex;
}

// Registration comes first and is not undone: if creating the tables fails, the error is returned
// but the model stays registered.
boost::asio::awaitable<Result<void, ZantoriaError>> ZantoriaExpress::register_model(ModelDefinition model) {
  if (auto added = add_model(std::move(model)); !added) co_return added;
  if (!db_->config().auto_migrate) co_return Result<void, ZantoriaError>{};
  co_return co_await create_tables();
}

Result<void, ZantoriaError> ZantoriaExpress::add_model(ModelDefinition model) {
  QV_TRY_ASSIGN(auto registered, db_->register_model(std::move(model)));
  // The rules are read from the registered definition before the pointer is moved into the
  // snapshot below.
  add_declared_rules(*registered);
  if (known_) {
    std::lock_guard lock(known_mu_);
    known_->push_back(std::move(registered));
  }
  return {};
}

void ZantoriaExpress::add_declared_rules(const ModelDefinition& model) {
  for (const auto& r : model.validation_rules) validation_.add_rule(model.name, r.field, r.rule);
  for (const auto& c : model.cross_field_rules) validation_.add_cross_field_rule(model.name, c);
}

boost::asio::awaitable<Result<void, ZantoriaError>> ZantoriaExpress::create_tables() {
  co_return co_await db_->create_tables();
}

// Creates the table without registering the model, so the operations still cannot find it by name.
// The model is a private copy, which is why its dialect can be overwritten here.
boost::asio::awaitable<Result<void, ZantoriaError>> ZantoriaExpress::create_table(ModelDefinition model) {
  auto mode = parse_pg_type_mode(db_->config().pg_type_mode);
  if (!mode) co_return Err(std::move(mode).error());
  model.dialect = db_->dialect();
  // A mode set on the model wins; the configured one only fills the gap.
  if (!model.pg_type_mode_setting) model.pg_type_mode_setting = *mode;
  auto ddl = Zantoria::build_create_table_sql(model);
  if (!ddl) co_return Err(std::move(ddl).error());
  auto outcomes = co_await db_->execute_ddl_batch(std::move(*ddl));
  if (!outcomes) co_return Err(std::move(outcomes).error());
  // The batch can succeed as a call while one of its statements failed, so each outcome is
  // checked. The first failure in order is reported along with its SQL.
  for (auto& o : *outcomes) {
    if (o.success) continue;
    co_return Err(ZantoriaError(ZantoriaError::DdlFailed{
        "failed to create table for model " + model.name + ": " + o.error.value_or("unknown error"), std::move(o.sql)}));
  }
  co_return Result<void, ZantoriaError>{};
}

boost::asio::awaitable<void> ZantoriaExpress::close() { co_await db_->close(); }

boost::asio::awaitable<Result<ZantoriaTransaction, ZantoriaError>> ZantoriaExpress::transaction() {
  if (auto ok = check_reservoir(); !ok) co_return Err(std::move(ok).error());
  co_return co_await db_->begin_transaction();
}

boost::asio::awaitable<Result<std::uint64_t, ZantoriaError>> ZantoriaExpress::invalidate_model_cache(
    std::string model_name, std::optional<std::string> tenant_id) {
  auto model = find_model(model_name);
  if (!model) co_return Err(std::move(model).error());
  co_return express::invalidate_after_write(*this, **model, tenant_id);
}

Result<void, ZantoriaError> ZantoriaExpress::check_reservoir() const {
  return reservoir::check_access(db_->reservoir_identity());
}

// The returned shared pointer keeps the definition usable after the lock is released. Names must
// match exactly, including case.
Result<std::shared_ptr<const ModelDefinition>, ZantoriaError> ZantoriaExpress::find_model(
    std::string_view name) const {
  if (known_) {
    std::lock_guard lock(known_mu_);
    for (const auto& m : *known_) {
      if (m->name == name) return m;
    }
  } else {
    for (auto& m : db_->models()) {
      if (m->name == name) return m;
    }
  }
  return Err(ZantoriaError(ZantoriaError::NotFound{"model not registered: " + std::string(name)}));
}

namespace express {

Result<CallFrame, ZantoriaError> enter(const ZantoriaExpress& ex, std::string_view model_name) {
  CallFrame frame;
  frame.caller = classification::capture_read_context();
  // Runs before the lookup, so a refused reservoir is reported even when the model name is unknown
  // too.
  QV_TRY(ex.check_reservoir());
  QV_TRY_ASSIGN(frame.model, ex.find_model(model_name));
  return frame;
}

Result<void, ZantoriaError> require_tenant(const ModelDefinition& model, const std::optional<std::string>& tenant_id) {
  // Trimming is only for this test: "  " counts as missing, while " acme " passes and is used with
  // its spaces.
  if (model.multi_tenant_enabled && (!tenant_id || common::trim_white_space(*tenant_id).empty())) {
    return Err(ZantoriaError(ZantoriaError::TenantRequired{model.name}));
  }
  return {};
}

Result<void, ZantoriaError> require_write_scope(const ModelDefinition& model, const WriteOptions& options) {
  // The tenant is checked first, so a write lacking both tenant and classification reports
  // TenantRequired.
  QV_TRY(require_tenant(model, options.tenant_id));
  if (model.row_classified_enabled && !options.classification) {
    return Err(ZantoriaError(ZantoriaError::RowClassificationRequired{model.name}));
  }
  return {};
}

// Gives 0 when no cache is configured. A tenant id passed for a single-tenant model is dropped, so
// it cannot narrow what is invalidated.
std::uint64_t invalidate_after_write(const ZantoriaExpress& ex, const ModelDefinition& model,
                                     const std::optional<std::string>& tenant_id) {
  const auto& cache = ex.handle()->query_cache();
  if (!cache) return 0;
  return cache->invalidate_model(model.name, model.multi_tenant_enabled ? tenant_id : std::nullopt);
}

}  // namespace express

}  // namespace quorvel::zantoria
