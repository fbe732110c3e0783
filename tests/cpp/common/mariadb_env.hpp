// The test MariaDB that scripts/services.sh starts: its URL comes in
// QUORVEL_TEST_MYSQL_URL, the CA of its TLS certificate in
// QUORVEL_TEST_TLS_CA. In CI a missing one fails the test; elsewhere the
// test is skipped with a message saying how to get one.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "common/sql/connection.hpp"
#include "postgres_env.hpp"

namespace quorvel::testing {

inline std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::string(v) : std::string();
}

#define QV_REQUIRE_ENV(var, name, start)                                                                   \
  std::string var = ::quorvel::testing::env_or_empty(name);                                                \
  if (var.empty()) {                                                                                       \
    if (::quorvel::testing::in_ci()) FAIL() << name " is not set in CI";                                  \
    GTEST_SKIP() << name " is not set; run `make test` or source scripts/services.sh and call " start;      \
  }

// Gives the test MariaDB's URL, or ends the test.
#define QV_REQUIRE_MARIADB(url_var) QV_REQUIRE_ENV(url_var, "QUORVEL_TEST_MYSQL_URL", "services_start_mariadb")
// Gives the CA file of the test servers' certificates, or ends the test.
#define QV_REQUIRE_TLS_CA(ca_var) QV_REQUIRE_ENV(ca_var, "QUORVEL_TEST_TLS_CA", "services_start_mariadb")

inline std::string random_suffix() {
  std::random_device rd;
  return std::to_string(rd()) + "_" + std::to_string(rd());
}

// A fresh database on the test server, so tests running in parallel never
// see each other's tables; gives the URL whose connections use it.
inline std::string fresh_mariadb_url(const std::string& base) {
  const std::string db = "qv_t_" + random_suffix();
  auto conn = common::sql::Connection::open(base);
  if (!conn) {
    ADD_FAILURE() << "cannot connect to the test server: " << conn.error().message;
    return base;
  }
  if (auto made = conn->exec("CREATE DATABASE " + db + " CHARACTER SET utf8mb4"); !made) {
    ADD_FAILURE() << made.error().message;
  }
  const auto q = base.find('?');
  const std::string no_query = base.substr(0, q);
  const auto slash = no_query.rfind('/');
  return no_query.substr(0, slash + 1) + db + (q == std::string::npos ? "" : base.substr(q));
}

}  // namespace quorvel::testing
