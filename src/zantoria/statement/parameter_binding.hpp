// Binding engine Values as typed statement parameters, with the cast hints
// of the statement (sql_cast_hints.hpp) choosing a null's type and a float's
// integer width.
//
//   SqlArguments args(DatabaseDialect::Postgres);
//   bind_all_with_hints(args, translated_sql, values);
//   QV_TRY_ASSIGN(auto stmt, prepare_bound(conn, translated_sql, args));
//
// Value to parameter, by hint:
//   null     Float: float64, Int4: int32, Int8: int64, Int2: int16, Bool: bool,
//            Bytes: bytes, any other or none: a null of text
//   bool     a boolean                      integer  an int64, unchanged
//   float    Int4/Int8/Int2: that integer, truncated toward zero, clamped,
//            NaN 0; otherwise a float64, unchanged
//   string   text, sharing the Value's buffer (no copy)
//   bytes    bytes, never their display text
//   array, object   their compact JSON text from the engine's codec (a NaN
//            inside is written null), never the display text, which is not
//            JSON ("<3 bytes>", unescaped quotes)
// On MySQL/MariaDB a string with hint Timestamp that reads as RFC 3339 is
// sent as its UTC instant "YYYY-MM-DD HH:MM:SS[.ffffff]": a DATETIME column
// in strict mode refuses the "+00:00" form the framework writes.
//
// The hints come from numbered parameters, so on SQLite and MySQL every
// value binds by the no-hint rows unless the caller supplies hints (as the
// model layer does for its timestamp columns).
//
// An SqlArguments is a plain value; the functions keep no state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.hpp"
#include "common/sql/connection.hpp"
#include "common/sql/error.hpp"
#include "core/value/value.hpp"
#include "zantoria/statement/dialect.hpp"
#include "zantoria/statement/sql_cast_hints.hpp"

namespace quorvel::zantoria {

// One typed parameter.
struct NullParam {
  common::sql::ParamType type;
  friend bool operator==(const NullParam&, const NullParam&) = default;
};
struct TextParam {
  core::SharedText text;
  friend bool operator==(const TextParam&, const TextParam&) = default;
};
struct BytesParam {
  core::SharedBytes bytes;
  friend bool operator==(const BytesParam&, const BytesParam&) = default;
};
using SqlParam = std::variant<NullParam, bool, std::int16_t, std::int32_t, std::int64_t, double, TextParam, BytesParam>;

// The parameters of one statement, in order, for one dialect. Once a failure
// is recorded nothing more is appended and bind_to() reports it.
class SqlArguments {
 public:
  explicit SqlArguments(DatabaseDialect dialect) : dialect_(dialect) {}

  DatabaseDialect dialect() const noexcept { return dialect_; }
  const std::vector<SqlParam>& params() const noexcept { return params_; }
  const std::optional<common::sql::SqlError>& failure() const noexcept { return failure_; }

  void push(SqlParam param) {
    if (!failure_) params_.push_back(std::move(param));
  }
  // Records the first failure; later ones are dropped.
  void fail(common::sql::SqlError error) {
    if (!failure_) failure_ = std::move(error);
  }

  // Binds parameter i as $i+1 / ?i+1 of `statement`; the recorded failure,
  // or the first bind the statement refuses. `borrowed` binds texts and
  // bytes in place (bind_param), so these arguments must outlive the
  // statement's runs.
  Result<void, common::sql::SqlError> bind_to(common::sql::Statement& statement, bool borrowed = false) const;

 private:
  DatabaseDialect dialect_;
  std::vector<SqlParam> params_;
  std::optional<common::sql::SqlError> failure_;
};

// `param` bound as parameter `index` of `statement`; with `borrowed`, a
// text or bytes in place (Statement::bind_text_borrowed), so its buffer must
// outlive the statement's runs.
Result<void, common::sql::SqlError> bind_param(common::sql::Statement& statement, int index, const SqlParam& param,
                                               bool borrowed);

// `text` prepared on `conn` with `args` bound to it: the statement, or the
// first refusal (the prepare's, the recorded failure, a bind's).
Result<common::sql::Statement, common::sql::SqlError> prepare_bound(common::sql::Connection& conn,
                                                                    std::string_view text, const SqlArguments& args);
// The same with the texts and bytes of `args` bound in place, for a caller
// whose arguments outlive every run of the statement: SQLite then reads them
// where they lie instead of copying each.
Result<common::sql::Statement, common::sql::SqlError> prepare_bound_in_place(common::sql::Connection& conn,
                                                                             std::string_view text,
                                                                             const SqlArguments& args);

// `value` as the one typed parameter `hint` chooses for `dialect`.
SqlParam json_value_param(const core::Value& value, std::optional<CastHint> hint, DatabaseDialect dialect);

// Appends `value` as one typed parameter chosen by `hint`; never fails. An
// argument list that carries a failure comes back unchanged.
SqlArguments& bind_json_value_with_hint(SqlArguments& args, const core::Value& value, std::optional<CastHint> hint);

// bind_json_value_with_hint with no hint.
SqlArguments& bind_json_value(SqlArguments& args, const core::Value& value);

// Computes the hints of `translated_sql` once and binds value i with hint i
// (no hint past the end of the list; extra hints are ignored).
SqlArguments& bind_all_with_hints(SqlArguments& args, std::string_view translated_sql,
                                  const std::vector<core::Value>& values);

// The MySQL DATETIME text of an RFC 3339 date-time: its UTC instant as
// "YYYY-MM-DD HH:MM:SS", with ".ffffff" when the microseconds are not zero
// (finer digits dropped). None when the text is not RFC 3339 or its year is
// outside 0..9999.
std::optional<std::string> mysql_datetime_text(std::string_view rfc3339);

}  // namespace quorvel::zantoria
