// What the bulk writes share: the payload of their write events; and for
// the filter-based ones (bulk update, bulk delete): the
// refusal of their tenant-less forms on a multi-tenant model, the filter
// object confined to the caller's tenant, and the one statement that does
// the work, whose failure is logged as the bulk outcome before it is
// reported.
//
//   QV_TRY_ASSIGN(Value filter, scoped_bulk_filter(conditions, scope));
//   // [owner eq "u7", tenant_id eq "other"] under acme
//   //   -> {"owner": "u7", "tenant_id": "acme"}
//
// Thread-safe.
//
// bulk_update without a filter on a single-tenant model changes every row,
// soft-deleted ones included; its filter never excludes soft-deleted rows.
// Bulk create binds NULL for a missing optional field, not the field's
// default, so a NOT NULL column without a value fails the whole batch.
// When the statement or the invalidation fails, bulk update and delete drop
// every tenant's cached reads and publish nothing. MariaDB counts unchanged
// rows of a bulk update as 0.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "common/sql/pool.hpp"
#include "core/value/value.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/express/filter.hpp"
#include "zantoria/express/tenant_scope.hpp"
#include "zantoria/express/write_statements.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria::express {

// TenantScopedMethodRequired naming `method` and its `_with_tenant`
// `replacement` (both static texts) for a multi-tenant model; nothing
// otherwise.
Result<void, ZantoriaError> refuse_unscoped_bulk(const ModelDefinition& model, std::string_view method,
                                                 std::string_view replacement);

// Whether some condition names a column other than the scope's tenant
// column (any condition does without a scope).
bool names_beyond_tenant(const std::vector<FilterCondition>& conditions, const std::optional<TenantScope>& scope);

// The conditions as a filter object (filter_conditions_to_object, whose
// errors are returned); under a scope every condition on the tenant column
// is replaced by one equality on the scope's tenant id, so a caller naming
// another tenant never widens or moves the write.
Result<core::Value, ZantoriaError> scoped_bulk_filter(const std::vector<FilterCondition>& conditions,
                                                      const std::optional<TenantScope>& scope);

// {"model": model, "operation": operation, <count_key>: count}, what every
// bulk write's event carries.
core::ValueMap bulk_event_payload(std::string_view model, std::string_view operation, std::string_view count_key,
                                  std::int64_t count);

// Runs the statement ("?" placeholders) once on `pool` (no transaction) and
// gives the rows it changed. A driver failure first logs the outcome of
// `operation` with counts 0 and the redacted driver text, then comes back
// as Database.
boost::asio::awaitable<Result<std::uint64_t, ZantoriaError>> run_bulk_write(std::shared_ptr<common::sql::Pool> pool,
                                                                           WriteStatement statement,
                                                                           DatabaseDialect dialect,
                                                                           std::string_view operation,
                                                                           std::string model_name);

}  // namespace quorvel::zantoria::express
