// SqlError: the error of every operation of the SQL layer.
//
// `code` is the backend's own result code (for SQLite the extended result
// code, e.g. 2067 for a UNIQUE constraint); `message` is the backend's text
// ("UNIQUE constraint failed: t.id"). A plain value type.
#pragma once

#include <string>

namespace quorvel::common::sql {

struct SqlError {
  int code = 0;
  std::string message;

  // The backend's message, unchanged.
  const std::string& to_string() const noexcept { return message; }
};

}  // namespace quorvel::common::sql
