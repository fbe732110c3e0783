/*
 * Runs one SQL statement on a pooled connection and turns its result set into node output values.
 * The factory at the end reads the settings into a QueryConfig and builds the node; execute()
 * looks up the pool, picks the SQL text, settles on named or positional parameters and packs them
 * into a job. The job calls fetch_limited(), which wraps fetch(), where values are bound, rows
 * stepped and columns converted by type name. With a timeout set, race() runs the job against a
 * timer; otherwise the pool call is simply awaited.
 */
#include "nodes/sql/sql_query.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>

#include <charconv>
#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>

#include "core/nodes/node_support.hpp"
#include "core/runtime/execution_context.hpp"
#include "nodes/sql/sql_support.hpp"
#include "nodes/support/library_factory.hpp"
#include "nodes/support/param_rows.hpp"

namespace quorvel::nodes::sql {

namespace sql_query_detail {

using core::NodeError;
using core::ParamType;
using core::Value;
using core::ValueMap;

constexpr std::string_view kType = "SQLQueryNode";

// Auto is settled anew on each run: a text with a ":name" marker is treated as Named, other text
// as Positional.
enum class ParamStyle { Positional, Named, Auto };

// Limits this large are "no limit": no timer is set for them.
constexpr std::uint64_t kNoTimeout = std::uint64_t{1} << 40;

// Row order matters: metadata_inputs() replaces the description at index 2, so "params" has to
// stay third.
std::vector<ParamRow> input_rows() {
  return {
      {"pool", ParamType::Kind::String, "Pool registry key", true, true},
      {"query", ParamType::Kind::String, "SQL query (overrides config)", false, true},
      {"params", ParamType::Kind::Any, "Query parameters (Array for positional, Object for named)"},
  };
}

// metadata_outputs() replaces the descriptions at indexes 2 and 3, so "columns" and "elapsed_ms"
// must keep these places.
std::vector<ParamRow> output_rows() {
  return {
      {"rows", ParamType::array(ParamType::Kind::Object), "Query result rows", false, true},
      {"row_count", ParamType::Kind::Integer, "Number of rows returned", false, true},
      {"columns", ParamType::array(ParamType::Kind::String), "Column names in result set"},
      {"elapsed_ms", ParamType::Kind::Integer, "Query execution time in milliseconds"},
  };
}

// The registration record's own, shorter descriptions.
std::vector<core::ParamDef> metadata_inputs() {
  auto params = metadata_params(input_rows());
  params[2].description = "Query parameters";
  return params;
}
std::vector<core::ParamDef> metadata_outputs() {
  auto params = metadata_params(output_rows());
  params[2].description = "Column names";
  params[3].description = "Execution time in ms";
  return params;
}

struct QueryConfig {
  std::optional<std::string> query;
  ParamStyle style = ParamStyle::Auto;
  std::optional<std::uint64_t> max_rows;
  // Drives both the timer in race() and the server limit in fetch_limited(); unset means neither.
  std::optional<std::uint64_t> timeout_ms;
};

// How a column's values are read, from its type's name.
enum class ColumnKind { Integer, Float, Boolean, Bytes, Other };

// Compares the whole name after ASCII upper-casing, so "int4" gives Integer, while "NUMERIC(10,2)"
// or "varchar" gives Other and goes to general_chain().
ColumnKind column_kind(std::string_view type_name) {
  std::string upper(type_name);
  for (char& ch : upper) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  for (std::string_view n : {"INT", "INT2", "INT4", "INT8", "SMALLINT", "INTEGER", "BIGINT"}) {
    if (upper == n) return ColumnKind::Integer;
  }
  for (std::string_view n : {"REAL", "FLOAT", "FLOAT4", "FLOAT8", "DOUBLE", "NUMERIC", "DECIMAL"}) {
    if (upper == n) return ColumnKind::Float;
  }
  if (upper == "BOOL" || upper == "BOOLEAN") return ColumnKind::Boolean;
  if (upper == "BLOB" || upper == "BYTEA") return ColumnKind::Bytes;
  return ColumnKind::Other;
}

// Accepts only text that is a number from first to last character: "12.50" gives 12.5, while
// "12abc", an empty string or a number outside the range of double gives nullopt. from_chars
// ignores the locale, so the decimal point is a dot.
std::optional<double> parse_double(std::string_view text) {
  double d = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), d);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return d;
}

// Text first, then the numbers and booleans; a value none of them reads is
// still not lost: it comes back as the driver's text of it.
Value general_chain(const csql::Row& row, int col) {
  if (auto t = row.get_text(col)) return Value(*t);
  if (auto i = row.get_int64(col)) return Value(*i);
  if (auto d = row.get_float64(col)) return Value(*d);
  if (auto b = row.get_bool(col)) return Value(*b);
  if (auto bytes = row.get_bytes(col)) return Value::bytes(*bytes);
  return Value(row.text(col));
}

// The kind only picks which reader is tried first: when that reader gives nothing, the switch
// breaks out and general_chain() decides. NULL is handled up front, so no reader sees it.
Value convert_column(const csql::Row& row, int col, ColumnKind kind) {
  if (row.is_null(col)) return Value();
  switch (kind) {
    case ColumnKind::Integer:
      if (auto i = row.get_int64(col)) return Value(*i);
      break;
    case ColumnKind::Float:
      if (auto d = row.get_float64(col)) return Value(*d);
      // Exact decimals (NUMERIC) arrive as text; read them as the float
      // they name rather than as a string.
      if (row.type(col) != csql::ColumnType::Blob) {
        if (auto d = parse_double(row.text(col))) return Value(*d);
      }
      break;
    case ColumnKind::Boolean:
      if (auto b = row.get_bool(col)) return Value(*b);
      break;
    case ColumnKind::Bytes:
      if (auto bytes = row.get_bytes(col)) return Value::bytes(*bytes);
      break;
    case ColumnKind::Other:
      break;
  }
  return general_chain(row, col);
}

struct Fetched {
  core::Array columns;
  core::Array rows;
};

// Runs the statement on `conn` and converts at most `limit` rows; every row
// is still read, so the statement runs to its end.
Result<Fetched, csql::SqlError> fetch(csql::Connection& conn, const std::string& text,
                                      const std::vector<Value>& values, std::uint64_t limit) {
  QV_TRY_ASSIGN(auto stmt, conn.prepare(text));
  // Placeholders are numbered from 1, so values[0] goes to parameter 1. The first failed bind ends
  // the fetch.
  for (std::size_t i = 0; i < values.size(); ++i) QV_TRY(bind_value(stmt, static_cast<int>(i) + 1, values[i]));
  Fetched out;
  std::vector<core::SharedText> keys;
  std::vector<ColumnKind> kinds;
  std::uint64_t seen = 0;
  for (;;) {
    QV_TRY_ASSIGN(bool has_row, stmt.step());
    if (!has_row) break;
    const csql::Row row = stmt.row();
    // Names and types are read through the first row, so a statement that returns no rows leaves
    // out.columns empty. With a limit of 0 the names are still collected.
    if (seen == 0) {
      const int n = row.size();
      for (int c = 0; c < n; ++c) {
        keys.emplace_back(row.name(c));
        kinds.push_back(column_kind(row.type_name(c)));
        out.columns.push_back(Value(keys.back()));
      }
    }
    if (seen < limit) {
      std::vector<ValueMap::Entry> entries;
      entries.reserve(keys.size());
      for (std::size_t c = 0; c < keys.size(); ++c) {
        entries.emplace_back(keys[c], convert_column(row, static_cast<int>(c), kinds[c]));
      }
      out.rows.push_back(Value(ValueMap::from_entries(std::move(entries))));
    }
    ++seen;
  }
  return out;
}

// Sets the server's own statement limit around the fetch, so a statement
// the node gave up on is stopped by the database rather than left running
// on a connection that goes back to the pool.
Result<Fetched, csql::SqlError> fetch_limited(csql::Connection& conn, const std::string& text,
                                              const std::vector<Value>& values, std::uint64_t limit,
                                              std::optional<std::uint64_t> timeout_ms) {
  if (!timeout_ms || *timeout_ms >= kNoTimeout || conn.backend() == csql::Backend::Sqlite) {
    return fetch(conn, text, values, limit);
  }
  const bool postgres = conn.backend() == csql::Backend::Postgres;
  // Both servers read 0 as no limit, so a timeout of 0 is raised to 1 ms.
  const std::uint64_t ms = std::max<std::uint64_t>(*timeout_ms, 1);
  // PostgreSQL takes a bare number as milliseconds, MariaDB takes seconds with a fraction. Adding
  // 1000 and dropping the first digit keeps leading zeros: 2050 ms gives 2, then 1050 cut to
  // "050", so "2.050".
  QV_TRY(conn.exec(postgres ? "SET statement_timeout = " + std::to_string(ms)
                            : "SET SESSION max_statement_time = " + std::to_string(ms / 1000) + "." +
                                  std::to_string(1000 + ms % 1000).substr(1)));
  auto fetched = fetch(conn, text, values, limit);
  // The limit belongs to the session and would otherwise carry over to the next statement on this
  // connection. It is lifted after a failed fetch too, which is why `fetched` is not unwrapped
  // before this line.
  auto reset = conn.exec(postgres ? "RESET statement_timeout" : "SET SESSION max_statement_time = DEFAULT");
  // A failed reset is reported only when the fetch succeeded; otherwise the fetch's own error is
  // returned.
  if (!reset && fetched) return Err(std::move(reset).error());
  return fetched;
}

using FetchResult = Result<Fetched, csql::SqlError>;

// The pool is looked up by key on each run, so the node can be built before the connection exists,
// provided the pool is registered when execute() starts.
class SqlQueryNode final : public core::nodes::ParamListNode {
 public:
  explicit SqlQueryNode(QueryConfig config)
      : core::nodes::ParamListNode(instance_params(input_rows()), instance_params(output_rows())),
        config_(std::move(config)) {}

  std::string_view type_name() const override { return kType; }

  boost::asio::awaitable<Result<ValueMap, NodeError>> execute(ValueMap inputs,
                                                             const core::ExecutionContext& ctx) const override {
    auto registry = pool_registry_for(ctx);
    const Value* pool_input = inputs.get("pool");
    if (pool_input == nullptr || pool_input->as_string() == nullptr) co_return Err(NodeError::missing_input("pool"));
    const std::string key(pool_input->as_string()->view());
    PoolHandle pool = registry->get(key);
    if (!pool) co_return Err(no_pool_error(key));
    std::string text;
    // A string input wins over the configured query even when it is empty.
    if (const Value* q = inputs.get("query"); q != nullptr && q->as_string() != nullptr) {
      text = std::string(q->as_string()->view());
    } else if (config_.query) {
      text = *config_.query;
    } else {
      co_return Err(NodeError::missing_input("query"));
    }
    const Value* params = inputs.get("params");
    // Starts before parameter rewriting, so elapsed_ms covers that and the whole pool call.
    const auto start = std::chrono::steady_clock::now();

    const bool named = config_.style == ParamStyle::Named ||
                       (config_.style == ParamStyle::Auto && has_named_parameters(text));
    std::vector<Value> values;
    // Named style takes values only from an object; an array counts as no params, and the first
    // marker then fails as a missing key.
    if (named) {
      auto rewritten = rewrite_named_parameters(text, params ? params->as_object() : nullptr, pool->backend());
      if (!rewritten) co_return Err(std::move(rewritten).error());
      text = std::move(rewritten->text);
      values = std::move(rewritten->values);
    } else if (params != nullptr && params->as_array() != nullptr) {
      // The text stays as written here, so its placeholders must already suit the backend. Params
      // that are not an array bind nothing.
      for (const Value& v : *params->as_array()) values.push_back(v);
    }

    const std::uint64_t limit = config_.max_rows.value_or(std::numeric_limits<std::uint64_t>::max());
    // The job owns its text and values, because after a timeout the detached fetch can still be
    // running when this coroutine and its locals are gone.
    auto job = [text = std::move(text), values = std::move(values), limit,
                timeout = config_.timeout_ms](csql::Connection& c) { return fetch_limited(c, text, values, limit, timeout); };

    std::optional<FetchResult> fetched;
    if (config_.timeout_ms && *config_.timeout_ms < kNoTimeout) {
      auto raced = co_await race(pool, std::move(job), std::chrono::milliseconds(*config_.timeout_ms), ctx.clock());
      if (!raced) {
        co_return Err(NodeError::timeout(std::chrono::milliseconds(*config_.timeout_ms)));
      }
      fetched.emplace(std::move(*raced));
    } else {
      fetched.emplace(co_await pool->run(std::move(job)));
    }
    // If the server's own limit stops the statement before the timer fires, that error takes this
    // path and not the timeout one.
    if (!*fetched) co_return Err(driver_failure("query execution failed: ", fetched->error()));
    const auto elapsed =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start).count();
    Fetched& result = **fetched;
    ValueMap out;
    // Taken before the rows are moved out. It counts the rows kept: max_rows 10 on a 500-row
    // result gives 10.
    const auto count = static_cast<std::int64_t>(result.rows.size());
    out.insert("rows", Value(std::move(result.rows)));
    out.insert("row_count", Value(count));
    out.insert("columns", Value(std::move(result.columns)));
    out.insert("elapsed_ms", Value(static_cast<std::int64_t>(elapsed)));
    co_return out;
  }

 private:
  // The fetch against a timer. The fetch runs detached on its own: a pool
  // call cannot be abandoned halfway, so when the timer wins its result is
  // dropped (the server's statement limit ends it early) and its connection
  // goes back to the pool once the statement has ended.
  template <class Job>
  static boost::asio::awaitable<std::optional<FetchResult>> race(PoolHandle pool, Job job,
                                                                 std::chrono::milliseconds limit,
                                                                 common::async::Clock& clock) {
    using namespace boost::asio::experimental::awaitable_operators;
    using Channel =
        boost::asio::experimental::concurrent_channel<void(boost::system::error_code, std::shared_ptr<FetchResult>)>;
    auto ex = co_await boost::asio::this_coro::executor;
    // Room for one message lets the fetcher send without a waiting receiver, so it can finish
    // after a timeout. Both sides share ownership, since either may end first.
    auto channel = std::make_shared<Channel>(ex, 1);
    auto fetcher = [pool, job = std::move(job), channel]() mutable -> boost::asio::awaitable<void> {
      auto fetched = co_await pool->run(std::move(job));
      auto r = std::make_shared<FetchResult>(std::move(fetched));
      (void)channel->try_send(boost::system::error_code{}, std::move(r));
    };
    boost::asio::co_spawn(ex, std::move(fetcher), boost::asio::detached);
    // The || operator cancels the side that loses: a fetch that wins ends the sleep, while a timer
    // that wins ends only the receive, not the statement.
    auto outcome = co_await (channel->async_receive(boost::asio::use_awaitable) || clock.sleep_for(limit));
    if (outcome.index() != 0) co_return std::nullopt;
    co_return std::move(*std::get<0>(outcome));
  }

  QueryConfig config_;
};

}  // namespace sql_query_detail

using namespace sql_query_detail;

// Stops at the first marker. Testing i + 1 against size() keeps sql[i + 1] in range and skips the
// loop for an empty text. In "x::int" the first ':' is followed by a ':' and the second follows
// one, so neither counts.
bool has_named_parameters(std::string_view sql) noexcept {
  for (std::size_t i = 0; i + 1 < sql.size(); ++i) {
    if (sql[i] != ':' || (i > 0 && sql[i - 1] == ':')) continue;
    const char next = sql[i + 1];
    if ((next >= 'a' && next <= 'z') || (next >= 'A' && next <= 'Z') || next == '_') return true;
  }
  return false;
}

// With id = 7, "a = :id OR b = :id" becomes "a = $1 OR b = $2" and the values 7 and 7; for MariaDB
// the text is "a = ? OR b = ?".
Result<RewrittenStatement, NodeError> rewrite_named_parameters(std::string_view sql, const ValueMap* params,
                                                               csql::Backend backend) {
  auto start_char = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  auto name_char = [&](char c) { return start_char(c) || (c >= '0' && c <= '9'); };
  RewrittenStatement out;
  out.text.reserve(sql.size());
  for (std::size_t i = 0; i < sql.size(); ++i) {
    const char c = sql[i];
    // The same marker test as in has_named_parameters(). Keep the two in step, or Auto would
    // choose a style that the rewrite does not follow.
    if (c == ':' && i + 1 < sql.size() && start_char(sql[i + 1]) && !(i > 0 && sql[i - 1] == ':')) {
      std::size_t end = i + 1;
      while (end < sql.size() && name_char(sql[end])) ++end;
      const std::string_view name = sql.substr(i + 1, end - i - 1);
      const Value* value = params ? params->get(name) : nullptr;
      if (value == nullptr) {
        return Err(NodeError::invalid_input("params", "object with key '" + std::string(name) + "'",
                                            "missing key '" + std::string(name) + "'"));
      }
      out.values.push_back(*value);
      // MariaDB takes only "?"; PostgreSQL and SQLite take numbered ones.
      if (backend == csql::Backend::Mariadb) {
        out.text += '?';
      } else {
        out.text += '$';
        out.text += std::to_string(out.values.size());
      }
      // Steps to the last character of the name; the loop's ++i then moves past it.
      i = end - 1;
      continue;
    }
    out.text += c;
  }
  return out;
}

// An unknown param_style fails the build, while a setting of the wrong type is skipped as if it
// were not given.
std::unique_ptr<core::NodeFactory> make_sql_query_node_factory() {
  return make_library_factory(
      library_metadata(kType, kCategory, "Executes parameterized SQL queries with safe parameter binding",
                       metadata_inputs(), metadata_outputs(), {"sql", "query", "database", "select"}),
      [](ValueMap config) -> core::NodeResult {
        QueryConfig c;
        if (const Value* v = config.get("query"); v != nullptr && v->as_string() != nullptr) {
          c.query = std::string(v->as_string()->view());
        }
        if (const Value* v = config.get("param_style"); v != nullptr && v->as_string() != nullptr) {
          const std::string_view s = v->as_string()->view();
          if (s == "positional" || s == "Positional") {
            c.style = ParamStyle::Positional;
          } else if (s == "named" || s == "Named") {
            c.style = ParamStyle::Named;
          } else if (s == "auto" || s == "Auto") {
            c.style = ParamStyle::Auto;
          } else {
            return Err(NodeError::invalid_input("param_style", "one of: positional, named, auto", std::string(s)));
          }
        }
        if (const Value* v = config.get("max_rows"); v != nullptr && v->as_integer() != nullptr) {
          c.max_rows = static_cast<std::uint64_t>(*v->as_integer());
        }
        if (const Value* v = config.get("timeout_ms"); v != nullptr && v->as_integer() != nullptr) {
          // A negative number wraps to a value above kNoTimeout and so sets neither timer nor
          // server limit.
          c.timeout_ms = static_cast<std::uint64_t>(*v->as_integer());
        }
        return std::shared_ptr<const core::Node>(std::make_shared<SqlQueryNode>(std::move(c)));
      });
}

}  // namespace quorvel::nodes::sql
