// The statement delete and restore send for one key, for the operations in
// express.hpp and for tests that look at the text:
//
//   keyed_change_statement(users, Value(42), "acme", false)   // PostgreSQL
//     -> UPDATE "users" SET "deleted_at" = $1::TIMESTAMPTZ, "updated_at" =
//        $2::TIMESTAMPTZ WHERE "id" = $3 AND "deleted_at" IS NULL AND
//        "org" = $4                       values: now, now, 42, "acme"
//
// Pure apart from reading the clock; thread-safe.
//
// The soft-delete time binds with the Timestamp hint, so MariaDB gets its
// DATETIME form whatever the builder's type table says.
#pragma once

#include <optional>
#include <string>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/express/write_statements.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria::express {

// build_delete_sql (or build_restore_sql when `restore`) of the coerced key,
// then on a multi-tenant model " AND <tenant column> = ?" with the tenant id
// bound last as given, then the placeholders rendered for the dialect.
Result<WriteStatement, ZantoriaError> keyed_change_statement(const ModelDefinition& model, const core::Value& key,
                                                             const std::optional<std::string>& tenant_id,
                                                             bool restore);

}  // namespace quorvel::zantoria::express
