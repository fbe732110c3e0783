// Read by primary key: the key coercion shared with delete, restore and
// update, and the cache-key text of a read. The operation itself is
// ZantoriaExpress::read (express.hpp).
//
//   coerce_primary_key(user, Value("+42"))  -> Value(42)      (Integer key)
//   coerce_primary_key(doc, Value(7))       -> QueryBuild     (Uuid key)
//   read_cache_key(db, user, Value(42), "acme").render()
//     -> "zantoria:v3:db1a2b...:acme:User:read:42"
//
// Pure functions; thread-safe.
//
// Unclassified fields may be range-filtered and ordered whatever the
// clearance, though reads mask them as HighlyConfidential. The tenant of a
// single-tenant read is still checked as an identifier.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/cache/query_cache.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria::express {

// The id as the key column takes it. The key field is the first primary-key
// field, else the field named "id"; without one, or for a Null id, the id
// is returned unchanged. A Text key takes an integer as its decimal text;
// an Integer key takes a text of an optional sign and ASCII digits within
// 64 bits (no white space), else QueryBuild "primary key '<key>' expects
// Integer but received string '<text>' which cannot be parsed as i64
// (model: '<model>')"; a Uuid key refuses an integer with QueryBuild
// "primary key '<key>' is Uuid and cannot accept an integer id (model:
// '<model>')". Any other combination passes unchanged.
Result<core::Value, ZantoriaError> coerce_primary_key(const ModelDefinition& model, const core::Value& id);

// The by-key SELECT of a read, placeholders rendered for the model's
// dialect: the model's columns, "<key> = <placeholder>", " AND <soft-delete>
// IS NULL" unless `include_deleted`, then " AND <tenant column> = ..." on a
// multi-tenant model; the key and then the tenant id (as given) bound.
// TenantRequired for a multi-tenant model without a tenant id;
// InvalidIdentifier for a bad name.
struct ReadStatement {
  std::string sql;
  std::vector<core::Value> values;
};
Result<ReadStatement, ZantoriaError> build_read_statement(const ModelDefinition& model, const core::Value& coerced_id,
                                                          const std::optional<std::string>& tenant_id,
                                                          bool include_deleted);

// The cache key of reading `coerced_id` of `model`: the record-id text of
// the key (a classified text key by its whole SHA-256), the tenant for a
// multi-tenant model. None for an id that is neither an integer nor a text
// (such reads are not cached: their record-id text could meet a text key's)
// and TenantRequired for a multi-tenant model without a tenant.
Result<std::optional<cache::QueryCacheKey>, ZantoriaError> read_cache_key(const std::string& namespace_,
                                                                         const ModelDefinition& model,
                                                                         const core::Value& coerced_id,
                                                                         const std::optional<std::string>& tenant_id);

}  // namespace quorvel::zantoria::express
