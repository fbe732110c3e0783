/*
 * Runs an upsert and, when it changed no row, derives the one statement that should follow from
 * the upsert's own text. run_upsert passes a count of 0 to settle_unchanged_upsert, which asks
 * second_look whether the case applies, runs the probe for the key and then runs what
 * SecondLook::then prepared. That is either the INSERT part cut from the text or an UPDATE that
 * key_update_of assembles from its pieces. The parsing therefore depends on the exact wording
 * build_upsert_sql and build_conflict_clause give, and a change there must be matched here. The
 * statements share one connection and must run in this order.
 */
#include "zantoria/express/upsert_run.hpp"

#include <optional>
#include <string>
#include <vector>

#include "common/ascii.hpp"
#include "zantoria/express/select_statement.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/express/upsert_statement.hpp"
#include "zantoria/statement/parameter_binding.hpp"

namespace quorvel::zantoria::express {

namespace sql = common::sql;

namespace {

// The statement lives only for this call, so it is gone before a second look prepares another one
// on the same connection.
Result<std::uint64_t, sql::SqlError> run_text(sql::Connection& conn, std::string_view text, const SqlArguments& args) {
  QV_TRY_ASSIGN(sql::Statement stmt, prepare_bound(conn, text, args));
  return stmt.run();
}

// Cuts at every comma, so it suits only lists whose items hold none: "`id`, `a`" gives "`id`" and
// "`a`". An empty list gives no items. The items are views into the text passed in and must not
// outlive it.
std::vector<std::string_view> split_list(std::string_view list) {
  std::vector<std::string_view> out;
  while (!list.empty()) {
    const auto comma = list.find(',');
    out.push_back(common::trim(list.substr(0, comma), " "));
    if (comma == std::string_view::npos) break;
    list.remove_prefix(comma + 1);
  }
  return out;
}

// The code is 0 because the text is refused here, before any driver call that could give one.
sql::SqlError unexpected_text() { return sql::SqlError(0, "upsert text is not of the form its builder gives"); }

// The UPDATE of the row that holds the record's key with what the upsert's
// clause would have assigned it, under the clause's own condition:
//   INSERT INTO `t` (`id`, `a`, `g`) VALUES (?, ?, ?) ON DUPLICATE KEY UPDATE
//   `a` = IF(`id` = VALUES(`id`) AND `g` = VALUES(`g`), VALUES(`a`), `a`)
//   -> UPDATE `t` SET `a` = ? WHERE `id` = ? AND `g` = ?
// Read from the final text, so a tenant column a scope put in is there; on
// MySQL every value of the VALUES list is a bare "?". None when the clause
// assigns nothing but the key to itself.
struct KeyUpdate {
  std::string sql;
  SqlArguments args;
};
// `clause` is the offset of kMySqlConflictClause in `sql`: what precedes it must be the whole
// INSERT, what follows its length is the assignment list. Each piece is checked before use, so
// text of another shape ends in unexpected_text() and no UPDATE is prepared from it.
Result<std::optional<KeyUpdate>, sql::SqlError> key_update_of(std::string_view sql, std::size_t clause,
                                                              const SqlArguments& args) {
  constexpr std::string_view kInsert = "INSERT INTO ";
  constexpr std::string_view kValues = ") VALUES (";
  const std::string_view insert = sql.substr(0, clause);
  const auto open = insert.find(" (");
  const auto values = insert.find(kValues);
  if (!insert.starts_with(kInsert) || open == std::string_view::npos || values == std::string_view::npos ||
      values < open || !insert.ends_with(")")) {
    return Err(unexpected_text());
  }
  const std::string_view table = insert.substr(kInsert.size(), open - kInsert.size());
  const std::vector<std::string_view> columns = split_list(insert.substr(open + 2, values - open - 2));
  const std::vector<std::string_view> placeholders =
      split_list(insert.substr(values + kValues.size(), insert.size() - values - kValues.size() - 1));
  // Parameters are found by position: column i binds args.params()[i]. That holds only while the
  // columns, the placeholders and the bound values are equally many and each placeholder stands
  // for exactly one value.
  if (columns.size() != placeholders.size() || columns.size() != args.params().size()) return Err(unexpected_text());
  for (std::string_view p : placeholders) {
    if (p != "?") return Err(unexpected_text());
  }
  // Compares the names as quoted in the text, backticks included, since the INSERT and the clause
  // quote them alike.
  auto param_of = [&](std::string_view column) -> std::optional<std::size_t> {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      if (columns[i] == column) return i;
    }
    return std::nullopt;
  };

  // "`c` = IF(<condition>, VALUES(`c`), `c`), ...": the assigned columns,
  // and the condition's "`x` = VALUES(`x`)" terms joined by " AND ".
  const std::string_view assignments = sql.substr(clause + kMySqlConflictClause.size());
  constexpr std::string_view kIf = " = IF(";
  const auto first_if = assignments.find(kIf);
  // The form without update columns, "`id` = `id`", has no IF, which is how it is told apart from
  // a clause that assigns something.
  if (first_if == std::string_view::npos) return std::optional<KeyUpdate>();
  // The condition's own VALUES( follow " = ", not a comma, so the first ", VALUES(" marks where
  // the condition ends. It is read from the first assignment only, as the builder repeats the same
  // one in each.
  const auto condition_end = assignments.find(", VALUES(", first_if);
  if (condition_end == std::string_view::npos) return Err(unexpected_text());
  std::vector<std::string_view> guards;
  std::string_view condition = assignments.substr(first_if + kIf.size(), condition_end - first_if - kIf.size());
  for (;;) {
    const auto and_at = condition.find(" AND ");
    const std::string_view term = condition.substr(0, and_at);
    const auto eq = term.find(" = VALUES(");
    if (eq == std::string_view::npos) return Err(unexpected_text());
    guards.push_back(term.substr(0, eq));
    if (and_at == std::string_view::npos) break;
    // 5 is the length of " AND ", so the next term starts at its column name.
    condition.remove_prefix(and_at + 5);
  }

  KeyUpdate update{"UPDATE " + std::string(table) + " SET ", SqlArguments(args.dialect())};
  bool first = true;
  // Names are checked identifiers: no parenthesis or comma inside one.
  for (std::size_t at = 0; at < assignments.size();) {
    const auto found = assignments.find(kIf, at);
    if (found == std::string_view::npos) return Err(unexpected_text());
    const std::string_view column = assignments.substr(at, found - at);
    const auto index = param_of(column);
    if (!index) return Err(unexpected_text());
    update.sql += (first ? "" : ", ") + std::string(column) + " = ?";
    update.args.push(args.params()[*index]);
    first = false;
    // Scanning starts inside the IF's parenthesis at depth 1; each nested VALUES( raises it to 2
    // and back. It reaches 0 at the IF's own closing parenthesis, leaving `end` just past it, at
    // ", " before the next assignment or at the end of the text.
    std::size_t end = found + kIf.size();
    for (int depth = 1; end < assignments.size() && depth > 0; ++end) {
      if (assignments[end] == '(') ++depth;
      if (assignments[end] == ')') --depth;
    }
    if (end < assignments.size() && !assignments.substr(end).starts_with(", ")) return Err(unexpected_text());
    at = end + 2;
  }
  // The WHERE values are pushed after the SET values, to match the order of the placeholders. With
  // columns id, a, g bound to 7, "x", "t", the UPDATE binds "x", 7, "t".
  for (std::size_t i = 0; i < guards.size(); ++i) {
    const auto index = param_of(guards[i]);
    if (!index) return Err(unexpected_text());
    update.sql += (i == 0 ? " WHERE " : " AND ") + std::string(guards[i]) + " = ?";
    update.args.push(args.params()[*index]);
  }
  return std::optional<KeyUpdate>(std::move(update));
}

}  // namespace

Result<std::uint64_t, sql::SqlError> run_upsert(sql::Connection& conn, const ModelDefinition& model,
                                                std::string_view sql, const SqlArguments& args,
                                                const core::Value* supplied_key) {
  QV_TRY_ASSIGN(std::uint64_t changed, run_text(conn, sql, args));
  if (changed != 0) return changed;
  return settle_unchanged_upsert(conn, model, sql, args, supplied_key);
}

// The result keeps references to `model`, `args` and the key, and a view of `sql`, so none of them
// may be a temporary.
std::optional<SecondLook> second_look(const ModelDefinition& model, std::string_view sql, const SqlArguments& args,
                                      const core::Value* supplied_key) {
  if (model.dialect != DatabaseDialect::MySql || supplied_key == nullptr || supplied_key->is_null()) return std::nullopt;
  // The builder puts the clause last, hence the search from the end. A plain INSERT has none and
  // needs no second look.
  const auto clause = sql.rfind(kMySqlConflictClause);
  if (clause == std::string_view::npos) return std::nullopt;
  return SecondLook{model, sql, args, *supplied_key, clause};
}

// A SELECT that cannot be built is reported as a SqlError with code 0, so callers handle a single
// error type.
Result<sql::Statement, sql::SqlError> SecondLook::probe(sql::Connection& conn) const {
  auto select = build_select_by_pk_sql(model, key, true);
  if (!select) return Err(sql::SqlError(0, select.error().to_string()));
  SqlArguments probe_args(model.dialect);
  for (const core::Value& v : select->params) bind_json_value(probe_args, v);
  return prepare_bound(conn, render_placeholders(select->sql, model.dialect), probe_args);
}

Result<std::optional<sql::Statement>, sql::SqlError> SecondLook::then(sql::Connection& conn, bool stored) const {
  if (!stored) {
    // The conflict clause refers to the new values through VALUES() and holds no placeholder, so
    // the INSERT cut off before it takes the full, unchanged `args`.
    QV_TRY_ASSIGN(sql::Statement insert, prepare_bound(conn, sql.substr(0, clause), args));
    return std::optional<sql::Statement>(std::move(insert));
  }
  QV_TRY_ASSIGN(std::optional<KeyUpdate> update, key_update_of(sql, clause, args));
  if (!update) return std::optional<sql::Statement>();  // the record carries nothing to update
  QV_TRY_ASSIGN(sql::Statement stmt, prepare_bound(conn, update->sql, update->args));
  return std::optional<sql::Statement>(std::move(stmt));
}

Result<std::uint64_t, sql::SqlError> settle_unchanged_upsert(sql::Connection& conn, const ModelDefinition& model,
                                                             std::string_view sql, const SqlArguments& args,
                                                             const core::Value* supplied_key) {
  const std::optional<SecondLook> look = second_look(model, sql, args, supplied_key);
  if (!look) return 0;
  // Declared outside the block because the answer must outlive the probe. The block resets and
  // destroys the probe before the next statement is prepared on the same connection.
  bool stored = false;
  {
    QV_TRY_ASSIGN(sql::Statement probe, look->probe(conn));
    QV_TRY_ASSIGN(stored, probe.step());
    QV_TRY(probe.reset());
  }
  QV_TRY_ASSIGN(std::optional<sql::Statement> next, look->then(conn, stored));
  if (!next) return 0;
  return next->run();
}

}  // namespace quorvel::zantoria::express
