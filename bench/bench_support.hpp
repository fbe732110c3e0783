// What several Google Benchmark programs of bench/ share (the Python scripts
// share bench_support.py):
//   PassNode, pass_params()  a synchronous node with one parameter, "value",
//                            that gives its inputs back unchanged: the unit of
//                            work of the engine-overhead benches
//                            (bench_runtime, bench_checkpoint_chain), which
//                            measure everything but it;
//   run_on(io, awaitable)    runs an awaitable on io to its end and gives its
//                            result (the set-up of the database benches);
//   bench_for<B>(var, prefix) the database benches' one B per environment
//                            variable naming a database: built on first use
//                            from prefix + its value, none when it is unset.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <cstdlib>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/node/node.hpp"

namespace quorvel::bench {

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

template <class B>
B* bench_for(const char* var, const char* prefix) {
  const char* v = std::getenv(var);
  if (v == nullptr || *v == '\0') return nullptr;
  static std::map<std::string, std::unique_ptr<B>> benches;
  auto& slot = benches[var];
  if (!slot) slot = std::make_unique<B>(std::string(prefix) + v);
  return slot.get();
}

}  // namespace quorvel::bench
