// DebugAgent's in-memory half: the statement an express operation would
// send, what a dry run of it would refuse, and a root cause for an error.
// The statements come from the express builders themselves, so what is
// shown is what the executing surface runs, tenant condition included.
#include <string>
#include <utility>

#include "common/float_text.hpp"
#include "common/overloaded.hpp"
#include "common/quote.hpp"
#include "zantoria/classification/classification.hpp"
#include "zantoria/classification/masking.hpp"
#include "zantoria/error/error_enhancer.hpp"
#include "zantoria/express/delete.hpp"
#include "zantoria/express/express_frame.hpp"
#include "zantoria/express/insert_statement.hpp"
#include "zantoria/express/read.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/express/update.hpp"
#include "zantoria/inspector/health.hpp"

namespace quorvel::zantoria {

namespace {

using core::Value;
using core::ValueMap;
using K = ZantoriaErrorKinds;

// Renders a bound value for people to read, not for reuse as SQL: a string is wrapped in quotes
// but its own quotes are not escaped. Bytes, arrays and objects show only their size, so three
// bytes become "<3 bytes>" and a two-key object "{2 keys}".
std::string param_text(const Value& v) {
  if (v.is_null()) return "NULL";
  if (const bool* b = v.as_bool()) return *b ? "true" : "false";
  if (const std::int64_t* i = v.as_integer()) return std::to_string(*i);
  if (const double* f = v.as_float()) return common::shortest_float(*f);
  if (const auto* s = v.as_string()) return "'" + s->str() + "'";
  if (const auto* b = v.as_bytes()) return "<" + std::to_string(b->size()) + " bytes>";
  if (const auto* a = v.as_array()) return "[" + std::to_string(a->size()) + " items]";
  if (const auto* o = v.as_object()) return "{" + std::to_string(o->size()) + " keys}";
  // Reached only by a value that none of the accessors above claims.
  return "NULL";
}

// The texts keep the order of the values, so params[0] describes the first value the builder
// bound.
ExplainResult explained(std::string sql, const std::vector<Value>& values) {
  ExplainResult out{std::move(sql), {}, 1};
  out.params.reserve(values.size());
  for (const auto& v : values) out.params.push_back(param_text(v));
  return out;
}

// Compares names exactly and stops at the first match, so a later model with the same name is not
// seen here. The result shares ownership, which keeps the definition alive while the caller works
// on it.
Result<std::shared_ptr<const ModelDefinition>, ZantoriaError> registered_model(const Zantoria& db,
                                                                               std::string_view name) {
  for (auto& model : db.models())
    if (model->name == name) return std::move(model);
  return Err(ZantoriaError::config("model '" + std::string(name) + "' is not registered with this Zantoria instance"));
}

// Picks the builder for the operation and turns its output into text. It is given a model and no
// database handle, so it yields a statement without running one. Each builder error goes straight
// back: explain returns it to its caller, whereas dry_run turns it into a warning.
Result<ExplainResult, ZantoriaError> explain_model(const ModelDefinition& model, std::string_view operation,
                                                   const ValueMap& record,
                                                   const std::optional<std::string>& given_tenant) {
  // The gate comes before the operation is looked at, as the executing
  // entry points refuse an unscoped call whatever it asks for.
  QV_TRY(express::require_tenant(model, given_tenant));
  // A tenant id given for a single-tenant model restricts nothing.
  const std::optional<std::string> tenant_id = model.multi_tenant_enabled ? given_tenant : std::nullopt;

  if (operation == "insert" || operation == "create") {
    // The record is const and merge_tenant_id changes the map it is given, so the insert works on
    // a copy. The merge has to come before the build for the tenant id to be part of the
    // statement.
    ValueMap data = record;
    express::merge_tenant_id(model, data, tenant_id);
    QV_TRY_ASSIGN(auto built, express::build_insert_sql(model, data));
    // Of the branches here, only insert passes its SQL through render_placeholders with the
    // model's dialect; the others show the builder's text as it comes.
    return explained(express::render_placeholders(built.sql, model.dialect), built.params);
  }
  const bool read = operation == "select" || operation == "read";
  // Operations are compared exactly, so "SELECT" is refused. "create" and "read" are accepted as
  // aliases of insert and select, though the message lists only the four main names.
  if (!read && operation != "update" && operation != "delete") {
    return Err(ZantoriaError::config("unknown operation '" + std::string(operation) +
                                     "': valid operations are 'insert', 'select', 'update', 'delete'"));
  }
  const std::string_view pk = model.primary_key_name();
  // The key is taken from the record under the primary key's name. With a key called id, {id: 7}
  // gives 7 and an empty record gives a null value, which is still handed to the builder rather
  // than refused here.
  const Value* given_key = record.get(pk);
  const Value key = given_key != nullptr ? *given_key : Value();
  if (read) {
    QV_TRY_ASSIGN(auto built, express::build_read_statement(model, key, tenant_id, false));
    return explained(std::move(built.sql), built.values);
  }
  if (operation == "update") {
    ValueMap patch = record;
    // The key goes to the builder as its own argument, so it must not also be among the columns to
    // set. For a key called id, {id: 7, name: "A"} leaves a patch of name alone, and {id: 7}
    // leaves an empty patch.
    patch.erase(pk);
    QV_TRY_ASSIGN(auto built,
                  express::keyed_update(model, key, patch, tenant_id, classification::capture_read_context()));
    return explained(std::move(built.statement.sql), built.statement.params);
  }
  // Only "delete" can get this far, because the check above let through select, read, update and
  // delete, and the first three have returned. An operation added to that check needs its own
  // branch, or it would be explained as a delete.
  QV_TRY_ASSIGN(auto built, express::keyed_change_statement(model, key, tenant_id, false));
  return explained(std::move(built.sql), built.params);
}

// Chooses a fixed sentence by the kind of detail the error holds. std::visit needs a handler for
// each alternative, so a new error kind does not compile until it has one here. The handlers must
// also share one return type, which is why those returning a bare literal spell out std::string.
std::string root_cause(const ZantoriaError& error) {
  return std::visit(
      common::Overloaded{
          [](const K::Database&) -> std::string {
            return "Database-level error (connection, query, or constraint failure)";
          },
          [](const K::Config&) -> std::string { return "Configuration error (invalid URL, missing settings)"; },
          [](const K::Migration&) -> std::string { return "Schema migration error"; },
          [](const K::DdlFailed&) -> std::string {
            return "Schema-migration DDL failed (auto_migrate fail-fast, issue #674)";
          },
          [](const K::SchemaPoisoned&) -> std::string {
            return "Schema poisoned by prior failed migration; subsequent access refused (issue #674)";
          },
          [](const K::QueryBuild&) -> std::string {
            return "Query construction error (invalid data or missing fields)";
          },
          [](const K::InvalidIdentifier&) -> std::string {
            return "Invalid SQL identifier (empty, too long, or contains disallowed characters)";
          },
          [](const K::InvalidFilter&) -> std::string { return "Invalid filter expression"; },
          [](const K::ModelDefinition&) -> std::string { return "Model definition error (invalid schema)"; },
          [](const K::NotFound&) -> std::string { return "Record not found in database"; },
          [](const K::Conflict&) -> std::string { return "Data conflict (unique constraint violation)"; },
          [](const K::MissingEnvVar& e) { return "Missing environment variable: " + e.var; },
          [](const K::TransactionFinished&) -> std::string { return "Transaction already committed or rolled back"; },
          [](const K::TransactionBeginFailed&) -> std::string { return "Failed to begin database transaction"; },
          [](const K::PoolNotFound& e) { return "Shared pool not found in registry: " + e.key; },
          [](const K::SharedPoolSerializationBlocked&) -> std::string {
            return "Cannot serialize a shared-pool Zantoria instance";
          },
          [](const K::PoolConfigError&) -> std::string { return "Pool configuration is invalid"; },
          [](const K::TenantRequired& e) {
            return "Model '" + e.model + "' requires tenant isolation but no tenant_id was provided";
          },
          [](const K::RowClassificationRequired& e) {
            return "Model '" + e.model + "' is row-classified but no classification was provided (#2411)";
          },
          [](const K::ClassifiedColumnRefused& e) {
            // The refused column is identified by its fingerprint, not by name; the text gives the
            // model and the position of the reference.
            return "Model '" + e.model + "' was queried with a column in " + std::string(e.position) +
                   " whose classification is above the caller's clearance; query refused (fail-closed) \u2014 "
                   "raise the caller's clearance, drop the reference, or declare 'allow_query_reference()' on "
                   "that field (column " +
                   e.column_fingerprint + ")";
          },
          [](const K::UnscopedNodeRefused& e) {
            return "Model '" + e.model + "' requires tenant isolation and node '" + std::string(e.node) +
                   "' applies no tenant predicate; destructive operation refused (fail-closed) \u2014 supply '" +
                   std::string(e.missing_input) +
                   "' in the workflow inputs, or declare 'allow_unscoped_nodes()' on the model for a deliberate "
                   "cross-tenant operation";
          },
          [](const K::DeploymentClassificationLowered& e) {
            // Converted once because the sentence uses it twice: as the level being lowered, and
            // as the default that applies when the author never classified the field.
            const std::string declared(classification_name(e.declared));
            return "Deployment classification policy would lower '" + e.model + "." + e.field + "' from " +
                   declared + " to " + std::string(classification_name(e.requested)) +
                   "; model registration refused (fail-closed) \u2014 raising a field needs no acknowledgment, "
                   "but lowering un-protects data the model author classified higher (or never classified, in "
                   "which case " +
                   declared +
                   " is the #481 fail-closed default). If the reduction is intended, declare "
                   "'.acknowledge_lowering()' on that policy entry";
          },
          [](const K::DeploymentClassificationUnknownField& e) {
            // The entry's field is shown as a fingerprint only, while the model is named in full.
            return "Deployment classification policy names a field on model '" + e.model +
                   "' that the model does not declare; registration refused (fail-closed) \u2014 an entry "
                   "matching nothing supplies no classification while looking like it does, so check the name "
                   "against the model's declaration (field " +
                   e.field_fingerprint + ")";
          },
          [](const K::TenantScopedMethodRequired& e) {
            return "Model '" + e.model + "' requires tenant isolation and '" + std::string(e.method) +
                   "' applies no tenant predicate; write refused (fail-closed) \u2014 call '" +
                   std::string(e.replacement) + "' with an explicit tenant_id";
          },
          [](const K::TenantScopeUnproven& e) {
            return "Source '" + e.source_name + "' is multi-tenant but its query does not constrain tenant column '" +
                   e.column + "'; read refused (fail-closed)";
          },
          [](const K::ReservoirDenied&) -> std::string {
            return "Mode-B reservoir isolation denied (caller's trust boundary does not resolve to this reservoir; "
                   "read/write refused, fail-closed)";
          },
          [](const K::ReservoirRebindRejected&) -> std::string {
            return "Mode-B reservoir rebind rejected (engine already bound to a different reservoir; rebinding "
                   "would widen the isolation boundary)";
          },
          [](const K::ValidationFailed& e) {
            // One error reads "(1 error)"; other counts take the plural, as in "(3 errors)" or "(0
            // errors)".
            const std::size_t n = e.errors.errors.size();
            return "Field validation failed (" + std::to_string(n) + " error" + (n == 1 ? "" : "s") + ")";
          },
          [](const K::ParameterizedProduct& e) {
            // An empty list means that the product declares no required names yet was called with
            // no parameters, so there is nothing to enumerate and the sentence differs.
            if (e.missing_params.empty()) {
              return "Parameterized product '" + e.product +
                     "' was called without any parameters; the product mode requires parameters even if no "
                     "required names were declared";
            }
            // A single missing name "region" ends in "parameter: region"; two names end in
            // "parameters: region, year".
            return "Parameterized product '" + e.product + "' is missing required parameter" +
                   (e.missing_params.size() == 1 ? "" : "s") + ": " + common::join(e.missing_params, ", ");
          },
          [](const K::NodeRegistration& e) {
            return "Node registration for model '" + e.model +
                   "' was refused because one of its 11 generated node type names is already registered. Node "
                   "types are immutable after registration (SPEC-08 \u00a77.2), so the earlier factory still "
                   "serves that type. Register the model into a fresh registry, or resolve the duplicate model "
                   "name.";
          },
      },
      error.detail());
}

}  // namespace

// An unregistered model is reported before the operation or tenant is looked at. The local shared
// pointer holds the definition for the whole call to explain_model.
Result<ExplainResult, ZantoriaError> DebugAgent::explain(std::string_view model_name, std::string_view operation,
                                                         const ValueMap& record,
                                                         const std::optional<std::string>& tenant_id) const {
  QV_TRY_ASSIGN(auto model, registered_model(*db_, model_name));
  return explain_model(*model, operation, record, tenant_id);
}

// Only an unregistered model makes this call fail. Other problems are gathered as warnings in a
// successful report, so a single run can show several at once, and callers must read valid rather
// than rely on success alone.
Result<DryRunReport, ZantoriaError> DebugAgent::dry_run(std::string_view model_name, std::string_view operation,
                                                        const ValueMap& record,
                                                        const std::optional<std::string>& tenant_id) const {
  QV_TRY_ASSIGN(auto model, registered_model(*db_, model_name));
  DryRunReport report;
  // Runs for each operation, not just inserts, and warns once per key that the model does not
  // declare.
  for (const auto& [key, value] : record) {
    if (model->field_by_name(key.view()) == nullptr) {
      report.warnings.push_back("unknown field '" + key.str() + "' not in model '" + model->name + "'");
    }
  }
  // Required fields matter only for a new row, since an update may carry just some of them. The
  // two spellings match those that explain_model treats as an insert.
  if (operation == "insert" || operation == "create") {
    // A blank id still exempts the tenant column: the tenant gate below
    // reports that call, once.
    const bool tenant_filled = model->multi_tenant_enabled && tenant_id.has_value();
    for (const auto& field : model->fields) {
      // Primary keys and auto-managed fields are exempt even when marked required, so leaving them
      // out of the record brings no warning.
      if (!field.required || field.primary_key || field.auto_managed) continue;
      // explain_model merges the given tenant id into the insert, so the record need not carry
      // that column. When no id is given, the column is checked like any other field.
      if (tenant_filled && field.name == model->tenant_column_name()) continue;
      // This tests for the key's presence only; a required field that is present with a null value
      // brings no warning here.
      if (!record.contains(field.name)) report.warnings.push_back("required field '" + field.name + "' is missing");
    }
  }
  // The build is tried even when warnings exist, so a report can hold SQL and still be invalid,
  // for instance when the builder accepts a record that an earlier check warned about.
  auto plan = explain_model(*model, operation, record, tenant_id);
  if (plan) {
    report.sql = std::move(plan->sql);
    report.params = std::move(plan->params);
  } else {
    // On this path sql and params keep their default values, and the builder's or tenant gate's
    // error becomes the last warning.
    report.warnings.push_back("query build failed: " + plan.error().to_string());
  }
  // Has to come after the build, because a failed build adds a warning too. A single warning of
  // whatever sort makes the report invalid.
  report.valid = report.warnings.empty();
  return report;
}

// Joins two independent readings of the error: root_cause supplies the fixed sentence for its
// kind, and ErrorEnhancer supplies the context and possibly a suggestion.
Diagnosis DebugAgent::diagnose(const ZantoriaError& error) const {
  ErrorContext context;
  // Only the configured database URL is filled in; the rest of the context keeps its defaults.
  context.connection_url = db_->config().database_url;
  EnhancedError enhanced = ErrorEnhancer::enhance(error, context);
  // The two moves take different members of enhanced, so neither reads what the other has emptied.
  // When the enhancer offers no suggestion, the general advice takes its place.
  return {root_cause(error), std::move(enhanced.context),
          enhanced.suggestion ? std::move(*enhanced.suggestion)
                              : std::string("Review the error message and check your Zantoria configuration.")};
}

}  // namespace quorvel::zantoria
