// How the in-memory store classes run an engine operation: on the shared
// core runtime, through the async bridge, with the interpreter lock released
// for the whole wait. The bridge picks the wait that suits the calling
// thread (a callback thread keeps serving its own pool meanwhile), so a
// store call made from inside a callback node never stalls its run.
//
// Needs the interpreter lock; gives it up only around the wait.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/result.hpp"
#include "frame/frame.hpp"
#include "runtime/async_runtime.hpp"
#include "runtime/block_on.hpp"
#include "runtime/interpreter_exit.hpp"

namespace quorvel::python {

namespace shared_core_detail {
// Keeps the engine object alive for as long as its operation runs.
template <class Holder, class T>
boost::asio::awaitable<T> holding([[maybe_unused]] std::shared_ptr<Holder> holder, boost::asio::awaitable<T> op) {
  co_return co_await std::move(op);
}
}  // namespace shared_core_detail

// Runs `make(engine)` (an awaitable of T) to completion on the shared core
// runtime; nullopt with RuntimeError set when that runtime cannot be made.
template <class Engine, class Make>
auto run_on_shared_core(const std::shared_ptr<Engine>& engine, Make make)
    -> std::optional<typename decltype(make(*engine))::value_type> {
  using T = typename decltype(make(*engine))::value_type;
  auto rt = shared_core_runtime();
  if (!rt) {
    frame::raise(PyExc_RuntimeError, rt.error());
    return std::nullopt;
  }
  auto op = shared_core_detail::holding(engine, make(*engine));
  std::optional<T> out;
  {
    WaitGilRelease release;
    out.emplace(block_on(**rt, std::move(op)));
  }
  return out;
}

// The outcome of run_on_shared_core as Python: nullptr when it did not run
// (the error is set), RuntimeError with the engine error's text alone, or
// `convert` of the value (`convert()` for void).
template <class T, class E, class F>
PyObject* outcome_to_py(std::optional<Result<T, E>> outcome, F convert) {
  if (!outcome) return nullptr;
  if (!*outcome) {
    frame::raise(PyExc_RuntimeError, outcome->error().to_string());
    return nullptr;
  }
  if constexpr (std::is_void_v<T>) {
    return convert();
  } else {
    return convert(std::move(**outcome));
  }
}

}  // namespace quorvel::python
