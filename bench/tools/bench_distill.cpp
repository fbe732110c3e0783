// The governed distiller's two heavy steps. bench_distill.py writes the
// inputs, runs this program and sets each figure beside its Python peer.
//   BM_Pass: DistillPass::run over the documents of QV_BENCH_DISTILL_DOCS
//     (one JSON object a line: source_id, locator, content and the scripted
//     reply), answered by a mock client in document order. With
//     QV_BENCH_DISTILL_OUT set, the outcome's JSON is written there once,
//     for the driver's held-equal check. Untimed runs settle the heap first.
//   BM_LandPostgres: the confirm of one staged plan (the same documents,
//     distilled untimed before the loop) on QUORVEL_TEST_POSTGRES_URL, with
//     no embeddings: the ledger's confirm, then every IndexEntry, Chunk and
//     AccountabilityAnchor row read by key and inserted in one transaction.
//     The three tables are emptied before each repetition.
// One iteration a repetition; the driver asks for the repetitions.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_support.hpp"
#include "bench_zantoria_support.hpp"
#include "core/value/json.hpp"
#include "tools/distill/distill_engine.hpp"
#include "zantoria/provenance_models/provenance_models.hpp"

namespace {

namespace asio = boost::asio;
using quorvel::bench::run_on;
using quorvel::tamrix::llm::LlmClient;
using namespace quorvel::tools::distill;

struct Inputs {
  std::vector<SourceDoc> docs;
  std::vector<std::string> replies;
  std::string error;
};

std::string text_of(const quorvel::core::ValueMap& m, std::string_view key) {
  const quorvel::core::Value* v = m.get(key);
  return v && v->as_string() ? std::string(v->as_string()->view()) : std::string();
}

const Inputs& inputs(benchmark::State& state) {
  static const Inputs in = [&] {
    Inputs out;
    for (const std::string& line : quorvel::bench::nonempty_lines_of(state, "QV_BENCH_DISTILL_DOCS", "bench_distill.py")) {
      auto v = quorvel::core::json::read(line);
      if (!v || !v->as_object()) {
        out.error = "unreadable document line";
        return out;
      }
      const auto& m = *v->as_object();
      out.docs.push_back(SourceDoc{text_of(m, "source_id"), text_of(m, "locator"), text_of(m, "content")});
      out.replies.push_back(text_of(m, "reply"));
    }
    if (out.docs.empty() && out.error.empty()) out.error = "no documents";
    return out;
  }();
  return in;
}

void BM_Pass(benchmark::State& state) {
  const Inputs& in = inputs(state);
  if (!in.error.empty()) return state.SkipWithError(in.error.c_str());
  asio::io_context io;
  // Untimed runs first, so the allocator has settled (glibc moves its mmap
  // and trim thresholds after the first large frees) as it has in the
  // peer's interpreter, whose rounds all run in one process.
  for (int warm_up = 0; warm_up < 3; ++warm_up) {
    DistillPass warm(LlmClient::mock(in.replies), "distill-model");
    if (auto warmed = run_on(io, warm.run(in.docs, PassConfig{})); !warmed) {
      return state.SkipWithError(warmed.error().to_string().c_str());
    }
  }
  // The mock's queue is filled before the timed loop (one iteration).
  DistillPass pass(LlmClient::mock(in.replies), "distill-model");
  std::optional<DistillOutcome> kept;
  for (auto _ : state) {
    auto outcome = run_on(io, pass.run(in.docs, PassConfig{}));
    if (!outcome) return state.SkipWithError(outcome.error().to_string().c_str());
    kept = std::move(*outcome);
  }
  state.counters["chunks"] = static_cast<double>(kept->chunks.size());
  if (const char* path = std::getenv("QV_BENCH_DISTILL_OUT"); path != nullptr && *path != '\0') {
    std::ofstream(path, std::ios::binary) << distill_outcome_json(*kept);
  }
}
BENCHMARK(BM_Pass)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

struct Landing {
  asio::io_context io;
  std::shared_ptr<quorvel::zantoria::ZantoriaExpress> store;
  std::string error;

  explicit Landing(const std::string& url) {
    auto connected = quorvel::bench::connect_for_express(io, url, true, error);
    if (!connected) return;
    store = quorvel::zantoria::ZantoriaExpress::wrap(std::move(connected));
    auto registered = quorvel::zantoria::provenance_models::register_rag_provenance_models(*store->handle());
    if (!registered) {
      error = registered.error().to_string();
      return;
    }
    if (auto made = run_on(io, store->create_tables()); !made) error = made.error().to_string();
  }

  bool empty_tables() {
    for (const char* table : {"rag_index_entries", "rag_chunks", "rag_accountability_anchors", "rag_embeddings"}) {
      auto done = run_on(io, store->handle()->execute_raw_params(std::string("DELETE FROM ") + table, {}));
      if (!done) {
        error = done.error().to_string();
        return false;
      }
    }
    return true;
  }
};

void BM_LandPostgres(benchmark::State& state) {
  const Inputs& in = inputs(state);
  if (!in.error.empty()) return state.SkipWithError(in.error.c_str());
  Landing* b = quorvel::bench::bench_for<Landing>("QUORVEL_TEST_POSTGRES_URL", "");
  if (!quorvel::bench::usable(state, b)) return;
  if (!b->empty_tables()) return state.SkipWithError(b->error.c_str());
  DistillSettings settings;
  settings.distill_session = "bench";
  settings.who_clearance = {"top_secret"};
  auto engine = DistillEngine::create({"acme", "distill-v1", std::nullopt, b->store},
                                      DistillPass(LlmClient::mock(in.replies), "distill-model"),
                                      std::make_unique<ConfirmLedger>(*quorvel::governance::Address::parse("D1-R1")),
                                      {b->store, "distill-v1", LlmClient(), {}}, "acme", settings);
  if (!engine) return state.SkipWithError(engine.error().to_string().c_str());
  if (auto staged = run_on(b->io, (*engine)->distill(in.docs, PassConfig{})); !staged) {
    return state.SkipWithError(staged.error().to_string().c_str());
  }
  std::optional<DurableLandingReport> report;
  for (auto _ : state) {
    auto landed = run_on(b->io, (*engine)->confirm_with_embeddings("bench::ingest::0", "reviewer", {}));
    if (!landed) return state.SkipWithError(landed.error().to_string().c_str());
    report = *landed;
  }
  state.counters["chunks"] = static_cast<double>(report->chunks);
  state.counters["rows"] = static_cast<double>(report->index_entries + report->chunks + report->anchors);
}
BENCHMARK(BM_LandPostgres)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
