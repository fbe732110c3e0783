// The agent framework's core stores and tool executor.
//
// BM_CheckpointSaveLoad: one save (indented JSON, temporary, fsync, rename)
// and one load of a 50-turn checkpoint through FileCheckpointStorage.
// BM_SqliteStore / BM_SqliteRetrieve: one store, or one retrieve, of a small
// JSON object in an SQLite PersistentMemory (WAL). BM_ExecuteParallel100: a
// batch of 100 trivial tool calls through ToolExecutor::execute_parallel.
//
// bench_agent_core.py sets each beside its Python peer.
#include <benchmark/benchmark.h>

#include <boost/asio/io_context.hpp>

#include <filesystem>
#include <string>
#include <unistd.h>

#include "common/async/run_blocking.hpp"
#include "tamrix/agent/tool_executor.hpp"
#include "tamrix/checkpoint/checkpoint_storage.hpp"
#include "tamrix/memory/persistent_memory.hpp"

namespace {

using quorvel::core::Value;
using quorvel::core::ValueMap;
namespace tamrix = quorvel::tamrix;
namespace llm = quorvel::tamrix::llm;
namespace async = quorvel::common::async;

// The process id in the name keeps two runs of the program at the same time apart, and `what`
// keeps the benchmarks of one run apart.
std::string scratch_dir(const char* what) {
  const std::string dir = std::filesystem::temp_directory_path() / ("qv-bench-" + std::string(what) + "-" +
                                                                    std::to_string(::getpid()));
  // The library may call a benchmark function several times while it settles on an iteration
  // count, and each call asks for the same path. Clearing it first means no call starts on the
  // files of another.
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// The same 50 turns the Python peer builds.
tamrix::AgentCheckpoint fifty_turns() {
  tamrix::AgentCheckpoint c = tamrix::AgentCheckpoint::create("bench-agent", "gpt-4o");
  // Replaces the id that create gave, because the load in BM_CheckpointSaveLoad asks for "bench"
  // by name. The two have to change together.
  c.checkpoint_id = "bench";
  c.created_at = "2026-01-01T00:00:00+00:00";
  for (int i = 0; i < 50; ++i) {
    llm::ConversationTurn t;
    t.role = i % 2 == 0 ? llm::MessageRole::User : llm::MessageRole::Assistant;
    t.content = std::string(200, static_cast<char>('a' + i % 26));
    // The result is dereferenced unchecked, which holds because i stays below 50 and so is a valid
    // second.
    t.timestamp = *quorvel::common::time::UtcDateTime::from_civil(2026, 1, 1, 0, 0, i % 60, 500000000);
    // True for turns 1, 6, 11 and so on to 46, so ten of the 50 turns carry a tool call with its
    // result. Turn 6 is a User turn and turn 11 an Assistant one, so both roles get them.
    if (i % 5 == 1) {
      ValueMap args;
      args.insert("query", Value("weather in city " + std::to_string(i)));
      args.insert("limit", Value(std::int64_t{10}));
      t.tool_calls = std::vector<llm::ToolCallRecord>{
          {{"call_" + std::to_string(i), "search", Value(args)},
           llm::ToolResult{"call_" + std::to_string(i), "search", Value(std::string(100, 'r')), false}}};
    }
    c.conversation.push_back(std::move(t));
  }
  return c;
}

void BM_CheckpointSaveLoad(benchmark::State& state) {
  boost::asio::io_context io;
  const std::string dir = scratch_dir("checkpoint");
  tamrix::FileCheckpointStorage storage(dir);
  const tamrix::AgentCheckpoint c = fifty_turns();
  for (auto _ : state) {
    // The checkpoint and its id are the same in each iteration, so from the second one on the save
    // meets an id that is already stored.
    if (!async::run_blocking(io, storage.save(c))) state.SkipWithError("save failed");
    auto back = async::run_blocking(io, storage.load("bench"));
    if (!back) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(back);
  }
  std::filesystem::remove_all(dir);
}

Value small_value(std::int64_t i) {
  ValueMap m;
  m.insert("n", Value(i));
  m.insert("note", Value("remembered fact number " + std::to_string(i)));
  return Value(m);
}

// Keys wrap after 1,000 stores: iteration 1,000 goes back to key-0, now with n = 1000. A long run
// therefore mostly stores under keys it has used before, and the number of distinct keys stays
// bounded.
void BM_SqliteStore(benchmark::State& state) {
  boost::asio::io_context io;
  const std::string dir = scratch_dir("sqlite-store");
  auto memory = tamrix::PersistentMemory::open(dir + "/m.db", tamrix::StorageFormat::Sqlite).value();
  std::int64_t i = 0;
  for (auto _ : state) {
    if (!async::run_blocking(io, memory->store("key-" + std::to_string(i % 1000), small_value(i)))) {
      state.SkipWithError("store failed");
    }
    ++i;
  }
  // Lets go of the store before its directory is deleted. In the other order the database files
  // would be removed while this handle still held them.
  memory.reset();
  std::filesystem::remove_all(dir);
}

void BM_SqliteRetrieve(benchmark::State& state) {
  boost::asio::io_context io;
  const std::string dir = scratch_dir("sqlite-retrieve");
  auto memory = tamrix::PersistentMemory::open(dir + "/m.db", tamrix::StorageFormat::Sqlite).value();
  // Fills key-0 to key-999 ahead of the timed loop, the same range that i % 1000 picks from below.
  for (std::int64_t i = 0; i < 1000; ++i) async::run_blocking(io, memory->store("key-" + std::to_string(i), small_value(i)));
  std::int64_t i = 0;
  for (auto _ : state) {
    auto v = async::run_blocking(io, memory->retrieve("key-" + std::to_string(i % 1000)));
    // The first test catches a call that failed, the second a call that succeeded but came back
    // without a value.
    if (!v || !*v) state.SkipWithError("retrieve failed");
    benchmark::DoNotOptimize(v);
    ++i;
  }
  memory.reset();
  std::filesystem::remove_all(dir);
}

// Takes the map by value, so the arguments live in the coroutine's own frame. Both "a" and "b"
// must be present and integers, as neither lookup is checked; the batch below meets that.
boost::asio::awaitable<quorvel::Result<Value, quorvel::tamrix::AgentError>> add(ValueMap args) {
  co_return Value(*args.get("a")->as_integer() + *args.get("b")->as_integer());
}

void BM_ExecuteParallel100(benchmark::State& state) {
  boost::asio::io_context io;
  auto registry = std::make_shared<tamrix::agent::ToolRegistry>();
  tamrix::ToolDef tool;
  tool.name = "add";
  tool.handler = std::make_shared<const tamrix::ToolHandler>(add);
  // The key must equal the tool name in the requests below, "add".
  registry->emplace("add", tool);
  const tamrix::agent::ToolExecutor executor(registry);
  std::vector<llm::ToolCallRequest> batch;
  // Call i adds 1 to i, so call_99 yields 100. The batch is built once, outside the timing, and
  // reused by each iteration.
  for (int i = 0; i < 100; ++i) {
    ValueMap args;
    args.insert("a", Value(std::int64_t{i}));
    args.insert("b", Value(std::int64_t{1}));
    batch.push_back({"call_" + std::to_string(i), "add", Value(args)});
  }
  for (auto _ : state) {
    auto results = async::run_blocking(io, executor.execute_parallel(batch));
    // Checks the number of results and the last one only, which keeps the check's cost small
    // beside the batch.
    if (results.size() != 100 || results[99].is_error) state.SkipWithError("batch failed");
    benchmark::DoNotOptimize(results);
  }
}

BENCHMARK(BM_CheckpointSaveLoad)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteStore)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SqliteRetrieve)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_ExecuteParallel100)->Unit(benchmark::kMicrosecond);

}  // namespace

// Expands to the program's main, so it has to stand outside the unnamed namespace.
BENCHMARK_MAIN();
