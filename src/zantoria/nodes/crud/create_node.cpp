// The create node: one INSERT of the node's inputs, the new key (supplied,
// RETURNING on PostgreSQL, the last insert id elsewhere), and the row read
// back, all in one transaction on one held connection. A read-back that
// fails, or finds nothing under the tenant scope the row was written with,
// rolls the insert back, so a create reported as failed leaves no row.
#include "common/sql/connection.hpp"
#include "zantoria/express/insert_statement.hpp"
#include "zantoria/express/select_statement.hpp"
#include "zantoria/nodes/crud/crud_node_types.hpp"
#include "zantoria/nodes/crud/record_id.hpp"
#include "zantoria/statement/parameter_binding.hpp"

namespace quorvel::zantoria::crud {

namespace sql = common::sql;
using core::NodeError;
using core::Value;
using core::ValueMap;
using Outcome = Result<ValueMap, NodeError>;

namespace {

constexpr std::string_view kDecodeContext = "failed to decode inserted id from RETURNING";

NodeError decode_failure(std::string_view context, const sql::SqlError& error) {
  return driver_failure(context, error);
}

// The key in column `column` of the row the statement stands on.
Result<Value, NodeError> decode_inserted_id(const sql::Row& row, std::string_view column,
                                            const ModelDefinition& model) {
  // Takes the column named `column`, or the first one when no name matches, so a one-column row
  // works whatever its column is called. For columns a and id and the name id the loop ends with
  // index 1; for a name the row lacks, index stays -1 and becomes 0.
  int index = -1;
  for (int i = 0; i < row.size(); ++i) {
    if (row.name(i) == column) index = i;
  }
  if (index < 0) index = 0;
  // The declared field type picks the getter, so a typed key that does not decode is an error and
  // is not retried as another type, Provenance excepted. Kinds without a case of their own are
  // read as text, in line with the String that key_param_type declares for them.
  if (const FieldDef* f = model.field_by_name(column)) {
    switch (f->field_type.kind()) {
      case FieldType::Kind::Integer: {
        auto v = row.get_int64(index);
        if (!v) return Err(decode_failure(kDecodeContext, v.error()));
        return Value(*v);
      }
      case FieldType::Kind::Float: {
        auto v = row.get_float64(index);
        if (!v) return Err(decode_failure(kDecodeContext, v.error()));
        return Value(*v);
      }
      case FieldType::Kind::Boolean: {
        auto v = row.get_bool(index);
        if (!v) return Err(decode_failure(kDecodeContext, v.error()));
        return Value(*v);
      }
      case FieldType::Kind::Provenance: {
        // A key of this kind may come back in either form. A failed integer read is dropped, and
        // only the error of the text read is reported.
        if (auto v = row.get_int64(index)) return Value(*v);
        auto t = row.get_text(index);
        if (!t) return Err(decode_failure(kDecodeContext, t.error()));
        return Value(*t);
      }
      default: {
        auto t = row.get_text(index);
        if (!t) return Err(decode_failure(kDecodeContext, t.error()));
        return Value(*t);
      }
    }
  }
  // Reached when the model has no field called `column`, as with the id alias of the last insert
  // id queries when the key field has another name. Float is tried only after the text read fails
  // too, and the errors of the three tries give way to one message.
  if (auto v = row.get_int64(index)) return Value(*v);
  if (auto t = row.get_text(index)) return Value(*t);
  if (auto d = row.get_float64(index)) return Value(*d);
  return Err(NodeError::execution_failed("failed to decode primary key '" + std::string(column) +
                                         "' from RETURNING row: could not decode as integer, text, or float"));
}

// One row expected from `statement`; its key.
Result<Value, NodeError> fetch_key(sql::Connection& conn, const BoundStatement& statement, std::string_view context,
                                   std::string_view column, const ModelDefinition& model) {
  auto stmt = prepare_bound(conn, statement.sql, statement.args);
  if (!stmt) return Err(driver_failure(context, stmt.error()));
  auto has_row = stmt->step();
  if (!has_row) return Err(driver_failure(context, has_row.error()));
  // A statement that ran but gave no row becomes a driver error with code 0, so callers see it
  // under the same context text as a failed step.
  if (!*has_row) {
    return Err(driver_failure(context, sql::SqlError(0, "no rows returned by a query that expected to return at least one row")));
  }
  // Decoding comes before the reset, because row() reads the row the statement currently stands
  // on.
  auto key = decode_inserted_id(stmt->row(), column, model);
  (void)stmt->reset();
  return key;
}

}  // namespace

// The key of the row the INSERT adds: the supplied one, or the database's.
Result<Value, NodeError> insert_returning_id(sql::Connection& conn, const BoundStatement& insert,
                                             const ModelDefinition& model, const ValueMap& record) {
  const std::string_view pk = model.primary_key_name();
  const Value* given = record.get(pk);
  // A null key counts as not supplied. CreateNode::body makes the same test before it appends
  // RETURNING, and the two must stay in step: otherwise the PostgreSQL path below would run an
  // INSERT that gives no row.
  if (given != nullptr && !given->is_null()) {
    if (auto ran = run_on(conn, insert); !ran) return Err(driver_failure("insert failed", ran.error()));
    return *given;
  }
  if (model.dialect == DatabaseDialect::Postgres) {
    return fetch_key(conn, insert, "insert with RETURNING failed", pk, model);
  }
  // Both last insert id functions report per connection, so the INSERT and the query after it must
  // share `conn`, with no other insert between them.
  if (auto ran = run_on(conn, insert); !ran) return Err(driver_failure("insert failed", ran.error()));
  const NodeStatement last_id{model.dialect == DatabaseDialect::MySql ? "SELECT LAST_INSERT_ID() as id"
                                                                      : "SELECT last_insert_rowid() as id",
                              {}, {}};
  return fetch_key(conn, bind_statement(last_id, model.dialect), "failed to get last insert id", "id", model);
}

namespace {

Outcome create_on(sql::Connection& conn, const ModelDefinition& model, const BoundStatement& insert,
                  const ValueMap& record, const std::optional<TenantContext>& scope) {
  // A failed BEGIN returns directly, as there is no transaction to end. The failures after it
  // leave through `rollback`.
  if (auto begun = conn.exec("BEGIN"); !begun) return Err(driver_failure("insert failed", begun.error()));
  // The result of ROLLBACK is dropped so that the caller gets the error that led here.
  auto rollback = [&conn](NodeError e) -> Outcome {
    (void)conn.exec("ROLLBACK");
    return Err(std::move(e));
  };
  auto key = insert_returning_id(conn, insert, model, record);
  if (!key) return rollback(std::move(key).error());
  auto select = express::build_select_by_pk_sql(model, *key, true);
  if (!select) return rollback(builder_failure(select.error()));
  auto scoped = apply_scope(ScopeKind::Statement, NodeStatement{std::move(select->sql), std::move(select->params), {}},
                            scope, model);
  if (!scoped) return rollback(std::move(scoped).error());
  // The same connection already sees its own uncommitted row, which lets the read-back run while
  // the insert can still be undone.
  auto row = fetch_model_row_on(conn, bind_statement(*scoped, model.dialect), model);
  if (!row) return rollback(driver_failure("failed to fetch created row", row.error()));
  // An empty read-back is an error only under a scope. Without one the code goes on to commit and
  // returns a null record beside the id.
  if (!*row && scope) {
    return rollback(NodeError::execution_failed(
        "create on model '" + model.name + "': the row inserted under primary key " +
        event_payload::format_record_id_for_event(model.fields, &*key) +
        " is not visible to the tenant scope it was written with. Refusing to report success for a row no "
        "tenant-scoped read can see."));
  }
  if (auto committed = conn.exec("COMMIT"); !committed) {
    return rollback(driver_failure("insert failed", committed.error()));
  }
  ValueMap out;
  out.insert("record", *row ? record_for(**row, model, scope) : Value());
  // The key is moved out last, since the select and the error text above still read it.
  out.insert("id", std::move(*key));
  return out;
}

// The declared type of id follows the key field, so it has to agree with the kinds
// decode_inserted_id can return.
std::vector<core::ParamDef> create_outputs(const ModelDefinition& model) {
  return {param("record", core::ParamType::Kind::Object), param("id", key_param_type(model))};
}

}  // namespace

// `target` is passed as a copy, not moved: the arguments may be evaluated in any order, and the
// other two still read target.model.
CreateNode::CreateNode(CrudTarget target)
    : CrudNode("Create", target, write_input_params(*target.model), create_outputs(*target.model)) {}

boost::asio::awaitable<Outcome> CreateNode::body(std::optional<TenantContext> scope, ValueMap inputs) const {
  const ModelDefinition& m = model();
  // Such models are refused before any SQL is built or a connection taken.
  if (m.row_classified_enabled) {
    co_return Err(builder_failure(ZantoriaError(ZantoriaError::RowClassificationRequired{m.name})));
  }
  std::optional<std::string_view> scope_column;
  if (scope) scope_column = scope->column_name;
  // scope_column is taken from `scope`, so it is used here, before `scope` moves into the job.
  auto built = express::build_insert_sql(m, inputs, scope_column);
  if (!built) co_return Err(builder_failure(built.error()));
  auto scoped = apply_scope(ScopeKind::Insert,
                            NodeStatement{std::move(built->sql), std::move(built->params), to_cast_hints(built->hints)},
                            scope, m);
  if (!scoped) co_return Err(std::move(scoped).error());
  log_statement("executing create", scoped->sql);
  // `given` points into `inputs` and must not be read once `inputs` has moved into the job below.
  const Value* given = inputs.get(m.primary_key_name());
  if (m.dialect == DatabaseDialect::Postgres && (given == nullptr || given->is_null())) {
    auto returning = express::select_expression(m, m.primary_key_name());
    if (!returning) co_return Err(builder_failure(returning.error()));
    // Appended after scoping and logging, so apply_scope and the debug log both see the INSERT
    // without this clause. It must still precede bind_statement, which renders the final text.
    scoped->sql += " RETURNING " + *returning;
  }
  BoundStatement insert = bind_statement(*scoped, m.dialect);
  // The job owns the model, statement, record and scope, so the references create_on takes stay
  // valid wherever the pool runs it.
  auto job = [model = shared_model(), insert = std::move(insert), record = std::move(inputs),
              scope = std::move(scope)](sql::Connection& conn) -> Result<Outcome, sql::SqlError> {
    // The node's outcome travels inside a successful outer result. A failed insert therefore keeps
    // its own message, and only an outer error is reported below as a failure to acquire a
    // connection.
    return Result<Outcome, sql::SqlError>(create_on(conn, *model, insert, record, scope));
  };
  auto ran = co_await on_pool(db()->pool(), std::move(job));
  if (!ran) co_return Err(driver_failure("failed to acquire connection", ran.error()));
  co_return std::move(*ran);
}

}  // namespace quorvel::zantoria::crud
