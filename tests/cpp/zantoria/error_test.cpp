// The framework's error values: every kind's display text, the structural
// debug form, and redaction of driver texts at rendering.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/redact/driver_error.hpp"
#include "zantoria/provenance/activation_drain_error.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/provenance/vector_literal_error.hpp"

namespace quorvel::zantoria {
namespace {

using E = ZantoriaError;
using common::sql::SqlError;

const std::string kMarker(common::redact::kRedactedMarker);

SqlError unique_violation() {
  SqlError e(0, "duplicate key value violates unique constraint \"users_email_key\"");
  e.from_database = true;
  e.sqlstate = "23505";
  e.detail = "Key (email)=(bob@x.io) already exists.";
  return e;
}

FieldValidationError field_error(std::string field, std::string message, std::string validator,
                                 std::optional<std::string> value = std::nullopt) {
  return FieldValidationError{std::move(field), std::move(validator), std::move(message), std::move(value)};
}

struct DisplayCase {
  ZantoriaError error;
  std::string display;
};

TEST(ZantoriaError, EveryKindDisplaysItsFixedText) {
  const std::vector<DisplayCase> cases = {
      {E::config("bad"), "configuration error: bad"},
      {E(E::Migration{"no schema differences found"}), "migration failed: no schema differences found"},
      {E(E::DdlFailed{"syntax error", "CREATE TABLE secret_sql"}), "DDL failed: syntax error"},
      {E(E::SchemaPoisoned{"Doc"}),
       "schema poisoned: model 'Doc' has a failed migration; clear poison or restart with corrected schema"},
      {E::query_build("x"), "query build error: x"},
      {E(E::InvalidIdentifier{"len=3+h=00000000"}), "invalid SQL identifier: len=3+h=00000000"},
      {E(E::InvalidFilter{"$bad"}), "invalid filter operator: $bad"},
      {E(E::ModelDefinition{"m"}), "model definition error: m"},
      {E(E::NotFound{""}), "not found: "},
      {E(E::Conflict{"busy"}), "conflict: busy"},
      {E(E::MissingEnvVar{"DATABASE_URL"}), "environment variable DATABASE_URL not set"},
      {E(E::TransactionFinished{}), "transaction already committed or rolled back"},
      {E(E::TransactionBeginFailed{"t"}), "failed to begin transaction: t"},
      {E(E::PoolNotFound{"k"}), "pool not found: k"},
      {E(E::SharedPoolSerializationBlocked{}),
       "shared-pool Zantoria instances are runtime-only and cannot be serialized"},
      {E(E::PoolConfigError{"p"}), "pool configuration error: p"},
      {E(E::TenantRequired{"Doc"}), "tenant required: model Doc is multi-tenant but no tenant_id was provided"},
      {E(E::RowClassificationRequired{"Doc"}),
       "row classification required: model Doc is row-classified but no classification was provided"},
      {E(E::UnscopedNodeRefused{"Doc", "DocListNode", "__tenant_id__"}),
       "unscoped node refused: `DocListNode` applies no tenant predicate and model Doc is multi-tenant; supply "
       "`__tenant_id__` in the WORKFLOW inputs, or declare `allow_unscoped_nodes()` on the model for a "
       "deliberate cross-tenant operation"},
      {E(E::TenantScopedMethodRequired{"Doc", "list", "list_for_tenant"}),
       "tenant required: `list` applies no tenant predicate and model Doc is multi-tenant; call "
       "`list_for_tenant` with an explicit tenant_id"},
      {E(E::TenantScopeUnproven{"docs", "tenant_id"}),
       "tenant scope unproven: source 'docs' is multi-tenant but its executed query does not constrain column "
       "'tenant_id'; refusing to return rows"},
      {E(E::ReservoirDenied{}), "access denied"},
      {E(E::ReservoirRebindRejected{"res-a", "res-b"}),
       "reservoir rebind rejected: engine already bound to a different reservoir (rebinding widens the "
       "isolation boundary)"},
      {E(E::ParameterizedProduct{"p", {}}),
       "product 'p' is Parameterized; missing required parameters: <no parameters supplied>"},
      {E(E::ParameterizedProduct{"p", {"a", "b"}}), "product 'p' is Parameterized; missing required parameters: a, b"},
      {E(E::NodeRegistration{"Doc", NodeRegistryError{"DocCreateNode"}}),
       "node registration failed for model 'Doc': node type 'DocCreateNode' is already registered"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.display) << c.error.kind_name();
}

TEST(ZantoriaError, KindsKeepTheirOrder) {
  EXPECT_EQ(static_cast<int>(E::Kind::Database), 0);
  EXPECT_EQ(static_cast<int>(E::Kind::Conflict), 10);
  EXPECT_EQ(static_cast<int>(E::Kind::TenantRequired), 17);
  EXPECT_EQ(static_cast<int>(E::Kind::ReservoirDenied), 25);
  EXPECT_EQ(static_cast<int>(E::Kind::NodeRegistration), 29);
  EXPECT_EQ(E(E::NodeRegistration{"m", {"n"}}).kind_name(), "NodeRegistration");
  EXPECT_EQ(E(E::TenantRequired{"m"}).kind(), E::Kind::TenantRequired);
}

TEST(ZantoriaError, LongClassificationTextsCarryTheirPayloads) {
  const std::string lowered =
      E(E::DeploymentClassificationLowered{"Patient", "ssn", DataClassification::PII, DataClassification::Internal})
          .to_string();
  EXPECT_EQ(lowered,
            "deployment classification refused: policy entry for Patient.ssn would lower its effective "
            "classification from PII to Internal. Raising needs no acknowledgment; lowering un-protects data the "
            "model author classified higher (or never classified at all, in which case PII is the #481 "
            "fail-closed default). If the reduction is intended, declare `.acknowledge_lowering()` on that "
            "policy entry");

  EXPECT_EQ(E(E::ClassifiedColumnRefused{"Doc", "WHERE", "len=3+h=0badf00d"}).to_string(),
            "classified column refused: model Doc has a column referenced in WHERE whose classification is above "
            "the caller's clearance (column len=3+h=0badf00d). Remedies, narrowest first: raise the caller's "
            "clearance; or, if the field is genuinely public, declare "
            "`.classification(DataClassification::Public)` on it (this also fixes what `read()` returns); or "
            "drop the reference. Only as a deliberate analytics exemption, declare `allow_query_reference()` on "
            "that field \u2014 it permits GROUP BY, which discloses the column's distinct value set and "
            "frequency histogram");

  EXPECT_EQ(E(E::DeploymentClassificationUnknownField{"Doc", "len=4+h=12345678"}).to_string(),
            "deployment classification refused: policy names field len=4+h=12345678 on model Doc, which has no "
            "such field. A policy entry that matches nothing silently supplies no classification \u2014 check "
            "the field name against the model's declaration");
}

TEST(ZantoriaError, ValidationTextsJoinFieldErrorsInOrder) {
  ValidationErrors none;
  EXPECT_EQ(E(E::ValidationFailed{none}).to_string(), "validation failed: ");

  ValidationErrors one{{field_error("email", "value length 2 is less than minimum 5", "min_length")}, 0};
  EXPECT_EQ(E(E::ValidationFailed{one}).to_string(),
            "validation failed: field 'email': value length 2 is less than minimum 5 (min_length)");

  ValidationErrors three{{field_error("a", "m1", "v1"), field_error("b", "m2", "v2", "x"), field_error("c", "m3", "v3")},
                         1};
  EXPECT_EQ(three.to_string(),
            "validation failed: field 'a': m1 (v1); field 'b': m2 (v2) [value: x]; field 'c': m3 (v3)");
  EXPECT_EQ(E(E::ValidationFailed{three}).to_string(), three.to_string());
  EXPECT_EQ((ValidationErrors{{field_error("a", "m", "v")}, 2}.debug_string()),
            "ValidationErrors { errors: [FieldValidationError { field: \"a\", validator: \"v\", message: \"m\", "
            "value: None }], classified_field_count: 2 }");
}

TEST(ZantoriaError, DebugFormIsStructural) {
  struct Case {
    ZantoriaError error;
    std::string debug;
  };
  const std::vector<Case> cases = {
      {E::config("a \"q\""), "Config(\"a \\\"q\\\"\")"},
      {E(E::TransactionFinished{}), "TransactionFinished"},
      {E(E::MissingEnvVar{"X"}), "MissingEnvVar { var: \"X\" }"},
      {E(E::PoolConfigError{"p"}), "PoolConfigError { message: \"p\" }"},
      {E(E::TenantRequired{"Doc"}), "TenantRequired { model: \"Doc\" }"},
      {E(E::DeploymentClassificationLowered{"M", "f", DataClassification::HighlyConfidential,
                                            DataClassification::Public}),
       "DeploymentClassificationLowered { model: \"M\", field: \"f\", declared: HighlyConfidential, requested: "
       "Public }"},
      {E(E::ParameterizedProduct{"p", {"a", "b"}}),
       "ParameterizedProduct { product: \"p\", missing_params: [\"a\", \"b\"] }"},
      {E(E::NodeRegistration{"M", {"N"}}), "NodeRegistration { model: \"M\", source: AlreadyRegistered(\"N\") }"},
      {E(E::ValidationFailed{ValidationErrors{}}),
       "ValidationFailed(ValidationErrors { errors: [], classified_field_count: 0 })"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.debug_string(), c.debug);
}

// Row values a driver echoes never reach a rendered form: the payload keeps
// the full text, display and debug show the marker.
TEST(ZantoriaError, DriverTextsAreRedactedWhenRendered) {
  const std::string leaked = "Key (email)=(bob@x.io) already exists.";
  const std::vector<ZantoriaError> errors = {
      E(E::Conflict{leaked}),
      E(E::Migration{leaked}),
      E(E::DdlFailed{leaked, "INSERT INTO t VALUES ('bob@x.io')"}),
      E(E::Migration{"Duplicate entry 'bob@x.io' for key 'email'"}),
      E::database(unique_violation()),
  };
  for (const auto& e : errors) {
    for (const std::string& text : {e.to_string(), e.debug_string()}) {
      EXPECT_EQ(text.find("bob@x.io"), std::string::npos) << text;
    }
  }
  EXPECT_EQ(E(E::Conflict{leaked}).to_string(), "conflict: Key (email)=(" + kMarker + ") already exists.");
  EXPECT_EQ(E(E::Conflict{leaked}).debug_string(), "Conflict(\"Key (email)=(" + kMarker + ") already exists.\")");
  // The payload itself is untouched, for the code that handles it.
  EXPECT_EQ(E(E::Conflict{leaked}).get<E::Conflict>()->message, leaked);
}

TEST(ZantoriaError, DatabaseTextsHaveUrlsMaskedAndRowsRedacted) {
  SqlError e(1, "could not connect to postgres://admin:hunter2@db.internal:5432/app: Key (id)=(42) already exists");
  const E error = E::database(e);
  for (const std::string& text : {error.to_string(), error.debug_string()}) {
    EXPECT_EQ(text.find("hunter2"), std::string::npos) << text;
    EXPECT_EQ(text.find("admin"), std::string::npos) << text;
    EXPECT_EQ(text.find("(42)"), std::string::npos) << text;
  }
  EXPECT_EQ(error.to_string().rfind("database error: ", 0), 0u);
  const std::string debug = E::database(unique_violation()).debug_string();
  EXPECT_EQ(debug.rfind("Database(", 0), 0u) << debug;
  EXPECT_NE(debug.find(kMarker), std::string::npos) << debug;
}

TEST(ZantoriaError, DdlStatementIsNeverShown) {
  const E e(E::DdlFailed{"failed", "INSERT INTO t VALUES ('s3cret')"});
  EXPECT_EQ(e.to_string().find("s3cret"), std::string::npos);
  EXPECT_EQ(e.debug_string().find("s3cret"), std::string::npos);
  EXPECT_NE(e.debug_string().find("sql: <len=31+h="), std::string::npos) << e.debug_string();
}

TEST(VectorLiteralError, TextsQuoteOutsideInput) {
  using V = VectorLiteralError;
  EXPECT_EQ(V(V::NonFiniteElement{2, std::numeric_limits<double>::infinity()}).to_string(),
            "vector element at index 2 is non-finite (inf); vectors require finite values");
  EXPECT_EQ(V(V::NotBracketed{"1,\"2\""}).to_string(),
            "vector literal must be bracketed as `[..]`, got \"1,\\\"2\\\"\"");
  EXPECT_EQ(V(V::ElementNotFinite{"abc"}).to_string(), "vector literal element \"abc\" is not a finite number");
  EXPECT_EQ(V(V::NotBracketed{"x"}).debug_string(), "NotBracketed(\"x\")");
}

TEST(ActivationDrainError, TextsAndWrapping) {
  using A = ActivationDrainError;
  struct Case {
    A error;
    std::string display;
  };
  const std::vector<Case> cases = {
      {A(A::DirectoryRead{"No such file or directory (os error 2)"}),
       "cannot read activation directory: No such file or directory (os error 2)"},
      {A(A::FileRead{"a.jsonl", "denied"}), "cannot read activation file `a.jsonl`: denied"},
      {A(A::MalformedLine{"a.jsonl", 3, "trailing characters at line 1 column 5"}),
       "malformed activation event in `a.jsonl` line 3: trailing characters at line 1 column 5"},
      {A(A::UnknownObservationTier{"guess", "a.jsonl", 4}),
       "unrecognized observation_tier `guess` in `a.jsonl` line 4: a tier is persisted VERBATIM and MUST be one "
       "of observed / availability / self-reported \u2014 never coerced to a default"},
      {A(A::UnknownArtifactType{"tool", "a.jsonl", 5}),
       "unrecognized artifact_type `tool` in `a.jsonl` line 5: must be one of agent / skill / rule / hook"},
      {A(A::UnknownLifecycleMoment{"later", "b.jsonl", 6}),
       "unrecognized lifecycle_moment `later` in `b.jsonl` line 6: must be one of session-start / pre-tool-use / "
       "post-tool-use / session-end"},
      {A(A::Framework{E(E::TenantRequired{"ArtifactActivationEvent"})}),
       "tenant required: model ArtifactActivationEvent is multi-tenant but no tenant_id was provided"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.to_string(), c.display);
  const A db(A::Database{unique_violation()});
  EXPECT_EQ(db.to_string().rfind("activation drain database error: ", 0), 0u);
  EXPECT_EQ(db.to_string().find("bob@x.io"), std::string::npos);
  EXPECT_EQ(db.debug_string().find("bob@x.io"), std::string::npos);
  EXPECT_EQ(A(A::Framework{E(E::TenantRequired{"X"})}).debug_string(), "Framework(TenantRequired { model: \"X\" })");
}

}  // namespace
}  // namespace quorvel::zantoria
