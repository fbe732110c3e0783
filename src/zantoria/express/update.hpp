// The statement update by key sends and the changed-field summary of its
// write event, for the operation in express.hpp and for tests that look at
// the text:
//
//   keyed_update(users, Value(7), {"name": "Ann", "tenant_id": "x"}, "acme", caller)
//     -> UPDATE "users" SET "name" = ?, "updated_at" = ? WHERE "id" = ?
//        AND "tenant_id" = ?          values: "Ann", now, 7, "acme"
//
// Pure apart from the clock and the DEBUG events of stripped patch keys;
// thread-safe.
//
// Updating a soft-deleted row writes it and then reports NotFound; a key
// that matches nothing still runs its UPDATE and the invalidation. updated_at
// binds with the Timestamp hint, so MariaDB gets its DATETIME form.
#pragma once

#include <optional>
#include <string>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/classification/masking.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/express/write_statements.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria::express {

// The statement and the event summary of one update by key.
struct KeyedUpdate {
  UpdateStatement statement;  // placeholders rendered for the dialect
  ChangedFields changed;      // of the patch keys left after the strip
};

// tenant_scope_for_update (the key, and the tenant of a multi-tenant model),
// the strip column that agrees with it (apply_tenant_predicate),
// build_update_sql of the whole patch confined to a live row ("AND
// <soft-delete> IS NULL" on a soft-delete model), and the changed-field
// summary of the patch without its protected keys.
Result<KeyedUpdate, ZantoriaError> keyed_update(const ModelDefinition& model, const core::Value& key,
                                                const core::ValueMap& patch,
                                                const std::optional<std::string>& tenant_id,
                                                const classification::ReadContext& caller);

}  // namespace quorvel::zantoria::express
