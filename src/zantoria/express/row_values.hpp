// Values in and out of rows on the express paths: a result column decoded as
// an engine Value (by the driver's column type, or by the model field's
// type with that as the fallback), the read-path masking by the caller's
// clearance, and the current time as the framework writes it.
//
// Pure functions; thread-safe. A Row is only valid while its statement
// stands on it.
#pragma once

#include <string_view>

#include "common/sql/connection.hpp"
#include "core/value/value.hpp"
#include "zantoria/classification/masking.hpp"
#include "zantoria/model/model.hpp"

namespace quorvel::zantoria::express {

// The column named `column`, chosen by the driver's type of it; Null when the
// row has no such column.
core::Value decode_row_value(const common::sql::Row& row, std::string_view column, common::sql::Backend backend);
// The column read as `type` asks (Integer: 64-bit integer; Float: float, an
// integer column converted; Boolean: boolean, integer columns accepted;
// Provenance: its inner type; any other: text); decode_row_value when the
// typed read fails (a NULL, another storage class). Never fails.
core::Value decode_sqlite_value(const common::sql::Row& row, std::string_view column, const FieldType& type,
                                common::sql::Backend backend);
// The same for the column at `index` (from 0), for callers that found the
// column once for many rows.
core::Value decode_sqlite_value_at(const common::sql::Row& row, int index, const FieldType& type,
                                   common::sql::Backend backend);

// The record as the caller may see it: unchanged at clearance
// HighlyConfidential, else masked at the level above the clearance captured
// when the operation started.
core::Value apply_read_classification(const ModelDefinition& model, const core::Value& record,
                                      const classification::ReadContext& caller);

// The current UTC time as RFC 3339 text with "+00:00".
core::Value now_rfc3339_value();

}  // namespace quorvel::zantoria::express
