// The four node classes behind crud_nodes.hpp; each file of this folder named
// after a node holds its body.
#pragma once

#include "zantoria/nodes/crud/crud_shared.hpp"

namespace quorvel::zantoria::crud {

// Runs the rendered INSERT on `conn` and gives the new row's key: a copy of
// the record's non-null key, else on PostgreSQL the key RETURNING gives
// (`insert` must end in the RETURNING clause then), else the dialect's last
// insert id read on the same connection.
Result<core::Value, core::NodeError> insert_returning_id(common::sql::Connection& conn, const BoundStatement& insert,
                                                         const ModelDefinition& model, const core::ValueMap& record);

// The `count` column of a count statement's one row (the first column when
// none is so named); 0 when that value does not decode as an integer.
Result<std::int64_t, common::sql::SqlError> read_count(common::sql::Statement& stmt);

class CreateNode final : public CrudNode {
 public:
  explicit CreateNode(CrudTarget target);

 protected:
  boost::asio::awaitable<Result<core::ValueMap, core::NodeError>> body(std::optional<TenantContext> scope,
                                                                      core::ValueMap inputs) const override;
};

class ReadNode final : public CrudNode {
 public:
  explicit ReadNode(CrudTarget target);

 protected:
  boost::asio::awaitable<Result<core::ValueMap, core::NodeError>> body(std::optional<TenantContext> scope,
                                                                      core::ValueMap inputs) const override;
};

class UpdateNode final : public CrudNode {
 public:
  explicit UpdateNode(CrudTarget target);

 protected:
  boost::asio::awaitable<Result<core::ValueMap, core::NodeError>> body(std::optional<TenantContext> scope,
                                                                      core::ValueMap inputs) const override;
};

class DeleteNode final : public CrudNode {
 public:
  explicit DeleteNode(CrudTarget target);

 protected:
  boost::asio::awaitable<Result<core::ValueMap, core::NodeError>> body(std::optional<TenantContext> scope,
                                                                      core::ValueMap inputs) const override;
};

// One page of the rows a filter selects, and the number of all of them,
// from two statements on separately taken connections.
class ListNode final : public CrudNode {
 public:
  explicit ListNode(CrudTarget target);

 protected:
  boost::asio::awaitable<Result<core::ValueMap, core::NodeError>> body(std::optional<TenantContext> scope,
                                                                      core::ValueMap inputs) const override;
  boost::asio::awaitable<Result<core::ValueMap, core::NodeError>> body_for_call(
      std::optional<TenantContext> scope, core::ValueMap inputs, const RunCallContext& call) const override;
};

class CountNode final : public CrudNode {
 public:
  explicit CountNode(CrudTarget target);

 protected:
  boost::asio::awaitable<Result<core::ValueMap, core::NodeError>> body(std::optional<TenantContext> scope,
                                                                      core::ValueMap inputs) const override;
};

}  // namespace quorvel::zantoria::crud
