// The one paged SELECT that lists a model's records: its columns, an
// optional filter, the exclusion of soft-deleted rows, an optional ordering
// by one column, LIMIT and OFFSET. The values to bind are the filter's, then
// the limit, then the offset, so the last two placeholders always take the
// paging values.
//
//   build_select_sql({model, &filter, "name", "desc", 10, 20, false}, caller)
//     -> SELECT ... FROM "t" WHERE "status" = ? AND "deleted_at" IS NULL
//        ORDER BY "name" DESC LIMIT ? OFFSET ?
//
// Checks run in order and the first failure is returned: the range of limit
// and offset, the column list, the filter, the table, then the ordering
// column (an exact field name, an identifier, not classified above the
// caller's clearance). Pure; thread-safe.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/classification/masking.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/express/select_statement.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria::express {

struct SelectQuery {
  const ModelDefinition& model;
  const core::Value* filter = nullptr;  // none: no filter
  std::optional<std::string_view> order_by;
  // "DESC" exactly when four characters equal to desc in any case; else ASC.
  std::optional<std::string_view> direction;
  std::int64_t limit = 0;
  std::int64_t offset = 0;
  bool include_deleted = false;
};

Result<SelectStatement, ZantoriaError> build_select_sql(const SelectQuery& query,
                                                        const classification::ReadContext& caller);

}  // namespace quorvel::zantoria::express
