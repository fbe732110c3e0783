// ZantoriaError: the one error of the database framework. Connections,
// pools, DDL, migrations, query building, models, tenancy, classification,
// validation and node registration all fail with it (or with an error that
// wraps it, such as ActivationDrainError).
//
// Thirty kinds, in a fixed order. Each holds its payload as given; the
// texts are made when the error renders:
//   - to_string(), the display text, e.g. "tenant required: model Doc is
//     multi-tenant but no tenant_id was provided";
//   - debug_string(), the structural form: the kind's name, then its fields
//     in parentheses, or in braces with their names.
// Redaction happens at rendering: the texts of Database, Migration,
// DdlFailed and Conflict pass through the driver-error redactor, Database's
// also through URL masking, so no rendered form shows a row value or a
// credential a driver echoed. DdlFailed's statement text is kept for
// diagnostics and shown only as its fingerprint.
//
// Build one from its payload:
//   ZantoriaError(ZantoriaError::TenantRequired{"Doc"})
//   ZantoriaError::config("bad url")
//
// A plain value type, safe to move between threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/error_skeleton.hpp"
#include "common/sql/error.hpp"
#include "zantoria/classification/classification.hpp"
#include "zantoria/nodes/node_registry_error.hpp"
#include "zantoria/validation/validation_error.hpp"

namespace quorvel::zantoria {

struct ZantoriaErrorKinds {
  enum class Kind : std::uint8_t {
    Database,
    Config,
    Migration,
    DdlFailed,
    SchemaPoisoned,
    QueryBuild,
    InvalidIdentifier,
    InvalidFilter,
    ModelDefinition,
    NotFound,
    Conflict,
    MissingEnvVar,
    TransactionFinished,
    TransactionBeginFailed,
    PoolNotFound,
    SharedPoolSerializationBlocked,
    PoolConfigError,
    TenantRequired,
    RowClassificationRequired,
    ClassifiedColumnRefused,
    UnscopedNodeRefused,
    DeploymentClassificationLowered,
    DeploymentClassificationUnknownField,
    TenantScopedMethodRequired,
    TenantScopeUnproven,
    ReservoirDenied,
    ReservoirRebindRejected,
    ValidationFailed,
    ParameterizedProduct,
    NodeRegistration,
  };

  struct Database {
    common::sql::SqlError error;  // unredacted; rendered only after redaction
  };
  struct Config {
    std::string message;
  };
  struct Migration {
    std::string message;  // may hold a driver's text
  };
  struct DdlFailed {
    std::string message;  // may hold a driver's text
    std::string sql;
  };
  struct SchemaPoisoned {
    std::string model;
  };
  struct QueryBuild {
    std::string message;
  };
  struct InvalidIdentifier {
    std::string message;  // built with fingerprints, never the raw name
  };
  struct InvalidFilter {
    std::string message;
  };
  struct ModelDefinition {
    std::string message;
  };
  struct NotFound {
    std::string message;
  };
  struct Conflict {
    std::string message;  // may hold a driver's text
  };
  struct MissingEnvVar {
    std::string var;
  };
  // Its whole text, which the transaction bindings also give for a
  // transaction they hold no longer.
  struct TransactionFinished {
    static constexpr const char* kText = "transaction already committed or rolled back";
  };
  struct TransactionBeginFailed {
    std::string message;
  };
  struct PoolNotFound {
    std::string key;
  };
  struct SharedPoolSerializationBlocked {};
  struct PoolConfigError {
    std::string message;
  };
  struct TenantRequired {
    std::string model;
  };
  struct RowClassificationRequired {
    std::string model;
  };
  struct ClassifiedColumnRefused {
    std::string model;
    std::string_view position;  // a fixed text naming the query clause
    std::string column_fingerprint;
  };
  struct UnscopedNodeRefused {
    std::string model;
    std::string_view node;           // a fixed text: the node kind
    std::string_view missing_input;  // a fixed text: the input that would scope it
  };
  struct DeploymentClassificationLowered {
    std::string model;
    std::string field;
    DataClassification declared;
    DataClassification requested;
  };
  struct DeploymentClassificationUnknownField {
    std::string model;
    std::string field_fingerprint;
  };
  struct TenantScopedMethodRequired {
    std::string model;
    std::string_view method;       // fixed text
    std::string_view replacement;  // fixed text
  };
  struct TenantScopeUnproven {
    std::string source_name;
    std::string column;
  };
  struct ReservoirDenied {};
  struct ReservoirRebindRejected {
    std::string existing;
    std::string attempted;
  };
  struct ValidationFailed {
    ValidationErrors errors;
  };
  struct ParameterizedProduct {
    std::string product;
    std::vector<std::string> missing_params;
  };
  struct NodeRegistration {
    std::string model;
    NodeRegistryError source;
  };

  using Detail =
      std::variant<Database, Config, Migration, DdlFailed, SchemaPoisoned, QueryBuild, InvalidIdentifier,
                   InvalidFilter, ModelDefinition, NotFound, Conflict, MissingEnvVar, TransactionFinished,
                   TransactionBeginFailed, PoolNotFound, SharedPoolSerializationBlocked, PoolConfigError,
                   TenantRequired, RowClassificationRequired, ClassifiedColumnRefused, UnscopedNodeRefused,
                   DeploymentClassificationLowered, DeploymentClassificationUnknownField,
                   TenantScopedMethodRequired, TenantScopeUnproven, ReservoirDenied, ReservoirRebindRejected,
                   ValidationFailed, ParameterizedProduct, NodeRegistration>;

  static constexpr std::string_view kKindNames[] = {"Database",
                                                    "Config",
                                                    "Migration",
                                                    "DdlFailed",
                                                    "SchemaPoisoned",
                                                    "QueryBuild",
                                                    "InvalidIdentifier",
                                                    "InvalidFilter",
                                                    "ModelDefinition",
                                                    "NotFound",
                                                    "Conflict",
                                                    "MissingEnvVar",
                                                    "TransactionFinished",
                                                    "TransactionBeginFailed",
                                                    "PoolNotFound",
                                                    "SharedPoolSerializationBlocked",
                                                    "PoolConfigError",
                                                    "TenantRequired",
                                                    "RowClassificationRequired",
                                                    "ClassifiedColumnRefused",
                                                    "UnscopedNodeRefused",
                                                    "DeploymentClassificationLowered",
                                                    "DeploymentClassificationUnknownField",
                                                    "TenantScopedMethodRequired",
                                                    "TenantScopeUnproven",
                                                    "ReservoirDenied",
                                                    "ReservoirRebindRejected",
                                                    "ValidationFailed",
                                                    "ParameterizedProduct",
                                                    "NodeRegistration"};
};

class ZantoriaError : public common::ErrorBase<ZantoriaErrorKinds> {
 public:
  explicit ZantoriaError(Detail detail) : ErrorBase(std::move(detail)) {}

  static ZantoriaError database(common::sql::SqlError error) { return ZantoriaError(Database{std::move(error)}); }
  static ZantoriaError config(std::string message) { return ZantoriaError(Config{std::move(message)}); }
  static ZantoriaError query_build(std::string message) { return ZantoriaError(QueryBuild{std::move(message)}); }

  std::string to_string() const;
  std::string debug_string() const;
};

// The driver's error as every rendered form shows it: redacted by SQLSTATE
// (row values replaced by the redaction marker) and URL-masked. `debug` picks
// the structural text with detail, hint and where.
std::string redacted_driver_error_text(const common::sql::SqlError& error, bool debug = false);

}  // namespace quorvel::zantoria
