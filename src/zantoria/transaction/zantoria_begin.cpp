// The database object's transaction begins and stream openers.
#include <utility>

#include "zantoria/connection/zantoria.hpp"
#include "zantoria/model/field_type.hpp"

namespace quorvel::zantoria {

namespace {

// A configured mode text that does not parse falls back to AnyCompat, so a bad setting changes how
// the transaction is typed but does not make the begin fail.
PgTypeMode type_mode(const ZantoriaConfig& config) {
  auto mode = parse_pg_type_mode(config.pg_type_mode);
  return mode ? *mode : PgTypeMode::AnyCompat;
}

// Every argument is taken by value because the two openers return this awaitable without awaiting
// it. The coroutine's own copies of the text, parameters and pool pointer must last until the
// caller awaits.
boost::asio::awaitable<Result<RowStream, ZantoriaError>> open_gated(std::optional<std::string> identity,
                                                                    std::optional<std::string> binding,
                                                                    std::shared_ptr<common::sql::Pool> pool,
                                                                    DatabaseDialect dialect, std::string sql,
                                                                    std::vector<core::Value> params,
                                                                    std::uint64_t batch_size,
                                                                    std::optional<std::string> key_column) {
  // The gate comes before the open, so a refused caller gets the gate's error and the pool is
  // never touched.
  if (auto ok = reservoir::check_access(identity, binding); !ok) co_return Err(std::move(ok).error());
  auto s = co_await RowStream::open(std::move(pool), dialect, std::move(sql), std::move(params), batch_size,
                                    std::move(key_column));
  co_return s;
}

}  // namespace

// Not a coroutine itself: the pool, dialect and type mode are read at the call and passed by
// value, so a later await uses the settings as they were then.
boost::asio::awaitable<Result<ZantoriaTransaction, ZantoriaError>> Zantoria::begin_transaction() {
  return ZantoriaTransaction::begin(pool_, dialect_, type_mode(config_));
}

boost::asio::awaitable<Result<ZantoriaTransaction, ZantoriaError>> Zantoria::begin_transaction_with_tenant(
    std::string tenant_id) {
  return ZantoriaTransaction::begin(pool_, dialect_, type_mode(config_), std::move(tenant_id));
}

// The identity and the current reservoir binding are evaluated here, at the call, while the
// comparison runs inside open_gated. A binding that changes between the call and the await is
// therefore not seen.
boost::asio::awaitable<Result<RowStream, ZantoriaError>> Zantoria::stream(std::string sql,
                                                                          std::vector<core::Value> params,
                                                                          std::uint64_t batch_size) {
  return open_gated(reservoir_identity(), reservoir::current(), pool_, dialect_, std::move(sql), std::move(params),
                    batch_size, std::nullopt);
}

boost::asio::awaitable<Result<RowStream, ZantoriaError>> Zantoria::stream_keyset(std::string sql,
                                                                                 std::string key_column,
                                                                                 std::vector<core::Value> params,
                                                                                 std::uint64_t batch_size) {
  // Differs from stream only in handing over a key column where stream passes nullopt; the gate
  // and its timing are the same.
  return open_gated(reservoir_identity(), reservoir::current(), pool_, dialect_, std::move(sql), std::move(params),
                    batch_size, std::move(key_column));
}

}  // namespace quorvel::zantoria
