// What the database-object benches of bench/ share beyond bench_support.hpp:
//   FreshSchemaDb  a database object on a PostgreSQL schema of its own, made
//                  anew for each run of the program, so the Python peer of a
//                  bench can read the same tables.
#pragma once

#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "bench_support.hpp"
#include "common/sql/connection.hpp"
#include "zantoria/connection/zantoria.hpp"

namespace quorvel::bench {

// Drops `schema` on QUORVEL_TEST_POSTGRES_URL, creates it again, runs `ddl`
// (statements that name the schema themselves) and connects `db` with the
// schema as its search path. On failure `db` stays empty and `error` says
// why, for the bench to skip with.
struct FreshSchemaDb {
  boost::asio::io_context io;
  std::shared_ptr<zantoria::Zantoria> db;
  std::string error;

  FreshSchemaDb(std::string_view schema, const std::string& ddl) {
    const char* base = std::getenv("QUORVEL_TEST_POSTGRES_URL");
    if (base == nullptr || *base == '\0') {
      error = "QUORVEL_TEST_POSTGRES_URL is not set";
      return;
    }
    const std::string name(schema);
    auto conn = common::sql::Connection::open(base);
    if (!conn || !conn->exec("DROP SCHEMA IF EXISTS " + name + " CASCADE; CREATE SCHEMA " + name + ";" + ddl)) {
      error = "cannot make the bench schema";
      return;
    }
    std::string url = base;
    url += (url.find('?') == std::string::npos ? "?" : "&");
    url += "options=-csearch_path%3D" + name;
    auto opened = run_on(io, zantoria::Zantoria::connect(zantoria::ZantoriaConfig::for_url(url)));
    if (!opened) {
      error = opened.error().to_string();
      return;
    }
    db = std::move(*opened);
  }
};

}  // namespace quorvel::bench
