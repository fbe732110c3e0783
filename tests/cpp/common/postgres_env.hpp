// The test PostgreSQL that scripts/services.sh starts: its URL comes in
// QUORVEL_TEST_POSTGRES_URL. In CI a missing URL fails the test; elsewhere
// the test is skipped with a message saying how to get one.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>

#include "common/sql/connection.hpp"

namespace quorvel::testing {

inline std::string postgres_base_url() {
  const char* url = std::getenv("QUORVEL_TEST_POSTGRES_URL");
  return url != nullptr ? std::string(url) : std::string();
}

inline bool in_ci() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

// Gives the server's URL, or ends the test: a failure in CI, a skip
// elsewhere.
#define QV_REQUIRE_POSTGRES(url_var)                                                             \
  std::string url_var = ::quorvel::testing::postgres_base_url();                                 \
  if (url_var.empty()) {                                                                         \
    if (::quorvel::testing::in_ci()) FAIL() << "QUORVEL_TEST_POSTGRES_URL is not set in CI";     \
    GTEST_SKIP() << "QUORVEL_TEST_POSTGRES_URL is not set; run `make test` or source "           \
                    "scripts/services.sh and call services_start_postgres";                      \
  }

// A fresh schema on the test server, so tests running in parallel never
// see each other's tables; gives the URL whose connections use it.
inline std::string fresh_schema_url(const std::string& base) {
  std::random_device rd;
  const std::string schema = "qv_t_" + std::to_string(rd()) + "_" + std::to_string(rd());
  auto conn = common::sql::Connection::open(base);
  if (!conn) {
    ADD_FAILURE() << "cannot connect to the test server";
    return base;
  }
  if (auto made = conn->exec("CREATE SCHEMA " + schema); !made) ADD_FAILURE() << made.error().message;
  const char sep = base.find('?') == std::string::npos ? '?' : '&';
  return base + sep + "options=-csearch_path%3D" + schema;
}

}  // namespace quorvel::testing
