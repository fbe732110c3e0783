// RowStream: a statement's rows in chunks of at most `chunk_size`, on one
// primary connection held from open until close.
//
// PostgreSQL: a NO SCROLL cursor ("_zt_stream_cursor") inside a
// transaction, one FETCH FORWARD per chunk; close sends CLOSE and COMMIT.
// MySQL and SQLite: the statement re-run per chunk, wrapped as
//   SELECT * FROM (<sql>) AS _zt_stream_chunk LIMIT n OFFSET k
// or, with a key column, as keyset pages ordered by that column:
//   ... ORDER BY key LIMIT n, then ... WHERE key > ? ORDER BY key LIMIT n
// bound to the last row's key. OFFSET paging adds no ORDER BY, so its
// chunks follow whatever order the database gives each run. Keyset paging
// is complete only for a unique key: rows sharing a chunk's last key that
// did not fit into that chunk are skipped. A full chunk whose last row has
// no key column, or NULL in it, fails the stream (QueryBuild naming the
// column) rather than paging from the start again.
//
// An empty chunk means no rows remain; an exhausted or closed stream
// answers empty chunks without a round trip. The chunk that ends the rows
// (one shorter than chunk_size) also ends the stream's hold: the cursor is
// closed and committed (PostgreSQL) and the connection goes back to the
// pool then, not at close(), whose answer is that COMMIT's. On PostgreSQL each FETCH is
// sent from the awaiting coroutine's thread and awaited on the connection's
// socket; the other backends' chunks run on a worker thread. Released
// without close, the stream's connection is rolled back before it returns
// to the pool (closed when that fails); a fetch whose task is cancelled
// mid-way leaves the connection busy with it, so it goes back at once and
// is closed, and every later call fails.
//
// The reservoir binding is read on the calling thread when stream or
// stream_keyset is called, not where the awaitable later runs.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "common/sql/pool.hpp"
#include "common/sql/row_sink.hpp"
#include "core/value/value.hpp"
#include "zantoria/statement/dialect.hpp"
#include "zantoria/error/error.hpp"

namespace quorvel::zantoria {

namespace detail {
struct HeldConnection;
}

inline constexpr std::string_view kStreamCursor = "_zt_stream_cursor";
inline constexpr std::string_view kStreamChunkAlias = "_zt_stream_chunk";

class RowStream {
 public:
  // batch_size 0 means 1000. A key column must be a bare identifier
  // (checked before any checkout); PostgreSQL ignores it after the check.
  static boost::asio::awaitable<Result<RowStream, ZantoriaError>> open(std::shared_ptr<common::sql::Pool> pool,
                                                                       DatabaseDialect dialect, std::string sql,
                                                                       std::vector<core::Value> params,
                                                                       std::uint64_t batch_size,
                                                                       std::optional<std::string> key_column);

  RowStream(RowStream&& other) noexcept;
  RowStream& operator=(RowStream&&) = delete;
  RowStream(const RowStream&) = delete;
  ~RowStream();

  boost::asio::awaitable<Result<std::vector<core::ValueMap>, ZantoriaError>> next_batch();
  // The next chunk's rows given to `sink` (common/sql/row_sink.hpp) as the
  // records next_batch() gives, keys in ascending byte order; answers how
  // many (0: no rows remain). The sink is fed on the thread that reads the
  // chunk and must live until the answer.
  boost::asio::awaitable<Result<std::uint64_t, ZantoriaError>> next_batch(std::shared_ptr<common::sql::RowSink> sink);
  // Ends the stream and gives its connection back; later calls succeed and
  // send nothing. PostgreSQL: a failed COMMIT (here or when the rows ran
  // out) is the error.
  boost::asio::awaitable<Result<void, ZantoriaError>> close();

  std::uint64_t chunk_size() const noexcept { return chunk_size_; }
  std::uint64_t rows_fetched() const noexcept { return rows_fetched_; }
  bool exhausted() const noexcept { return exhausted_; }
  bool closed() const noexcept { return closed_; }
  const std::optional<core::Value>& last_key() const noexcept { return last_key_; }
  // The statement the next chunk would send (MySQL and SQLite), for tests
  // and diagnostics.
  std::string next_chunk_sql() const;

 private:
  RowStream() = default;
  // Ends the cursor's transaction (PostgreSQL: CLOSE, then COMMIT, whose
  // failure is the answer) and gives the connection back; nothing when the
  // stream holds none.
  boost::asio::awaitable<Result<void, ZantoriaError>> give_back();

  std::string sql_;
  std::vector<core::Value> params_;
  std::optional<std::string> key_column_;
  std::shared_ptr<detail::HeldConnection> held_;
  std::optional<core::Value> last_key_;
  std::uint64_t chunk_size_ = 1000;
  std::uint64_t rows_fetched_ = 0;
  bool exhausted_ = false;
  bool closed_ = false;
  std::optional<ZantoriaError> failure_;
  std::optional<ZantoriaError> give_back_failure_;  // of the give-back at the end of the rows
  DatabaseDialect dialect_ = DatabaseDialect::Sqlite;
};

}  // namespace quorvel::zantoria
