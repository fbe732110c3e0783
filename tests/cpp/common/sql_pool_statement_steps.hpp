// Steps shared by the Pool::statement tests of each server: drive one
// awaitable to its end on a test's io_context, and the statement callbacks
// the tests bind, read and count with.
#pragma once

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

#include "common/sql/pool.hpp"

namespace quorvel::testing {

using common::sql::SqlError;
using common::sql::Statement;

template <class T>
T block_on(boost::asio::io_context& io, boost::asio::awaitable<T> op) {
  std::optional<T> out;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(op)); },
      [](std::exception_ptr e) {
        if (e) std::rethrow_exception(e);
      });
  io.restart();
  io.run();
  return std::move(*out);
}

inline Result<void, SqlError> no_params(Statement&) { return {}; }

inline Result<std::vector<std::int64_t>, SqlError> column0(Statement& stmt) {
  std::vector<std::int64_t> out;
  for (;;) {
    QV_TRY_ASSIGN(bool row, stmt.step());
    if (!row) return out;
    out.push_back(stmt.row().int64(0));
  }
}

inline Result<std::uint64_t, SqlError> changed(Statement& stmt) { return stmt.run(); }

}  // namespace quorvel::testing
