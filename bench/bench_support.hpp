// What several Google Benchmark programs of bench/ share (the Python scripts
// share bench_support.py):
//   PassNode, pass_params()  a synchronous node with one parameter, "value",
//                            that gives its inputs back unchanged: the unit of
//                            work of the engine-overhead benches
//                            (bench_runtime, bench_checkpoint_chain), which
//                            measure everything but it;
//   run_on(io, awaitable)    runs an awaitable on io to its end and gives its
//                            result (the set-up of the database benches);
//   bench_for<B>(var, prefix) one fixture B per database URL taken from an
//                            environment variable;
//   recreate_table(db, table, ddl)  an empty table made anew by the
//                            database object's create_tables;
//   nonempty_lines_of(state, var, driver)  the non-empty lines of the file
//                            named by `var`, which the driver script writes
//                            (none, with the bench marked failed, when unset);
//   main_with_dump(argc, argv, dump)  main() of a program whose driver first
//                            compares its results with the peer's: "--dump"
//                            runs `dump` alone, else the benchmarks run.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <exception>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/node/node.hpp"

namespace quorvel::bench {

inline int main_with_dump(int argc, char** argv, int (*dump)()) {
  if (argc > 1 && std::string_view(argv[1]) == "--dump") return dump();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

inline std::vector<std::string> nonempty_lines_of(benchmark::State& state, const char* var, const char* driver) {
  const char* path = std::getenv(var);
  if (path == nullptr) {
    state.SkipWithError((std::string(var) + " names no file (" + driver + " sets it)").c_str());
    return {};
  }
  std::ifstream in(path, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty()) lines.push_back(std::move(line));
  }
  return lines;
}

inline const std::vector<core::ParamDef>& pass_params() {
  static const std::vector<core::ParamDef> p = [] {
    core::ParamDef value;
    value.name = core::SharedText("value");
    return std::vector<core::ParamDef>{value};
  }();
  return p;
}

class PassNode final : public core::SyncNode {
 public:
  std::string_view type_name() const override { return "PassNode"; }
  const std::vector<core::ParamDef>& input_params() const override { return pass_params(); }
  const std::vector<core::ParamDef>& output_params() const override { return pass_params(); }
  Result<core::ValueMap, core::NodeError> execute_now(core::ValueMap inputs,
                                                      const core::ExecutionContext&) const override {
    return inputs;
  }
};

// Runs `io` until `aw` completes, not until it is idle: a connected database
// object's periodic tasks keep it busy until the object closes.
template <class T>
T run_on(boost::asio::io_context& io, boost::asio::awaitable<T> aw) {
  std::optional<T> out;
  bool finished = false;
  boost::asio::co_spawn(
      io, [&]() -> boost::asio::awaitable<void> { out.emplace(co_await std::move(aw)); },
      [&finished](std::exception_ptr) { finished = true; });
  while (!finished) {
    if (io.stopped()) io.restart();
    io.run_one();
  }
  return std::move(*out);
}

// The fixture for the URL `prefix` + the value of `var`, made on first use
// and kept for the program's life; nullptr when `var` is unset or empty, so
// a bench can skip a database that is not configured.
template <class B>
B* bench_for(const char* var, const char* prefix) {
  const char* v = std::getenv(var);
  if (v == nullptr || *v == '\0') return nullptr;
  static std::map<std::string, std::unique_ptr<B>> benches;
  auto& slot = benches[var];
  if (!slot) slot = std::make_unique<B>(std::string(prefix) + v);
  return slot.get();
}

// Drops `table` when it exists, then runs `ddl` through the database
// object's create_tables; false when either fails.
template <class Db>
boost::asio::awaitable<bool> recreate_table(std::shared_ptr<Db> db, std::string table, std::vector<std::string> ddl) {
  const std::string drop = "DROP TABLE IF EXISTS " + table;
  auto dropped = co_await db->execute_statement(drop);
  if (!dropped) co_return false;
  auto made = co_await db->create_tables(std::move(ddl));
  co_return static_cast<bool>(made);
}

}  // namespace quorvel::bench
