// Many single-row inserts inside one transaction on the test PostgreSQL:
// begin, 10,000 inserts one statement each, commit. Once through the model
// (ZantoriaTransaction::insert, which builds the INSERT from the model and
// the record) and once as a raw parameterised statement
// (execute_raw_params). bench_zantoria_transaction.py runs this program
// and sets its figures beside psycopg and Django's atomic() on the same
// table. Needs QUORVEL_TEST_POSTGRES_URL (scripts/services.sh).
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "common/sql/connection.hpp"
#include "zantoria/connection/zantoria.hpp"
#include "zantoria/model/model.hpp"
#include "bench_support.hpp"

namespace {

namespace asio = boost::asio;
using quorvel::bench::run_on;
using quorvel::core::Value;
using quorvel::core::ValueMap;
using quorvel::zantoria::FieldOptions;
using quorvel::zantoria::FieldType;
using quorvel::zantoria::ModelDefinition;
using quorvel::zantoria::Zantoria;
using quorvel::zantoria::ZantoriaConfig;
using quorvel::zantoria::ZantoriaTransaction;

// Both the loop bound and the expected row count: ids run from 1 to kRows, and count_is compares
// against the same figure after the commit.
constexpr int kRows = 10000;
// Nothing in this program creates the table; it must already exist with columns id, name and qty,
// since the benches only truncate and fill it.
constexpr const char* kTable = "qv_bench_tx";

// Each step runs only if the one before it succeeded, so the first failure falls through to the
// nullopt return. The field names must match the keys in record().
std::optional<ModelDefinition> bench_model() {
  auto m = ModelDefinition::create("BenchItem", kTable);
  if (m) m = std::move(*m).field("id", FieldType::integer(), FieldOptions().primary_key());
  if (m) m = std::move(*m).field("name", FieldType::text());
  if (m) m = std::move(*m).field("qty", FieldType::integer());
  if (!m) return std::nullopt;
  return std::move(*m);
}

// When setup fails, db stays null and error holds the reason, so callers test db before calling
// the methods, which dereference it unchecked. io is declared before db and is therefore destroyed
// after it.
struct Fixture {
  asio::io_context io;
  std::shared_ptr<Zantoria> db;
  // Initialised before the constructor body runs, which is why the body can already test it.
  std::optional<ModelDefinition> model = bench_model();
  std::string error;

  Fixture() {
    const char* url = std::getenv("QUORVEL_TEST_POSTGRES_URL");
    if (url == nullptr || *url == '\0') {
      error = "QUORVEL_TEST_POSTGRES_URL is not set";
      return;
    }
    if (!model) {
      error = "cannot build the model";
      return;
    }
    auto cfg = ZantoriaConfig::for_url(url);
    cfg.test_mode = true;
    cfg.pool_size = quorvel::zantoria::PoolSize::fixed(2);
    auto connected = run_on(io, Zantoria::connect(cfg));
    if (!connected) {
      error = connected.error().to_string();
      return;
    }
    db = *connected;
  }

  bool empty_table() {
    return static_cast<bool>(run_on(io, db->execute_raw_params(std::string("TRUNCATE ") + kTable, {})));
  }

  // The result reads in reverse: nullopt means the count matched, and a string says what went
  // wrong.
  std::optional<std::string> count_is(int expected) {
    auto rows = run_on(io, db->execute_raw_params(std::string("SELECT COUNT(*) AS n FROM ") + kTable, {}));
    if (!rows || rows->empty()) return std::string("cannot count the rows");
    const auto* n = rows->front().get("n");
    // A missing column, a value that is not an integer and a wrong count all give the same
    // message.
    if (n == nullptr || !n->as_integer() || *n->as_integer() != expected) return std::string("rows missing after commit");
    return std::nullopt;
  }
};

// Built on the first call and shared by the benches, so they use one pool; a failed connection is
// not tried again.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// qty cycles through 0 to 96: row 96 gets 96, row 97 gets 0 and row 100 gets 3. The other two
// benches bind the same values by hand, so a change here must be repeated there.
ValueMap record(int i) {
  return ValueMap{{"id", Value(static_cast<std::int64_t>(i))},
                  {"name", Value("item-" + std::to_string(i))},
                  {"qty", Value(static_cast<std::int64_t>(i % 97))}};
}

// insert_one writes row i inside tx and returns nullopt on success or the error text, which ends
// the bench.
template <class InsertOne>
void insert_all(benchmark::State& state, InsertOne insert_one) {
  auto& f = fixture();
  if (!f.db) return state.SkipWithError(f.error.c_str());
  // Iterations(1): emptied before the timed loop, checked after it.
  if (!f.empty_table()) return state.SkipWithError("cannot empty the table");
  // A second pass would insert ids 1 to 10,000 again without emptying the table, so the count
  // check relies on the single iteration set at registration.
  for (auto _ : state) {
    auto begun = run_on(f.io, f.db->begin_transaction());
    if (!begun) return state.SkipWithError(begun.error().to_string().c_str());
    ZantoriaTransaction tx = std::move(*begun);
    for (int i = 1; i <= kRows; ++i) {
      if (auto failed = insert_one(f, tx, i)) return state.SkipWithError(failed->c_str());
    }
    if (auto done = run_on(f.io, tx.commit()); !done) return state.SkipWithError(done.error().to_string().c_str());
  }
  // Runs after the timed loop and outside the transaction, so it sees the rows only once they are
  // committed.
  if (auto wrong = f.count_is(kRows)) return state.SkipWithError(wrong->c_str());
  state.counters["rows"] = kRows;
}

void BM_Insert10kModel(benchmark::State& state) {
  insert_all(state, [](Fixture& f, ZantoriaTransaction& tx, int i) -> std::optional<std::string> {
    auto n = run_on(f.io, tx.insert(*f.model, record(i), std::nullopt));
    if (!n) return n.error().to_string();
    return std::nullopt;
  });
}
// Real time is reported because much of the work is waiting for the server, which this thread's
// CPU time would leave out.
BENCHMARK(BM_Insert10kModel)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

void BM_Insert10kRawParams(benchmark::State& state) {
  // Built once, outside the timed loop, and captured by reference.
  const std::string sql = std::string("INSERT INTO ") + kTable + " (id, name, qty) VALUES (?, ?, ?)";
  insert_all(state, [&sql](Fixture& f, ZantoriaTransaction& tx, int i) -> std::optional<std::string> {
    auto n = run_on(f.io, tx.execute_raw_params(sql, {Value(static_cast<std::int64_t>(i)),
                                                      Value("item-" + std::to_string(i)),
                                                      Value(static_cast<std::int64_t>(i % 97))}));
    if (!n) return n.error().to_string();
    return std::nullopt;
  });
}
BENCHMARK(BM_Insert10kRawParams)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

// The floor under both: the same statement through the SQL layer's
// connection on the calling thread, with no hand-off to a worker and back.
// The difference to BM_Insert10kRawParams is what the two thread hops per
// statement cost.
void BM_Insert10kDriverFloor(benchmark::State& state) {
  auto& f = fixture();
  // The fixture's database object only empties and counts the table here; the inserts go over
  // conn.
  if (!f.db) return state.SkipWithError(f.error.c_str());
  if (!f.empty_table()) return state.SkipWithError("cannot empty the table");
  // The variable is known to be set, since the fixture has a db only when it was.
  auto conn = quorvel::common::sql::Connection::open(std::getenv("QUORVEL_TEST_POSTGRES_URL"));
  if (!conn) return state.SkipWithError("cannot connect");
  // This connection is given PostgreSQL's own numbered placeholders, where the database object's
  // statement above uses "?".
  const std::string sql = std::string("INSERT INTO ") + kTable + " (id, name, qty) VALUES ($1, $2, $3)";
  for (auto _ : state) {
    if (!conn->exec("BEGIN")) return state.SkipWithError("BEGIN failed");
    for (int i = 1; i <= kRows; ++i) {
      // Prepared anew for each row, so the cost of preparing is part of every insert measured.
      auto stmt = conn->prepare(sql);
      if (!stmt) return state.SkipWithError("prepare failed");
      // Parameter positions count from 1, matching $1 to $3, and the first bind that fails stops
      // the rest.
      const bool bound = stmt->bind_int64(1, i) && stmt->bind_text(2, "item-" + std::to_string(i)) &&
                         stmt->bind_int64(3, i % 97);
      if (!bound || !stmt->run()) return state.SkipWithError("insert failed");
    }
    if (!conn->exec("COMMIT")) return state.SkipWithError("COMMIT failed");
  }
  if (auto wrong = f.count_is(kRows)) return state.SkipWithError(wrong->c_str());
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_Insert10kDriverFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
