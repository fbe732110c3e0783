// The servers a parameterised test of the database object runs on, each
// test on a database of its own: a SQLite temp file, a fresh schema on the
// test PostgreSQL or a fresh database on the test MariaDB.
#pragma once

#include <gtest/gtest.h>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdio>
#include <random>
#include <string>
#include <utility>

#include "../common/mariadb_env.hpp"
#include "../common/postgres_env.hpp"
#include "connection_test_util.hpp"

namespace quorvel::zantoria::testing {

enum class Server { Sqlite, Postgres, Mariadb };

inline std::string server_name(const ::testing::TestParamInfo<Server>& info) {
  switch (info.param) {
    case Server::Sqlite: return "Sqlite";
    case Server::Postgres: return "Postgres";
    case Server::Mariadb: return "Mariadb";
  }
  return "Unknown";
}

class ServerTest : public ::testing::TestWithParam<Server> {
 protected:
  // Sets url_ to the test's own database, a SQLite file named from
  // `sqlite_prefix` kept in path_. A server that is not configured skips
  // the test (fails it in CI) and leaves url_ empty.
  void pick_url(const std::string& sqlite_prefix) {
    switch (GetParam()) {
      case Server::Sqlite: {
        std::random_device rd;
        path_ = sqlite_prefix + std::to_string(rd()) + "_" + std::to_string(rd()) + ".db";
        url_ = "sqlite://" + path_;
        break;
      }
      case Server::Postgres: {
        QV_REQUIRE_POSTGRES(base);
        url_ = quorvel::testing::fresh_schema_url(base);
        break;
      }
      case Server::Mariadb: {
        QV_REQUIRE_MARIADB(base);
        url_ = quorvel::testing::fresh_mariadb_url(base);
        break;
      }
    }
  }
  // Removes the SQLite file, once nothing holds it open.
  // The database and the files SQLite keeps beside it.
  void remove_sqlite_file() {
    if (path_.empty()) return;
    for (const char* suffix : {"", "-wal", "-shm", "-journal"}) std::remove((path_ + suffix).c_str());
  }

  template <class T>
  T run(boost::asio::awaitable<T> aw) {
    return run_on(io_, std::move(aw));
  }

  boost::asio::io_context io_;
  std::string url_, path_;
};

}  // namespace quorvel::zantoria::testing
