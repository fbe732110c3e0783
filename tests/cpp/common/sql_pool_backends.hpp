// The databases the pool's tests run on, one parameter each: a SQLite file
// in a fresh directory, and a fresh schema on the test PostgreSQL server.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "postgres_env.hpp"
#include "support/temp_dir.hpp"

namespace quorvel::testing {

inline constexpr const char* kPoolBackends[] = {"sqlite", "postgres"};

// A fixture whose url() names an empty database of the test's backend; a
// PostgreSQL test without a server is skipped (failed in CI).
class PoolBackendTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    const std::string_view backend = GetParam();
    if (backend == "sqlite") {
      url_ = "sqlite://" + dir_.file("pool.db");
      return;
    }
    QV_REQUIRE_POSTGRES(base);
    url_ = fresh_schema_url(base);
  }

  const std::string& url() const { return url_; }
  bool is_postgres() const { return std::string_view(GetParam()) == "postgres"; }

 private:
  TempDir dir_;
  std::string url_;
};

inline std::string backend_param_name(const ::testing::TestParamInfo<const char*>& info) { return info.param; }

}  // namespace quorvel::testing
