// The pieces of create other operations reuse: the dialect's last-insert-id
// query and the tenant predicate of a by-key statement. The operation itself
// is ZantoriaExpress::create_in_scope (express.hpp).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "common/result.hpp"
#include "zantoria/dialect.hpp"
#include "zantoria/error.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/express/select_statement.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria::express {

// "SELECT last_insert_rowid() as id", "SELECT lastval() as id" or
// "SELECT LAST_INSERT_ID() as id".
std::string_view last_insert_id_sql(DatabaseDialect dialect) noexcept;

// A multi-tenant model's statement confined to the tenant ("... AND
// <tenant column> = ?", the tenant id bound as given, untrimmed); others
// unchanged. TenantRequired without a tenant id; InvalidIdentifier for a bad
// column name.
Result<SelectStatement, ZantoriaError> append_tenant_predicate(const ModelDefinition& model,
                                                               SelectStatement statement,
                                                               const std::optional<std::string>& tenant_id);

}  // namespace quorvel::zantoria::express
