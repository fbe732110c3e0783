/*
 * Carries a node's call from its raw inputs to decoded rows, for the node classes built on
 * CrudNode. execute settles the tenant scope first and then hands over to the node's body, which
 * has its SQL scoped by apply_scope, turned into driver form by bind_statement, and run on a
 * connection. Rows come back as maps keyed by field name, and record_for shapes them for output.
 * Errors of the SQL builders and of the driver become node errors through builder_failure and
 * driver_failure.
 */
#include "zantoria/nodes/crud/crud_shared.hpp"

#include "common/log.hpp"
#include "zantoria/express/row_values.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/sql_log_mask/sql_log_mask.hpp"
#include "zantoria/statement/parameter_binding.hpp"

namespace quorvel::zantoria::crud {

namespace sql = common::sql;

core::NodeError builder_failure(const ZantoriaError& error) {
  return core::NodeError::execution_failed(error.to_string(), core::error_source(error));
}

// The message is the context, a colon and the redacted driver text, as in "insert failed: ...",
// while the error itself is attached as the source.
core::NodeError driver_failure(std::string_view context, const sql::SqlError& error) {
  auto source = core::error_source(ZantoriaError::database(error));
  return core::NodeError::execution_failed(std::string(context) + ": " + redacted_driver_error_text(error),
                                           std::move(source));
}

CastHints to_cast_hints(const std::vector<std::optional<CastHint>>& hints) {
  CastHints out;
  // Extended to full length before filling, so that hint i stays beside parameter i even where
  // entries are empty.
  out.extend_to(hints.size());
  for (std::size_t i = 0; i < hints.size(); ++i) out.set(i, hints[i]);
  return out;
}

// Without a scope the statement comes back unchanged, hints included. With one, SQL, parameters
// and hints are replaced together, because bind_statement pairs them by position.
Result<NodeStatement, core::NodeError> apply_scope(ScopeKind kind, NodeStatement statement,
                                                   const std::optional<TenantContext>& scope,
                                                   const ModelDefinition& model) {
  if (!scope) return statement;
  auto scoped = [&]() -> Result<ScopedStatement, core::NodeError> {
    switch (kind) {
      case ScopeKind::Update:
        return node_scope::scope_update(statement.sql, statement.params, statement.hints, *scope, model);
      case ScopeKind::Insert:
        return node_scope::scope_insert(statement.sql, statement.params, statement.hints, *scope, model,
                                        std::nullopt);
      case ScopeKind::Statement: break;
    }
    // Only this form is called without the statement's hints; the result carries whatever hints
    // scope_statement returns.
    return node_scope::scope_statement(statement.sql, statement.params, *scope, model);
  }();
  if (!scoped) return Err(std::move(scoped).error());
  return NodeStatement{std::move(scoped->sql), std::move(scoped->params), std::move(scoped->hints)};
}

void log_statement(std::string_view message, std::string_view sql_text) {
  // Checked first so that the masking work is skipped when debug logging is off.
  if (!common::log::enabled(common::log::Level::Debug)) return;
  common::log::debug(kNodeTarget, message, {{"sql", sql_log_mask::mask_password_literals(sql_text).str()}});
}

BoundStatement bind_statement(const NodeStatement& statement, DatabaseDialect dialect) {
  BoundStatement out{express::render_placeholders(statement.sql, dialect), SqlArguments(dialect)};
  for (std::size_t i = 0; i < statement.params.size(); ++i) {
    // Hints are all or nothing: with none, each parameter is bound plainly, otherwise parameter i
    // is bound with hint i. Parameters are added in order, since their position ties them to the
    // placeholders.
    if (statement.hints.empty()) {
      bind_json_value(out.args, statement.params[i]);
    } else {
      bind_json_value_with_hint(out.args, statement.params[i], statement.hints[i]);
    }
  }
  return out;
}

Result<std::uint64_t, sql::SqlError> run_on(sql::Connection& conn, const BoundStatement& statement) {
  QV_TRY_ASSIGN(sql::Statement stmt, prepare_bound(conn, statement.sql, statement.args));
  return stmt.run();
}

// Steps once, so rows after the first are not looked at. No row is a success holding an empty
// optional, which callers must tell apart from an SqlError.
Result<std::optional<core::ValueMap>, sql::SqlError> read_model_row(sql::Statement& stmt, const ModelDefinition& model,
                                                                  sql::Backend backend) {
  QV_TRY_ASSIGN(bool has_row, stmt.step());
  if (!has_row) return std::optional<core::ValueMap>();
  const sql::Row row = stmt.row();
  core::ValueMap out;
  for (const FieldDef& f : model.fields) {
    // Cells are decoded before the reset below, while the statement still stands on the row.
    out.insert(std::string_view(f.name), express::decode_sqlite_value(row, f.name, f.field_type, backend));
  }
  (void)stmt.reset();
  return std::optional<core::ValueMap>(std::move(out));
}

Result<std::optional<core::ValueMap>, sql::SqlError> fetch_model_row_on(sql::Connection& conn,
                                                                      const BoundStatement& statement,
                                                                      const ModelDefinition& model) {
  QV_TRY_ASSIGN(sql::Statement stmt, prepare_bound(conn, statement.sql, statement.args));
  return read_model_row(stmt, model, conn.backend());
}

Result<std::vector<core::ValueMap>, sql::SqlError> read_model_rows(sql::Statement& stmt, const ModelDefinition& model,
                                                                 sql::Backend backend) {
  std::vector<core::ValueMap> rows;
  // Each field's column, found by name on the first row.
  std::vector<int> columns;
  for (;;) {
    QV_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) break;
    const sql::Row row = stmt.row();
    // The name lookup is done once and reused for later rows. For fields id, name and email over
    // result columns name and id, `columns` becomes 1, 0, -1, and email is then null in every row.
    if (columns.empty()) {
      for (const FieldDef& f : model.fields) {
        int at = -1;
        // The search stops at the first column of that name, and -1 marks a field the result does
        // not have.
        for (int i = 0; i < row.size() && at < 0; ++i) {
          if (row.name(i) == f.name) at = i;
        }
        columns.push_back(at);
      }
    }
    core::ValueMap out;
    for (std::size_t k = 0; k < model.fields.size(); ++k) {
      const FieldDef& f = model.fields[k];
      out.insert(std::string_view(f.name),
                 columns[k] < 0 ? core::Value() : express::decode_sqlite_value_at(row, columns[k], f.field_type, backend));
    }
    rows.push_back(std::move(out));
  }
  return rows;
}

Result<std::vector<core::ValueMap>, sql::SqlError> fetch_model_rows_on(sql::Connection& conn,
                                                                     const BoundStatement& statement,
                                                                     const ModelDefinition& model) {
  QV_TRY_ASSIGN(sql::Statement stmt, prepare_bound(conn, statement.sql, statement.args));
  return read_model_rows(stmt, model, conn.backend());
}

// Gives one entry per model field: a field missing from the row becomes null, and row entries that
// are not model fields are left out.
core::Value row_to_record(const core::ValueMap& row, const ModelDefinition& model) {
  core::ValueMap record;
  for (const FieldDef& f : model.fields) {
    const core::Value* cell = row.get(f.name);
    record.insert(std::string_view(f.name), cell ? *cell : core::Value());
  }
  return core::Value(std::move(record));
}

// Under a scope the record goes out without the scope's column; an unscoped call gets every model
// field.
core::Value record_for(const core::ValueMap& row, const ModelDefinition& model,
                       const std::optional<TenantContext>& scope) {
  if (!scope) return row_to_record(row, model);
  return row_to_record_without_tenant(row, model, scope->column_name);
}

core::ParamType param_type_for(const FieldType& type) {
  using K = core::ParamType::Kind;
  // The inner type is what counts here, while key_param_type below looks at the field's own kind,
  // just as decode_inserted_id does.
  switch (type.inner_type().kind()) {
    case FieldType::Kind::Integer: return K::Integer;
    case FieldType::Kind::Float: return K::Float;
    case FieldType::Kind::Boolean: return K::Boolean;
    case FieldType::Kind::Json: return K::Object;
    default: return K::String;
  }
}

core::ParamType key_param_type(const ModelDefinition& model) {
  using K = core::ParamType::Kind;
  const FieldDef* f = model.field_by_name(model.primary_key_name());
  // A key that is not among the declared fields is taken for an integer, the form
  // decode_inserted_id also tries first for an unknown column.
  if (f == nullptr) return K::Integer;
  switch (f->field_type.kind()) {
    case FieldType::Kind::Integer: return K::Integer;
    case FieldType::Kind::Float: return K::Float;
    case FieldType::Kind::Boolean: return K::Boolean;
    default: return K::String;
  }
}

core::ParamDef param(std::string_view name, core::ParamType type, bool required) {
  core::ParamDef p;
  p.param_type = std::move(type);
  p.name = core::SharedText(name);
  p.required = required;
  return p;
}

std::vector<core::ParamDef> write_input_params(const ModelDefinition& model) {
  std::vector<core::ParamDef> out;
  // Only writable fields become inputs, each keeping its own required flag.
  for (const FieldDef* f : model.writable_fields()) out.push_back(param(f->name, param_type_for(f->field_type), f->required));
  return out;
}

// The type name joins label and model name, so "Create" and a model named User give "CreateUser".
// It reads target.model, and members are initialised in the order the class declares them, so
// type_name_ has to be declared ahead of target_, which moves the target away.
CrudNode::CrudNode(std::string_view label, CrudTarget target, std::vector<core::ParamDef> inputs,
                   std::vector<core::ParamDef> outputs)
    : label_(label),
      type_name_(std::string(label) + target.model->name),
      target_(std::move(target)),
      inputs_(std::move(inputs)),
      outputs_(std::move(outputs)) {}

boost::asio::awaitable<Result<core::ValueMap, core::NodeError>> CrudNode::execute(
    core::ValueMap inputs, const core::ExecutionContext& ctx) const {
  // A target without a source of call contexts runs with a default one.
  const RunCallContext call = target_.calls ? target_.calls->for_run(ctx) : RunCallContext{};
  // The scope comes from the workflow inputs and the call context, not from the node's own inputs.
  // An error here ends the run before the body starts.
  auto scope = enter_node(*target_.model, label_, ctx.workflow_inputs(), call);
  if (!scope) co_return Err(builder_failure(scope.error()));
  // The tenant control inputs are removed so that the body cannot take them for field values.
  inputs.erase(kTenantIdInput);
  inputs.erase(kTenantColumnInput);
  inputs.erase(kTenantBypassInput);
  // `call` lives in this coroutine and is passed by reference, so the body has to be awaited here
  // before the coroutine ends.
  auto out = co_await body_for_call(std::move(*scope), std::move(inputs), call);
  co_return out;
}

// The default for nodes that do not need the call context; ListNode overrides it. It is no
// coroutine itself but returns the awaitable of body, so it adds no frame of its own.
boost::asio::awaitable<Result<core::ValueMap, core::NodeError>> CrudNode::body_for_call(
    std::optional<TenantContext> scope, core::ValueMap inputs, const RunCallContext&) const {
  return body(std::move(scope), std::move(inputs));
}

}  // namespace quorvel::zantoria::crud
