// DataFabricEngine: an express object with per-operation query statistics
// and a registry of external sources, each fetched behind a circuit
// breaker that answers from the last good result while it is open.
//
//   auto fabric = DataFabricEngine::wrap(express, std::chrono::milliseconds(1000));
//   co_await fabric->register_source("crm", std::make_unique<RestSourceAdapter>(cfg));
//   auto got = co_await fabric->fetch_source("crm", "/customers");
//   // got->provenance.confidence: 1.0 live, 0.5 degraded (breaker open)
//
// Breaker, per source, on the engine's clock: three consecutive failures
// open it; while open (30 s after the latest failure) fetches do not reach
// the adapter and answer the last good value degraded, or fail with Config
// "circuit breaker open for source '<s>' (failures: <n>, state: Open)";
// after that the next fetch goes through (HalfOpen, unlimited); a success
// closes it and clears the count, a failure in HalfOpen reopens it at once.
// An adapter's own error passes through unchanged after it is counted.
//
// One asynchronous mutex guards the engine's state: registrations, fetches
// and the CRUD operations of one engine run one at a time, and a fetch
// holds it while the adapter works (a slow source delays the others). The
// fetch checks the reservoir binding on the caller's thread before the
// wait. A CRUD operation captures the caller's binding, clearance and
// bypass before the wait and starts the express operation with them
// installed, whichever worker the lock resumes it on.
// Each CRUD operation that reaches the express object reports through
// observability::record_query; create, update and delete pass the write
// guard (write_guard.hpp) first, and a refused write is not recorded.
//
// Models are registered through the engine (register_model) so that their
// tables are made under the same lock; classify_field answers from the
// first registration of a name, as every lookup of the express object does.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "common/async/clock.hpp"
#include "common/async/mutex.hpp"
#include "common/result.hpp"
#include "core/value/value.hpp"
#include "zantoria/classification/retention.hpp"
#include "zantoria/engine/engine.hpp"
#include "zantoria/error/error.hpp"
#include "zantoria/express/express.hpp"
#include "zantoria/fabric/source_adapter.hpp"
#include "zantoria/fabric/write_guard.hpp"
#include "zantoria/observability/query_metrics.hpp"

namespace quorvel::zantoria::fabric {

enum class BreakerState : std::uint8_t { Closed, Open, HalfOpen };
std::string_view breaker_state_name(BreakerState state) noexcept;

inline constexpr std::uint32_t kFailureThreshold = 3;
inline constexpr std::chrono::seconds kOpenDuration{30};

struct FetchProvenance {
  std::string source;      // "source:<name>"
  std::uint8_t kind = 0;   // the adapter's kind
  std::string fetched_at;  // RFC 3339, UTC
  double confidence = 1.0;
  std::string message;
};

struct FetchResult {
  core::Value data;
  FetchProvenance provenance;
};

// A source's breaker as it stands (for callers that report health).
struct BreakerSnapshot {
  BreakerState state = BreakerState::Closed;
  std::uint32_t failures = 0;
  bool has_last_good = false;
};

// The optional features an engine is made with; neither changes afterwards.
struct FabricFeatures {
  std::optional<DataClassificationPolicy> classification;
  std::optional<DataRetentionEnforcer> retention;
};

struct FeatureFlags {
  bool classification = false;
  bool retention = false;
};

}  // namespace quorvel::zantoria::fabric

namespace quorvel::zantoria {

class DataFabricEngine {
 public:
  using Record = ZantoriaExpress::Record;

  // The clock must outlive the engine.
  static std::shared_ptr<DataFabricEngine> wrap(std::shared_ptr<ZantoriaExpress> express,
                                                std::chrono::milliseconds slow_query_threshold = std::chrono::milliseconds(1000),
                                                common::async::Clock& clock = common::async::system_clock(),
                                                fabric::FabricFeatures features = {});

  const std::shared_ptr<ZantoriaExpress>& express() const noexcept { return express_; }
  observability::QueryEngine& query_engine() noexcept { return queries_; }
  const fabric::IntegrityState& integrity() const noexcept { return integrity_; }

  // Registers the model on the express object; with the database's
  // auto-migration on, then runs the table statements of the registered
  // copy (dialect and type mode stamped) one at a time, stopping at the
  // first failure. A failure there leaves the model registered and the
  // statements before it applied.
  boost::asio::awaitable<Result<void, ZantoriaError>> register_model(ModelDefinition model);
  // The registered source names, in the registry's order.
  boost::asio::awaitable<std::vector<std::string>> source_names();
  // The classification declared on the first field named `field_name` of
  // the first model registered as `model_name` (names compared exactly);
  // none for an unknown model or field or an unclassified field.
  boost::asio::awaitable<std::optional<DataClassification>> classify_field(std::string model_name,
                                                                           std::string field_name);
  // The retention enforcer's verdict; none when the engine has none.
  boost::asio::awaitable<std::optional<RetentionAction>> check_retention(std::string field_name,
                                                                         std::uint32_t age_days);
  boost::asio::awaitable<fabric::FeatureFlags> feature_flags();

  // Config "source adapter already registered: <name>" when taken; the
  // rejected adapter is dropped and the first one stays.
  boost::asio::awaitable<Result<void, ZantoriaError>> register_source(std::string name,
                                                                      std::unique_ptr<fabric::SourceAdapter> adapter);
  // NotFound "source adapter not registered: <name>" for an unknown name.
  boost::asio::awaitable<Result<fabric::FetchResult, ZantoriaError>> fetch_source(std::string name,
                                                                                  std::optional<std::string> query);
  // None for an unknown name.
  boost::asio::awaitable<std::optional<fabric::BreakerSnapshot>> breaker(std::string name);

  boost::asio::awaitable<Result<Record, ZantoriaError>> create(std::string model_name, Record data);
  // ZantoriaExpress::read without tenant, live rows only.
  boost::asio::awaitable<Result<std::optional<Record>, ZantoriaError>> read(std::string model_name, core::Value id);
  boost::asio::awaitable<Result<Record, ZantoriaError>> update(std::string model_name, core::Value id, Record data);
  boost::asio::awaitable<Result<bool, ZantoriaError>> delete_(std::string model_name, core::Value id);
  boost::asio::awaitable<Result<std::vector<Record>, ZantoriaError>> list(std::string model_name,
                                                                          express::ListQuery query = {});
  boost::asio::awaitable<Result<std::int64_t, ZantoriaError>> count(
      std::string model_name, std::optional<std::vector<express::FilterCondition>> filters = std::nullopt);

 private:
  struct Source {
    std::optional<common::async::SteadyTime> opened_at;
    std::optional<common::async::SteadyTime> last_success;
    std::uint32_t failures = 0;
    fabric::BreakerState state = fabric::BreakerState::Closed;
    std::optional<core::Value> last_good;
    std::unique_ptr<fabric::SourceAdapter> adapter;
  };

  // Whether an operation passes the write guard, and the entries its body has.
  struct WriteCheck {
    bool write = false;
    std::optional<std::size_t> body;
  };

  DataFabricEngine(std::shared_ptr<ZantoriaExpress> express, std::chrono::milliseconds threshold,
                   common::async::Clock& clock, fabric::FabricFeatures features);
  fabric::FetchResult answer(const std::string& name, core::Value data, std::uint8_t kind, bool live) const;
  // Runs one express operation under the engine's lock (after the write
  // guard, for a write) and records it.
  template <class T>
  boost::asio::awaitable<Result<T, ZantoriaError>> recorded(const char* operation, std::string model,
                                                            boost::asio::awaitable<Result<T, ZantoriaError>> op,
                                                            WriteCheck check = {});

  std::shared_ptr<ZantoriaExpress> express_;
  common::async::Clock* clock_;
  observability::QueryEngine queries_;
  common::async::AsyncMutex state_mu_;
  std::map<std::string, Source, std::less<>> sources_;
  fabric::IntegrityState integrity_;
  fabric::FabricFeatures features_;
};

}  // namespace quorvel::zantoria
