// The tenant statement interceptor: rewrites one SQL statement so that it
// can only touch one tenant's rows, and merges the tenant's values into the
// caller's parameters.
//
//   TenantContext ctx{"acme"};
//   TenantInterceptor icpt{ctx, "?", std::nullopt};
//   auto q = interceptor::intercept(icpt, "SELECT * FROM t WHERE a = ? LIMIT ?");
//   // q->sql == "SELECT * FROM t WHERE (a = ?) AND tenant_id = ? LIMIT ?", bind_positions [1]
//   auto merged = interceptor::merge_tenant_binds(*q, {a, limit}, {}, std::nullopt);
//   // merged->params == {a, "acme", limit}
//
// SELECT, UPDATE and DELETE gain a tenant predicate in their WHERE clause;
// INSERT gains the tenant column and one tenant value per row. The rewrite
// works on the text with keyword searches and a quote-aware scan, and it
// refuses (ParseFailed) what it cannot prove to be a single statement with
// a single WHERE: a ";" with more text after it, a "--" or "/*" comment, a
// UNION, INTERSECT or EXCEPT, a WHERE that stands only inside a literal, an
// unterminated literal, and on MySQL a backslash inside a literal (whose
// escape would end the literal somewhere else than the scan thinks).
// Refused statements are never rewritten by pattern.
//
// Pure functions; thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error_skeleton.hpp"
#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/statement/dialect.hpp"
#include "zantoria/statement/sql_cast_hints.hpp"
#include "zantoria/tenancy/tenant_context.hpp"

namespace quorvel::zantoria {

struct InterceptErrorKinds {
  enum class Kind : std::uint8_t { UnsupportedStatement, MalformedInsert, ParseFailed, InvalidTenantContext };
  static constexpr common::KindText<Kind> kTexts[] = {
      {Kind::UnsupportedStatement, "UnsupportedStatement", "unsupported SQL statement: cannot determine type from: "},
      {Kind::MalformedInsert, "MalformedInsert", "malformed INSERT statement: "},
      {Kind::ParseFailed, "ParseFailed", "failed to parse SQL for tenant injection: "},
      {Kind::InvalidTenantContext, "InvalidTenantContext", "invalid tenant context: "},
  };
};

class InterceptError : public common::MessageError<InterceptErrorKinds> {
 public:
  static InterceptError unsupported_statement(std::string sql) {
    return InterceptError(Kind::UnsupportedStatement, std::move(sql));
  }
  static InterceptError malformed_insert(std::string m) { return InterceptError(Kind::MalformedInsert, std::move(m)); }
  static InterceptError parse_failed(std::string m) { return InterceptError(Kind::ParseFailed, std::move(m)); }
  static InterceptError invalid_tenant_context(std::string m) {
    return InterceptError(Kind::InvalidTenantContext, std::move(m));
  }
  using MessageError::message;

 private:
  using MessageError::MessageError;
};

// What one rewrite works with. `placeholder` stands for one tenant value
// ("?", or a cast form such as "?::UUID"); with no dialect the tenant
// column is written unquoted and unchecked.
struct TenantInterceptor {
  const TenantContext& context;
  std::string_view placeholder = "?";
  std::optional<DatabaseDialect> dialect;
};

struct InterceptedQuery {
  std::string sql;
  // One tenant id (a string Value) per inserted placeholder.
  std::vector<core::Value> params;
  // For each entry of params, its zero-based index in the final parameter
  // list; strictly ascending.
  std::vector<std::size_t> bind_positions;
};

struct MergedBinds {
  std::vector<core::Value> params;
  // One entry per parameter when the caller supplied hints, else empty.
  CastHints hints;
};

namespace tenancy::interceptor {

// Dispatches on the first six letters: SELECT, UPDATE, DELETE to
// intercept_where, INSERT to intercept_insert; anything else is
// UnsupportedStatement.
Result<InterceptedQuery, InterceptError> intercept(const TenantInterceptor& icpt, std::string_view sql);
// Adds "<column> = <placeholder>" to the first WHERE (the old condition in
// parentheses), or a new WHERE before ORDER BY, GROUP BY, HAVING, LIMIT or
// OFFSET (or at the end). A trailing ";" is dropped.
Result<InterceptedQuery, InterceptError> intercept_where(const TenantInterceptor& icpt, std::string_view sql);
// Puts the tenant column first in the column list and the placeholder first
// in every row of VALUES; an ON CONFLICT / ON DUPLICATE KEY clause is kept.
Result<InterceptedQuery, InterceptError> intercept_insert(const TenantInterceptor& icpt, std::string_view sql);

// The final parameters: tenant values at their positions, the caller's in
// their order around them. `hints` empty means none; otherwise it must have
// one entry per caller parameter, and each tenant value gets `tenant_hint`.
Result<MergedBinds, InterceptError> merge_tenant_binds(const InterceptedQuery& query,
                                                       const std::vector<core::Value>& params, const CastHints& hints,
                                                       std::optional<CastHint> tenant_hint);

// The column as written into SQL: unchanged with no dialect, else checked by
// validate_sql_identifier and quoted (backticks on MySQL, double quotes
// elsewhere); a refused name gives InvalidTenantContext without the name.
Result<std::string, InterceptError> tenant_column_sql(std::string_view column, std::optional<DatabaseDialect> dialect);

// Position of the first occurrence of `keyword` (ASCII case ignored) that
// starts the text or follows white space or ")", and ends the text or is
// followed by white space.
std::optional<std::size_t> find_keyword(std::string_view text, std::string_view keyword) noexcept;

// An INSERT that skips a row whose key already exists. MySQL: the statement
// followed by " ON DUPLICATE KEY UPDATE `k` = `k`" (`key_column` checked and
// quoted) rather than INSERT IGNORE, which would also store truncated or
// invalid values with a mere warning; other dialects: the statement followed
// by " ON CONFLICT DO NOTHING". A refused key column is MalformedInsert.
Result<std::string, InterceptError> insert_ignore_form(DatabaseDialect dialect, std::string_view insert,
                                                       std::string_view key_column);

}  // namespace tenancy::interceptor
}  // namespace quorvel::zantoria
