// What the database-object benches of bench/ share beyond bench_support.hpp:
//   FreshSchemaDb  a database object on a PostgreSQL schema of its own, made
//                  anew for each run of the program, so the Python peer of a
//                  bench can read the same tables;
//   ModelTableDb   a database object in test mode with one registered model
//                  whose table is made anew, for the generated-node benches;
//   connect_for_express  the database object an express bench wraps;
//   usable         whether a bench's fixture is there, skipping it if not.
#pragma once

#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "bench_support.hpp"
#include "common/sql/connection.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/express/express.hpp"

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

// Connects to `url` in test mode (no background tasks) with a pool of two,
// registers `m` and makes its table anew (dropped first). On failure
// `error` names the step that failed and the later steps are not taken.
struct ModelTableDb {
  boost::asio::io_context io;
  std::shared_ptr<zantoria::Zantoria> db;
  std::shared_ptr<const zantoria::ModelDefinition> model;
  std::string error;

  ModelTableDb(const std::string& url, zantoria::ModelDefinition m) {
    auto cfg = zantoria::ZantoriaConfig::for_url(url);
    cfg.test_mode = true;
    cfg.pool_size = zantoria::PoolSize::fixed(2);
    auto connected = run_on(io, zantoria::Zantoria::connect(cfg));
    if (!connected) {
      error = connected.error().to_string();
      return;
    }
    db = *connected;
    if (!db->register_model(std::move(m))) {
      error = "register";
      return;
    }
    model = db->models().back();
    if (!run_on(io, recreate_table(db, model->table, zantoria::Zantoria::build_create_table_sql(*model).value()))) {
      error = "create table";
      return;
    }
  }
};

// Connects to `url` with the express configuration (auto-migration as
// `auto_migrate`) in test mode with a pool of two. On failure the result is
// empty and `error` says why.
inline std::shared_ptr<zantoria::Zantoria> connect_for_express(boost::asio::io_context& io, const std::string& url,
                                                               bool auto_migrate, std::string& error) {
  zantoria::ZantoriaConfig cfg = zantoria::ZantoriaExpress::config_for(url, auto_migrate);
  cfg.test_mode = true;
  cfg.pool_size = zantoria::PoolSize::fixed(2);
  auto connected = run_on(io, zantoria::Zantoria::connect(cfg));
  if (!connected) {
    error = connected.error().to_string();
    return nullptr;
  }
  return std::move(*connected);
}

// True when fixture `b` is there and set up; otherwise skips the bench with
// its error, or `missing` when there is no fixture.
template <class B>
bool usable(benchmark::State& state, B* b, const char* missing = "database not configured") {
  if (b != nullptr && b->error.empty()) return true;
  state.SkipWithError(b == nullptr ? missing : b->error.c_str());
  return false;
}

}  // namespace quorvel::bench
