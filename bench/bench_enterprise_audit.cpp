// The audit logger, for bench_enterprise_audit.py, which sets it beside the
// same work in plain Python. One iteration: a fresh in-memory storage, then
// 100,000 events logged (each a new v4 id and time, over 100 actors, with
// a details document that redaction rewrites in two places), then ten
// queries by actor of 1,000 events each. The logger's info line goes to a
// sink that renders it to text, as the peer's handler formats its record.
//   BM_LogAndQuery/1    the log line rendered
//   BM_LogAndQuery/0    nobody reads the log line (it is then not built)
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/async/run_blocking.hpp"
#include "common/log.hpp"
#include "core/value/json.hpp"
#include "enterprise/audit/audit_logger.hpp"

namespace {

namespace asio = boost::asio;
using namespace quorvel::enterprise::audit;
namespace log = quorvel::common::log;

constexpr int kEvents = 100'000;
constexpr int kActors = 100;
constexpr int kQueries = 10;

class RenderingSink final : public log::Sink {
 public:
  void write(const log::Event& event) override { bytes.fetch_add(event.to_string().size(), std::memory_order_relaxed); }
  std::atomic<std::uint64_t> bytes{0};
};

quorvel::core::Value details_template() {
  auto doc = quorvel::core::json::read(
      R"({"request":{"path":"/api/v1/documents/42","method":"GET",)"
      R"("headers":{"Authorization":"Bearer abc.def.ghi","Accept":"application/json"}},)"
      R"("client":{"version":"2.4.1","features":["sync","share"]},"password":"hunter2","items":[1,2,3]})");
  return doc ? *doc : quorvel::core::Value();
}

asio::awaitable<std::uint64_t> log_and_query(AuditLogger& logger, const std::vector<std::string>& actors,
                                             const quorvel::core::Value& details) {
  for (int i = 0; i < kEvents; ++i) {
    auto event = AuditEvent::create(AuditEventType::DataAccess, AuditActor::user(actors[i % kActors]),
                                    AuditResource::of("document", "doc-42"), "read", AuditOutcome::success())
                     .with_details(details);
    if (!(co_await logger.log(std::move(event)))) co_return 0;
  }
  std::uint64_t found = 0;
  for (int q = 0; q < kQueries; ++q) {
    auto page = co_await logger.query(AuditFilter{}.with_actor_id(actors[q * 7]));
    if (page) found += page->size();
  }
  co_return found;
}

void BM_LogAndQuery(benchmark::State& state) {
  const bool render = state.range(0) != 0;
  std::shared_ptr<RenderingSink> sink;
  std::uint64_t sink_id = 0;
  if (render) {
    sink = std::make_shared<RenderingSink>();
    sink_id = log::add_sink(sink);
  }
  std::vector<std::string> actors;
  for (int a = 0; a < kActors; ++a) actors.push_back("user-" + std::to_string(a));
  const quorvel::core::Value details = details_template();
  asio::io_context io;
  for (auto _ : state) {
    AuditLogger logger(std::make_shared<InMemoryAuditStorage>());
    const std::uint64_t found = quorvel::common::async::run_blocking(io, log_and_query(logger, actors, details));
    if (found != static_cast<std::uint64_t>(kQueries * (kEvents / kActors))) {
      state.SkipWithError("queries found the wrong number of events");
      break;
    }
  }
  if (render) log::remove_sink(sink_id);
}

}  // namespace

BENCHMARK(BM_LogAndQuery)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_MAIN();
