// SqlError: the error of every operation of the SQL layer.
//
// `code` is the backend's own result code (for SQLite the extended result
// code, e.g. 2067 for a UNIQUE constraint; for PostgreSQL 0); `message` is
// the backend's text ("UNIQUE constraint failed: t.id", "duplicate key value
// violates unique constraint ..."). A PostgreSQL error raised by the server
// also carries its SQLSTATE and the detail, hint and where fields, which may
// hold row values: show them only after redaction. A plain value type.
#pragma once

#include <string>
#include <utility>

namespace quorvel::common::sql {

struct SqlError {
  SqlError() = default;
  SqlError(int code, std::string message) : code(code), message(std::move(message)) {}

  int code = 0;
  std::string message;
  // True when the database server itself reported the error (a statement
  // failed); false for errors of the driver, the connection or the pool.
  bool from_database = false;
  std::string sqlstate;  // five characters, e.g. "23505"; empty when unknown
  std::string detail;
  std::string hint;
  std::string where;

  // The backend's message, unchanged.
  const std::string& to_string() const noexcept { return message; }

  // The message with every field the server gave, in the form
  // `Database { code: Some("23505"), message: "...", detail: Some("..."),
  // hint: None, where: None }` that the redaction of debug texts reads.
  std::string debug_text() const;
};

}  // namespace quorvel::common::sql
