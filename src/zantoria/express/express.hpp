// ZantoriaExpress: direct create/read/... operations on the models of one
// database object, without a workflow. It owns one Zantoria, its own
// validation rules (taken from each registered model) and an optional event
// sink for write events.
//
//   auto ex = co_await ZantoriaExpress::create_new("sqlite::memory:", true);
//   (*ex)->register_model(user_model);          // auto-migrate: table made
//   auto row = co_await (*ex)->create("User", {{"name", Value("ada")}});
//   auto mine = co_await (*ex)->read("Doc", Value(7), {.tenant_id = "acme"});
//
// Every operation runs the frame first, on the thread that starts it: the
// reservoir check and the caller's clearance are read there, once, and
// carried through the whole call (never re-read on a pool thread); then the
// model lookup and, for writes that insert, the tenant and row
// classification requirements. A refused call sends no SQL.
//
// "sqlite::memory:" (exactly, with auto-migration) is one database per
// express object: its pool holds one connection that serves every call.
//
// Threads: operations may run concurrently on one object; register_model
// needs exclusive access.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "common/sql/row_sink.hpp"
#include "core/store_api/domain_event_bus.hpp"
#include "core/value/value.hpp"
#include "zantoria/classification/classification.hpp"
#include "zantoria/classification/masking.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/express/aggregate.hpp"
#include "zantoria/express/bulk_records.hpp"
#include "zantoria/express/list.hpp"
#include "zantoria/model/model.hpp"
#include "zantoria/nodes/bulk/bulk_outcome.hpp"
#include "zantoria/validation/validation.hpp"

namespace quorvel::zantoria {

// The MySQL TLS policy named by ZANTORIA_MYSQL_SSL_POLICY (trimmed, case
// and "_"/"-" folded): "allow-plaintext" or "driver-default" allow
// plaintext, "require-tls" requires TLS; absent, blank or not UTF-8 gives
// `fallback`;
// anything else requires TLS and logs WARN
// "mysql.connection.ssl_policy.unrecognised: ..." with the value.
MysqlSslPolicy mysql_ssl_policy_from_env(MysqlSslPolicy fallback = MysqlSslPolicy::RequireTls);

namespace express {

// What a read asks for besides its key or query: read by key, list, count.
struct ReadOptions {
  // The tenant the read is confined to: required, and non-blank once
  // Unicode white space is trimmed, on a multi-tenant model (TenantRequired);
  // used exactly as given. Other models take it as an identifier check only.
  std::optional<std::string> tenant_id = std::nullopt;
  // Soft-deleted rows too.
  bool include_deleted = false;
};

// What a write of records runs under: create, update, upsert and the bulk
// writes of records and patches.
struct WriteOptions {
  // The tenant, written over the record's tenant column (creates, upserts)
  // and confining the rows changed (updates); required on a multi-tenant
  // model as ReadOptions::tenant_id is.
  std::optional<std::string> tenant_id = std::nullopt;
  // The row classification written over the record's classification
  // column; required on a row-classified model by the writes that insert
  // (RowClassificationRequired), never read by the updates.
  std::optional<DataClassification> classification = std::nullopt;
  // The model's validation rules run on each record or patch.
  bool validate = true;
};

// The tenant a call with no other option is confined to: delete, restore,
// bulk_delete and the grouped aggregates.
struct ScopeOptions {
  std::optional<std::string> tenant_id = std::nullopt;
};

}  // namespace express

class ZantoriaExpress : public std::enable_shared_from_this<ZantoriaExpress> {
 public:
  using Record = core::ValueMap;

  // Connects `database_url` with the defaults, `auto_migrate` as given, the
  // MySQL TLS policy from the environment, and a pool of exactly one
  // connection for "sqlite::memory:" with auto-migration.
  static boost::asio::awaitable<Result<std::shared_ptr<ZantoriaExpress>, ZantoriaError>> create_new(
      std::string database_url, bool auto_migrate);
  // The configuration create_new connects with.
  static ZantoriaConfig config_for(std::string database_url, bool auto_migrate);
  // An express object over a connected database object.
  static std::shared_ptr<ZantoriaExpress> wrap(std::shared_ptr<Zantoria> db,
                                               std::shared_ptr<core::DomainEventBus> sink = nullptr);
  // An express object over a connected database object that knows the
  // models registered there at this moment, with their declared rules: a
  // model registered on the database object later stays unknown to it
  // (one registered through this express object is known).
  static std::shared_ptr<ZantoriaExpress> wrap_registered(std::shared_ptr<Zantoria> db,
                                                          std::shared_ptr<core::DomainEventBus> sink = nullptr);

  const std::shared_ptr<Zantoria>& handle() const noexcept { return db_; }
  const std::shared_ptr<core::DomainEventBus>& event_sink() const noexcept { return sink_; }
  void set_event_sink(std::shared_ptr<core::DomainEventBus> sink) { sink_ = std::move(sink); }
  ValidationLayer& validation() noexcept { return validation_; }
  const ValidationLayer& validation() const noexcept { return validation_; }

  // Registers the model (and its declared rules); with auto-migration also
  // creates every registered model's table.
  boost::asio::awaitable<Result<void, ZantoriaError>> register_model(ModelDefinition model);
  // The registration step of register_model alone, touching no database:
  // the model validated and added, then its declared rules. A refused model
  // adds no rules.
  Result<void, ZantoriaError> add_model(ModelDefinition model);
  // Every registered model's DDL as one batch ("IF NOT EXISTS": repeatable).
  boost::asio::awaitable<Result<void, ZantoriaError>> create_tables();
  // One model's table, without registering it: the model stamped with this
  // object's dialect (and default PostgreSQL type mode when it names none),
  // its DDL as one batch; the first failed statement gives DdlFailed
  // "failed to create table for model <name>: <error or "unknown error">".
  boost::asio::awaitable<Result<void, ZantoriaError>> create_table(ModelDefinition model);
  boost::asio::awaitable<void> close();
  // A begun transaction, behind the reservoir check.
  boost::asio::awaitable<Result<ZantoriaTransaction, ZantoriaError>> transaction();
  // Drops the query cache's reads of the model (and tenant); the number
  // removed. No reservoir check.
  boost::asio::awaitable<Result<std::uint64_t, ZantoriaError>> invalidate_model_cache(
      std::string model_name, std::optional<std::string> tenant_id);

  // The reservoir check every operation starts with (express_frame.hpp
  // holds the rest of an operation's frame).
  Result<void, ZantoriaError> check_reservoir() const;
  // The registered model of that name; NotFound "model not registered:
  // <name>" otherwise.
  Result<std::shared_ptr<const ModelDefinition>, ZantoriaError> find_model(std::string_view name) const;

  // One entry per operation; what varies between calls of one kind (the
  // tenant, the row classification, validation, soft-deleted rows) is its
  // options struct, so a tenant-scoped call is the same call with
  // `{.tenant_id = "acme"}`. A `*_here` entry is the same operation run to
  // its end on the calling thread, blocking it (a connection leased there),
  // for a blocking caller on SQLite: a separate entry because it answers a
  // Result, not an awaitable, and skips the coroutine it would otherwise
  // cost; the create and update ones only for an object without an event
  // sink, whose write events need a runtime.

  // Create: the frame, the tenant and classification requirements, both
  // merged into the record, write checks (when `validate`), one INSERT ...
  // RETURNING on one connection, whose row is the answer (an Integer key may
  // be left to the database; any other key left out is NotFound before
  // anything is written), the write event, and the record masked for the
  // clearance the call started with. On PostgreSQL the statement goes out
  // from the caller's thread without blocking; otherwise the create runs on
  // a pool thread.
  boost::asio::awaitable<Result<Record, ZantoriaError>> create(std::string model_name, Record data,
                                                               express::WriteOptions options = {});
  Result<Record, ZantoriaError> create_here(const std::string& model_name, Record data,
                                            const express::WriteOptions& options = {});

  // Bulk create: the frame, the tenant and classification requirements and
  // merges (a caller's tenant or classification value in an item is
  // replaced), write checks on every item (when `validate`), then the items
  // as multi-row INSERTs on one pooled connection: one statement while the
  // batch binds no more parameters than the dialect allows, else several
  // inside one transaction (all rows or none). The answer is exactly the
  // rows inserted, as each INSERT's RETURNING gives them, in item order and
  // masked for the caller; never other rows of the table. Then the model's
  // cached reads are dropped and one event "zantoria.{model}.bulk_create"
  // with "count" published. Given `rows_to`, the records go to that sink
  // instead (same keys, values and order) and the list answered is empty:
  // for a caller that builds its own form of them without an engine map in
  // between.
  boost::asio::awaitable<Result<std::vector<Record>, ZantoriaError>> bulk_create(
      std::string model_name, std::vector<Record> items, express::WriteOptions options = {},
      std::shared_ptr<common::sql::RowSink> rows_to = nullptr);
  // The same for items written flat (bulk_records.hpp): with no tenant or
  // classification to merge and no write checks to run, each value goes
  // from where the batch holds it to SQLite's bound parameter or into
  // PostgreSQL's COPY rows; otherwise the items are made records first.
  // Stores, answers and fails alike.
  boost::asio::awaitable<Result<std::vector<Record>, ZantoriaError>> bulk_create(
      std::string model_name, express::BulkRecords items, express::WriteOptions options = {},
      std::shared_ptr<common::sql::RowSink> rows_to = nullptr);

  // Upsert: the frame, tenant and classification merged into the record,
  // write checks (when `validate`), one insert-or-update by primary key
  // whose conflict guard leaves a row of another tenant untouched (and never
  // re-assigns the tenant, the row classification or created_at) and
  // returns the row it stored (MySQL: is read back by key under the
  // caller's tenant in the same transaction, soft-deleted rows included),
  // the model's cached reads dropped, the write event
  // "zantoria.{model}.upsert", and the record masked for the caller. A
  // conflict that left the stored row alone answers with that row as the
  // caller's tenant sees it: a key another tenant owns fails with NotFound
  // "failed to read back upserted record with pk=<key>", never a success,
  // and writes nothing.
  boost::asio::awaitable<Result<Record, ZantoriaError>> upsert(std::string model_name, Record data,
                                                               express::WriteOptions options = {});

  // Read by key: the frame, the tenant, the key coerced for its column,
  // then the query cache (when the handle has one and `include_deleted` is
  // off) or one SELECT on the read pool, whose found row fills the cache.
  // The record comes back masked for the caller's clearance at the start of
  // the call; none when no row matches (another tenant's row and, without
  // `include_deleted`, a soft-deleted one included). Every statement and
  // cache key is proved to carry the tenant before rows are handed out.
  // read_here reads the caller's context from its own thread.
  boost::asio::awaitable<Result<std::optional<Record>, ZantoriaError>> read(std::string model_name, core::Value id,
                                                                            express::ReadOptions options = {});
  Result<std::optional<Record>, ZantoriaError> read_here(const std::string& model_name, const core::Value& id,
                                                         const express::ReadOptions& options = {});

  // Delete by key: a DELETE, or on a model with a soft-delete column an
  // UPDATE stamping it (and updated_at) unless it is stamped already; a
  // multi-tenant model's statement confined to the tenant (required as for
  // a read). True when a row changed; only then are the model's cached
  // reads dropped and one event "zantoria.{model}.delete" published. Runs on
  // the primary pool.
  boost::asio::awaitable<Result<bool, ZantoriaError>> delete_(std::string model_name, core::Value id,
                                                              express::ScopeOptions options = {});
  // Restore by key: the soft-delete column cleared on a soft-deleted row;
  // otherwise as delete_ (event "zantoria.{model}.restore"). A model
  // without a soft-delete column fails with QueryBuild, key or no key.
  boost::asio::awaitable<Result<bool, ZantoriaError>> restore(std::string model_name, core::Value id,
                                                              express::ScopeOptions options = {});

  // Update by key: the frame, the tenant requirement, write checks (when
  // `validate`), one UPDATE of the patch confined to the key (and the
  // caller's tenant on a multi-tenant model, whose tenant column, like a
  // row-classified model's classification column, the patch can never
  // assign) and to a live row, that returns the row (MySQL: reads it back
  // in the same transaction), the model's cached reads dropped, and one
  // event "zantoria.{model}.update" naming the changed Public columns and
  // counting the others. No such row (a soft-deleted one included):
  // NotFound "record not found after update in model <name>", nothing
  // written. The options' classification is never read.
  boost::asio::awaitable<Result<Record, ZantoriaError>> update(std::string model_name, core::Value id, Record patch,
                                                               express::WriteOptions options = {});
  Result<Record, ZantoriaError> update_here(const std::string& model_name, const core::Value& id, Record patch,
                                            const express::WriteOptions& options = {});

  // List: the frame (an offset below 0 is refused before the model lookup),
  // the tenant (required and non-blank on a multi-tenant model; its column
  // checked whenever one is given), the filters, one paged SELECT on the read
  // pool with the tenant predicate first and proved, the rows decoded and
  // masked for the caller's clearance at the start of the call, in the order
  // they came. Soft-deleted rows only with `include_deleted`.
  boost::asio::awaitable<Result<std::vector<Record>, ZantoriaError>> list(std::string model_name,
                                                                          express::ListQuery query = {},
                                                                          express::ReadOptions options = {});
  // Count: as list, with "SELECT COUNT(*) as count ..."; QueryBuild "count
  // query did not return an integer" when the count column is no integer.
  boost::asio::awaitable<Result<std::int64_t, ZantoriaError>> count(
      std::string model_name, std::optional<std::vector<express::FilterCondition>> filters = std::nullopt,
      express::ReadOptions options = {});

  // Grouped aggregates (count_by, sum_by and aggregate, as the query says):
  // the frame, the tenant (required and non-blank on a multi-tenant model;
  // its column checked whenever one is given), the statement with the
  // filters and, on a soft-delete model, live rows only, the tenant
  // predicate first and proved, one SELECT on the read pool, one record per
  // row in the order the database gives (group columns decoded by their
  // field's type), each masked for the clearance the call started with:
  // group columns by their field's rule, every output by the rule of the
  // field it was computed from, whatever its name.
  //   count_by: {<group>, "count"}; sum_by: {<group>, "sum"}; aggregate:
  //   {<groups>..., <output name per spec>...}.
  boost::asio::awaitable<Result<std::vector<Record>, ZantoriaError>> aggregate(
      std::string model_name, express::AggregateQuery query,
      std::optional<std::vector<express::FilterCondition>> filters = std::nullopt, express::ScopeOptions options = {});

  // Bulk update: one patch applied by one UPDATE (no transaction) to every
  // row the filter matches, soft-deleted rows included; no filter (or an
  // empty one) updates every row, of the tenant under one. Without a tenant
  // a multi-tenant model is refused with TenantScopedMethodRequired naming
  // bulk_update_with_tenant (a blank one is TenantRequired). Under a tenant
  // every condition on the tenant column is replaced by the caller's
  // tenant, and a filter whose conditions all name that column is refused
  // (it would widen to the whole tenant); the patch never assigns the
  // tenant or row-classification column. Write checks run on the patch
  // (when `validate`). Then the model's cached reads are dropped, one event
  // "zantoria.{model}.bulk_update" (affected_count, fields_changed,
  // classified_fields_changed_count) published and the outcome logged
  // ("zantoria.bulk.complete"): attempted = succeeded = rows changed. A
  // failed statement logs the outcome with counts 0 and fails with Database.
  boost::asio::awaitable<Result<bulk::BulkResult, ZantoriaError>> bulk_update(
      std::string model_name, std::optional<std::vector<express::FilterCondition>> filter, Record patch,
      express::WriteOptions options = {});

  // Bulk delete: one DELETE (or, on a soft-delete model, one UPDATE stamping
  // the rows not yet deleted) of every row the filter matches, confined to
  // the tenant as bulk update is (without one: TenantScopedMethodRequired
  // naming bulk_delete_with_tenant). The filter must name at least one
  // column besides the tenant column ("filter-based delete requires at
  // least one condition that the tenant scope does not overwrite"). Cached
  // reads dropped, one event "zantoria.{model}.bulk_delete"
  // (affected_count) and the outcome as bulk update's.
  boost::asio::awaitable<Result<bulk::BulkResult, ZantoriaError>> bulk_delete(
      std::string model_name, std::vector<express::FilterCondition> filter, express::ScopeOptions options = {});

  // Bulk upsert: every record checked first (the tenant merged over the
  // caller's value, the row classification set, write checks when
  // `validate`; conflict columns other than exactly the primary key
  // refused), then one transaction on one pooled connection running one
  // guarded upsert per record in list order, committed only when every
  // record landed: a failed statement (WARN "bulk_upsert.partial_failure:
  // batch rolled back on first row error") or a key another tenant owns
  // (WARN "...owned by another tenant..." and NotFound "bulk upsert on
  // model '<m>': the conflict guard refused the write for primary key <key>
  // — ...") rolls the whole batch back. A write that changed no row on a
  // multi-tenant model is looked up by key under the tenant inside the
  // transaction, so an unchanged row of the caller's own counts and a
  // refused foreign one never does. Then the cached reads are dropped, one
  // event "zantoria.{model}.bulk_upsert" ("count") published and the
  // outcome logged: attempted = succeeded = records.
  boost::asio::awaitable<Result<bulk::BulkResult, ZantoriaError>> bulk_upsert(
      std::string model_name, std::vector<Record> records,
      std::optional<std::vector<std::string>> conflict_columns = std::nullopt, express::WriteOptions options = {});
  // The same for records written flat (bulk_records.hpp): on SQLite, with
  // no tenant or classification to merge and no write checks to run, each
  // value is bound from where the batch holds it; otherwise the records are
  // made maps first. Stores, answers and fails alike.
  boost::asio::awaitable<Result<bulk::BulkResult, ZantoriaError>> bulk_upsert(
      std::string model_name, express::BulkRecords records,
      std::optional<std::vector<std::string>> conflict_columns = std::nullopt, express::WriteOptions options = {});

 private:
  boost::asio::awaitable<Result<bool, ZantoriaError>> change_by_key(std::string model_name, core::Value id,
                                                                    std::optional<std::string> tenant_id,
                                                                    bool restore);

  ZantoriaExpress(std::shared_ptr<Zantoria> db, std::shared_ptr<core::DomainEventBus> sink)
      : db_(std::move(db)), sink_(std::move(sink)) {}

  void add_declared_rules(const ModelDefinition& model);

  std::shared_ptr<Zantoria> db_;
  std::shared_ptr<core::DomainEventBus> sink_;
  ValidationLayer validation_;
  // wrap_registered's own list of the models it knows; engaged only there,
  // set before the object is shared.
  std::optional<std::vector<std::shared_ptr<const ModelDefinition>>> known_;
  mutable std::mutex known_mu_;
};

}  // namespace quorvel::zantoria
