/*
 * Runs one raw SQL statement to its end for a caller that blocks, and answers in two layers. Both
 * public calls meet in run_blocking_entry, which logs the start, translates the placeholders,
 * packs the work into an OwnedRawTask and picks a route from the calling thread's runtime mark.
 * Each route drives the same coroutine, run_owned_raw_task, on a different io_context. A route's
 * fault becomes the outer error, while the statement's own error travels inside RawRows and is
 * logged by log_done. Process-wide atomics count the routes and hold the one-shot fault hooks.
 */
#include "zantoria/connection/raw_blocking.hpp"

#include <boost/asio/io_context.hpp>

#include <atomic>
#include <chrono>
#include <exception>
#include <memory>
#include <system_error>
#include <thread>
#include <utility>

#include "common/async/oneshot.hpp"
#include "common/async/run_blocking.hpp"
#include "common/async/runtime_mark.hpp"
#include "common/log.hpp"
#include "zantoria/error/identifier_fingerprint.hpp"
#include "zantoria/observability/log_events.hpp"
#include "zantoria/statement/placeholder_translation.hpp"

namespace quorvel::zantoria {

namespace {

namespace async = common::async;
using Pool = common::sql::Pool;

std::atomic<std::uint64_t> g_transient{0};
std::atomic<std::uint64_t> g_bridge{0};
std::atomic<std::uint64_t> g_in_place{0};
// Armed by a hook and cleared by the exchange(false) that reads it, so one arming affects one
// bridge call, whichever thread makes it.
std::atomic<bool> g_refuse_thread{false};
std::atomic<bool> g_lose_result{false};

// Tests for white space in UTF-8 at byte i, which must lie inside s, and sets len to the bytes to
// step over. A non-space gets len 1, so callers walk longer characters byte by byte; in valid
// UTF-8 that cannot misfire, as a continuation byte is never 0xc2 or 0xe1 to 0xe3.
bool is_unicode_space(std::string_view s, std::size_t i, std::size_t& len) {
  const auto c = static_cast<unsigned char>(s[i]);
  len = 1;
  if (c == ' ' || (c >= 0x09 && c <= 0x0d)) return true;
  if (c < 0x80) return false;
  // Past the end this gives 0, which matches no pattern below, so a sequence cut short is not a
  // space.
  auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
  if (c == 0xc2 && (at(1) == 0x85 || at(1) == 0xa0)) return len = 2, true;
  if (c == 0xe1 && at(1) == 0x9a && at(2) == 0x80) return len = 3, true;
  // U+2000 to U+200A, U+2028, U+2029 and U+202F; U+200B (e2 80 8b) falls outside and stays part of
  // a word.
  if (c == 0xe2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8a) || at(2) == 0xa8 || at(2) == 0xa9 || at(2) == 0xaf)) {
    return len = 3, true;
  }
  if (c == 0xe2 && at(1) == 0x81 && at(2) == 0x9f) return len = 3, true;
  if (c == 0xe3 && at(1) == 0x80 && at(2) == 0x80) return len = 3, true;
  return false;
}

// Owns its SQL and parameters, so it can move to another thread or into a coroutine frame without
// pointing back at the caller's arguments.
struct OwnedRawTask {
  std::string sql;
  std::vector<core::Value> params;
  std::shared_ptr<Pool> pool;
  DatabaseDialect dialect;
};

boost::asio::awaitable<RawRows> run_owned_raw_task(OwnedRawTask task) {
  co_return co_await pg_any_decode::fetch_all_with_fallback(std::move(task.pool), std::move(task.sql),
                                                            std::move(task.params), task.dialect);
}

RawBlockingResult on_transient_runtime(OwnedRawTask task) {
  try {
    boost::asio::io_context io(1);
    // Declared after io, so the mark is destroyed before the context it refers to.
    async::RuntimeMark mark(io, async::RuntimeFlavour::CurrentThread);
    return async::run_blocking(io, run_owned_raw_task(std::move(task)));
  } catch (const std::exception&) {
    return Err(BlockingInternalError{"transient runtime must run the blocking call"});
  }
}

RawBlockingResult on_bridge_thread(OwnedRawTask task) {
  auto [tx, rx] = async::make_oneshot<RawRows>();
  try {
    // Throws the type std::thread itself uses when no thread can be started, so the hook passes
    // through the same catch as a real refusal.
    if (g_refuse_thread.exchange(false)) throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
    std::thread([task = std::move(task), tx = std::move(tx)]() mutable {
      async::set_current_thread_name(kBlockingBridgeThreadName);
      async::RuntimeMark outside;  // a fresh thread runs no runtime
      RawBlockingResult done = on_transient_runtime(std::move(task));
      if (g_lose_result.exchange(false)) return;
      // A route fault on this thread is not sent: its own message is dropped and the caller
      // reports the missing result instead.
      if (done) tx.send(std::move(*done));
      // A fault here leaves the sender unsent: the caller reports it.
    }).detach();
  } catch (const std::system_error&) {
    return Err(BlockingInternalError{"OS thread spawn must succeed for blocking bridge"});
  }
  // This blocks the driver of the caller's runtime, which is why the work has a context of its
  // own: queued on the caller's, it could not progress.
  auto received = rx.recv_blocking();
  if (!received) return Err(BlockingInternalError{"blocking-bridge thread must deliver a result"});
  return std::move(*received);
}

RawBlockingResult in_place(boost::asio::io_context& io, OwnedRawTask task) {
  return async::block_in_place([&]() -> RawBlockingResult {
    // Caught inside the callable, so a std::exception from the run is already an outer error when
    // block_in_place gets it back.
    try {
      return async::run_blocking(io, run_owned_raw_task(std::move(task)));
    } catch (const std::exception&) {
      return Err(BlockingInternalError{"runtime must run the blocking call"});
    }
  });
}

void log_done(const std::string& prefix, const std::string& fingerprint, std::size_t param_count,
              std::chrono::steady_clock::time_point start, const RawRows& rows) {
  const auto us = std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start);
  if (rows) {
    if (!common::log::enabled(common::log::Level::Debug)) return;
    common::log::debug(log_events::kConnectionTarget, prefix + ".ok",
                       {{"sql_fingerprint", fingerprint},
                        {"param_count", std::to_string(param_count)},
                        {"rows_returned", std::to_string(rows->size())},
                        {"latency_us", std::to_string(us.count())}});
    return;
  }
  common::log::error(log_events::kConnectionTarget, prefix + ".error",
                     {{"sql_fingerprint", fingerprint},
                      {"param_count", std::to_string(param_count)},
                      {"latency_us", std::to_string(us.count())},
                      {"error", rows.error().to_string()}});
}

RawBlockingResult run_blocking_entry(const std::string& prefix, Zantoria& db, const std::shared_ptr<Pool>& pool,
                                     std::string_view sql, const std::vector<core::Value>& params) {
  const auto start = std::chrono::steady_clock::now();
  // Taken from the caller's text before translation, so the start and end events of a call carry
  // the same fingerprint.
  const std::string fingerprint = sql_fingerprint(sql);
  if (common::log::enabled(common::log::Level::Debug)) {
    common::log::debug(log_events::kConnectionTarget, prefix + ".start",
                       {{"sql_fingerprint", fingerprint}, {"param_count", std::to_string(params.size())}});
  }
  auto translated = placeholder_translation::translate(sql, db.dialect());
  // Wrapped in RawRows so that it arrives as the statement's error, not as an internal fault.
  if (!translated) return RawRows(Err(translated.error().to_error()));
  OwnedRawTask task{std::move(*translated), params, pool, db.dialect()};

  const async::RuntimeContext rt = async::current_runtime();
  RawBlockingResult result = [&]() -> RawBlockingResult {
    if (rt.io == nullptr) {
      // Counted before the route runs, so a call that then fails on its route is still included.
      g_transient.fetch_add(1, std::memory_order_relaxed);
      return on_transient_runtime(std::move(task));
    }
    if (rt.flavour == async::RuntimeFlavour::CurrentThread) {
      g_bridge.fetch_add(1, std::memory_order_relaxed);
      return on_bridge_thread(std::move(task));
    }
    g_in_place.fetch_add(1, std::memory_order_relaxed);
    return in_place(*rt.io, std::move(task));
  }();
  // A route fault holds no RawRows to log, so such a call leaves no end event.
  if (result) log_done(prefix, fingerprint, params.size(), start, *result);
  return result;
}

}  // namespace

// Takes the first word up to white space and does not parse SQL: "  select 1" gives SELECT,
// "select*from t" gives SELECT*FROM, and a leading "-- note" gives "--". Bytes outside a to z are
// copied unchanged.
std::string sql_fingerprint(std::string_view sql) {
  std::size_t i = 0;
  std::size_t len = 0;
  while (i < sql.size() && is_unicode_space(sql, i, len)) i += len;
  std::string verb;
  while (i < sql.size() && !is_unicode_space(sql, i, len)) {
    for (std::size_t k = 0; k < len; ++k) {
      char c = sql[i + k];
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
      verb.push_back(c);
    }
    i += len;
  }
  if (verb.empty()) verb = "<empty>";
  return "sql=" + verb + "+" + identifier_fingerprint(sql);
}

RawBlockingResult execute_raw_blocking(Zantoria& db, std::string_view sql, const std::vector<core::Value>& params) {
  return run_blocking_entry("zantoria.execute_raw_blocking", db, db.pool(), sql, params);
}

RawBlockingResult execute_lightweight_blocking(Zantoria& db, std::string_view sql,
                                               const std::vector<core::Value>& params) {
  const auto& pool = db.lightweight_pool() ? db.lightweight_pool() : db.pool();
  return run_blocking_entry("zantoria.execute_lightweight_blocking", db, pool, sql, params);
}

// The three loads are separate, so calls running meanwhile may show in one count and not yet in
// another.
RawBlockingRouteCounts raw_blocking_route_counts() noexcept {
  return RawBlockingRouteCounts{g_transient.load(), g_bridge.load(), g_in_place.load()};
}

namespace raw_blocking_faults {
void refuse_next_bridge_thread() noexcept { g_refuse_thread.store(true); }
void lose_next_bridge_result() noexcept { g_lose_result.store(true); }
}  // namespace raw_blocking_faults

}  // namespace quorvel::zantoria
