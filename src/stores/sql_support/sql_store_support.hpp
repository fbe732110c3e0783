#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/store_api/row.hpp"

namespace quorvel::common::sql {
class Row;
struct SqlError;
}  // namespace quorvel::common::sql

namespace quorvel::stores::sql_support {

// One statement as {"?" text, "$n" text}, chosen by the pool's backend.
struct DialectStatement {
  std::string_view sqlite;
  std::string_view postgres;
  std::string_view pick(bool is_postgres) const noexcept { return is_postgres ? postgres : sqlite; }
};

// The driver text with anything that may echo row data masked.
std::string redacted(const common::sql::SqlError& error);

// "<step> failed: <redacted driver text>".
std::string failure_text(std::string_view step, const common::sql::SqlError& error);

// Copies a driver row into the store-neutral row the records decode from.
core::Row to_core_row(const common::sql::Row& row);

// A LIMIT bound that fits a signed 64-bit parameter.
std::int64_t bound_limit(std::size_t limit);

}  // namespace quorvel::stores::sql_support
