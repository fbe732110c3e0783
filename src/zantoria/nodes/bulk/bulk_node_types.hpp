// The node classes behind bulk_nodes.hpp and what their bodies share; each
// file of this folder named after a node holds its body.
#pragma once

#include <vector>

#include "zantoria/express/sqlite_batch.hpp"
#include "zantoria/express/upsert_statement.hpp"
#include "zantoria/nodes/bulk/bulk_nodes.hpp"
#include "zantoria/nodes/crud/crud_node_types.hpp"

namespace quorvel::zantoria::bulk {

using crud::CrudNode;
using crud::CrudTarget;
using crud::RunCallContext;
using NodeOutcome = Result<core::ValueMap, core::NodeError>;

// The stored rows of `keys` (soft-deleted rows left out), scoped, newest
// primary key first, in statements of at most 1000 keys on `conn`. Failure:
// `context` and the driver text.
Result<std::vector<core::ValueMap>, core::NodeError> read_back_by_keys(common::sql::Connection& conn,
                                                                      const ModelDefinition& model,
                                                                      const std::vector<core::Value>& keys,
                                                                      const std::optional<TenantContext>& scope,
                                                                      std::string_view context);

// Rows read with crud::read_model_rows as records (without the tenant
// column under a scope), in order. Such a row already holds exactly the
// model's fields, so without a scope it becomes the record as it is.
core::Value records_of(std::vector<core::ValueMap> rows, const ModelDefinition& model,
                       const std::optional<TenantContext>& scope);

// The items array of the inputs, or MissingInput "items".
Result<const core::Array*, core::NodeError> items_input(const core::ValueMap& inputs);

// Whether `record` names the primary key, and if so its existing row
// (soft-deleted rows included) as the scope sees it, on `conn`.
Result<bool, core::NodeError> existence_check(common::sql::Connection& conn, const ModelDefinition& model,
                                              const core::ValueMap& record, const std::optional<TenantContext>& scope);

// The upsert of `record`, scoped with its conflict guard.
Result<crud::NodeStatement, core::NodeError> upsert_statement(const ModelDefinition& model,
                                                             const core::ValueMap& record,
                                                             const std::optional<TenantContext>& scope);

// `statement`, a batch statement of `rows` rows of `columns` each, as the
// scope rewrites it: the tenant column in the text, its value a fixed
// parameter of every run. `guard`: an upsert's conflict guard, none for an
// INSERT. The scope's refusals, and nothing else changed.
Result<void, core::NodeError> scope_batch_statement(express::BatchStatement& statement,
                                                    const std::vector<express::BulkInsertColumn>& columns,
                                                    std::size_t rows, const TenantContext& scope,
                                                    const ModelDefinition& model,
                                                    const std::optional<ConflictGuard>& guard);

// The upsert of `record` on SQLite as upsert_statement builds and scopes
// it, for SqliteBatch::run: its text, and in `built` what each parameter
// binds. upsert_statement's refusals.
Result<express::BatchStatement, core::NodeError> sqlite_upsert_text(const ModelDefinition& model,
                                                                     const core::ValueMap& record,
                                                                     const std::optional<TenantContext>& scope,
                                                                     express::UpsertStatement& built);

class BulkCreateNode final : public CrudNode {
 public:
  explicit BulkCreateNode(CrudTarget target);

 protected:
  boost::asio::awaitable<NodeOutcome> body(std::optional<TenantContext> scope, core::ValueMap inputs) const override;
};

class BulkUpdateNode final : public CrudNode {
 public:
  explicit BulkUpdateNode(CrudTarget target);

 protected:
  boost::asio::awaitable<NodeOutcome> body(std::optional<TenantContext> scope, core::ValueMap inputs) const override;
};

class BulkDeleteNode final : public CrudNode {
 public:
  explicit BulkDeleteNode(CrudTarget target);

 protected:
  boost::asio::awaitable<NodeOutcome> body(std::optional<TenantContext> scope, core::ValueMap inputs) const override;
};

class UpsertNode final : public CrudNode {
 public:
  explicit UpsertNode(CrudTarget target);

 protected:
  boost::asio::awaitable<NodeOutcome> body(std::optional<TenantContext> scope, core::ValueMap inputs) const override;
};

class BulkUpsertNode final : public CrudNode {
 public:
  explicit BulkUpsertNode(CrudTarget target);

 protected:
  boost::asio::awaitable<NodeOutcome> body(std::optional<TenantContext> scope, core::ValueMap inputs) const override;
};

}  // namespace quorvel::zantoria::bulk
