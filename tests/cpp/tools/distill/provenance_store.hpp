// What the distiller's database tests share: an express store with the
// provenance models and their tables on "sqlite" (in memory) or "postgres"
// (a fresh schema on the test server), and raw SQL run behind the
// framework's back.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "zantoria/express_test_util.hpp"
#include "zantoria/provenance_models/provenance_models.hpp"

namespace quorvel::tools::distill::store_testing {

// ::testing::TestWithParam<std::string> over the two backends; SetUp makes
// `store_` (a PostgreSQL case without a server fails in CI, else skips).
class ProvenanceDb : public ::testing::TestWithParam<std::string> {
 protected:
  void SetUp() override {
    if (GetParam() == "sqlite") {
      url_ = "sqlite::memory:";
    } else {
      const std::string base = quorvel::testing::postgres_base_url();
      if (base.empty()) {
        if (quorvel::testing::in_ci()) FAIL() << "QUORVEL_TEST_POSTGRES_URL is not set in CI";
        GTEST_SKIP() << "QUORVEL_TEST_POSTGRES_URL is not set";
      }
      url_ = quorvel::testing::fresh_schema_url(base);
    }
    store_ = zantoria::testing::connect_express(io_, url_);
    ASSERT_TRUE(store_);
    auto registered = zantoria::provenance_models::register_rag_provenance_models(*store_->handle());
    ASSERT_TRUE(registered) << registered.error().to_string();
    auto made = zantoria::testing::run_on(io_, store_->create_tables());
    ASSERT_TRUE(made) << made.error().to_string();
  }
  bool postgres() const { return GetParam() == "postgres"; }

  void sql(const std::string& text) {
    auto tx = zantoria::testing::run_on(io_, store_->transaction());
    ASSERT_TRUE(tx) << tx.error().to_string();
    auto done = zantoria::testing::run_on(io_, tx->execute_raw(text));
    ASSERT_TRUE(done) << text << ": " << done.error().to_string();
    ASSERT_TRUE(zantoria::testing::run_on(io_, tx->commit()));
  }

  boost::asio::io_context io_;
  std::string url_;
  std::shared_ptr<zantoria::ZantoriaExpress> store_;
};

}  // namespace quorvel::tools::distill::store_testing
