/*
 * Builds table definitions step by step, checks them as a whole and turns them into CREATE TABLE
 * and CREATE INDEX text. Builders check the form of the names that become columns or tables and
 * move the definition along the chain; rules that span several fields wait for
 * validate_model_schema(), so most declarations can come in any order. resolve_for_connection()
 * then copies the model, stamps the dialect and type mode that the DDL depends on, validates the
 * copy and indexes its fields. The SQL functions only return text, run nothing and do not call the
 * validation themselves.
 */
#include "zantoria/model/model.hpp"

#include <algorithm>

#include "common/hash.hpp"
#include "common/quote.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"

namespace quorvel::zantoria {

namespace {

// The rule for table, field, tenant and classification column names given to builders: 63 bytes
// pass, 64 fail. unique_constraint() and validate_model_schema() call is_valid_identifier()
// directly, which has no length bound.
bool bounded_identifier(std::string_view name) {
  return is_valid_identifier(name) && name.size() <= kMaxIdentifierBytes;
}

ZantoriaError model_error(std::string message) {
  return ZantoriaError(ZantoriaError::ModelDefinition{std::move(message)});
}

ZantoriaError invalid_identifier(std::string message) {
  return ZantoriaError(ZantoriaError::InvalidIdentifier{std::move(message)});
}

constexpr std::string_view kIdentPattern = "[a-zA-Z_][a-zA-Z0-9_]*";

// Everything else keeps its FieldDef default, so the column is NOT NULL unless the caller sets
// nullable, as soft_delete() does.
FieldDef plain_timestamp_field(std::string name) {
  FieldDef f;
  f.name = std::move(name);
  f.field_type = FieldType::timestamp();
  return f;
}

}  // namespace

void FieldOptions::apply(FieldDef& field) const {
  // Primary key, then nullable, then required, whatever order the options
  // were given in.
  if (pk_) {
    field.primary_key = true;
    field.required = true;
  }
  // Each block overrides the one before: primary_key() with nullable() ends nullable and not
  // required, and adding required() turns both around again.
  if (nullable_) {
    field.nullable = true;
    field.required = false;
  }
  if (required_) {
    field.required = true;
    field.nullable = false;
  }
  // These are copied even when the option was not given, so applying default options clears them
  // in the field. By contrast primary_key is only ever raised, and auto_managed is not touched.
  field.soft_delete = soft_delete_;
  field.unique = unique_;
  field.indexed = index_;
  field.allow_query_reference = allow_ref_;
  field.references = references_;
  field.default_value = default_;
  field.classification = classification_;
  field.masking = masking_;
}

Result<ModelDefinition, ZantoriaError> ModelDefinition::create(std::string name, std::string table) {
  if (!bounded_identifier(table)) {
    return Err(invalid_identifier("table name must be a valid SQL identifier (" + identifier_fingerprint(table) +
                                  ", must match " + std::string(kIdentPattern) + " and be <= 63 chars)"));
  }
  if (name.empty()) return Err(ZantoriaError(ZantoriaError::ModelDefinition{"model name must not be empty"}));
  ModelDefinition m;
  m.name = std::move(name);
  m.table = std::move(table);
  return m;
}

Result<void, ZantoriaError> ModelDefinition::validated_field_name(std::string_view field_name) {
  if (bounded_identifier(field_name)) return {};
  return Err(invalid_identifier("field name must be a valid SQL identifier (" + identifier_fingerprint(field_name) +
                                ", must match " + std::string(kIdentPattern) + " and be <= 63 chars)"));
}

Result<ModelDefinition, ZantoriaError> ModelDefinition::field(std::string field_name, FieldType type,
                                                              const FieldOptions& options) && {
  // Must come before anything is moved: a refused name returns here with the definition still
  // intact.
  QV_TRY(validated_field_name(field_name));
  FieldDef f;
  f.name = std::move(field_name);
  f.field_type = std::move(type);
  options.apply(f);
  fields.push_back(std::move(f));
  // Moves the whole definition into the result, so the caller must go on with the returned value;
  // the object it was called on is left moved-from.
  return std::move(*this);
}

ModelDefinition ModelDefinition::soft_delete(bool enabled) && {
  // Passing false only skips the addition and does not clear a flag that a field already carries.
  // An already flagged field is kept as it is, since validation accepts at most one.
  if (!enabled || soft_delete_field()) return std::move(*this);
  // A deleted_at declared earlier is adopted with its own type instead of being added twice, and
  // made nullable so a row can exist without a deletion time. Only fields declared before this
  // call are seen.
  for (auto& f : fields) {
    if (f.name == "deleted_at") {
      f.soft_delete = true;
      f.nullable = true;
      f.required = false;
      return std::move(*this);
    }
  }
  FieldDef f = plain_timestamp_field("deleted_at");
  f.soft_delete = true;
  f.nullable = true;
  fields.push_back(std::move(f));
  return std::move(*this);
}

ModelDefinition ModelDefinition::auto_timestamps() && {
  auto_timestamps_enabled = true;
  // Each name is handled separately: if created_at is declared and updated_at is not, the first is
  // only marked and the second is appended as a Timestamp. The mark keeps both out of
  // writable_fields().
  for (const char* name : {"created_at", "updated_at"}) {
    bool found = false;
    for (auto& f : fields) {
      if (f.name == name) {
        f.auto_managed = true;
        found = true;
        break;
      }
    }
    if (!found) {
      FieldDef f = plain_timestamp_field(name);
      f.auto_managed = true;
      fields.push_back(std::move(f));
    }
  }
  return std::move(*this);
}

ModelDefinition ModelDefinition::pg_type_mode(PgTypeMode mode) && {
  pg_type_mode_setting = mode;
  return std::move(*this);
}

ModelDefinition ModelDefinition::multi_tenant() && {
  multi_tenant_enabled = true;
  return std::move(*this);
}

Result<ModelDefinition, ZantoriaError> ModelDefinition::multi_tenant_on(std::string column) && {
  if (!bounded_identifier(column)) {
    return Err(invalid_identifier("tenant column must be a valid SQL identifier of at most 63 bytes (got " +
                                  std::to_string(column.size()) + " bytes, must match " + std::string(kIdentPattern) +
                                  ")"));
  }
  // Naming the column also switches tenancy on, so multi_tenant() is not needed as well. The field
  // itself is looked up during validation and may be declared after this call.
  multi_tenant_enabled = true;
  tenant_column = std::move(column);
  return std::move(*this);
}

ModelDefinition ModelDefinition::row_classified() && {
  row_classified_enabled = true;
  return std::move(*this);
}

Result<ModelDefinition, ZantoriaError> ModelDefinition::row_classified_on(std::string column) && {
  if (!bounded_identifier(column)) {
    return Err(invalid_identifier(
        "row classification column must be a valid SQL identifier of at most 63 bytes (got " +
        std::to_string(column.size()) + " bytes, must match " + std::string(kIdentPattern) + ")"));
  }
  // Existence, the Integer type and separation from the key and tenant columns are checked later,
  // in validate_model_schema().
  row_classified_enabled = true;
  row_classification_column = std::move(column);
  return std::move(*this);
}

ModelDefinition ModelDefinition::allow_unscoped_nodes() && {
  allow_unscoped_nodes_enabled = true;
  return std::move(*this);
}

Result<ModelDefinition, ZantoriaError> ModelDefinition::unique_constraint(std::vector<std::string> columns) && {
  // Checks the form of each name only. The order given here is kept and becomes the column order
  // of the index key and of its generated name.
  for (const auto& c : columns) {
    if (!is_valid_identifier(c)) {
      return Err(invalid_identifier("unique_constraint column must be a valid SQL identifier (" +
                                    identifier_fingerprint(c) + ")"));
    }
  }
  unique_constraints.push_back(std::move(columns));
  return std::move(*this);
}

ModelDefinition ModelDefinition::rule(std::string field_name, ValidationRule r) && {
  validation_rules.push_back(DeclaredRule{std::move(field_name), std::move(r)});
  return std::move(*this);
}

ModelDefinition ModelDefinition::cross_field(CrossFieldRule r) && {
  cross_field_rules.push_back(std::move(r));
  return std::move(*this);
}

Result<void, ZantoriaError> ModelDefinition::validate() const { return validate_model_schema(*this); }

const FieldDef* ModelDefinition::field_by_name(std::string_view field_name) const noexcept {
  // The first match in declaration order wins. The pointer refers into the fields vector, so
  // adding a field can leave it dangling.
  for (const auto& f : fields) {
    if (f.name == field_name) return &f;
  }
  return nullptr;
}

std::string_view ModelDefinition::primary_key_name() const noexcept {
  for (const auto& f : fields) {
    // The view borrows the field's own string and must not be kept across changes to the fields.
    if (f.primary_key) return f.name;
  }
  return "id";
}

const FieldDef* ModelDefinition::soft_delete_field() const noexcept {
  for (const auto& f : fields) {
    if (f.soft_delete) return &f;
  }
  return nullptr;
}

std::vector<const FieldDef*> ModelDefinition::writable_fields() const {
  std::vector<const FieldDef*> out;
  for (const auto& f : fields) {
    // With id as the key, a plain email, an auto-managed created_at and a soft-delete deleted_at,
    // only email is returned.
    if (!f.primary_key && !f.auto_managed && !f.soft_delete) out.push_back(&f);
  }
  return out;
}

void ModelDefinition::index_fields() {
  // Allocates a new vector because copies of a definition share the old one through the pointer;
  // sorting that in place would change their order too.
  auto order = std::make_shared<std::vector<std::uint32_t>>(fields.size());
  for (std::uint32_t i = 0; i < order->size(); ++i) (*order)[i] = i;
  // Fields declared as id, name, email give {2, 0, 1}. Sorting positions leaves the fields
  // themselves in declaration order, which the DDL follows, and equal names keep that order as
  // well.
  std::stable_sort(order->begin(), order->end(),
                   [this](std::uint32_t a, std::uint32_t b) { return fields[a].name < fields[b].name; });
  field_order = std::move(order);
}

Result<ModelDefinition, ZantoriaError> ModelDefinition::resolve_for_connection(DatabaseDialect conn_dialect,
                                                                               PgTypeMode default_mode) const {
  ModelDefinition copy = *this;
  copy.dialect = conn_dialect;
  if (!copy.pg_type_mode_setting) copy.pg_type_mode_setting = default_mode;
  QV_TRY(validate_model_schema(copy));
  // Replaces the order the copy shares with its source, which may be absent or older than the
  // latest fields.
  copy.index_fields();
  return copy;
}

Result<void, ZantoriaError> validate_model_schema(const ModelDefinition& m) {
  const std::string pattern(kIdentPattern);
  if (!is_valid_identifier(m.name)) {
    return Err(model_error("invalid model name (" + identifier_fingerprint(m.name) + ") (must match " + pattern + ")"));
  }
  if (!is_valid_identifier(m.table)) {
    return Err(model_error("invalid table name (" + identifier_fingerprint(m.table) + ") (must match " + pattern + ")"));
  }
  if (m.fields.empty()) return Err(model_error("model has no fields"));
  for (const auto& f : m.fields) {
    if (!is_valid_identifier(f.name)) {
      return Err(
          model_error("invalid field name (" + identifier_fingerprint(f.name) + ") (must match " + pattern + ")"));
    }
  }
  // Counts over all fields, because primary_key_name() and soft_delete_field() stop at the first
  // match and would not reveal a second one.
  std::size_t pks = 0;
  std::size_t soft = 0;
  for (const auto& f : m.fields) {
    pks += f.primary_key ? 1 : 0;
    soft += f.soft_delete ? 1 : 0;
  }
  if (pks == 0) return Err(model_error("model must have a primary key field"));
  if (pks > 1) return Err(model_error("model must have exactly one primary key"));
  if (soft > 1) return Err(model_error("model must have at most one soft-delete column"));
  // Exactly one field carries the flag by now, so this is a declared name and not the "id"
  // fallback.
  const std::string_view pk = m.primary_key_name();
  // Names are shown quoted and escaped, so a name holding quotes or line
  // breaks cannot forge the rest of the message.
  const std::string model = common::quoted(m.name);
  if (m.multi_tenant_enabled) {
    const std::string_view col = m.tenant_column_name();
    const std::string q = common::quoted(col);
    if (!m.field_by_name(col)) {
      return Err(model_error("model " + model + " declares tenant column " + q +
                             " but has no such field; declare it with .field(" + q +
                             ", ...) or correct the name passed to .multi_tenant_on()"));
    }
    if (col == pk) {
      return Err(model_error("model " + model + " names its primary key " + q +
                             " as the tenant column; the tenant discriminator must be a separate field, or every row "
                             "is its own tenant"));
    }
  }
  if (m.row_classified_enabled) {
    const std::string_view col = m.row_classification_column_name();
    const std::string q = common::quoted(col);
    const FieldDef* f = m.field_by_name(col);
    if (!f) {
      return Err(model_error("model " + model + " declares row classification column " + q +
                             " but has no such field; declare it with .field(" + q +
                             ", FieldType::Integer) or correct the name passed to .row_classified_on()"));
    }
    if (col == pk) {
      return Err(model_error("model " + model + " names its primary key " + q +
                             " as the row classification column; the classification level must be a separate field, "
                             "or every row is its own classification"));
    }
    // Tests the declared kind, not inner_type(), so Provenance(Integer) is refused too and appears
    // in the message under that name.
    if (f->field_type.kind() != FieldType::Kind::Integer) {
      return Err(model_error("model " + model + " declares row classification column " + q + " as " +
                             f->field_type.debug_string() +
                             "; it must be FieldType::Integer because it stores a sensitivity RANK (0..=5) compared "
                             "with `<=`, and a non-integer column orders those levels wrongly"));
    }
    // Compares the resolved names, so defaults count: multi_tenant() with
    // row_classified_on("tenant_id") is caught although no tenant column was named.
    if (m.multi_tenant_enabled && col == m.tenant_column_name()) {
      return Err(model_error("model " + model + " names " + q +
                             " as BOTH its tenant column and its row classification column; they must be separate "
                             "fields, or the classification merge overwrites the tenant id and the row escapes its "
                             "tenant scope"));
    }
  }
  for (const auto& f : m.fields) {
    // Foreign keys are checked for the form of their names only; nothing here looks up the
    // referenced table.
    if (!f.references) continue;
    if (!is_valid_identifier(f.references->table)) {
      return Err(model_error("invalid foreign key table name: " + common::quoted(f.references->table) + " in field " +
                             common::quoted(f.name) + " (must match " + pattern + ")"));
    }
    if (!is_valid_identifier(f.references->column)) {
      return Err(model_error("invalid foreign key column name: " + common::quoted(f.references->column) +
                             " in field " + common::quoted(f.name) + " (must match " + pattern + ")"));
    }
  }
  return {};
}

Result<std::string, ZantoriaError> column_definition_sql(const FieldDef& f, DatabaseDialect d, bool native) {
  // The two kinds differ for a Provenance. Generated keys require the declared kind to be Integer,
  // while the VARCHAR rule goes by the innermost kind, so a Provenance(Text) key on MySQL gets
  // VARCHAR(255) as well.
  const FieldType::Kind declared = f.field_type.kind();
  const FieldType::Kind inner = f.field_type.inner_type().kind();
  std::string_view type = f.field_type.sql_type(d, native);
  QV_TRY_ASSIGN(std::string col, quote_identifier(f.name, d));
  if (f.primary_key && declared == FieldType::Kind::Integer && d == DatabaseDialect::Postgres) {
    col += " BIGSERIAL PRIMARY KEY";
  } else if (f.primary_key && declared == FieldType::Kind::Integer && d == DatabaseDialect::MySql) {
    // Without AUTO_INCREMENT an insert that leaves the key out fails on
    // MySQL, where the other dialects generate one.
    col += " BIGINT AUTO_INCREMENT PRIMARY KEY";
  } else {
    if (f.primary_key && inner == FieldType::Kind::Text && d == DatabaseDialect::MySql) type = "VARCHAR(255)";
    col += " ";
    col += type;
    // On SQLite an Integer key comes out as INTEGER PRIMARY KEY, the exact form SQLite treats as
    // an alias of its rowid and fills in by itself.
    if (f.primary_key) col += " PRIMARY KEY";
  }
  // Only nullable decides this; required plays no part in the DDL. A unique Text field without
  // other options gives its quoted name followed by "TEXT NOT NULL UNIQUE".
  if (!f.nullable && !f.primary_key) col += " NOT NULL";
  if (f.unique) col += " UNIQUE";
  if (f.references) {
    QV_TRY_ASSIGN(std::string ref_table, quote_identifier(f.references->table, d));
    QV_TRY_ASSIGN(std::string ref_col, quote_identifier(f.references->column, d));
    col += " REFERENCES " + ref_table + "(" + ref_col + ")";
  }
  return col;
}

std::string unique_constraint_name(std::string_view table, const std::vector<std::string>& columns) {
  std::string name = "uq_" + std::string(table);
  for (const std::string& c : columns) name += "_" + c;
  // Table users with tenant_id and email gives uq_users_tenant_id_email, short enough to keep. A
  // longer name gives up 17 bytes for "_" and 16 digits: 46 + 17 is exactly 63. The hash covers
  // the full name, not just the part that is kept.
  if (name.size() <= kMaxIdentifierBytes) return name;
  // Cut on a byte boundary of ASCII identifiers; the hash keeps two long
  // names that share their first bytes apart.
  return name.substr(0, kMaxIdentifierBytes - 17) + "_" + common::hex16(common::fnv1a64(name));
}

Result<std::vector<std::string>, ZantoriaError> build_unique_index_sql(const ModelDefinition& m, DatabaseDialect d) {
  QV_TRY_ASSIGN(std::string table, quote_identifier(m.table, d));
  std::vector<std::string> out;
  out.reserve(m.unique_constraints.size());
  for (const auto& constraint : m.unique_constraints) {
    // The name is shortened before quoting, so the 63-byte limit applies to the bare identifier.
    QV_TRY_ASSIGN(std::string name, quote_identifier(unique_constraint_name(m.table, constraint), d));
    std::string key;
    for (const std::string& c : constraint) {
      QV_TRY_ASSIGN(std::string quoted, quote_identifier(c, d));
      if (!key.empty()) key += ", ";
      key += quoted;
    }
    out.push_back("CREATE UNIQUE INDEX IF NOT EXISTS " + name + " ON " + table + " (" + key + ")");
  }
  return out;
}

Result<std::vector<std::string>, ZantoriaError> build_create_table_sql(const ModelDefinition& m) {
  const DatabaseDialect d = m.dialect;
  const bool native = m.pg_native();
  QV_TRY_ASSIGN(std::string table, quote_identifier(m.table, d));
  std::vector<std::string> columns;
  // Kept apart so that companions follow all declared columns: note as Provenance(Text), then age,
  // gives note, age, note_provenance.
  std::vector<std::string> companions;
  std::vector<std::string> indexes;
  columns.reserve(m.fields.size());
  for (const auto& f : m.fields) {
    const FieldType::Kind declared = f.field_type.kind();
    // The general column type, used below only to decide on an index prefix.
    // column_definition_sql() may write VARCHAR(255) for a MySQL text key instead, which is why
    // that test leaves primary keys out.
    std::string_view type = f.field_type.sql_type(d, native);
    QV_TRY_ASSIGN(std::string name, quote_identifier(f.name, d));
    QV_TRY_ASSIGN(std::string col, column_definition_sql(f, d, native));
    if (f.indexed) {
      QV_TRY_ASSIGN(std::string index, quote_identifier("idx_" + m.table + "_" + f.name, d));
      // MySQL indexes a TEXT column only by a prefix.
      const bool prefix = d == DatabaseDialect::MySql && type == "TEXT" && !f.primary_key;
      indexes.push_back("CREATE INDEX IF NOT EXISTS " + index + " ON " + table + " (" + name +
                        (prefix ? "(255)" : "") + ")");
    }
    if (declared == FieldType::Kind::Provenance) {
      QV_TRY_ASSIGN(std::string companion, quote_identifier(f.name + "_provenance", d));
      // The companion is a plain nullable TEXT column whatever the field declares: NOT NULL,
      // UNIQUE and references stay on the main column.
      companions.push_back(companion + " TEXT");
    }
    columns.push_back(std::move(col));
  }
  std::string create = "CREATE TABLE IF NOT EXISTS " + table + " (";
  bool first = true;
  // One flag serves both lists, so a comma also separates the last declared column from the first
  // companion.
  for (auto* list : {&columns, &companions}) {
    for (const auto& c : *list) {
      if (!first) create += ", ";
      first = false;
      create += c;
    }
  }
  create += ")";
  QV_TRY_ASSIGN(std::vector<std::string> unique, build_unique_index_sql(m, d));
  for (auto& u : unique) indexes.push_back(std::move(u));
  std::vector<std::string> out;
  out.reserve(1 + indexes.size());
  // The table comes first because the index statements after it refer to it; callers must run the
  // list in this order.
  out.push_back(std::move(create));
  for (auto& i : indexes) out.push_back(std::move(i));
  return out;
}

}  // namespace quorvel::zantoria
