/*
 * Collects the settings for an engine and connects it. The builder gathers a threshold and
 * optional shared handles; build makes a configuration, awaits the connection and creates the
 * engine from the result. The engine's constructor then makes the query tracker from the same
 * threshold. The validation and classification handles stay null unless they were enabled.
 */
#include "zantoria/engine/engine.hpp"

#include <utility>

#include "zantoria/express/express.hpp"

namespace quorvel::zantoria {

SlowQueryThreshold SlowQueryThreshold::from_millis(std::uint64_t ms) noexcept {
  return SlowQueryThreshold{ms / 1000, static_cast<std::uint32_t>((ms % 1000) * 1'000'000)};
}

std::chrono::nanoseconds SlowQueryThreshold::duration() const noexcept {
  // Saturates rather than wrapping for thresholds beyond about 292 years.
  constexpr std::uint64_t kMaxSecs = static_cast<std::uint64_t>(std::chrono::nanoseconds::max().count() / 1'000'000'000) - 1;
  // The cap is 9,223,372,035 s, one below the largest whole second that fits, which leaves room to
  // add a nanos part of less than one second without overflow.
  const std::uint64_t capped = secs < kMaxSecs ? secs : kMaxSecs;
  return std::chrono::seconds(static_cast<std::int64_t>(capped)) + std::chrono::nanoseconds(nanos);
}

ZantoriaEngineBuilder& ZantoriaEngineBuilder::enable_validation() {
  validation_ = std::make_shared<ValidationLayer>();
  return *this;
}

ZantoriaEngineBuilder& ZantoriaEngineBuilder::enable_classification(DataClassification mask_threshold,
                                                                    bool audit_access) {
  classification_ = std::make_shared<DataClassificationPolicy>(DataClassificationPolicy{mask_threshold, audit_access});
  return *this;
}

ZantoriaConfig ZantoriaEngineBuilder::config() const {
  ZantoriaConfig config = ZantoriaConfig::for_url(database_url_);
  config.mysql_ssl_policy = mysql_ssl_policy_from_env();
  return config;
}

boost::asio::awaitable<Result<std::shared_ptr<ZantoriaEngine>, ZantoriaError>> ZantoriaEngineBuilder::build() && {
  // The builder moves into the coroutine frame first, so the steps after the connection no longer
  // depend on the object build was called on. That object must still exist when the coroutine
  // starts running.
  ZantoriaEngineBuilder self = std::move(*this);
  ZantoriaConfig config = self.config();
  auto db = co_await Zantoria::connect(std::move(config));
  if (!db) co_return Err(std::move(db).error());
  co_return std::shared_ptr<ZantoriaEngine>(new ZantoriaEngine(std::move(*db), std::move(self.validation_),
                                                               std::move(self.classification_), self.threshold_));
}

// The tracker gets the capped duration, while threshold_ keeps the value as given, so the two can
// differ for a huge threshold.
ZantoriaEngine::ZantoriaEngine(std::shared_ptr<Zantoria> db, std::shared_ptr<ValidationLayer> validation,
                               std::shared_ptr<DataClassificationPolicy> classification, SlowQueryThreshold threshold)
    : db_(std::move(db)),
      validation_(std::move(validation)),
      classification_(std::move(classification)),
      threshold_(threshold),
      tracker_(std::make_unique<observability::QueryEngine>(threshold.duration())) {}

std::string ZantoriaEngine::connection_failed_message(const ZantoriaError& error) {
  return "ZantoriaEngine connection failed: " + error.to_string();
}

}  // namespace quorvel::zantoria
