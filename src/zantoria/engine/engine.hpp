// ZantoriaEngine: one connected database object bundled with the optional
// enterprise features (validation rules, a read-side classification
// policy) and the query tracker that slow-query reporting records into.
//
//   auto engine = co_await ZantoriaEngineBuilder("postgres://...")
//                     .slow_query_threshold_ms(250)
//                     .enable_validation()
//                     .build();
//   if (!engine) log(ZantoriaEngine::connection_failed_message(engine.error()));
//
// build connects with every ZantoriaConfig default (the MySQL TLS policy
// from ZANTORIA_MYSQL_SSL_POLICY) and runs nothing beyond what connecting
// runs. A failed connection gives its error unchanged and leaves no pool;
// the engine is never half built. Background tasks started by connecting
// live on the executor that awaits build.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>

#include "common/result.hpp"
#include "zantoria/classification/classification.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/observability/query_metrics.hpp"
#include "zantoria/validation/validation.hpp"

namespace quorvel::zantoria {

// A slow-query threshold as whole seconds and the nanoseconds beyond them.
struct SlowQueryThreshold {
  std::uint64_t secs = 1;
  std::uint32_t nanos = 0;

  static SlowQueryThreshold from_millis(std::uint64_t ms) noexcept;
  std::chrono::nanoseconds duration() const noexcept;
  friend bool operator==(const SlowQueryThreshold&, const SlowQueryThreshold&) = default;
};

// The read-side classification settings an engine may carry: values at or
// above `mask_threshold` are masked for callers; `audit_access` asks for
// their reads to be audited.
struct DataClassificationPolicy {
  DataClassification mask_threshold = DataClassification::Sensitive;
  bool audit_access = false;
};

class ZantoriaEngine;

class ZantoriaEngineBuilder {
 public:
  explicit ZantoriaEngineBuilder(std::string database_url) : database_url_(std::move(database_url)) {}

  ZantoriaEngineBuilder& slow_query_threshold_ms(std::uint64_t ms) noexcept {
    threshold_ = SlowQueryThreshold::from_millis(ms);
    return *this;
  }
  ZantoriaEngineBuilder& enable_validation();
  // Replaces any earlier policy.
  ZantoriaEngineBuilder& enable_classification(DataClassification mask_threshold = DataClassification::Sensitive,
                                               bool audit_access = false);

  const std::string& database_url() const noexcept { return database_url_; }
  const SlowQueryThreshold& slow_query_threshold() const noexcept { return threshold_; }
  // The handles a build passes on; a copy of the builder shares them.
  const std::shared_ptr<ValidationLayer>& validation() const noexcept { return validation_; }
  const std::shared_ptr<DataClassificationPolicy>& classification() const noexcept { return classification_; }
  // The configuration build connects with.
  ZantoriaConfig config() const;

  // Consumes the builder; build a copy to keep it (the copy shares the
  // validation layer and the policy).
  boost::asio::awaitable<Result<std::shared_ptr<ZantoriaEngine>, ZantoriaError>> build() &&;

 private:
  std::string database_url_;
  SlowQueryThreshold threshold_ = SlowQueryThreshold::from_millis(1000);
  std::shared_ptr<ValidationLayer> validation_;
  std::shared_ptr<DataClassificationPolicy> classification_;
};

class ZantoriaEngine {
 public:
  // The bindings' text for a failed build: "ZantoriaEngine connection
  // failed: " and the error's display text.
  static std::string connection_failed_message(const ZantoriaError& error);

  const std::shared_ptr<Zantoria>& database() const noexcept { return db_; }
  const std::shared_ptr<ValidationLayer>& validation() const noexcept { return validation_; }
  const std::shared_ptr<DataClassificationPolicy>& classification() const noexcept { return classification_; }
  observability::QueryEngine& query_tracker() noexcept { return *tracker_; }
  const SlowQueryThreshold& slow_query_threshold() const noexcept { return threshold_; }

 private:
  friend class ZantoriaEngineBuilder;
  ZantoriaEngine(std::shared_ptr<Zantoria> db, std::shared_ptr<ValidationLayer> validation,
                 std::shared_ptr<DataClassificationPolicy> classification, SlowQueryThreshold threshold);

  std::shared_ptr<Zantoria> db_;
  std::shared_ptr<ValidationLayer> validation_;
  std::shared_ptr<DataClassificationPolicy> classification_;
  SlowQueryThreshold threshold_;
  std::unique_ptr<observability::QueryEngine> tracker_;
};

}  // namespace quorvel::zantoria
