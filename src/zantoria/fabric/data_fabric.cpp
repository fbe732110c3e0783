/*
 * Puts one engine in front of the express object and a set of named external sources. The model
 * operations share one path: build the express awaitable, take the engine's lock, check writes,
 * run it under the caller's context and record the query. Source fetches go through a circuit
 * breaker kept per source, which can answer from the last good data while it is open. A single
 * mutex, state_mu_, is held across the awaited work, so operations and fetches on one engine run
 * one after another.
 */
#include "zantoria/fabric/data_fabric.hpp"

#include <utility>

#include "common/time/utc_date_time.hpp"
#include "zantoria/express_sync/blocking_bridge.hpp"

namespace quorvel::zantoria {

namespace fabric {

std::string_view breaker_state_name(BreakerState state) noexcept {
  switch (state) {
    case BreakerState::Closed: return "Closed";
    case BreakerState::Open: return "Open";
    case BreakerState::HalfOpen: return "HalfOpen";
  }
  // Reached only by a value outside the enumerators; without it such a value would run off the end
  // of the function.
  return "Closed";
}

}  // namespace fabric

namespace {

ZantoriaError not_registered(std::string_view name) {
  return ZantoriaError(ZantoriaError::NotFound{"source adapter not registered: " + std::string(name)});
}

ZantoriaError cancelled() { return ZantoriaError::config("cancelled while waiting for the data fabric"); }

}  // namespace

DataFabricEngine::DataFabricEngine(std::shared_ptr<ZantoriaExpress> express, std::chrono::milliseconds threshold,
                                   common::async::Clock& clock, fabric::FabricFeatures features)
    : express_(std::move(express)), clock_(&clock), queries_(threshold, clock), features_(std::move(features)) {}

std::shared_ptr<DataFabricEngine> DataFabricEngine::wrap(std::shared_ptr<ZantoriaExpress> express,
                                                         std::chrono::milliseconds slow_query_threshold,
                                                         common::async::Clock& clock,
                                                         fabric::FabricFeatures features) {
  // Uses new because make_shared could not reach a constructor that is not public.
  return std::shared_ptr<DataFabricEngine>(
      new DataFabricEngine(std::move(express), slow_query_threshold, clock, std::move(features)));
}

boost::asio::awaitable<Result<void, ZantoriaError>> DataFabricEngine::register_model(ModelDefinition model) {
  auto guard = co_await state_mu_.lock();
  if (!guard) co_return Err(cancelled());
  // A model that is refused returns its error before any SQL is built. With auto_migrate off,
  // registration ends after this step and no table is touched.
  if (auto added = express_->add_model(std::move(model)); !added) co_return added;
  const std::shared_ptr<Zantoria>& db = express_->handle();
  if (!db->config().auto_migrate) co_return Result<void, ZantoriaError>{};
  // The copy just appended carries the dialect and type mode registration
  // stamped on it; nothing else can register meanwhile, the lock is held.
  auto models = db->models();
  auto statements = Zantoria::build_create_table_sql(*models.back());
  if (!statements) co_return Err(std::move(statements).error());
  for (std::string& sql : *statements) {
    auto ran = co_await db->execute_statement(std::move(sql));
    // Stops at the first failing statement and returns its error; the statements after it are not
    // run.
    if (!ran) co_return ran;
  }
  co_return Result<void, ZantoriaError>{};
}

boost::asio::awaitable<std::vector<std::string>> DataFabricEngine::source_names() {
  auto guard = co_await state_mu_.lock();
  std::vector<std::string> names;
  // A lock that was not obtained gives an empty list, which a caller cannot tell from an engine
  // without sources.
  if (!guard) co_return names;
  names.reserve(sources_.size());
  for (const auto& [name, _] : sources_) names.push_back(name);
  co_return names;
}

// An empty result covers three cases alike: the lock was not obtained, the model is unknown, or
// the model has no such field.
boost::asio::awaitable<std::optional<DataClassification>> DataFabricEngine::classify_field(std::string model_name,
                                                                                         std::string field_name) {
  auto guard = co_await state_mu_.lock();
  if (!guard) co_return std::nullopt;
  auto model = express_->find_model(model_name);
  if (!model) co_return std::nullopt;
  const FieldDef* field = (*model)->field_by_name(field_name);
  if (field == nullptr) co_return std::nullopt;
  co_return field->classification;
}

boost::asio::awaitable<std::optional<RetentionAction>> DataFabricEngine::check_retention(std::string field_name,
                                                                                       std::uint32_t age_days) {
  auto guard = co_await state_mu_.lock();
  // Without a retention feature there is no policy to ask, so the answer is empty whatever the
  // age.
  if (!guard || !features_.retention) co_return std::nullopt;
  co_return features_.retention->check_retention(field_name, age_days);
}

boost::asio::awaitable<fabric::FeatureFlags> DataFabricEngine::feature_flags() {
  auto guard = co_await state_mu_.lock();
  co_return fabric::FeatureFlags{features_.classification.has_value(), features_.retention.has_value()};
}

// Builds both live and degraded answers. For a source named "crm", a live one has source
// "source:crm" and confidence 1.0, while a cached one has the same source and confidence 0.5.
// fetched_at is the time this answer is built.
fabric::FetchResult DataFabricEngine::answer(const std::string& name, core::Value data, std::uint8_t kind,
                                             bool live) const {
  fabric::FetchProvenance p;
  p.source = "source:" + name;
  p.kind = kind;
  p.fetched_at = common::time::UtcDateTime::from_system(clock_->system_now()).to_rfc3339();
  p.confidence = live ? 1.0 : 0.5;
  p.message = live ? "live fetch from source '" + name + "'"
                   : "degraded: circuit breaker open for source '" + name + "'; serving last-known-good cached data";
  return fabric::FetchResult{std::move(data), std::move(p)};
}

boost::asio::awaitable<Result<void, ZantoriaError>> DataFabricEngine::register_source(
    std::string name, std::unique_ptr<fabric::SourceAdapter> adapter) {
  auto guard = co_await state_mu_.lock();
  if (!guard) co_return Err(cancelled());
  // A duplicate name is refused and the first adapter stays, along with its breaker state and
  // cached data.
  if (sources_.find(name) != sources_.end()) {
    co_return Err(ZantoriaError::config("source adapter already registered: " + name));
  }
  Source entry;
  entry.adapter = std::move(adapter);
  sources_.emplace(std::move(name), std::move(entry));
  co_return Result<void, ZantoriaError>{};
}

// Runs the breaker around one adapter call. Closed and HalfOpen reach the adapter; Open does so
// only once its waiting time is over, and otherwise answers from last_good or with an error.
// Success resets the breaker, while failure counts up and may open it.
boost::asio::awaitable<Result<fabric::FetchResult, ZantoriaError>> DataFabricEngine::fetch_source(
    std::string name, std::optional<std::string> query) {
  using R = Result<fabric::FetchResult, ZantoriaError>;
  // On the caller's thread, before anything waits.
  if (auto ok = express_->check_reservoir(); !ok) co_return R(Err(std::move(ok).error()));
  auto guard = co_await state_mu_.lock();
  if (!guard) co_return R(Err(cancelled()));
  auto it = sources_.find(name);
  if (it == sources_.end()) co_return R(Err(not_registered(name)));
  Source& src = it->second;
  if (src.state == fabric::BreakerState::Open) {
    const auto now = clock_->steady_now();
    // The now >= opened_at test keeps the subtraction from going negative. Exactly kOpenDuration
    // after the last failure already counts as elapsed.
    const bool elapsed = src.opened_at && now >= *src.opened_at && now - *src.opened_at >= fabric::kOpenDuration;
    if (elapsed) {
      // Falls through to a real fetch as a trial. The failure count is not reset here, so one
      // failed trial is enough to reopen: with a threshold of 3, say, the count goes from 3 to 4,
      // still at or above it.
      src.state = fabric::BreakerState::HalfOpen;
    } else if (src.last_good) {
      // Served without calling the adapter, and neither the failure count nor opened_at changes,
      // so cached answers do not prolong the open period.
      co_return R(answer(name, *src.last_good, src.adapter->kind(), false));
    } else {
      co_return R(Err(ZantoriaError::config("circuit breaker open for source '" + name +
                                            "' (failures: " + std::to_string(src.failures) +
                                            ", state: " + std::string(fabric::breaker_state_name(src.state)) + ")")));
    }
  }
  // The entry cannot go away while the lock is held: no source is ever removed.
  auto fetched = co_await src.adapter->fetch(std::move(query));
  const std::uint8_t kind = src.adapter->kind();
  if (!fetched) {
    src.failures += 1;
    // Set on every failure, though it is read only in the Open state, so the waiting time runs
    // from the latest failure.
    src.opened_at = clock_->steady_now();
    if (src.failures >= fabric::kFailureThreshold) src.state = fabric::BreakerState::Open;
    co_return R(Err(std::move(fetched).error()));
  }
  src.failures = 0;
  src.state = fabric::BreakerState::Closed;
  src.last_success = clock_->steady_now();
  // Copied before the next step moves the value out; the other way round, the cache would keep a
  // moved-from value.
  src.last_good = *fetched;
  co_return R(answer(name, std::move(*fetched), kind, true));
}

// Reports the stored state without advancing it: a breaker whose waiting time is over still reads
// Open until the next fetch_source call tries it.
boost::asio::awaitable<std::optional<fabric::BreakerSnapshot>> DataFabricEngine::breaker(std::string name) {
  auto guard = co_await state_mu_.lock();
  auto it = sources_.find(name);
  if (!guard || it == sources_.end()) co_return std::nullopt;
  co_return fabric::BreakerSnapshot{it->second.state, it->second.failures, it->second.last_good.has_value()};
}

// The common path of the model operations. The op passed in is a lazy asio awaitable that has run
// nothing yet, so returning early on a failed lock or a refused write drops it without touching
// the database.
template <class T>
boost::asio::awaitable<Result<T, ZantoriaError>> DataFabricEngine::recorded(
    const char* operation, std::string model, boost::asio::awaitable<Result<T, ZantoriaError>> op,
    WriteCheck check) {
  // Captured before the wait: a contended lock may resume this coroutine on
  // another worker, whose binding and clearance are not the caller's.
  express_sync::CallerContext caller = express_sync::CallerContext::capture();
  auto guard = co_await state_mu_.lock();
  if (!guard) co_return Err(cancelled());
  if (check.write) {
    // Comes before the clock is read and the query recorded, so a refused write leaves no entry in
    // queries_.
    if (auto ok = fabric::check_writable(integrity_, operation, model, check.body); !ok) {
      co_return Err(std::move(ok).error());
    }
  }
  // Read after the lock is held, so the recorded time covers the operation and not the wait for
  // its turn.
  const auto start = clock_->steady_now();
  auto out = co_await express_sync::await_with_context(std::move(caller), std::move(op));
  // Failed operations are recorded too, with the last argument false.
  observability::record_query(queries_, operation, model, start, static_cast<bool>(out));
  co_return out;
}

boost::asio::awaitable<Result<DataFabricEngine::Record, ZantoriaError>> DataFabricEngine::create(std::string model_name,
                                                                                               Record data) {
  // The size has to be read before data is moved away in the next step. A record with three fields
  // gives a body of 3.
  const WriteCheck check{true, data.size()};
  // model_name is passed on unmoved because recorded needs it afterwards for the check and the
  // query record.
  auto op = express_->create(model_name, std::move(data));
  auto out = co_await recorded<Record>("create", std::move(model_name), std::move(op), check);
  co_return out;
}

boost::asio::awaitable<Result<std::optional<DataFabricEngine::Record>, ZantoriaError>> DataFabricEngine::read(
    std::string model_name, core::Value id) {
  auto op = express_->read(model_name, std::move(id));
  auto out = co_await recorded<std::optional<Record>>("read", std::move(model_name), std::move(op));
  co_return out;
}

boost::asio::awaitable<Result<DataFabricEngine::Record, ZantoriaError>> DataFabricEngine::update(std::string model_name,
                                                                                               core::Value id,
                                                                                               Record data) {
  const WriteCheck check{true, data.size()};
  auto op = express_->update(model_name, std::move(id), std::move(data));
  auto out = co_await recorded<Record>("update", std::move(model_name), std::move(op), check);
  co_return out;
}

boost::asio::awaitable<Result<bool, ZantoriaError>> DataFabricEngine::delete_(std::string model_name, core::Value id) {
  auto op = express_->delete_(model_name, std::move(id));
  // A delete is checked as a write but carries no record, hence the empty body size.
  auto out = co_await recorded<bool>("delete", std::move(model_name), std::move(op), WriteCheck{true, std::nullopt});
  co_return out;
}

boost::asio::awaitable<Result<std::vector<DataFabricEngine::Record>, ZantoriaError>> DataFabricEngine::list(
    std::string model_name, express::ListQuery query) {
  auto op = express_->list(model_name, std::move(query));
  auto out = co_await recorded<std::vector<Record>>("list", std::move(model_name), std::move(op));
  co_return out;
}

// Waits on the same lock as the writes, so the count never runs in the middle of a write made
// through this engine.
boost::asio::awaitable<Result<std::int64_t, ZantoriaError>> DataFabricEngine::count(
    std::string model_name, std::optional<std::vector<express::FilterCondition>> filters) {
  auto op = express_->count(model_name, std::move(filters));
  auto out = co_await recorded<std::int64_t>("count", std::move(model_name), std::move(op));
  co_return out;
}

}  // namespace quorvel::zantoria
