// ModelDefinition: the declarative description of one table (a model name,
// a table, ordered typed fields with their flags, and model-level
// declarations), its builders, its structural checks, and the statements
// that create its table.
//
//   QV_TRY_ASSIGN(auto m, ModelDefinition::create("User", "users"));
//   QV_TRY_ASSIGN(m, std::move(m).field("id", FieldType::integer(), FieldOptions().primary_key()));
//   QV_TRY(m.validate());
//   QV_TRY_ASSIGN(auto ddl, build_create_table_sql(m));
//
// Builders take the definition by value and give it back, or fail with a
// ZantoriaError and change nothing. Names a builder refuses are shown as
// identifier_fingerprint(), never as given.
//
// Plain values: copy freely, share read-only between threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/classification/classification.hpp"
#include "zantoria/classification/masking_strategy.hpp"
#include "zantoria/statement/dialect.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/model/field_type.hpp"
#include "zantoria/validation/validation.hpp"

namespace quorvel::zantoria {

struct ForeignKey {
  std::string table;
  std::string column;
  friend bool operator==(const ForeignKey&, const ForeignKey&) = default;
};

struct FieldDef {
  std::string name;
  FieldType field_type = FieldType::text();
  bool primary_key = false;
  bool nullable = false;
  bool required = false;
  bool soft_delete = false;
  bool auto_managed = false;
  bool unique = false;
  bool indexed = false;
  bool allow_query_reference = false;
  std::optional<ForeignKey> references;
  std::optional<core::Value> default_value;  // used by inserts, never by the DDL
  std::optional<DataClassification> classification;
  std::optional<MaskingStrategy> masking;
  // Set only on a registered copy, from the deployment classification policy.
  std::optional<DataClassification> effective_classification;
};

// The options of one field. primary_key() implies required unless
// nullable() is also given; nullable() and required() exclude each other,
// required() winning: the outcome never depends on the call order.
class FieldOptions {
 public:
  FieldOptions& primary_key() { pk_ = true; return *this; }
  FieldOptions& nullable() { nullable_ = true; return *this; }
  FieldOptions& required() { required_ = true; return *this; }
  FieldOptions& soft_delete() { soft_delete_ = true; return *this; }
  FieldOptions& unique() { unique_ = true; return *this; }
  FieldOptions& index() { index_ = true; return *this; }
  FieldOptions& allow_query_reference() { allow_ref_ = true; return *this; }
  FieldOptions& references(std::string table, std::string column) {
    references_ = ForeignKey{std::move(table), std::move(column)};
    return *this;
  }
  FieldOptions& default_value(core::Value v) { default_ = std::move(v); return *this; }
  FieldOptions& classification(DataClassification level) { classification_ = level; return *this; }
  FieldOptions& masking(MaskingStrategy strategy) { masking_ = strategy; return *this; }

  // Sets the flags and values of `field`.
  void apply(FieldDef& field) const;

 private:
  bool pk_ = false, nullable_ = false, required_ = false, soft_delete_ = false, unique_ = false, index_ = false,
       allow_ref_ = false;
  std::optional<ForeignKey> references_;
  std::optional<core::Value> default_;
  std::optional<DataClassification> classification_;
  std::optional<MaskingStrategy> masking_;
};

class ModelDefinition {
 public:
  std::string name;
  std::string table;
  std::vector<FieldDef> fields;
  std::vector<DeclaredRule> validation_rules;
  std::vector<CrossFieldRule> cross_field_rules;
  std::vector<std::vector<std::string>> unique_constraints;
  std::optional<std::string> tenant_column;               // absent: "tenant_id"
  std::optional<std::string> row_classification_column;  // absent: "classification_level"
  bool auto_timestamps_enabled = false;
  bool multi_tenant_enabled = false;
  bool row_classified_enabled = false;
  bool allow_unscoped_nodes_enabled = false;
  DatabaseDialect dialect = DatabaseDialect::Sqlite;
  std::optional<PgTypeMode> pg_type_mode_setting;
  // The fields' positions in byte order of their names, set by
  // index_fields() (registration and resolve_for_connection do it). A hint
  // for matching record keys to fields: readers verify every match and
  // fall back to a scan, so a stale order costs time, never correctness.
  std::shared_ptr<const std::vector<std::uint32_t>> field_order;
  void index_fields();

  // An empty definition with every flag off. The table name must be a
  // valid identifier of at most 63 bytes (InvalidIdentifier naming only its
  // fingerprint), checked first; the name must not be empty
  // (ModelDefinition "model name must not be empty").
  static Result<ModelDefinition, ZantoriaError> create(std::string name, std::string table);

  // Accepts a field (column) name that is a valid identifier of at most 63
  // bytes; else InvalidIdentifier "field name must be a valid SQL identifier
  // (<fingerprint>, must match [a-zA-Z_][a-zA-Z0-9_]* and be <= 63 chars)".
  // field() applies it; callers naming a column for another purpose check
  // with it before they change anything.
  static Result<void, ZantoriaError> validated_field_name(std::string_view field_name);

  // Builders: each consumes the definition and gives it back.
  Result<ModelDefinition, ZantoriaError> field(std::string name, FieldType type, const FieldOptions& options = {}) &&;
  ModelDefinition soft_delete(bool enabled = true) &&;
  ModelDefinition auto_timestamps() &&;
  ModelDefinition pg_type_mode(PgTypeMode mode) &&;
  ModelDefinition multi_tenant() &&;
  Result<ModelDefinition, ZantoriaError> multi_tenant_on(std::string column) &&;
  ModelDefinition row_classified() &&;
  Result<ModelDefinition, ZantoriaError> row_classified_on(std::string column) &&;
  ModelDefinition allow_unscoped_nodes() &&;
  Result<ModelDefinition, ZantoriaError> unique_constraint(std::vector<std::string> columns) &&;
  ModelDefinition rule(std::string field, ValidationRule rule) &&;
  ModelDefinition cross_field(CrossFieldRule rule) &&;

  // validate_model_schema(*this).
  Result<void, ZantoriaError> validate() const;

  const FieldDef* field_by_name(std::string_view field_name) const noexcept;
  // The first primary-key field's name, else "id".
  std::string_view primary_key_name() const noexcept;
  const FieldDef* soft_delete_field() const noexcept;
  std::string_view tenant_column_name() const noexcept {
    return tenant_column ? std::string_view(*tenant_column) : std::string_view("tenant_id");
  }
  std::string_view row_classification_column_name() const noexcept {
    return row_classification_column ? std::string_view(*row_classification_column)
                                     : std::string_view("classification_level");
  }
  bool pg_native() const noexcept { return pg_type_mode_setting == PgTypeMode::Native; }
  // The fields a write may set: neither primary key, auto-managed nor
  // soft-delete, in declaration order.
  std::vector<const FieldDef*> writable_fields() const;

  // A copy stamped with `dialect` and the model's own mode, else
  // `default_mode`, that has passed validate_model_schema. `*this` is left
  // as it was.
  Result<ModelDefinition, ZantoriaError> resolve_for_connection(DatabaseDialect dialect,
                                                                PgTypeMode default_mode) const;
};

// The structural checks, first failure returned as
// ZantoriaError::ModelDefinition: valid model, table and field names, at
// least one field, exactly one primary key, at most one soft-delete field,
// the tenant and row-classification columns, foreign-key names. Invalid
// model, table and field names show as their fingerprints; the names the
// later checks mention show quoted (common::quoted).
Result<void, ZantoriaError> validate_model_schema(const ModelDefinition& model);

// CREATE TABLE IF NOT EXISTS for the model's dialect and mode, then one
// CREATE INDEX IF NOT EXISTS per indexed field, in declaration order, then
// build_unique_index_sql. Fails with the first validate_sql_identifier
// error and gives no statement.
//
// On MySQL an Integer primary key is "BIGINT AUTO_INCREMENT PRIMARY KEY" so
// inserts without a key get one (LAST_INSERT_ID reads it), a Text primary
// key is VARCHAR(255), and an index on a Text column
// indexes its first 255 characters: MySQL refuses keys over TEXT.
Result<std::vector<std::string>, ZantoriaError> build_create_table_sql(const ModelDefinition& model);
// One "CREATE UNIQUE INDEX IF NOT EXISTS <name> ON <table> (<columns>)" per
// unique constraint, in declaration order, named by unique_constraint_name:
// the model's tables and migrations both make the constraint this way, so
// running it again on a table that has it changes nothing, and a table
// found without it gets it (one holding rows that break it fails there).
// MariaDB keys TEXT columns whole, by a hash of their values.
Result<std::vector<std::string>, ZantoriaError> build_unique_index_sql(const ModelDefinition& model,
                                                                       DatabaseDialect dialect);
// "uq_<table>_<columns joined by _>", or when that passes 63 bytes its
// first 46 bytes, "_" and the 16 hexadecimal digits of its FNV-1a 64 hash.
std::string unique_constraint_name(std::string_view table, const std::vector<std::string>& columns);
// One column's clause of a CREATE TABLE: quoted name, type, key, NOT NULL,
// UNIQUE and REFERENCES, as the model's own tables and migrations both write
// it (an integer key generates its values on every dialect).
Result<std::string, ZantoriaError> column_definition_sql(const FieldDef& field, DatabaseDialect dialect, bool native);

}  // namespace quorvel::zantoria
