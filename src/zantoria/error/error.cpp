/*
 * Turns the framework's error values into text in two forms: to_string gives a sentence for
 * people, debug_string a structural form with a label and fields. Types that hold one of several
 * kinds dispatch through std::visit on detail(), and errors nested in others are rendered by their
 * own matching method. Driver errors, and the messages of migration, DDL and conflict errors, pass
 * through the redaction helpers before either form shows them. Rendering modifies nothing, so the
 * methods can be called in any order.
 */
#include "zantoria/error/error.hpp"

#include <string>

#include "common/float_text.hpp"
#include "common/overloaded.hpp"
#include "common/quote.hpp"
#include "common/redact/driver_error.hpp"
#include "common/redact/url_mask.hpp"
#include "zantoria/provenance/activation_drain_error.hpp"
#include "zantoria/error/debug_form.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"
#include "zantoria/provenance/vector_literal_error.hpp"

namespace quorvel::zantoria {

namespace {

namespace df = debug_form;

// Keeps just the text of the redactor's result. Both forms of the migration, DDL and conflict
// errors use this, so a change here alters to_string and debug_string alike.
std::string redacted(std::string_view message) { return common::redact::redact_driver_error(message).text; }

using common::join;

// Wraps the appending helper so that a list can stand as one finished value inside a debug record,
// which copies values in without quoting them.
std::string quoted_list(const std::vector<std::string>& items) {
  std::string out;
  common::append_quoted_list(out, items);
  return out;
}

std::string level(DataClassification c) { return std::string(classification_name(c)); }

using K = ZantoriaErrorKinds;

}  // namespace

// Both error families print their Database kind through here, to_string with debug left false and
// debug_string with true. The flag changes which redactor runs first; the steps after it are the
// same for both.
std::string redacted_driver_error_text(const common::sql::SqlError& error, bool debug) {
  // redact_db_error chooses the redaction by SQLSTATE and masks URLs; the
  // pattern redactor then runs over the result as well, so a driver that
  // reports no SQLSTATE (SQLite, MariaDB) is redacted by pattern alike.
  std::string text = debug ? common::redact::redact_db_error_message(error) : common::redact::redact_db_error(error);
  return common::redact::mask_db_urls(redacted(text));
}

// ---- FieldValidationError, ValidationErrors, NodeRegistryError -------------

std::string FieldValidationError::to_string() const {
  // With field age, validator range, message "too low" and value 3 this gives "field 'age': too
  // low (range) [value: 3]". An unset value drops the bracketed part, while one that is set but
  // empty still prints "[value: ]".
  std::string out = "field '" + field + "': " + message + " (" + validator + ")";
  if (value) out += " [value: " + *value + "]";
  return out;
}

std::string FieldValidationError::debug_string() const {
  // An unset value shows as None and a set one as Some(...), so the record has the same four
  // entries either way.
  return df::record("FieldValidationError", {{"field", df::text(field)},
                                             {"validator", df::text(validator)},
                                             {"message", df::text(message)},
                                             {"value", df::optional_text(value)}});
}

std::string ValidationErrors::to_string() const {
  // The prefix is written even when errors is empty, which gives "validation failed: " with
  // nothing after it. The classified field count is left out here and shown by debug_string.
  std::string out = "validation failed: ";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i) out += "; ";
    out += errors[i].to_string();
  }
  return out;
}

std::string ValidationErrors::debug_string() const {
  // record takes finished text for each field, so the list is put together first; the nested
  // records go in unquoted and stay readable as structure. With no errors it is "[]".
  std::string list = "[";
  for (std::size_t i = 0; i < errors.size(); ++i) {
    if (i) list += ", ";
    list += errors[i].debug_string();
  }
  list += ']';
  return df::record("ValidationErrors",
                    {{"errors", list}, {"classified_field_count", std::to_string(classified_field_count)}});
}

std::string NodeRegistryError::to_string() const {
  return "node type '" + already_registered + "' is already registered";
}

std::string NodeRegistryError::debug_string() const {
  // The label names the kind of failure, not the type, so a node type Foo gives
  // AlreadyRegistered("Foo").
  return df::tuple("AlreadyRegistered", {df::text(already_registered)});
}

// ---- VectorLiteralError ------------------------------------------------------

std::string VectorLiteralError::to_string() const {
  // Each kind has its own arm and there is no catch-all, so a kind added to the variant without a
  // matching arm stops the build.
  return std::visit(common::Overloaded{
                        [](const NonFiniteElement& e) {
                          return "vector element at index " + std::to_string(e.index) + " is non-finite (" +
                                 common::shortest_float(e.value) + "); vectors require finite values";
                        },
                        [](const NotBracketed& e) {
                          return "vector literal must be bracketed as `[..]`, got " + common::quoted(e.literal);
                        },
                        [](const ElementNotFinite& e) {
                          return "vector literal element " + common::quoted(e.element) + " is not a finite number";
                        },
                    },
                    detail());
}

std::string VectorLiteralError::debug_string() const {
  return std::visit(common::Overloaded{
                        [](const NonFiniteElement& e) {
                          return df::tuple("NonFiniteElement",
                                           {std::to_string(e.index), common::shortest_float(e.value)});
                        },
                        [](const NotBracketed& e) { return df::tuple("NotBracketed", {df::text(e.literal)}); },
                        [](const ElementNotFinite& e) { return df::tuple("ElementNotFinite", {df::text(e.element)}); },
                    },
                    detail());
}

// ---- ZantoriaError -----------------------------------------------------------

std::string ZantoriaError::to_string() const {
  // Fixed texts are wrapped in std::string because std::visit needs the same return type from each
  // arm; a bare literal would be a const char* and not compile. Redaction is chosen kind by kind:
  // Database, Migration, DdlFailed and Conflict have it, while the other messages appear as
  // stored, so a new kind that carries driver text needs the same call.
  return std::visit(
      common::Overloaded{
          [](const K::Database& e) { return "database error: " + redacted_driver_error_text(e.error); },
          [](const K::Config& e) { return "configuration error: " + e.message; },
          [](const K::Migration& e) { return "migration failed: " + redacted(e.message); },
          [](const K::DdlFailed& e) { return "DDL failed: " + redacted(e.message); },
          [](const K::SchemaPoisoned& e) {
            return "schema poisoned: model '" + e.model +
                   "' has a failed migration; clear poison or restart with corrected schema";
          },
          [](const K::QueryBuild& e) { return "query build error: " + e.message; },
          [](const K::InvalidIdentifier& e) { return "invalid SQL identifier: " + e.message; },
          [](const K::InvalidFilter& e) { return "invalid filter operator: " + e.message; },
          [](const K::ModelDefinition& e) { return "model definition error: " + e.message; },
          [](const K::NotFound& e) { return "not found: " + e.message; },
          [](const K::Conflict& e) { return "conflict: " + redacted(e.message); },
          [](const K::MissingEnvVar& e) { return "environment variable " + e.var + " not set"; },
          [](const K::TransactionFinished&) { return std::string(K::TransactionFinished::kText); },
          [](const K::TransactionBeginFailed& e) { return "failed to begin transaction: " + e.message; },
          [](const K::PoolNotFound& e) { return "pool not found: " + e.key; },
          [](const K::SharedPoolSerializationBlocked&) {
            return std::string("shared-pool Zantoria instances are runtime-only and cannot be serialized");
          },
          [](const K::PoolConfigError& e) { return "pool configuration error: " + e.message; },
          [](const K::TenantRequired& e) {
            return "tenant required: model " + e.model + " is multi-tenant but no tenant_id was provided";
          },
          [](const K::RowClassificationRequired& e) {
            return "row classification required: model " + e.model +
                   " is row-classified but no classification was provided";
          },
          [](const K::ClassifiedColumnRefused& e) {
            // The text names the model and the place of the reference but gives the column by its
            // fingerprint, so a caller below the needed clearance does not learn the column's name
            // from the error. debug_string keeps to the same three fields.
            return "classified column refused: model " + e.model + " has a column referenced in " +
                   std::string(e.position) + " whose classification is above the caller's clearance (column " +
                   e.column_fingerprint +
                   "). Remedies, narrowest first: raise the caller's clearance; or, if the field is genuinely "
                   "public, declare `.classification(DataClassification::Public)` on it (this also fixes what "
                   "`read()` returns); or drop the reference. Only as a deliberate analytics exemption, declare "
                   "`allow_query_reference()` on that field \u2014 it permits GROUP BY, which discloses the "
                   "column's distinct value set and frequency histogram";
          },
          [](const K::UnscopedNodeRefused& e) {
            // node is the operation that lacks the tenant predicate and missing_input the input
            // that would supply it; the advice makes sense only when both are filled.
            return "unscoped node refused: `" + std::string(e.node) + "` applies no tenant predicate and model " +
                   e.model + " is multi-tenant; supply `" + std::string(e.missing_input) +
                   "` in the WORKFLOW inputs, or declare `allow_unscoped_nodes()` on the model for a deliberate "
                   "cross-tenant operation";
          },
          [](const K::DeploymentClassificationLowered& e) {
            // Nothing here compares the levels: the wording is right when requested lies below
            // declared, which the code that creates the error has to ensure. declared is printed
            // twice, first as the starting level and then in the note on fields the author left
            // unclassified, where it stands for the default that applied.
            return "deployment classification refused: policy entry for " + e.model + "." + e.field +
                   " would lower its effective classification from " + level(e.declared) + " to " +
                   level(e.requested) +
                   ". Raising needs no acknowledgment; lowering un-protects data the model author classified "
                   "higher (or never classified at all, in which case " +
                   level(e.declared) +
                   " is the #481 fail-closed default). If the reduction is intended, declare "
                   "`.acknowledge_lowering()` on that policy entry";
          },
          [](const K::DeploymentClassificationUnknownField& e) {
            // The unmatched name is given by fingerprint while the model stays in plain text, so
            // finding the entry means checking the policy's own field names for that model.
            return "deployment classification refused: policy names field " + e.field_fingerprint + " on model " +
                   e.model +
                   ", which has no such field. A policy entry that matches nothing silently supplies no "
                   "classification \u2014 check the field name against the model's declaration";
          },
          [](const K::TenantScopedMethodRequired& e) {
            return "tenant required: `" + std::string(e.method) + "` applies no tenant predicate and model " +
                   e.model + " is multi-tenant; call `" + std::string(e.replacement) +
                   "` with an explicit tenant_id";
          },
          [](const K::TenantScopeUnproven& e) {
            return "tenant scope unproven: source '" + e.source_name +
                   "' is multi-tenant but its executed query does not constrain column '" + e.column +
                   "'; refusing to return rows";
          },
          [](const K::ReservoirDenied&) { return std::string("access denied"); },
          [](const K::ReservoirRebindRejected&) {
            // The message does not say which reservoirs were involved; debug_string gives both, as
            // existing and attempted.
            return std::string(
                "reservoir rebind rejected: engine already bound to a different reservoir (rebinding widens the "
                "isolation boundary)");
          },
          [](const K::ValidationFailed& e) { return e.errors.to_string(); },
          [](const K::ParameterizedProduct& e) {
            // Missing parameters a and b are listed as "a, b". For an empty list the placeholder
            // takes their place, so the sentence does not break off after the colon.
            return "product '" + e.product + "' is Parameterized; missing required parameters: " +
                   (e.missing_params.empty() ? std::string("<no parameters supplied>")
                                             : join(e.missing_params, ", "));
          },
          [](const K::NodeRegistration& e) {
            // source renders itself, so the part after the colon follows any change to that type's
            // own to_string; debug_string nests its structural form in the same way.
            return "node registration failed for model '" + e.model + "': " + e.source.to_string();
          },
      },
      detail());
}

std::string ZantoriaError::debug_string() const {
  // kind_name supplies the label for the arms below. Arms that show no fields return the bare
  // name, those with positional values use a tuple, and the rest name their fields in a record.
  // The kinds that to_string redacts are redacted here as well, and before quoting, so that the
  // redactor sees the raw message and not its escaped form. The two methods must be kept in step
  // on this.
  const std::string_view name = kind_name();
  return std::visit(
      common::Overloaded{
          [&](const K::Database& e) { return df::tuple(name, {redacted_driver_error_text(e.error, true)}); },
          [&](const K::Config& e) { return df::tuple(name, {df::text(e.message)}); },
          [&](const K::Migration& e) { return df::tuple(name, {df::text(redacted(e.message))}); },
          [&](const K::DdlFailed& e) {
            // The statement may carry literal values: only its fingerprint shows.
            return df::record(name, {{"message", df::text(redacted(e.message))},
                                     {"sql", "<" + identifier_fingerprint(e.sql) + ">"}});
          },
          [&](const K::SchemaPoisoned& e) { return df::tuple(name, {df::text(e.model)}); },
          [&](const K::QueryBuild& e) { return df::tuple(name, {df::text(e.message)}); },
          [&](const K::InvalidIdentifier& e) { return df::tuple(name, {df::text(e.message)}); },
          [&](const K::InvalidFilter& e) { return df::tuple(name, {df::text(e.message)}); },
          [&](const K::ModelDefinition& e) { return df::tuple(name, {df::text(e.message)}); },
          [&](const K::NotFound& e) { return df::tuple(name, {df::text(e.message)}); },
          [&](const K::Conflict& e) { return df::tuple(name, {df::text(redacted(e.message))}); },
          [&](const K::MissingEnvVar& e) { return df::record(name, {{"var", df::text(e.var)}}); },
          [&](const K::TransactionFinished&) { return std::string(name); },
          [&](const K::TransactionBeginFailed& e) { return df::tuple(name, {df::text(e.message)}); },
          [&](const K::PoolNotFound& e) { return df::record(name, {{"key", df::text(e.key)}}); },
          [&](const K::SharedPoolSerializationBlocked&) { return std::string(name); },
          [&](const K::PoolConfigError& e) { return df::record(name, {{"message", df::text(e.message)}}); },
          [&](const K::TenantRequired& e) { return df::record(name, {{"model", df::text(e.model)}}); },
          [&](const K::RowClassificationRequired& e) { return df::record(name, {{"model", df::text(e.model)}}); },
          [&](const K::ClassifiedColumnRefused& e) {
            return df::record(name, {{"model", df::text(e.model)},
                                     {"position", df::text(e.position)},
                                     {"column_fingerprint", df::text(e.column_fingerprint)}});
          },
          [&](const K::UnscopedNodeRefused& e) {
            return df::record(name, {{"model", df::text(e.model)},
                                     {"node", df::text(e.node)},
                                     {"missing_input", df::text(e.missing_input)}});
          },
          [&](const K::DeploymentClassificationLowered& e) {
            // The levels go in as bare words, like enum values, where the model and field names
            // are quoted.
            return df::record(name, {{"model", df::text(e.model)},
                                     {"field", df::text(e.field)},
                                     {"declared", level(e.declared)},
                                     {"requested", level(e.requested)}});
          },
          [&](const K::DeploymentClassificationUnknownField& e) {
            return df::record(name,
                              {{"model", df::text(e.model)}, {"field_fingerprint", df::text(e.field_fingerprint)}});
          },
          [&](const K::TenantScopedMethodRequired& e) {
            return df::record(name, {{"model", df::text(e.model)},
                                     {"method", df::text(e.method)},
                                     {"replacement", df::text(e.replacement)}});
          },
          [&](const K::TenantScopeUnproven& e) {
            return df::record(name, {{"source_name", df::text(e.source_name)}, {"column", df::text(e.column)}});
          },
          [&](const K::ReservoirDenied&) { return std::string(name); },
          [&](const K::ReservoirRebindRejected& e) {
            return df::record(name, {{"existing", df::text(e.existing)}, {"attempted", df::text(e.attempted)}});
          },
          [&](const K::ValidationFailed& e) { return df::tuple(name, {e.errors.debug_string()}); },
          [&](const K::ParameterizedProduct& e) {
            // The placeholder that to_string uses for an empty list has no counterpart here; the
            // list goes through quoted_list as it is.
            return df::record(name,
                              {{"product", df::text(e.product)}, {"missing_params", quoted_list(e.missing_params)}});
          },
          [&](const K::NodeRegistration& e) {
            return df::record(name, {{"model", df::text(e.model)}, {"source", e.source.debug_string()}});
          },
      },
      detail());
}

// ---- ActivationDrainError ------------------------------------------------------

std::string ActivationDrainError::to_string() const {
  // The Framework arm forwards the inner error's sentence with no prefix, so it reads just like
  // the plain framework error. The Database arm adds its own prefix and redacts through the same
  // helper as ZantoriaError.
  return std::visit(
      common::Overloaded{
          [](const DirectoryRead& e) { return "cannot read activation directory: " + e.io_error; },
          [](const FileRead& e) { return "cannot read activation file `" + e.file + "`: " + e.io_error; },
          [](const MalformedLine& e) {
            // line is printed as stored, so whether counting starts at 0 or 1 is settled by the
            // code that fills it in.
            return "malformed activation event in `" + e.file + "` line " + std::to_string(e.line) + ": " +
                   e.json_error;
          },
          [](const UnknownObservationTier& e) {
            // The accepted names are spelled out in the message, apart from the check that raises
            // the error, so adding a tier means changing this text as well. The same goes for the
            // artifact types and lifecycle moments below.
            return "unrecognized observation_tier `" + e.value + "` in `" + e.file + "` line " +
                   std::to_string(e.line) +
                   ": a tier is persisted VERBATIM and MUST be one of observed / availability / self-reported "
                   "\u2014 never coerced to a default";
          },
          [](const UnknownArtifactType& e) {
            return "unrecognized artifact_type `" + e.value + "` in `" + e.file + "` line " +
                   std::to_string(e.line) + ": must be one of agent / skill / rule / hook";
          },
          [](const UnknownLifecycleMoment& e) {
            return "unrecognized lifecycle_moment `" + e.value + "` in `" + e.file + "` line " +
                   std::to_string(e.line) +
                   ": must be one of session-start / pre-tool-use / post-tool-use / session-end";
          },
          [](const Framework& e) { return e.error.to_string(); },
          [](const Database& e) { return "activation drain database error: " + redacted_driver_error_text(e.error); },
      },
      detail());
}

std::string ActivationDrainError::debug_string() const {
  // For Framework the inner error's structural text follows this label in parentheses with a label
  // of its own, so both layers stay visible, which to_string does not show.
  const std::string_view name = kind_name();
  return std::visit(
      common::Overloaded{
          [&](const DirectoryRead& e) { return df::tuple(name, {df::text(e.io_error)}); },
          [&](const FileRead& e) { return df::tuple(name, {df::text(e.file), df::text(e.io_error)}); },
          [&](const MalformedLine& e) {
            // Tuples carry no field names, so the order tells the values apart: this kind gives
            // file, line and error, while the three unknown-value kinds below give value, file and
            // line.
            return df::tuple(name, {df::text(e.file), std::to_string(e.line), df::text(e.json_error)});
          },
          [&](const UnknownObservationTier& e) {
            return df::tuple(name, {df::text(e.value), df::text(e.file), std::to_string(e.line)});
          },
          [&](const UnknownArtifactType& e) {
            return df::tuple(name, {df::text(e.value), df::text(e.file), std::to_string(e.line)});
          },
          [&](const UnknownLifecycleMoment& e) {
            return df::tuple(name, {df::text(e.value), df::text(e.file), std::to_string(e.line)});
          },
          [&](const Framework& e) { return df::tuple(name, {e.error.debug_string()}); },
          [&](const Database& e) { return df::tuple(name, {redacted_driver_error_text(e.error, true)}); },
      },
      detail());
}

}  // namespace quorvel::zantoria
