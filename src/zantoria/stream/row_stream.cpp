#include "zantoria/stream/row_stream.hpp"

#include <algorithm>
#include <optional>
#include <utility>
#include <vector>

#include "common/log.hpp"
#include "zantoria/connection/pg_any_decode.hpp"
#include "zantoria/express/sql_text.hpp"
#include "zantoria/statement/parameter_binding.hpp"
#include "zantoria/statement/placeholder_translation.hpp"
#include "zantoria/statement/record_sink.hpp"
#include "zantoria/transaction/held_connection.hpp"

namespace quorvel::zantoria {

namespace sql = common::sql;
using detail::HeldConnection;
using detail::offload;
using Chunk = std::vector<core::ValueMap>;

namespace {

constexpr std::string_view kTarget = "quorvel_zantoria::stream";

Result<void, ZantoriaError> run_plain(sql::Connection& conn, const std::string& text) {
  auto stmt = conn.prepare(text);
  if (!stmt) return Err(ZantoriaError::database(std::move(stmt).error()));
  auto n = stmt->run();
  if (!n) return Err(ZantoriaError::database(std::move(n).error()));
  return {};
}

Result<sql::Statement, ZantoriaError> prepare_chunk(sql::Connection& conn, const std::string& text,
                                                    const std::vector<core::Value>& params, DatabaseDialect dialect) {
  SqlArguments args(dialect);
  bind_all_with_hints(args, text, params);
  auto stmt = prepare_bound(conn, text, args);
  if (!stmt) return Err(ZantoriaError::database(std::move(stmt).error()));
  return std::move(*stmt);
}

// The keys of a chunk's rows, made once per chunk: the column names in key
// order, one per name (of two equal names the later column's value wins,
// as inserting them one after the other would give).
struct ChunkKeys {
  std::vector<std::string> names;  // in key order
  std::vector<int> columns;        // the column giving each name's value
  int key_at = -1;                 // the position of the keyset column in `names`

  ChunkKeys(const sql::Row& row, int count, const std::optional<std::string>& key_column) {
    std::vector<int> order(static_cast<std::size_t>(count));
    for (int c = 0; c < count; ++c) order[static_cast<std::size_t>(c)] = c;
    std::stable_sort(order.begin(), order.end(), [&row](int a, int b) { return row.name(a) < row.name(b); });
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (i + 1 < order.size() && row.name(order[i]) == row.name(order[i + 1])) continue;
      names.emplace_back(row.name(order[i]));
      columns.push_back(order[i]);
      if (key_column && names.back() == *key_column) key_at = static_cast<int>(names.size()) - 1;
    }
  }
};

// What a chunk gave besides its rows: how many, and the last row's value
// of the keyset column (none when there is no keyset column or the rows
// lack it).
struct ChunkRead {
  std::uint64_t rows = 0;
  std::optional<core::Value> last_key;
};

// The rows of one chunk, straight to `sink`.
Result<ChunkRead, ZantoriaError> read_chunk(sql::Statement& stmt, sql::Connection& conn, sql::RowSink& sink,
                                            const std::optional<std::string>& key_column) {
  ChunkRead out;
  const sql::Backend backend = conn.backend();
  std::optional<ChunkKeys> keys;
  std::vector<std::string_view> views;
  for (;;) {
    auto has = stmt.step();
    if (!has) return Err(ZantoriaError::database(std::move(has).error()));
    if (!*has) break;
    const sql::Row row = stmt.row();
    if (!keys) {
      keys.emplace(row, stmt.column_count(), key_column);
      for (const std::string& n : keys->names) views.push_back(n);
      sink.keys(views);
    }
    for (int c : keys->columns) emit_row_value(row, c, backend, sink);
    sink.end_row();
    ++out.rows;
    if (keys->key_at >= 0) {
      out.last_key = decode_row_value(row, keys->columns[static_cast<std::size_t>(keys->key_at)], backend);
    }
  }
  return out;
}

ZantoriaError no_connection() { return ZantoriaError::query_build("row stream has no connection"); }

// One statement of the stream's own (CLOSE, COMMIT) on its held connection.
boost::asio::awaitable<Result<void, ZantoriaError>> run_plain_on(std::shared_ptr<HeldConnection> held,
                                                                 std::string text) {
  std::function<Result<sql::Statement, ZantoriaError>(sql::Connection&)> make =
      [text = std::move(text)](sql::Connection& conn) -> Result<sql::Statement, ZantoriaError> {
    auto stmt = conn.prepare(text);
    if (!stmt) return Err(ZantoriaError::database(std::move(stmt).error()));
    return std::move(*stmt);
  };
  std::function<Result<bool, ZantoriaError>(sql::Statement&, sql::Connection&)> read =
      [](sql::Statement& stmt, sql::Connection&) -> Result<bool, ZantoriaError> {
    if (auto n = stmt.run(); !n) return Err(ZantoriaError::database(std::move(n).error()));
    return true;
  };
  ZantoriaError gone = no_connection();
  auto out = co_await detail::run_on_held<bool>(std::move(held), std::move(make), std::move(read), std::move(gone));
  if (!out) co_return Err(std::move(out).error());
  co_return Result<void, ZantoriaError>{};
}

}  // namespace

boost::asio::awaitable<Result<RowStream, ZantoriaError>> RowStream::open(std::shared_ptr<sql::Pool> pool,
                                                                         DatabaseDialect dialect, std::string text,
                                                                         std::vector<core::Value> params,
                                                                         std::uint64_t batch_size,
                                                                         std::optional<std::string> key_column) {
  const std::uint64_t chunk_size = batch_size == 0 ? 1000 : batch_size;
  auto translated = placeholder_translation::translate(text, dialect);
  if (!translated) co_return Err(translated.error().to_error());
  if (key_column) {
    if (auto ok = validate_sql_identifier(*key_column); !ok) co_return Err(std::move(ok).error());
  }
  auto held = std::make_shared<HeldConnection>();
  held->pool = std::move(pool);
  const bool postgres = dialect == DatabaseDialect::Postgres;
  std::string declare;
  if (postgres) declare = "DECLARE " + std::string(kStreamCursor) + " NO SCROLL CURSOR FOR " + *translated;
  // g++ 12 destroys a temporary inside a co_await expression twice: the
  // callables are built in locals first.
  std::function<Result<void, ZantoriaError>()> open_work =
      [held, postgres, declare = std::move(declare), params, dialect]() -> Result<void, ZantoriaError> {
        std::lock_guard lock(held->mu);
        auto lease = held->pool->acquire();
        if (!lease) return Err(ZantoriaError::database(std::move(lease).error()));
        held->lease.emplace(std::move(*lease));
        if (!postgres) return {};
        if (auto begun = run_plain(held->conn(), "BEGIN"); !begun) {
          held->lease.reset();
          return begun;
        }
        SqlArguments args(dialect);
        bind_all_with_hints(args, declare, params);
        auto declared = [&]() -> Result<void, ZantoriaError> {
          auto stmt = prepare_bound(held->conn(), declare, args);
          if (!stmt) return Err(ZantoriaError::database(std::move(stmt).error()));
          if (auto n = stmt->run(); !n) return Err(ZantoriaError::database(std::move(n).error()));
          return {};
        }();
        if (!declared) {
          (void)run_plain(held->conn(), "ROLLBACK");
          held->lease.reset();  // the pool rolls back again, or closes it
        }
        return declared;
      };
  auto opened = co_await offload<Result<void, ZantoriaError>>(std::move(open_work));
  if (!opened) co_return Err(std::move(opened).error());
  RowStream s;
  s.held_ = std::move(held);
  s.chunk_size_ = chunk_size;
  s.dialect_ = dialect;
  if (!postgres) {
    s.sql_ = std::move(*translated);
    s.params_ = std::move(params);
    s.key_column_ = std::move(key_column);
  }
  co_return s;
}

RowStream::RowStream(RowStream&& o) noexcept
    : sql_(std::move(o.sql_)),
      params_(std::move(o.params_)),
      key_column_(std::move(o.key_column_)),
      held_(std::move(o.held_)),
      last_key_(std::move(o.last_key_)),
      chunk_size_(o.chunk_size_),
      rows_fetched_(o.rows_fetched_),
      exhausted_(o.exhausted_),
      closed_(o.closed_),
      failure_(std::move(o.failure_)),
      give_back_failure_(std::move(o.give_back_failure_)),
      dialect_(o.dialect_) {}

RowStream::~RowStream() {
  if (!held_) return;
  if (!closed_ && dialect_ == DatabaseDialect::Postgres) {
    common::log::warn(kTarget,
                      "RowStream dropped without close(); the open cursor transaction will be rolled back when the "
                      "connection returns to the pool. Prefer calling close() for a clean COMMIT.",
                      {{"event", "zantoria.stream.dropped_without_close"}, {"dialect", "postgres"}});
  }
  detail::release_in_background(std::move(held_));
}

std::string RowStream::next_chunk_sql() const {
  const std::string n = std::to_string(chunk_size_);
  if (dialect_ == DatabaseDialect::Postgres) return "FETCH FORWARD " + n + " FROM " + std::string(kStreamCursor);
  std::string s = "SELECT * FROM (" + sql_ + ") AS " + std::string(kStreamChunkAlias);
  if (key_column_) {
    if (last_key_) s += " WHERE " + *key_column_ + " > ?";
    s += " ORDER BY " + *key_column_ + " LIMIT " + n;
  } else {
    s += " LIMIT " + n + " OFFSET " + std::to_string(rows_fetched_);
  }
  return s;
}

boost::asio::awaitable<Result<Chunk, ZantoriaError>> RowStream::next_batch() {
  auto rows = std::make_shared<RecordRows>();
  auto n = co_await next_batch(rows);
  if (!n) co_return Err(std::move(n).error());
  co_return rows->take();
}

boost::asio::awaitable<Result<std::uint64_t, ZantoriaError>> RowStream::next_batch(std::shared_ptr<sql::RowSink> sink) {
  if (failure_) co_return Err(*failure_);
  if (exhausted_ || closed_ || !held_) co_return std::uint64_t{0};
  std::string text = next_chunk_sql();
  std::vector<core::Value> params;
  if (dialect_ != DatabaseDialect::Postgres) {
    params = params_;
    if (key_column_ && last_key_) params.push_back(*last_key_);
  }
  // Every chunk after the first has the same text: its statement stays
  // prepared on the held connection from one chunk to the next.
  const bool keeps = dialect_ != DatabaseDialect::Postgres;
  std::shared_ptr<HeldConnection> held = held_;
  std::function<Result<sql::Statement, ZantoriaError>(sql::Connection&)> make =
      [held, keeps, text, params = std::move(params), dialect = dialect_](
          sql::Connection& conn) -> Result<sql::Statement, ZantoriaError> {
        if (keeps && held->kept && held->kept_sql == text) {
          sql::Statement stmt = std::move(*held->kept);
          held->kept.reset();
          SqlArguments args(dialect);
          bind_all_with_hints(args, text, params);
          if (auto bound = args.bind_to(stmt); !bound) return Err(ZantoriaError::database(std::move(bound).error()));
          return stmt;
        }
        return prepare_chunk(conn, text, params, dialect);
      };
  std::function<Result<ChunkRead, ZantoriaError>(sql::Statement&, sql::Connection&)> read =
      [held, keeps, text = std::move(text), sink, key = key_column_](
          sql::Statement& stmt, sql::Connection& conn) -> Result<ChunkRead, ZantoriaError> {
        auto rows = read_chunk(stmt, conn, *sink, key);
        if (rows && keeps) {
          held->kept.emplace(std::move(stmt));
          held->kept_sql = text;
        }
        return rows;
      };
  ZantoriaError gone = no_connection();
  auto fetched = co_await detail::run_on_held<ChunkRead>(held_, std::move(make), std::move(read), std::move(gone));
  if (!fetched) co_return Err(std::move(fetched).error());
  const std::uint64_t n = fetched->rows;
  if (key_column_ && n > 0) {
    const core::Value* key = fetched->last_key ? &*fetched->last_key : nullptr;
    if (n == chunk_size_ && (!key || key->is_null())) {
      // Paging on from nothing would read the first chunk again.
      failure_ = ZantoriaError::query_build("keyset stream: the last row of a chunk has no value in key column '" +
                                            *key_column_ + "'");
      co_return Err(*failure_);
    }
    if (key) last_key_ = *key;
  }
  rows_fetched_ += n;
  if (n < chunk_size_) {
    exhausted_ = true;
    // Nothing is left to read, so nothing needs the connection: holding it
    // until close() would starve a small pool.
    auto given = co_await give_back();
    if (!given) give_back_failure_ = std::move(given).error();
  }
  co_return n;
}

boost::asio::awaitable<Result<void, ZantoriaError>> RowStream::give_back() {
  auto held = std::move(held_);
  if (!held) co_return Result<void, ZantoriaError>{};
  if (dialect_ != DatabaseDialect::Postgres) {
    detail::release_in_background(std::move(held));
    co_return Result<void, ZantoriaError>{};
  }
  // g++ 12 destroys a temporary inside a co_await expression twice: the
  // texts are built in locals first.
  std::string close_text = "CLOSE " + std::string(kStreamCursor);
  std::string commit_text = "COMMIT";
  auto cursor_closed = co_await run_plain_on(held, std::move(close_text));
  (void)cursor_closed;  // COMMIT ends the cursor anyway, and reports a failed transaction
  auto done = co_await run_plain_on(held, std::move(commit_text));
  detail::release_in_background(std::move(held));
  co_return done;
}

boost::asio::awaitable<Result<void, ZantoriaError>> RowStream::close() {
  if (closed_) co_return Result<void, ZantoriaError>{};
  closed_ = true;
  auto done = co_await give_back();
  if (!done) co_return done;
  if (give_back_failure_) co_return Err(*std::exchange(give_back_failure_, std::nullopt));
  co_return Result<void, ZantoriaError>{};
}

}  // namespace quorvel::zantoria
